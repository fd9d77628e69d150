// The web view as a piece: `webview(url)` starts a record whose setters give its profile, zoom, scripts, style
// sheets, message handlers, content rules, triggers and handlers; building it puts one "qel.piece.webview" node with
// its `WebProps` into the tree, the effects that turn prop changes into commands, and the event handler that routes
// the view's reports. The build never touches the toolkit; everything it starts belongs to the owner current while
// it runs.
#pragma once

#include "qel_piece_webview/dispatch.hpp"
#include "qel_piece_webview/requests.hpp"
#include "qel_piece_webview/web_props.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel_piece_webview {

// A signal whose every change asks for one command.
struct Trigger {
    qel_reactive::NodeKey key {};
};
template<typename T> Trigger trigger_of(const qel_reactive::Signal<T>& signal)
{
    return Trigger { signal.key() };
}

using BlockedLoadSink = qel::SharedFn<void(const content::BlockedLoad&)>;

template<typename Self> struct WebViewMethods;

struct WebViewPiece {
    std::optional<uint64_t> view_key;
    std::optional<qel_pieces::NumberValue> zoom;
    // A further flag the piece carries to its props and watches; no realisation here acts on it.
    std::optional<qel_pieces::FlagSource> aux_flag;
    std::optional<qel_pieces::FlagSource> javascript;
    WebProfile profile;
    std::string inline_page;
    std::vector<content::UserScript> user_scripts;
    std::vector<std::shared_ptr<const std::string>> style_sheets;
    std::vector<MessageHandler> message_handlers;
    std::optional<std::string> inline_site;
    std::optional<NewTabs> new_tabs;
    std::optional<qel_pieces::ValueSource<std::vector<RuleList>>> content_rules;
    // The user agent the view presents; none keeps the engine's own. A change reaches the live view, which fetches
    // its page again with it.
    std::optional<qel_pieces::ValueSource<std::optional<std::string>>> user_agent;
    qel_reactive::Signal<std::string> url;
    std::shared_ptr<resources::ResourceRoot> resource_root;
    std::optional<qel_reactive::Signal<content::NavigationState>> state;
    std::optional<qel_reactive::Signal<std::optional<MetricsReport>>> metrics;
    std::optional<Trigger> load_trigger;
    std::optional<Trigger> back_trigger;
    std::optional<Trigger> forward_trigger;
    std::optional<Trigger> stop_trigger;
    std::optional<Trigger> reload_trigger;
    std::optional<Trigger> hard_reload_trigger;
    std::optional<WebViewHandle> handle;
    std::optional<LinkHandler> on_link;
    std::optional<qel::SharedFn<void()>> on_url_change;
    std::optional<BlockedLoadSink> blocked_load_sink;
    std::optional<qel::SharedFn<void(std::vector<content::BlockedLoad>)>> on_blocked_loads;
    std::optional<qel::SharedFn<void(const content::ContentRulesError&)>> on_rules_error;
    std::optional<qel::SharedFn<bool(const content::MediaRequest&)>> on_media_request;
    std::optional<LinkHandler> on_external_link;
    std::optional<qel::SharedFn<void(std::string_view address)>> on_window_refused;
    PromptHandlers prompts;
    bool strict_profile { false };
    bool confine_to_root { false };
    bool share_assets { false };
    bool transparent { false };
    // Carried to the props for the application's own realisations; none here reads it.
    bool capability_flag { false };

    template<class Self> using record_methods = WebViewMethods<Self>;
    static constexpr std::string_view qel_type_name = "WebViewPiece";
};

// What the page-content's blocked-load state holds: the sink (callable from any thread), the backlog the consumer
// drains when the piece has one, and whether the view is confined to its own pages.
struct BlockedLoadReportState {
    BlockedLoadSink sink;
    std::shared_ptr<BlockedLoadBacklog> backlog;
    bool confined { false };
};

// Builds the node (see the header comment) under `parent` and answers it.
qel_core::tree::NodeId kind_build(WebViewPiece piece, qel_core::tree::NodeId parent);

