// The render props of a web-view node: everything the realisation reads, once, when it realises the node. Later
// changes reach the view only as commands.
#pragma once

#include "qel_core/tree/kind_shape.hpp"
#include "qel_piece_webview/bridge.hpp"
#include "qel_piece_webview/commands.hpp"
#include "qel_piece_webview/profile.hpp"
#include "qel_piece_webview/resources.hpp"
#include "qel_piece_webview/webview.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel_piece_webview {

struct BlockedLoadReportState; // piece.hpp

struct PageContent {
    std::vector<RuleList> rule_lists;
    std::vector<content::UserScript> user_scripts;
    std::vector<std::shared_ptr<const std::string>> style_sheets;
    std::vector<std::string> message_names;
    // Present when the piece has a blocked-load sink; carried for realisations that report blocked loads.
    std::shared_ptr<const BlockedLoadReportState> blocked_load_state;
    bool media_requests { false };
};

struct TabLabels {
    std::string open_label;
    std::string background_label;
};

struct WebProps {
    WebProfile profile;
    std::string url;
    std::string inline_site;
    std::string inline_page;
    PageContent content;
    std::optional<TabLabels> tab_labels;
    std::optional<std::string> user_agent;
    double zoom { 1.0 };
    // The piece's further flag, carried as given; no realisation here acts on it.
    bool aux_flag { false };
    bool javascript { true };
    std::shared_ptr<resources::ResourceRoot> resource_root;
    uint64_t partition_key { 0 };
    // Which of the piece's handlers the application gave: without one the engine keeps its own behaviour.
    bool has_auth_handler { false };
    bool has_download_handler { false };
    bool has_renderer_gone_handler { false };
    bool has_link_handler { false };
    // Set by the application for its own views; no realisation here reads it.
    bool capability_flag { false };
    bool strict_profile { false };
    bool confine_to_root { false };
    bool share_assets { false };
    bool transparent { false };
    bool metrics_wanted { false };

    static constexpr std::string_view qel_type_name = "WebProps";
};

// The web view's node kind: built with its `WebProps`, changed afterwards only by `WebCommand`s, which the
// realisation's renderer for this kind applies.
struct WebViewKind : qel_core::tree::KindShape<WebProps, WebCommand> {
    static constexpr std::string_view name = piece_kind;
};

} // namespace qel_piece_webview
