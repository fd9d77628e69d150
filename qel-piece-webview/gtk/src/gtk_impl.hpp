// Shared by lib-gtk's translation units only: the per-view record and the per-thread tables of the realisation.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_piece_webview/channels.hpp"
#include "qel_piece_webview/commands.hpp"
#include "qel_piece_webview/web_props.hpp"
#include "qel_spec/node_id.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel_piece_webview::gtk_impl {

using qel_spec::NodeId;

// The script world of the bridge, the message handlers and the view's own scripts: page scripts cannot reach it.
inline constexpr const char* bridge_world = "qel-bridge";

using qel_toolkit_gtk::GObjectPtr;

// A view's first load: an address (or none) and a reference to the view.
class PendingLoad {
public:
    PendingLoad(std::optional<std::string> address, WebKitWebView* view);
    // Loads the address when there is one, then lets the view go.
    void run();

private:
    std::optional<std::string> m_address;
    GObjectPtr<WebKitWebView> m_view;
};

struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// A page message waiting for its answer: WebKit's reply and the script context the answer's value is made in.
struct PendingReply {
    std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref> reply;
    GObjectPtr<JSCContext> context;
};

// One per realised view with a user content manager: what its message handlers, content-rule loader and commands
// share (the page-content record and the message bridge of the view).
struct HandlerContext {
    explicit HandlerContext(WebKitUserContentManager* manager, NodeId node);
    ~HandlerContext();
    HandlerContext(const HandlerContext&) = delete;
    HandlerContext& operator=(const HandlerContext&) = delete;

    GObjectPtr<WebKitUserContentManager> manager;
    NodeId node;
    uint64_t generation { 0 };
    // While the view's first content rules are put in place, its page loads already (so the engine's processes start
    // meanwhile) but its navigations wait: the engine's decisions are held here and let go once the rules are in.
    bool rules_pending { false };
    qel::BorrowCell<std::vector<GObjectPtr<WebKitPolicyDecision>>> held_navigations;
    uint64_t next_reply_id { 1 };
    qel::BorrowCell<std::map<uint64_t, PendingReply>> pending_replies;
};

std::optional<NodeId> view_node(WebKitWebView* view);
// A load asked for now replaces the view's first load while that still waits for the view's size.
void forget_first_load(WebKitWebView* view);
// Loads an address the view was asked for; should the engine drop that load by itself, it is asked again.
void load_own_address(WebKitWebView* view, const std::string& address);
// The address the view was last asked to load, until that load commits or ends.
std::optional<std::string> own_load_address(WebKitWebView* view);
// Any other navigation (back, forward, reload, stop) takes the place of that load.
void forget_own_load(WebKitWebView* view);
// A navigation asked for after the user chose to stay on a page that asked whether to leave it: the view reports what
// the engine does again.
void forget_stayed_page(WebKitWebView* view);
// Asks again for the view's own load when the engine dropped it with this error; false when the failure stands
// (and the load is over).
bool retry_own_load(WebKitWebView* view, const char* uri, const GError& error);
// Whether this report of a finished load is that of the load just asked again (once).
bool take_dropped_finish(WebKitWebView* view);
// Whether this navigation is that of the load just asked again, whose request waits a moment (once).
bool take_request_hold(WebKitWebView* view);
std::shared_ptr<HandlerContext> view_context(WebKitWebView* view);
bool view_content_pending(WebKitWebView* view);

void post_event(NodeId node, ChannelEvent event);
void post_navigation_state(NavigationStateCell& cell, NodeId node, WebKitWebView* view);

void webview_navigation_command(GtkWidget* widget, const WebCommand& command);
void apply_content_rules(const std::shared_ptr<HandlerContext>& context, std::vector<RuleList> lists);
// Holds a navigation of the view while its first content rules are pending; true when it was held.
gboolean hold_navigation(HandlerContext& context, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
// Lets the held navigations go on (`proceed`) or drops them.
void release_navigations(HandlerContext& context, bool proceed);
void reply_script_message(HandlerContext& context, uint64_t reply_id, const std::optional<std::string>& text);
// The folder of an inline site, copied from the resource bundle on first use in the run; an error text otherwise.
[[nodiscard]] std::expected<std::filesystem::path, std::string> inline_site_folder(const std::string& name);
std::vector<uint8_t> snapshot_png(GdkTexture* texture, int32_t width);
// Prompt ids of the thread's views, one counter for every kind of prompt, so an answer finds the one request it is for.
uint64_t next_prompt_id();
// Requests for a name and password wait for their view's piece to answer the authentication prompt. Answering finds
// the view's request by id and answers it once; false when the view has no request of that id.
void watch_authentication(WebKitWebView* view);
bool answer_authentication_prompt(WebKitWebView* view, uint64_t id, std::string_view reply_json);
// Downloads the session starts wait for their view's piece to answer the download prompt.
void watch_downloads(WebKitNetworkSession* session);
// The thread's sessions that keep what they learn on disk (those of every profile that is not private).
std::vector<GObjectPtr<WebKitNetworkSession>> lasting_sessions();
void answer_download_prompt(uint64_t id, std::string_view reply_json);
// A main-frame response marked as an attachment, or of a type the view cannot show, becomes a download.
gboolean download_response(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

} // namespace qel_piece_webview::gtk_impl