// A record of the piece showing the address cell's value.
qel_pieces::PieceRecord<WebViewPiece> webview(qel_reactive::Signal<std::string> url);

// Whether a view with this profile and strictness is built blocked: a strict profile is honoured only as the default
// profile.
bool view_is_blocked(const WebProfile& profile, bool strict_profile);
// The view key, continued over the profile key for a profile other than the default one.
uint64_t partition_key(std::optional<uint64_t> view_key, const WebProfile& profile);

template<typename Self> struct WebViewMethods {
    Self view_key(uint64_t key) &&
    {
        return set([&](WebViewPiece& p) { p.view_key = key; });
    }
    Self zoom(qel_pieces::NumberValue level) &&
    {
        return set([&](WebViewPiece& p) { p.zoom = std::move(level); });
    }
    Self aux_flag(qel_pieces::FlagSource flag) &&
    {
        return set([&](WebViewPiece& p) { p.aux_flag = std::move(flag); });
    }
    Self javascript(qel_pieces::FlagSource enabled) &&
    {
        return set([&](WebViewPiece& p) { p.javascript = std::move(enabled); });
    }
    Self with_profile(WebProfile profile) &&
    {
        return set([&](WebViewPiece& p) { p.profile = std::move(profile); });
    }
    Self inline_site(std::string name, std::string page = {}) &&
    {
        return set([&](WebViewPiece& p) {
            p.inline_site = std::move(name);
            p.inline_page = std::move(page);
        });
    }
    Self with_user_script(content::UserScript script) &&
    {
        return set([&](WebViewPiece& p) { p.user_scripts.push_back(std::move(script)); });
    }
    Self with_style_sheet(std::string css) &&
    {
        return set(
            [&](WebViewPiece& p) { p.style_sheets.push_back(std::make_shared<const std::string>(std::move(css))); });
    }
    template<typename F> Self with_message_handler(std::string name, F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.message_handlers.push_back(MessageHandler { std::move(name),
                qel::SharedFn<std::optional<std::string>(const content::ScriptMessage&)>(std::move(handler)) });
        });
    }
    template<typename F> Self new_tabs(std::string open_label, std::string background_label, F on_new_tab) &&
    {
        return set([&](WebViewPiece& p) {
            p.new_tabs = NewTabs { std::move(open_label), std::move(background_label),
                qel::SharedFn<void(const content::NewTabRequest&)>(std::move(on_new_tab)) };
        });
    }
    Self content_rules(qel_pieces::ValueSource<std::vector<RuleList>> lists) &&
    {
        return set([&](WebViewPiece& p) { p.content_rules = std::move(lists); });
    }
    Self with_user_agent(qel_pieces::ValueSource<std::optional<std::string>> agent) &&
    {
        return set([&](WebViewPiece& p) { p.user_agent = std::move(agent); });
    }
    Self with_resource_root(std::shared_ptr<resources::ResourceRoot> root) &&
    {
        return set([&](WebViewPiece& p) { p.resource_root = std::move(root); });
    }
    Self navigation_state(qel_reactive::Signal<content::NavigationState> signal) &&
    {
        return set([&](WebViewPiece& p) { p.state = signal; });
    }
    Self metrics(qel_reactive::Signal<std::optional<MetricsReport>> signal) &&
    {
        return set([&](WebViewPiece& p) { p.metrics = signal; });
    }
    Self load_trigger(Trigger trigger) &&
    {
        return set([&](WebViewPiece& p) { p.load_trigger = trigger; });
    }
    Self back_trigger(Trigger trigger) &&
    {
        return set([&](WebViewPiece& p) { p.back_trigger = trigger; });
    }
    Self forward_trigger(Trigger trigger) &&
    {
        return set([&](WebViewPiece& p) { p.forward_trigger = trigger; });
    }
    Self stop_trigger(Trigger trigger) &&
    {
        return set([&](WebViewPiece& p) { p.stop_trigger = trigger; });
    }
    Self reload_trigger(Trigger trigger) &&
    {
        return set([&](WebViewPiece& p) { p.reload_trigger = trigger; });
    }
    Self hard_reload_trigger(Trigger trigger) &&
    {
        return set([&](WebViewPiece& p) { p.hard_reload_trigger = trigger; });
    }
    Self with_handle(WebViewHandle handle) &&
    {
        return set([&](WebViewPiece& p) { p.handle = handle; });
    }
    template<typename F> Self on_link(F handler) &&
    {
        return set([&](WebViewPiece& p) { p.on_link = LinkHandler(std::move(handler)); });
    }
    template<typename F> Self on_external_link(F handler) &&
    {
        return set([&](WebViewPiece& p) { p.on_external_link = LinkHandler(std::move(handler)); });
    }
    // A new window the page asked for and was refused, since no gesture of the user was left for it (views with new
    // tabs only): the application tells the user.
    template<typename F> Self on_window_refused(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.on_window_refused = qel::SharedFn<void(std::string_view address)>(std::move(handler));
        });
    }
    template<typename F> Self on_url_change(F handler) &&
    {
        return set([&](WebViewPiece& p) { p.on_url_change = qel::SharedFn<void()>(std::move(handler)); });
    }
    Self with_blocked_load_sink(BlockedLoadSink sink) &&
    {
        return set([&](WebViewPiece& p) { p.blocked_load_sink = std::move(sink); });
    }
    template<typename F> Self on_blocked_loads(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.on_blocked_loads = qel::SharedFn<void(std::vector<content::BlockedLoad>)>(std::move(handler));
        });
    }
    template<typename F> Self on_rules_error(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.on_rules_error = qel::SharedFn<void(const content::ContentRulesError&)>(std::move(handler));
        });
    }
    template<typename F> Self on_media_request(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.on_media_request = qel::SharedFn<bool(const content::MediaRequest&)>(std::move(handler));
        });
    }
    template<typename F> Self on_dialog(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.prompts.on_dialog
                = qel::SharedFn<void(const DialogPrompt&, browsing::PromptResponder)>(std::move(handler));
        });
    }
    template<typename F> Self on_auth(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.prompts.on_auth = qel::SharedFn<void(const AuthPrompt&, browsing::PromptResponder)>(std::move(handler));
        });
    }
    template<typename F> Self on_download(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.prompts.on_download
                = qel::SharedFn<void(const DownloadPrompt&, browsing::PromptResponder)>(std::move(handler));
        });
    }
    template<typename F> Self on_load_error(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.prompts.on_load_error = qel::SharedFn<void(const content::notice::LoadError&)>(std::move(handler));
        });
    }
    template<typename F> Self on_renderer_gone(F handler) &&
    {
        return set(
            [&](WebViewPiece& p) { p.prompts.on_renderer_gone = qel::SharedFn<void(bool)>(std::move(handler)); });
    }
    // Whether each committed page came with a certificate the engine verified.
    template<typename F> Self on_page_certificate(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.prompts.on_page_certificate
                = qel::SharedFn<void(const content::notice::PageCertificate&)>(std::move(handler));
        });
    }
    // A load the user turned down when the page asked whether to leave it: the view stays on its page.
    template<typename F> Self on_leave_refused(F handler) &&
    {
        return set([&](WebViewPiece& p) {
            p.prompts.on_leave_refused = qel::SharedFn<void(const content::notice::LeaveRefused&)>(std::move(handler));
        });
    }
    Self strict_profile() &&
    {
        return set([](WebViewPiece& p) { p.strict_profile = true; });
    }
    Self confine_to_root() &&
    {
        return set([](WebViewPiece& p) { p.confine_to_root = true; });
    }
    Self share_assets() &&
    {
        return set([](WebViewPiece& p) { p.share_assets = true; });
    }
    Self transparent() &&
    {
        return set([](WebViewPiece& p) { p.transparent = true; });
    }
    Self capability_flag() &&
    {
        return set([](WebViewPiece& p) { p.capability_flag = true; });
    }

private:
    template<typename Edit> Self set(Edit&& edit)
    {
        Self& self = static_cast<Self&>(*this);
        std::forward<Edit>(edit)(self.props);
        return std::move(self);
    }
};

} // namespace qel_piece_webview
