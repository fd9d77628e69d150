// The render props of a web-view node: everything the realisation reads, once, when it realises the node. Later
// changes reach the view only as commands.
#pragma once

#include "qel_piece_webview/bridge.hpp"
#include "qel_piece_webview/commands.hpp"
#include "qel_piece_webview/profile.hpp"
#include "qel_piece_webview/resources.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel_piece_webview {

struct PageContent {
    std::vector<RuleList> rule_lists;
    std::vector<content::UserScript> user_scripts;
    std::vector<std::shared_ptr<const std::string>> style_sheets;
    std::vector<std::string> message_names;
    std::shared_ptr<void> blocked_load_state; // carried for realisations that report blocked loads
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
    bool aux_flag { false };
    bool javascript { true };
    std::shared_ptr<resources::ResourceRoot> resource_root;
    uint64_t partition_key { 0 };
    // on_auth, on_download, on_renderer_gone present; the capability flag.
    std::array<bool, 4> handler_flags {};
    bool strict_profile { false };
    bool confine_to_root { false };
    bool link_flag { false };
    bool share_assets { false };
    bool transparent { false };
    bool metrics_wanted { false };

    static constexpr std::string_view qel_type_name = "WebProps";
};

} // namespace qel_piece_webview
