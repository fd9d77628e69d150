// Realising a web-view node: its web context and network session, the resource scheme, settings, injected scripts,
// message handlers, content rules and first load, and the signals through which the view reports to its node.
#include "gtk_impl.hpp"

#include "qel_base/log.hpp"
#include "qel_base/log_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_piece_webview/browsing.hpp"
#include "qel_piece_webview/renderer_rules.hpp"
#include "qel_piece_webview/webview.hpp"
#include "qel_piece_webview_gtk/renderer.hpp"
#include "qel_process/ffi_guard.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/registry.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace qel_piece_webview::gtk_impl {

constexpr const char* first_load_key = "qel-first-load";
constexpr const char* own_load_key = "qel-own-load";
// Set on a view whose page has shown a script dialog since it was committed.
constexpr const char* script_dialog_key = "qel-script-dialog";
// Set on a view being closed.
constexpr const char* closing_key = "qel-closing";
// The view's main-frame load while it lasts (a LoadWatch).
constexpr const char* load_watch_key = "qel-load-watch";
// The page's question whether to let the user leave it, while it is asked (a LeaveQuestion).
constexpr const char* leave_question_key = "qel-leave-question";
// The page the user chose to stay on, which the view reports as shown and loaded until its next load begins: the
// engine itself goes on reporting the load it held back as under way, for good.
constexpr const char* stayed_key = "qel-stayed";

// The address the view was last asked to load and how often the engine has dropped that load meanwhile, until the
// load is under way or ends some other way.
struct OwnLoad {
    std::string address;
    uint32_t retries { 0 };
    // The engine reports the dropped load over, with the page before it, after the load is asked again.
    bool dropped_finish { false };
    // The load asked again waits a moment before its request goes, so that the early connection the engine makes for
    // it has given up or been made by then: the request does not take it over while it ends.
    bool hold_request { false };
};

// What the reports of a view need of its main-frame load while it lasts: the redirects it has followed, and the wait
// for the site's answer. Its wait goes with it, and with the view.
struct LoadWatch {
    LoadWatch() = default;
    LoadWatch(const LoadWatch&) = delete;
    LoadWatch& operator=(const LoadWatch&) = delete;
    ~LoadWatch()
    {
        if (answer_wait)
            g_source_remove(answer_wait);
    }
    NodeId node;
    uint32_t redirects { 0 };
    guint answer_wait { 0 };
};

struct LeaveQuestion {
    std::string page;
    // The engine begins the load it held back as soon as the user agrees to leave: the only sign of the answer.
    bool load_began { false };
};

namespace {

using qel_toolkit_gtk::adopt_object;
using qel_toolkit_gtk::connect_signal;
using qel_toolkit_gtk::take_object;
using qel_toolkit_gtk::WidgetRegistry;

// Set once the thread's state is gone at its exit, when a hold let go late has no session left to drop.
thread_local bool t_realisation_gone = false;

// What belongs to one view is carried by the view, so it goes with the view even without an unmount, and a later view
// at the same address starts with nothing.
struct RealisationState {
    RealisationState() = default;
    RealisationState(const RealisationState&) = delete;
    RealisationState& operator=(const RealisationState&) = delete;
    ~RealisationState() { t_realisation_gone = true; }
    WidgetRegistry<NodeId> nodes;
    WidgetRegistry<std::shared_ptr<HandlerContext>> contexts;
    // Private sessions leave with their last view and their last hold.
    qel::BorrowCell<std::unordered_map<std::string, GObjectPtr<WebKitNetworkSession>>> sessions;
    WidgetRegistry<std::string> private_views;
};

RealisationState& state()
{
    thread_local RealisationState instance;
    return instance;
}

std::optional<std::string_view> program_name()
{
    const char* name = g_get_prgname();
    return name ? std::optional<std::string_view>(name) : std::nullopt;
}

std::optional<std::string> text_of(const char* text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// A private session goes once neither a view nor a hold keeps it: its cookies and data go with it (let go with no
// borrow held).
void drop_unused_private_session(const std::string& key)
{
    if (profile_held(key))
        return;
    for (const auto& [other, other_key] : state().private_views.entries())
        if (other_key == key)
            return;
    GObjectPtr<WebKitNetworkSession> dropped;
    {
        auto sessions = state().sessions.borrow_mut();
        if (auto it = sessions->find(key); it != sessions->end()) {
            dropped = std::move(it->second);
            sessions->erase(it);
        }
    }
}

void forget_private_view(WebKitWebView* view)
{
    if (std::optional<std::string> key = state().private_views.remove(view))
        drop_unused_private_session(*key);
}

// The network session of a profile: shared by every view with the same key on this thread.
GObjectPtr<WebKitNetworkSession> profile_storage(const WebProfile& profile)
{
    std::string key = profile_key(profile);
    {
        auto sessions = state().sessions.borrow();
        auto it = sessions->find(key);
        if (it != sessions->end())
            return it->second;
    }
    GObjectPtr<WebKitNetworkSession> session;
    if (profile.private_browsing) {
        static thread_local bool s_release = false;
        if (!std::exchange(s_release, true))
            install_profile_release(qel::SharedFn<void(const std::string&)>([](const std::string& released) {
                if (!t_realisation_gone)
                    drop_unused_private_session(released);
            }));
        session = adopt_object(webkit_network_session_new_ephemeral());
    } else {
        std::filesystem::path folder
            = renderer::profile_folder(g_get_user_data_dir(), program_name(), profile.storage_dir, key);
        for (const char* part : { "data", "cache" })
            if (auto made = renderer::create_private_folders(folder / part); !made)
                QEL_LOG_WARN(log_target::gtk_impl, "qel-piece-webview: could not create profile storage: {}",
                    made.error().message());
        session = adopt_object(webkit_network_session_new((folder / "data").c_str(), (folder / "cache").c_str()));
        if (WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session.get()))
            webkit_cookie_manager_set_persistent_storage(
                cookies, (folder / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    watch_downloads(session.get());
    (*state().sessions.borrow_mut())[key] = session;
    return session;
}

// Clears the profile's session, made for it when no view has needed it yet: its cookies and data are on disk from an
// earlier run all the same. A private profile without a session has nothing to clear. The session is held until the
// engine is done.
void clear_profile_session(const WebProfile& profile, ProfileClearDone done)
{
    GObjectPtr<WebKitNetworkSession> session;
    if (profile.private_browsing) {
        auto sessions = state().sessions.borrow();
        if (auto it = sessions->find(profile_key(profile)); it != sessions->end())
            session = it->second;
    } else {
        session = profile_storage(profile);
    }
    if (!session) {
        done({});
        return;
    }
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session.get());
    if (!manager) {
        done(std::unexpected(std::string("storage unavailable")));
        return;
    }
    struct Clearing {
        GObjectPtr<WebKitNetworkSession> session;
        ProfileClearDone done;
    };
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Clearing> clearing(static_cast<Clearing*>(data));
            qel_process::ffi_guard([&] {
                GError* error = nullptr;
                if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
                    clearing->done({});
                    return;
                }
                std::string message = error && error->message ? error->message : "clear cancelled";
                if (error)
                    g_error_free(error);
                clearing->done(std::unexpected(std::move(message)));
            });
        },
        new Clearing { std::move(session), std::move(done) });
}

// Serving "qel-resource" requests: captured here, resolved on a worker, answered back on the interface thread.
class SchemeRequest {
public:
    explicit SchemeRequest(WebKitURISchemeRequest* request)
        : m_request(GObjectPtr<WebKitURISchemeRequest>::ref(request))
    { }
    ~SchemeRequest()
    {
        // A job that ended without an answer still finishes WebKit's request, so the page's load does not hang.
        if (m_request)
            finish_error("qel-resource: the request ended without an answer");
    }
    SchemeRequest(const SchemeRequest&) = delete;
    SchemeRequest& operator=(const SchemeRequest&) = delete;

    void serve(resources::ResourceResponse response)
    {
        if (!m_request)
            return;
        if (response.blocked)
            report_blocked();
        auto* held = new resources::Body(response.body);
        GBytes* bytes = g_bytes_new_with_free_func(
            response.body->data(), response.body->size(),
            [](gpointer body) { delete static_cast<resources::Body*>(body); }, held);
        auto stream = adopt_object(g_memory_input_stream_new_from_bytes(bytes));
        g_bytes_unref(bytes);
        auto answer = adopt_object(webkit_uri_scheme_response_new(stream.get(), gint64(response.body->size())));
        webkit_uri_scheme_response_set_content_type(answer.get(), response.mime_type.c_str());
        webkit_uri_scheme_response_set_status(answer.get(), response.status, "Resource");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", response.mime_type.c_str());
        for (const auto& [name, value] : response.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
        webkit_uri_scheme_request_finish_with_response(m_request.get(), answer.get());
        release();
    }

    void finish_error(const char* message)
    {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
        webkit_uri_scheme_request_finish_error(m_request.get(), error);
        g_error_free(error);
        release();
    }

private:
    void release() { m_request = {}; }

    // Told to the view that asked, as the engine's own refusals are.
    void report_blocked()
    {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(m_request.get());
        std::optional<NodeId> node = view ? view_node(view) : std::nullopt;
        if (!node)
            return;
        const char* uri = webkit_uri_scheme_request_get_uri(m_request.get());
        const char* page = webkit_web_view_get_uri(view);
        post_event(*node,
            blocked_load_event(
                content::BlockedLoad { uri ? uri : "", page ? page : "", content::BlockedLoadKind::Unknown }));
    }

    GObjectPtr<WebKitURISchemeRequest> m_request;
};

void resource_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    qel_process::ffi_guard([&] {
        uint64_t root = *static_cast<uint64_t*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
        auto held = std::make_shared<SchemeRequest>(request);
        resources::submit_resource_job(
            resources::ResourceJob { uri ? uri : "", method ? method : "GET", range ? range : "", root,
                resources::ResourceReply([held](std::optional<resources::ResourceResponse> response) mutable {
                    qel_toolkit_gtk::post_idle([held = std::move(held), response = std::move(response)]() mutable {
                        if (response)
                            held->serve(std::move(*response));
                        held.reset();
                    });
                }) });
    });
}

void register_resource_scheme(WebKitWebContext* context, uint64_t root)
{
    if (WebKitSecurityManager* security = webkit_web_context_get_security_manager(context)) {
        webkit_security_manager_register_uri_scheme_as_secure(security, "qel-resource");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qel-resource");
    }
    webkit_web_context_register_uri_scheme(context, "qel-resource", resource_scheme_request, new uint64_t(root),
        [](gpointer cell) { delete static_cast<uint64_t*>(cell); });
}

std::optional<std::string> request_address(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return text_of(uri);
}

constexpr const char* gesture_key = "qel-gesture";

// A page gets one new window per gesture of the user, as browsers give it: a click handler that opens windows in a
// loop would otherwise open a tab, each with a page process of its own, per call. The gesture is counted here: a real
// press of a key, a button or a finger on the view allows one new tab until the next, for as long as the HTML
// standard's transient activation lasts in browsers. The engine's own judgement ends with the handler's first await,
// so a "Download" button that fetches the file's address before it opens it, or that clicks a link made to a new
// window after a fetch, was refused (and its download with it) without a word; the engine's own refusal is turned off
// on such views, so every window a page asks for is decided and, when refused, told here.
struct UserGesture {
    bool unused { false };
    gint64 pressed { 0 };
    // The last window refused and not yet told, and whether its telling waits for the main loop.
    std::string refused;
    bool telling { false };
};

constexpr gint64 activation_lasts = 5 * G_USEC_PER_SEC;

UserGesture* user_gesture(WebKitWebView* view)
{
    return static_cast<UserGesture*>(g_object_get_data(G_OBJECT(view), gesture_key));
}

void watch_user_gestures(WebKitWebView* view)
{
    g_object_set_data_full(
        G_OBJECT(view), gesture_key, new UserGesture, [](gpointer data) { delete static_cast<UserGesture*>(data); });
    if (WebKitSettings* settings = webkit_web_view_get_settings(view))
        webkit_settings_set_javascript_can_open_windows_automatically(settings, true);
    GtkEventController* input = gtk_event_controller_legacy_new();
    // Ahead of the view's own handling, which is where the page learns of the input.
    gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
    connect_signal<gboolean(GtkEventControllerLegacy*, GdkEvent*)>(
        input, "event", false, [](GtkEventControllerLegacy* input, GdkEvent* event) -> gboolean {
            GdkEventType type = gdk_event_get_event_type(event);
            if (type != GDK_BUTTON_PRESS && type != GDK_KEY_PRESS && type != GDK_TOUCH_BEGIN)
                return false;
            GtkWidget* view = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(input));
            if (auto* gesture = view ? user_gesture(WEBKIT_WEB_VIEW(view)) : nullptr) {
                gesture->unused = true;
                gesture->pressed = g_get_monotonic_time();
            }
            return false;
        });
    gtk_widget_add_controller(GTK_WIDGET(view), input);
}

// Whether a new window may open: a gesture of the user came shortly before and has opened none yet.
bool take_user_gesture(WebKitWebView* view)
{
    UserGesture* gesture = user_gesture(view);
    if (!gesture || !std::exchange(gesture->unused, false))
        return false;
    return g_get_monotonic_time() - gesture->pressed <= activation_lasts;
}

// Tells the node of a window the page was refused. A page asking in a loop is told once a turn of the main loop, with
// the last address it asked for.
void tell_refused_window(WebKitWebView* view, NodeId node, std::string address)
{
    UserGesture* gesture = user_gesture(view);
    if (!gesture)
        return;
    gesture->refused = std::move(address);
    if (std::exchange(gesture->telling, true))
        return;
    qel_toolkit_gtk::post_idle([weak = std::make_shared<qel_toolkit_gtk::WeakObject>(G_OBJECT(view)), node] {
        GObjectPtr<GObject> alive = weak->get();
        UserGesture* gesture = alive ? user_gesture(WEBKIT_WEB_VIEW(alive.get())) : nullptr;
        if (!gesture)
            return;
        gesture->telling = false;
        post_event(node, window_refused_event(std::exchange(gesture->refused, std::string())));
    });
}

// Links opened with Ctrl, Meta or the middle button, and pages asking for a new window, become new-tab requests, one
// per gesture of the user; the rest are refused.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, NodeId node)
{
    if (!WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision))
        return false;
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (!action)
        return false;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool with_modifier = (modifiers & (GDK_CONTROL_MASK | GDK_META_MASK)) != 0;
    bool middle = webkit_navigation_action_get_mouse_button(action) == 2;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && !with_modifier && !middle)
        return false;
    auto address = request_address(action);
    if (!address)
        return false;
    webkit_policy_decision_ignore(decision);
    if (!take_user_gesture(view)) {
        tell_refused_window(view, node, std::move(*address));
        return true;
    }
    bool background = (with_modifier || middle) && !(modifiers & GDK_SHIFT_MASK);
    post_event(node, new_tab_request_post(*address, background));
    return true;
}

// A link the user follows to an address no web page lives at (a map, a phone number, an app store) is the
// application's to decide: the view does not try to load it, which could only fail.
gboolean refuse_foreign_link(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, NodeId node)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision))
        return false;
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Only what the user asked for: a page cannot send the desktop's applications addresses on its own.
    if (!action || !webkit_navigation_action_is_user_gesture(action))
        return false;
    auto address = request_address(action);
    if (!address || browsing::is_web_scheme(*address))
        return false;
    webkit_policy_decision_ignore(decision);
    post_event(node, link_refused_event(*address));
    return true;
}

constexpr const char* metrics_handler = "qelMetrics";

void report_metrics(WebKitUserContentManager* manager, NodeId node)
{
    WebKitUserScript* script = webkit_user_script_new_for_world(std::string(content::metrics_script_text).c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    if (!webkit_user_content_manager_register_script_message_handler(manager, metrics_handler, bridge_world)) {
        QEL_LOG_WARN(
            log_target::page_content, "qel-piece-webview: script message handler {} not registered", metrics_handler);
        return;
    }
    connect_signal<void(WebKitUserContentManager*, JSCValue*)>(manager,
        (std::string("script-message-received::") + metrics_handler).c_str(),
        [node](WebKitUserContentManager*, JSCValue* value) {
            if (!value || !jsc_value_is_string(value))
                return;
            char* text = jsc_value_to_string(value);
            std::string record = text ? text : "";
            g_free(text);
            if (decode_metrics_report(record))
                post_event(node, metrics_event(std::move(record)));
        });
}

// Inline sites and confined resource views refuse navigations that leave their prefix and report them.
gboolean confine(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, const std::string& prefix, NodeId node,
    bool inline_site)
{
    bool navigation = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!navigation && !(inline_site && new_window))
        return false;
    if (!WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision))
        return false;
    auto address = request_address(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    if (!address)
        return false;
    if (navigation) {
        if (address->starts_with(prefix))
            return false;
        if (inline_site ? *address == "about:blank" : address->starts_with("about:"))
            return false;
    }
    webkit_policy_decision_ignore(decision);
    post_event(node, link_refused_event(*address));
    return true;
}

struct LinkAction {
    std::string address;
    NodeId node;
    bool background;
};

// The item at `position` of the link's menu, opening the link in a new tab.
void insert_link_item(WebKitContextMenu* menu, guint position, const char* action_name, const std::string& label,
    const std::string& link, NodeId node, bool background)
{
    auto action = adopt_object(g_simple_action_new(action_name, nullptr));
    auto* data = new LinkAction { link, node, background };
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
            qel_process::ffi_guard([&] {
                auto* link_action = static_cast<LinkAction*>(data);
                post_event(link_action->node, new_tab_request_post(link_action->address, link_action->background));
            });
        }),
        data, [](gpointer data, GClosure*) { delete static_cast<LinkAction*>(data); }, GConnectFlags(0));
    WebKitContextMenuItem* item
        = webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label.c_str(), nullptr);
    webkit_context_menu_insert(menu, item, gint(position));
}

// A link's menu: its two new-tab items first, in this order, then what the engine offers for a link that works here.
// The engine's own new window would ask for a view that is never made (links open in tabs), so it goes.
void offer_link_items(WebKitContextMenu* menu, const TabLabels& labels, const std::string& link, NodeId node)
{
    GList* items = webkit_context_menu_get_items(menu);
    for (GList* at = items; at;) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        at = at->next;
        if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW)
            webkit_context_menu_remove(menu, item);
    }
    bool engine_items = webkit_context_menu_get_n_items(menu) > 0;
    insert_link_item(menu, 0, "qel-tab-open", labels.open_label, link, node, false);
    insert_link_item(menu, 1, "qel-tab-background", labels.background_label, link, node, true);
    if (engine_items)
        webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), 2);
}

// The message handler of one name: keeps WebKit's reply under a reply id of the view and reports the message.
gboolean receive_script_message(JSCValue* value, WebKitScriptMessageReply* reply, const std::string& name,
    const std::weak_ptr<HandlerContext>& weak)
{
    auto context = weak.lock();
    if (!context)
        return false;
    JSCContext* js = jsc_value_get_context(value);
    if (!js)
        return false;
    uint64_t id = context->next_reply_id++;
    {
        PendingReply fresh { decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)),
            GObjectPtr<JSCContext>::ref(js) };
        // A reply an id held before is let go with no borrow held.
        auto replies = context->pending_replies.borrow_mut();
        std::swap((*replies)[id], fresh);
    }
    content::ScriptMessage message;
    message.name = name;
    // The bridge posts {payload, origin, main} from its own script world; anything else is taken as plain text.
    auto member = [&](const char* key) {
        return take_object(jsc_value_is_object(value) ? jsc_value_object_get_property(value, key) : nullptr);
    };
    auto payload = member("payload");
    if (payload && jsc_value_is_string(payload.get())) {
        char* text = jsc_value_to_string(payload.get());
        message.payload = text ? text : "";
        g_free(text);
        if (auto origin = member("origin"); origin && jsc_value_is_string(origin.get())) {
            char* text = jsc_value_to_string(origin.get());
            message.origin = text ? text : "";
            g_free(text);
        }
        if (auto main = member("main"))
            message.main_frame = jsc_value_is_boolean(main.get()) && jsc_value_to_boolean(main.get());
    } else {
        char* text = jsc_value_to_string(value);
        message.payload = text ? text : "";
        g_free(text);
    }
    post_event(context->node, post_script_message(content::MessageReport { id, std::move(message) }));
    return true;
}

struct ViewSignals {
    WebKitWebView* view;
    NodeId node;
    std::shared_ptr<NavigationStateCell> state;
};

renderer::FailureDomain failure_domain(const GError* error)
{
    using renderer::FailureDomain;
    if (error->domain == WEBKIT_NETWORK_ERROR)
        return FailureDomain::Network;
    if (error->domain == WEBKIT_POLICY_ERROR)
        return FailureDomain::Policy;
    if (error->domain == WEBKIT_MEDIA_ERROR)
        return FailureDomain::Media;
    if (error->domain == G_RESOLVER_ERROR)
        return FailureDomain::Resolver;
    if (error->domain == G_IO_ERROR)
        return FailureDomain::Io;
    if (error->domain == G_TLS_ERROR)
        return FailureDomain::Tls;
    return FailureDomain::Other;
}

static_assert(renderer::failure_code::network_cancelled == WEBKIT_NETWORK_ERROR_CANCELLED);
static_assert(renderer::failure_code::network_unknown_protocol == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL);
static_assert(renderer::failure_code::network_file_missing == WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST);
static_assert(renderer::failure_code::policy_cannot_show_mime == WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE);
static_assert(renderer::failure_code::policy_cannot_show_uri == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI);
static_assert(
    renderer::failure_code::policy_interrupted == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
static_assert(
    renderer::failure_code::policy_cannot_use_restricted_port == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT);
static_assert(renderer::failure_code::io_cancelled == G_IO_ERROR_CANCELLED);
static_assert(renderer::failure_code::io_timed_out == G_IO_ERROR_TIMED_OUT);
static_assert(renderer::failure_code::io_host_unreachable == G_IO_ERROR_HOST_UNREACHABLE);
static_assert(renderer::failure_code::io_network_unreachable == G_IO_ERROR_NETWORK_UNREACHABLE);
static_assert(renderer::failure_code::io_connection_refused == G_IO_ERROR_CONNECTION_REFUSED);

bool network_available()
{
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    return !monitor || g_network_monitor_get_network_available(monitor);
}

void post_notice(NodeId node, const content::Notice& notice)
{
    post_event(node, notice_event(notice));
}

LoadWatch* load_watch(WebKitWebView* view)
{
    return static_cast<LoadWatch*>(g_object_get_data(G_OBJECT(view), load_watch_key));
}

// A load whose site has not answered in time fails as timed out, as the engine would fail it had the connection
// ended: told first, so that the tab keeps the address, then stopped.
gboolean answer_timed_out(gpointer data)
{
    auto* view = static_cast<WebKitWebView*>(data);
    LoadWatch* watch = load_watch(view);
    if (!watch)
        return G_SOURCE_REMOVE;
    watch->answer_wait = 0;
    qel_process::ffi_guard([&] {
        if (!webkit_web_view_is_loading(view))
            return;
        const char* uri = webkit_web_view_get_uri(view);
        post_notice(watch->node,
            content::notice::LoadError { uri ? uri : "", content::LoadErrorKind::Timeout,
                renderer::failure_code::io_timed_out, std::string(renderer::answer_timeout_text), {} });
        forget_own_load(view);
        webkit_web_view_stop_loading(view);
    });
    return G_SOURCE_REMOVE;
}

// The view's source holds a plain pointer to it: the source goes with the view's watch, before the view.
void wait_for_answer(WebKitWebView* view, bool waiting)
{
    LoadWatch* watch = load_watch(view);
    if (!watch)
        return;
    if (watch->answer_wait)
        g_source_remove(std::exchange(watch->answer_wait, 0));
    if (waiting)
        watch->answer_wait = g_timeout_add_seconds(renderer::answer_timeout_seconds, answer_timed_out, view);
}

LeaveQuestion* leave_question(WebKitWebView* view)
{
    return static_cast<LeaveQuestion*>(g_object_get_data(G_OBJECT(view), leave_question_key));
}

// Once the engine's dialog that asked is gone, and a moment more for the load it held back to begin: a question whose
// load did not begin was answered by staying. The view then tells that it stays on its page, and reports it so.
struct LeaveAnswer {
    std::shared_ptr<qel_toolkit_gtk::WeakObject> view;
    NodeId node;
    std::shared_ptr<NavigationStateCell> state;
};

constexpr guint leave_answer_wait_ms = 400;

void leave_answered(LeaveAnswer answer)
{
    GObjectPtr<GObject> alive = answer.view->get();
    if (!alive)
        return;
    auto* view = WEBKIT_WEB_VIEW(alive.get());
    LeaveQuestion* question = leave_question(view);
    if (!question)
        return;
    std::string page = std::move(question->page);
    bool left = question->load_began;
    g_object_set_data(G_OBJECT(view), leave_question_key, nullptr);
    if (left)
        return;
    g_object_set_data_full(G_OBJECT(view), stayed_key, new std::string(page),
        [](gpointer stayed) { delete static_cast<std::string*>(stayed); });
    wait_for_answer(view, false);
    post_notice(answer.node, content::notice::LeaveRefused { std::move(page) });
    post_navigation_state(*answer.state, answer.node, view);
}

// The dialog the engine shows for the question is a child of the view it adds after the signal that asks: it is
// followed from the next turn until it goes. A question shown some other way is left to the engine.
void follow_leave_dialog(std::vector<GtkWidget*> children_before, LeaveAnswer answer)
{
    auto weak = answer.view;
    qel_toolkit_gtk::post_idle_once([weak, children_before = std::move(children_before), answer]() mutable {
        GObjectPtr<GObject> alive = weak->get();
        if (!alive)
            return;
        GtkWidget* parent = GTK_WIDGET(alive.get());
        for (GtkWidget* child = gtk_widget_get_first_child(parent); child; child = gtk_widget_get_next_sibling(child)) {
            if (std::find(children_before.begin(), children_before.end(), child) != children_before.end())
                continue;
            g_object_weak_ref(
                G_OBJECT(child),
                [](gpointer data, GObject*) {
                    auto* held = static_cast<LeaveAnswer*>(data);
                    g_timeout_add_full(
                        G_PRIORITY_DEFAULT, leave_answer_wait_ms,
                        [](gpointer data) -> gboolean {
                            qel_process::ffi_guard([&] { leave_answered(*static_cast<LeaveAnswer*>(data)); });
                            return G_SOURCE_REMOVE;
                        },
                        held, [](gpointer data) { delete static_cast<LeaveAnswer*>(data); });
                },
                new LeaveAnswer(std::move(answer)));
            return;
        }
        g_object_set_data(G_OBJECT(alive.get()), leave_question_key, nullptr);
    });
}

void connect_reporting(const ViewSignals& s)
{
    NodeId node = s.node;
    auto* watch = new LoadWatch;
    watch->node = node;
    g_object_set_data_full(
        G_OBJECT(s.view), load_watch_key, watch, [](gpointer watch) { delete static_cast<LoadWatch*>(watch); });
    // Failures of the main frame's load become load-error notices; a stopped or replaced load is no failure, and one
    // the engine cancelled by itself is asked for again.
    connect_signal<gboolean(WebKitWebView*, WebKitLoadEvent, char*, GError*)>(s.view, "load-failed", false,
        [node](WebKitWebView* view, WebKitLoadEvent, char* uri, GError* error) -> gboolean {
            if (!error)
                return false;
            // A page a content rule stopped is a blocked load, and also the failure the error page explains.
            if (error->domain == WEBKIT_POLICY_ERROR
                && error->code == renderer::failure_code::policy_blocked_by_content_rule)
                post_event(node,
                    blocked_load_event(
                        content::BlockedLoad { uri ? uri : "", uri ? uri : "", content::BlockedLoadKind::Document }));
            if (retry_own_load(view, uri, *error))
                return true;
            wait_for_answer(view, false);
            LoadWatch* watch = load_watch(view);
            bool redirect_loop = watch && renderer::failed_at_redirect_limit(failure_domain(error), watch->redirects);
            // Every hop of a redirect loop was an answer from the other end, whatever the network monitor thinks.
            auto kind = redirect_loop
                ? std::optional(content::LoadErrorKind::Other)
                : renderer::load_failure_kind(failure_domain(error), error->code, network_available());
            if (!kind)
                return false;
            content::notice::LoadError failure { uri ? uri : "", *kind, error->code,
                error->message ? error->message : "", {} };
            failure.redirect_loop = redirect_loop;
            post_notice(node, failure);
            return true;
        });
    // A refused certificate travels with the notice, so the user can choose to trust exactly that one.
    connect_signal<gboolean(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags)>(s.view,
        "load-failed-with-tls-errors", false,
        [node](WebKitWebView*, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags flags) -> gboolean {
            std::string pem;
            if (certificate) {
                char* text = nullptr;
                g_object_get(certificate, "certificate-pem", &text, nullptr);
                pem = text ? text : "";
                g_free(text);
            }
            post_notice(node,
                content::notice::LoadError { uri ? uri : "", content::LoadErrorKind::Certificate, int64_t(flags),
                    "certificate not accepted", std::move(pem) });
            return true;
        });
    connect_signal<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
        s.view, "web-process-terminated", [node](WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
            // The end of a closed view's page is no news for its node.
            if (g_object_get_data(G_OBJECT(view), closing_key))
                return;
            post_notice(node, content::notice::RendererGone { reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API });
        });
    // Left to the engine's own dialogs; only noted, for the view's close, and a question whether to leave the page
    // followed to its answer.
    connect_signal<gboolean(WebKitWebView*, WebKitScriptDialog*)>(s.view, "script-dialog", false,
        [node, cell = s.state](WebKitWebView* view, WebKitScriptDialog* dialog) -> gboolean {
            g_object_set_data(G_OBJECT(view), script_dialog_key, GINT_TO_POINTER(1));
            if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                return false;
            WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
            WebKitBackForwardListItem* shown = list ? webkit_back_forward_list_get_current_item(list) : nullptr;
            const char* page = shown ? webkit_back_forward_list_item_get_uri(shown) : nullptr;
            if (!page)
                return false;
            g_object_set_data_full(G_OBJECT(view), leave_question_key, new LeaveQuestion { page },
                [](gpointer question) { delete static_cast<LeaveQuestion*>(question); });
            std::vector<GtkWidget*> children;
            for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
                 child = gtk_widget_get_next_sibling(child))
                children.push_back(child);
            follow_leave_dialog(
                std::move(children), LeaveAnswer { std::make_shared<qel_toolkit_gtk::WeakObject>(view), node, cell });
            return false;
        });
    connect_signal<void(WebKitWebView*, WebKitLoadEvent)>(
        s.view, "load-changed", [node](WebKitWebView* view, WebKitLoadEvent event) {
            if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
                if (LoadWatch* watch = load_watch(view))
                    watch->redirects = event == WEBKIT_LOAD_STARTED ? 0 : watch->redirects + 1;
                wait_for_answer(view, true);
                if (event == WEBKIT_LOAD_STARTED) {
                    if (LeaveQuestion* question = leave_question(view))
                        question->load_began = true;
                    forget_stayed_page(view);
                }
                return;
            }
            if (event == WEBKIT_LOAD_COMMITTED) {
                wait_for_answer(view, false);
                // A new page starts without the gesture that may have led to it.
                if (UserGesture* gesture = user_gesture(view))
                    gesture->unused = false;
                const char* committed = webkit_web_view_get_uri(view);
                std::optional<std::string> refused = own_load_address(view);
                if (refused && !renderer::refused_for_its_port(*refused, committed ? committed : ""))
                    refused.reset();
                g_object_set_data(G_OBJECT(view), script_dialog_key, nullptr);
                forget_own_load(view);
                // Told as the failure it is, so the tab keeps the address and shows why nothing came.
                if (refused)
                    post_notice(node,
                        content::notice::LoadError { *refused, content::LoadErrorKind::Connection,
                            renderer::failure_code::policy_cannot_use_restricted_port,
                            std::string(renderer::restricted_port_text), {} });
                // The engine holds the certificate and its verdict from the commit on; a page it let through only
                // because the user accepted its certificate still carries the errors.
                GTlsCertificate* certificate = nullptr;
                GTlsCertificateFlags errors = GTlsCertificateFlags(0);
                bool checked = webkit_web_view_get_tls_info(view, &certificate, &errors);
                const char* uri = webkit_web_view_get_uri(view);
                // An https page the engine has no verdict for is not taken as verified.
                bool trusted = checked ? errors == 0 : !(uri && g_str_has_prefix(uri, "https:"));
                post_notice(node, content::notice::PageCertificate { uri ? uri : "", trusted });
                return;
            }
            if (event != WEBKIT_LOAD_FINISHED)
                return;
            wait_for_answer(view, false);
            if (take_dropped_finish(view))
                return;
            if (const char* uri = webkit_web_view_get_uri(view))
                post_event(node, url_change_event(uri));
        });
    for (const char* signal :
        { "notify::uri", "notify::title", "notify::is-loading", "notify::estimated-load-progress" })
        connect_signal<void(WebKitWebView*, GParamSpec*)>(s.view, signal,
            [cell = s.state, node](WebKitWebView* view, GParamSpec*) { post_navigation_state(*cell, node, view); });
    if (WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(s.view)) {
        auto weak = std::make_shared<qel_toolkit_gtk::WeakObject>(s.view);
        connect_signal<void(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer)>(list, "changed",
            [weak, cell = s.state, node](WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer) {
                if (GObjectPtr<GObject> view = weak->get())
                    post_navigation_state(*cell, node, WEBKIT_WEB_VIEW(view.get()));
            });
    }
}

// The bridge runs in the top frame only, unless one of the view's own scripts runs in every frame and needs it there.
content::FrameScope bridge_frames(const PageContent& content)
{
    bool frames = std::any_of(content.user_scripts.begin(), content.user_scripts.end(),
        [](const content::UserScript& s) { return s.frames == content::FrameScope::AllFrames; });
    return frames ? content::FrameScope::AllFrames : content::FrameScope::TopFrame;
}

// The view's first load once the view has its size. The page's process takes the view's size when the page is made,
// at that load: a page made before the view had its size is made at 0×0 and then resized, which has the process draw
// the empty page once more before the first page and keep a second frame buffer (a frame's worth of memory) until
// long after. A view being shown loads after the layout that gives it its size, in that same frame; one that is not
// shown (a tab opened in the background) loads at once, and so does one built before any window is on the screen.
struct SizedLoad {
    GObjectPtr<WebKitWebView> view;
    GdkFrameClock* clock { nullptr };
    gulong handler { 0 };
};

constexpr const char* out_of_sight_key = "qel-out-of-sight";

// A view on the screen is kept out of sight from its first load until the page's process begins that load (or the
// load ends without beginning). A new page's process is told the view is shown right after it asks whether to go
// ahead with the load; shown, it draws the empty page it starts with and begins the load only after that frame, so
// the page's own frame comes while the window still holds the empty one and the process keeps a second frame buffer
// (a frame's worth of memory in every tab) for long after. Out of sight until the load has begun, it draws only the
// page.
struct OutOfSight {
    OutOfSight() = default;
    OutOfSight(const OutOfSight&) = delete;
    OutOfSight& operator=(const OutOfSight&) = delete;
    // A view closed while out of sight leaves no watch behind on its window (one being destroyed may have let go of
    // them already).
    ~OutOfSight()
    {
        if (GObjectPtr<GObject> window = root.get())
            for (auto* watch : { &key_watch, &click_watch })
                if (GObjectPtr<GObject> controller = watch->get(); controller
                    && gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller.get()))
                        == GTK_WIDGET(window.get()))
                    gtk_widget_remove_controller(GTK_WIDGET(window.get()), GTK_EVENT_CONTROLLER(controller.get()));
    }

    bool had_focus { false };
    // A key pressed or a click in the window since: where the keyboard is then is the user's doing.
    bool user_acted { false };
    qel_toolkit_gtk::WeakObject root;
    qel_toolkit_gtk::WeakObject key_watch;
    qel_toolkit_gtk::WeakObject click_watch;
};

// The keyboard comes back once the view is on the screen again, as the toolkit gives none to a view off it and puts
// it elsewhere meanwhile, unless the user has since moved it.
void return_keyboard(GtkWidget* widget)
{
    GtkRoot* root = gtk_widget_get_root(widget);
    if (root && gtk_root_get_focus(root) != widget)
        gtk_widget_grab_focus(widget);
}

void bring_into_sight(WebKitWebView* view)
{
    auto* hidden = static_cast<OutOfSight*>(g_object_steal_data(G_OBJECT(view), out_of_sight_key));
    if (!hidden)
        return;
    GtkWidget* widget = GTK_WIDGET(view);
    bool give_keyboard = hidden->had_focus && !hidden->user_acted;
    delete hidden;
    gtk_widget_set_child_visible(widget, true);
    if (!give_keyboard)
        return;
    if (gtk_widget_get_mapped(widget)) {
        return_keyboard(widget);
        return;
    }
    auto handler = std::make_shared<gulong>(0);
    *handler = connect_signal<void(GtkWidget*)>(widget, "map", [handler](GtkWidget* widget) {
        g_signal_handler_disconnect(widget, *handler);
        return_keyboard(widget);
    });
}

void note_user_acted(WebKitWebView* view)
{
    if (auto* hidden = static_cast<OutOfSight*>(g_object_get_data(G_OBJECT(view), out_of_sight_key)))
        hidden->user_acted = true;
}

void keep_out_of_sight_until_begun(WebKitWebView* view)
{
    GtkWidget* widget = GTK_WIDGET(view);
    // A view off the screen has no page drawn before its load begins; one the window has yet to give its size would
    // not get it while out of sight, and its page would be made at 0×0.
    if (!gtk_widget_get_mapped(widget) || gtk_widget_get_width(widget) <= 0 || gtk_widget_get_height(widget) <= 0
        || g_object_get_data(G_OBJECT(view), out_of_sight_key))
        return;
    auto* hidden = new OutOfSight;
    hidden->had_focus = gtk_widget_has_focus(widget);
    g_object_set_data_full(
        G_OBJECT(view), out_of_sight_key, hidden, [](gpointer data) { delete static_cast<OutOfSight*>(data); });
    GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(widget));
    if (hidden->had_focus && root) {
        GtkEventController* keys = gtk_event_controller_key_new();
        GtkGesture* clicks = gtk_gesture_click_new();
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(clicks), 0);
        for (GtkEventController* controller : { keys, GTK_EVENT_CONTROLLER(clicks) })
            gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
        connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed", false,
            [weak = std::make_shared<qel_toolkit_gtk::WeakObject>(view)](
                GtkEventControllerKey*, guint, guint, GdkModifierType) -> gboolean {
                if (GObjectPtr<GObject> alive = weak->get())
                    note_user_acted(WEBKIT_WEB_VIEW(alive.get()));
                return false;
            });
        connect_signal<void(GtkGestureClick*, int, double, double)>(clicks, "pressed",
            [weak = std::make_shared<qel_toolkit_gtk::WeakObject>(view)](GtkGestureClick*, int, double, double) {
                if (GObjectPtr<GObject> alive = weak->get())
                    note_user_acted(WEBKIT_WEB_VIEW(alive.get()));
            });
        hidden->root.set(root);
        hidden->key_watch.set(keys);
        hidden->click_watch.set(clicks);
        gtk_widget_add_controller(root, keys);
        gtk_widget_add_controller(root, GTK_EVENT_CONTROLLER(clicks));
    }
    // GTK stops a request to draw at a widget already waiting to draw, and a view hidden in the frame it was laid out
    // in waits from then on: its parent goes on showing the picture it made without the view, never asking the view
    // again, and the page's process, whose frame is never shown, stops drawing. Mapped again, anywhere, the view has
    // its parent draw anew.
    connect_signal<void(GtkWidget*)>(widget, "map", [](GtkWidget* widget) {
        if (GtkWidget* parent = gtk_widget_get_parent(widget))
            gtk_widget_queue_draw(parent);
    });
    gtk_widget_set_child_visible(widget, false);
    // Every way the load goes on or ends shows the view again: begun (or further), dropped before it began (refused,
    // replaced or stopped), or the page's process gone.
    connect_signal<void(WebKitWebView*, WebKitLoadEvent)>(
        view, "load-changed", [](WebKitWebView* view, WebKitLoadEvent) { bring_into_sight(view); });
    connect_signal<void(WebKitWebView*, GParamSpec*)>(view, "notify::is-loading", [](WebKitWebView* view, GParamSpec*) {
        if (!webkit_web_view_is_loading(view))
            bring_into_sight(view);
    });
    connect_signal<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(view, "web-process-terminated",
        [](WebKitWebView* view, WebKitWebProcessTerminationReason) { bring_into_sight(view); });
}

void start_first_load(WebKitWebView* view)
{
    if (auto* address = static_cast<std::string*>(g_object_steal_data(G_OBJECT(view), first_load_key))) {
        keep_out_of_sight_until_begun(view);
        load_own_address(view, *address);
        delete address;
    }
}

void load_when_sized(WebKitWebView* view)
{
    GtkWidget* widget = GTK_WIDGET(view);
    GdkFrameClock* clock = gtk_widget_get_mapped(widget) ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (!clock || gtk_widget_get_width(widget) > 0) {
        start_first_load(view);
        return;
    }
    auto* sized = new SizedLoad { GObjectPtr<WebKitWebView>::ref(view), clock, 0 };
    sized->handler = g_signal_connect_data(
        clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
            auto* sized = static_cast<SizedLoad*>(data);
            start_first_load(sized->view.get());
            g_signal_handler_disconnect(sized->clock, sized->handler);
        }),
        sized, +[](gpointer data, GClosure*) { delete static_cast<SizedLoad*>(data); }, G_CONNECT_AFTER);
}

// Whether no window of the program is on the screen yet, as at start-up.
bool no_window_shown()
{
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* item = windows; item && !shown; item = item->next)
        shown = gtk_widget_get_mapped(GTK_WIDGET(item->data));
    g_list_free(windows);
    return !shown;
}

void defer_first_load(WebKitWebView* view, std::string address)
{
    g_object_set_data_full(G_OBJECT(view), first_load_key, new std::string(std::move(address)),
        [](gpointer text) { delete static_cast<std::string*>(text); });
    // At start-up the view's window has yet to be built around it, mapped, laid out and drawn before the view has a
    // size, and the first page waits for its process, which only a load starts: the view loads at once, so that the
    // process comes up while all of that is done. Otherwise the view is put in its window after this turn and loads
    // once it has its size.
    if (no_window_shown()) {
        start_first_load(view);
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            load_when_sized(WEBKIT_WEB_VIEW(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
}

// Connected after every other policy handler: a navigation they answer is theirs.
void hold_asked_again(WebKitWebView* view)
{
    connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(view, "decide-policy",
        false, [](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !take_request_hold(view))
                return false;
            constexpr guint settle_ms = 200;
            // Answering a navigation the engine has since dropped does nothing.
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, settle_ms,
                +[](gpointer decision) -> gboolean {
                    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
                    return G_SOURCE_REMOVE;
                },
                g_object_ref(decision), g_object_unref);
            return true;
        });
}

// The engine keeps a text view of its own under the web view, at no size, only to turn keys into editing commands. Left
// focusable, it is a stop of the window's Tab order that nobody sees and that keeps every further Tab for itself (a
// text view takes Tab as text): the keyboard could go into the page but never out again.
void keep_key_translator_out_of_focus(GtkWidget* view)
{
    for (GtkWidget* child = gtk_widget_get_first_child(view); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_TEXT_VIEW(child))
            gtk_widget_set_focusable(child, FALSE);
}

bool is_tab_key(guint keyval)
{
    return keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab || keyval == GDK_KEY_ISO_Left_Tab;
}

constexpr const char* handed_back_tab_key = "qel-web-view-tab";

// When Tab (or Shift+Tab) leaves the page, the engine moves the focus out of the view itself, then hands the same key
// press back to the window as one the page did not take, and the window moves the focus a second time: the control
// after the page (or before it) is skipped. The press the view received is remembered by its time on the window, which
// drops it when it comes back after the focus has already left the view.
void watch_tab_hand_back(GtkWidget* view)
{
    GtkEventController* seen = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(seen, GTK_PHASE_CAPTURE);
    connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(seen, "key-pressed",
        gboolean(FALSE), [](GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType) {
            GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
            GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
            if (root && is_tab_key(keyval))
                g_object_set_data(G_OBJECT(root), handed_back_tab_key,
                    GUINT_TO_POINTER(gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller))));
            return gboolean(FALSE);
        });
    gtk_widget_add_controller(view, seen);

    connect_signal<void(GtkWidget*, GParamSpec*)>(view, "notify::root", [](GtkWidget* rooted, GParamSpec*) {
        GtkRoot* root = gtk_widget_get_root(rooted);
        if (!root || g_object_get_data(G_OBJECT(root), "qel-web-view-tab-watch"))
            return;
        g_object_set_data(G_OBJECT(root), "qel-web-view-tab-watch", GINT_TO_POINTER(1));
        GtkEventController* returned = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(returned, GTK_PHASE_CAPTURE);
        connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(returned, "key-pressed",
            gboolean(FALSE), [](GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType) {
                GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
                if (!is_tab_key(keyval) || !window)
                    return gboolean(FALSE);
                guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
                guint32 sent = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), handed_back_tab_key));
                if (sent == 0 || time != sent)
                    return gboolean(FALSE);
                g_object_set_data(G_OBJECT(window), handed_back_tab_key, nullptr);
                GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
                bool in_view = focus
                    && (WEBKIT_IS_WEB_VIEW(focus) || gtk_widget_get_ancestor(focus, WEBKIT_TYPE_WEB_VIEW) != nullptr);
                return gboolean(in_view ? FALSE : TRUE);
            });
        gtk_widget_add_controller(GTK_WIDGET(root), returned);
    });
}

GtkWidget* realize_webview(const WebProps& props, NodeId node)
{
    auto context = adopt_object(webkit_web_context_new());
    if (props.resource_root)
        register_resource_scheme(context.get(), props.resource_root->number());
    GObjectPtr<WebKitNetworkSession> session = profile_storage(props.profile);
    // Handed back floating, for the caller to take.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "network-session", session.get(), nullptr));
    if (props.profile.private_browsing)
        state().private_views.insert(view, profile_key(props.profile));
    keep_key_translator_out_of_focus(GTK_WIDGET(view));
    watch_tab_hand_back(GTK_WIDGET(view));

    if (props.transparent) {
        GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    }
    state().nodes.insert(view, node);
    if (props.resource_root)
        g_object_set_data_full(G_OBJECT(view), "qel-resource-root", new uint64_t(props.resource_root->number()),
            [](gpointer cell) { delete static_cast<uint64_t*>(cell); });
    connect_reporting(ViewSignals { view, node, std::make_shared<NavigationStateCell>() });
    // A piece without an authentication handler leaves name-and-password requests to the engine.
    if (props.has_auth_handler)
        watch_authentication(view);
    webkit_web_view_set_zoom_level(view, props.zoom);
    if (WebKitSettings* settings = webkit_web_view_get_settings(view)) {
        if (!props.javascript)
            webkit_settings_set_enable_javascript_markup(settings, false);
        if (props.share_assets)
            webkit_settings_set_allow_file_access_from_file_urls(settings, true);
        if (props.user_agent)
            webkit_settings_set_user_agent(settings, props.user_agent->c_str());
    }
    connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(view, "decide-policy",
        false, [](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            return download_response(view, decision, type);
        });
    if (props.tab_labels) {
        watch_user_gestures(view);
        connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(view, "decide-policy",
            false,
            [node](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
                return decide_policy(view, decision, type, node);
            });
        // No view is ever made here, so the page's window.open answers null.
        connect_signal<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(view, "create",
            static_cast<GtkWidget*>(nullptr), [node](WebKitWebView* view, WebKitNavigationAction* action) {
                auto address = request_address(action);
                if (!address)
                    return static_cast<GtkWidget*>(nullptr);
                if (take_user_gesture(view))
                    post_event(node, new_tab_request_post(*address, false));
                else
                    tell_refused_window(view, node, std::move(*address));
                return static_cast<GtkWidget*>(nullptr);
            });
        connect_signal<gboolean(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*)>(view, "context-menu", false,
            [labels = *props.tab_labels, node](
                WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit) -> gboolean {
                const char* link = webkit_hit_test_result_get_link_uri(hit);
                if (!link)
                    return false;
                offer_link_items(menu, labels, link, node);
                return false;
            });
    }

    if (props.has_link_handler) {
        connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(view, "decide-policy",
            false, [node](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
                return refuse_foreign_link(decision, type, node);
            });
    }

    std::optional<std::string> address;
    if (!props.inline_site.empty()) {
        auto folder = inline_site_folder(props.share_assets ? std::string() : props.inline_site);
        if (!folder) {
            QEL_LOG_WARN(
                log_target::gtk_impl, "qel-piece-webview: inline site {}: {}", props.inline_site, folder.error());
        } else {
            std::error_code error;
            std::filesystem::path resolved = std::filesystem::canonical(*folder, error);
            if (error)
                resolved = *folder;
            if (props.share_assets)
                resolved /= props.inline_site;
            std::string base = "file://" + resolved.string() + "/";
            address = base + props.inline_page;
            connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(view,
                "decide-policy", false,
                [base, node](WebKitWebView*, WebKitPolicyDecision* decision,
                    WebKitPolicyDecisionType type) -> gboolean { return confine(decision, type, base, node, true); });
        }
    } else if (!props.url.empty()) {
        if (props.resource_root && props.confine_to_root) {
            std::string base = props.resource_root->base_url();
            connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(view,
                "decide-policy", false,
                [base, node](WebKitWebView*, WebKitPolicyDecision* decision,
                    WebKitPolicyDecisionType type) -> gboolean { return confine(decision, type, base, node, false); });
        }
        address = props.url;
    }
    auto first_load = [&] {
        if (address)
            defer_first_load(view, std::move(*address));
    };

    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    if (!manager) {
        hold_asked_again(view);
        first_load();
        return GTK_WIDGET(view);
    }
    for (const auto& sheet : props.content.style_sheets) {
        WebKitUserStyleSheet* style = webkit_user_style_sheet_new(sheet ? sheet->c_str() : "",
            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(manager, style);
        webkit_user_style_sheet_unref(style);
    }
    content::PageScriptsInput input { props.content.message_names, {}, props.content.user_scripts };
    auto scripts
        = content::page_bridge_script(input, content::transport::WebKitHandlers {}, content::NativeStyleSheets::Yes);
    if (!props.content.message_names.empty() && !scripts.empty())
        scripts.front().frames = bridge_frames(props.content);
    for (const auto& script : scripts) {
        WebKitUserScript* user_script = webkit_user_script_new_for_world(script.source ? script.source->c_str() : "",
            script.frames == content::FrameScope::AllFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                            : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            script.time == content::InjectionTime::DocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                 : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
            bridge_world, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, user_script);
        webkit_user_script_unref(user_script);
    }

    if (props.metrics_wanted)
        report_metrics(manager, node);

    auto context_record = std::make_shared<HandlerContext>(manager, node);
    for (const std::string& name : props.content.message_names) {
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                manager, name.c_str(), bridge_world)) {
            QEL_LOG_WARN(log_target::page_content, "qel-piece-webview: script message handler {} not registered", name);
            continue;
        }
        std::string signal = "script-message-with-reply-received::" + name;
        connect_signal<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(manager,
            signal.c_str(), false,
            [name, weak = std::weak_ptr<HandlerContext>(context_record)](
                WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
                return receive_script_message(value, reply, name, weak);
            });
    }
    state().contexts.insert(view, context_record);
    if (!props.content.rule_lists.empty()) {
        // Connected after every other policy handler: a navigation they answer is theirs, one they leave waits here.
        context_record->rules_pending = true;
        connect_signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(view, "decide-policy",
            false,
            [weak = std::weak_ptr<HandlerContext>(context_record)](
                WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
                auto context = weak.lock();
                return context && hold_navigation(*context, decision, type);
            });
        apply_content_rules(context_record, props.content.rule_lists);
    }
    hold_asked_again(view);
    // The page's process starts while the rules are read; its navigation waits for them.
    first_load();
    return GTK_WIDGET(view);
}

void webview_renderer_unmount(GtkWidget* widget)
{
    if (!WEBKIT_IS_WEB_VIEW(widget))
        return;
    auto* view = WEBKIT_WEB_VIEW(widget);
    forget_first_load(view);
    g_object_set_data(G_OBJECT(view), closing_key, GINT_TO_POINTER(1));
    // A page that has shown a script dialog may be held in one now, and closing the view answers it: the page would
    // then run on without a view (one that loops on alert() answers its own dialogs and goes on with its requests)
    // until its process is ended, seconds later. Its process ends with the view instead. A page without dialogs is
    // closed as the engine closes it, its unload handlers run.
    if (g_object_get_data(G_OBJECT(view), script_dialog_key))
        webkit_web_view_terminate_web_process(view);
    state().nodes.remove(view);
    std::shared_ptr<HandlerContext> context = state().contexts.remove(view).value_or(nullptr);
    if (context) {
        release_navigations(*context, false);
        std::vector<uint64_t> ids;
        for (const auto& [id, reply] : *context->pending_replies.borrow())
            ids.push_back(id);
        // No page promise is left waiting on a view that is gone.
        for (uint64_t id : ids)
            reply_script_message(*context, id, std::nullopt);
    }
    forget_private_view(view);
}

} // namespace

std::vector<GObjectPtr<WebKitNetworkSession>> lasting_sessions()
{
    std::vector<GObjectPtr<WebKitNetworkSession>> lasting;
    for (const auto& [key, session] : *state().sessions.borrow())
        if (!webkit_network_session_is_ephemeral(session.get()))
            lasting.push_back(session);
    return lasting;
}

void forget_first_load(WebKitWebView* view)
{
    g_object_set_data(G_OBJECT(view), first_load_key, nullptr);
}

void load_own_address(WebKitWebView* view, const std::string& address)
{
    forget_stayed_page(view);
    g_object_set_data_full(G_OBJECT(view), own_load_key, new OwnLoad { address, 0 },
        [](gpointer load) { delete static_cast<OwnLoad*>(load); });
    webkit_web_view_load_uri(view, address.c_str());
}

std::optional<std::string> own_load_address(WebKitWebView* view)
{
    auto* own = static_cast<OwnLoad*>(g_object_get_data(G_OBJECT(view), own_load_key));
    return own ? std::optional<std::string>(own->address) : std::nullopt;
}

void forget_own_load(WebKitWebView* view)
{
    g_object_set_data(G_OBJECT(view), own_load_key, nullptr);
}

void forget_stayed_page(WebKitWebView* view)
{
    g_object_set_data(G_OBJECT(view), stayed_key, nullptr);
}

bool take_request_hold(WebKitWebView* view)
{
    auto* own = static_cast<OwnLoad*>(g_object_get_data(G_OBJECT(view), own_load_key));
    return own && std::exchange(own->hold_request, false);
}

bool take_dropped_finish(WebKitWebView* view)
{
    auto* own = static_cast<OwnLoad*>(g_object_get_data(G_OBJECT(view), own_load_key));
    return own && std::exchange(own->dropped_finish, false);
}

bool retry_own_load(WebKitWebView* view, const char* uri, const GError& error)
{
    auto* own = static_cast<OwnLoad*>(g_object_get_data(G_OBJECT(view), own_load_key));
    // The failure of a load another has since replaced leaves the newer one be.
    if (!own || !uri || own->address != uri)
        return false;
    if (!renderer::retry_dropped_load(failure_domain(&error), error.code, own->retries)) {
        forget_own_load(view);
        return false;
    }
    ++own->retries;
    own->dropped_finish = true;
    own->hold_request = true;
    QEL_LOG_DEBUG(log_target::gtk_impl, "qel-piece-webview: the engine dropped the load of {}; asked again",
        qel::log::bounded_text(own->address));
    // Asked from within the engine's report, so that the view never shows the dropped load as over.
    webkit_web_view_load_uri(view, own->address.c_str());
    return true;
}

// A plain reference: a view still floating stays so, for whoever takes the view.
PendingLoad::PendingLoad(std::optional<std::string> address, WebKitWebView* view)
    : m_address(std::move(address))
    , m_view(take_object(WEBKIT_WEB_VIEW(g_object_ref(view))))
{ }

void PendingLoad::run()
{
    if (!m_view)
        return;
    if (m_address)
        load_own_address(m_view.get(), *m_address);
    m_view = {};
}

HandlerContext::HandlerContext(WebKitUserContentManager* content_manager, NodeId view_node)
    : manager(GObjectPtr<WebKitUserContentManager>::ref(content_manager))
    , node(view_node)
{ }

HandlerContext::~HandlerContext()
{
    release_navigations(*this, false);
}

std::optional<NodeId> view_node(WebKitWebView* view)
{
    return state().nodes.get(view);
}

std::shared_ptr<HandlerContext> view_context(WebKitWebView* view)
{
    return state().contexts.get(view).value_or(nullptr);
}

bool view_content_pending(WebKitWebView* view)
{
    auto context = view_context(view);
    return context && context->rules_pending;
}

void post_event(NodeId node, ChannelEvent event)
{
    qel_toolkit_gtk::toolkit_dispatch_event(node.word(), qel_core::tree::EventPayload(std::move(event)));
}

void post_navigation_state(NavigationStateCell& cell, NodeId node, WebKitWebView* view)
{
    content::NavigationState state;
    state.loading = webkit_web_view_is_loading(view);
    state.url = text_of(webkit_web_view_get_uri(view)).value_or("");
    state.title = text_of(webkit_web_view_get_title(view)).value_or("");
    state.progress = state.loading ? webkit_web_view_get_estimated_load_progress(view) : 1.0;
    state.can_go_back = webkit_web_view_can_go_back(view);
    state.can_go_forward = webkit_web_view_can_go_forward(view);
    if (const auto* stayed = static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), stayed_key))) {
        state.url = *stayed;
        state.loading = false;
        state.progress = 1.0;
    }
    if (auto event = cell.next(state))
        post_event(node, std::move(*event));
}

void install_profile_clearing()
{
    install_profile_clearer(qel::SharedFn<void(const WebProfile&, ProfileClearDone)>(
        [](const WebProfile& profile, ProfileClearDone done) { clear_profile_session(profile, std::move(done)); }));
}

qel_toolkit_gtk::RendererEntry webview_renderer_entry()
{
    return qel_toolkit_gtk::typed_renderer_entry<WebViewKind>(
        [](const WebProps& props, uint64_t node_word) { return realize_webview(props, NodeId::from_word(node_word)); },
        [](GtkWidget* widget, const WebCommand& command) { webview_navigation_command(widget, command); },
        // The view takes whatever space it is offered; a dimension not proposed is 0.
        [](GtkWidget*, std::optional<double> width, std::optional<double> height) {
            return std::pair(width.value_or(0.0), height.value_or(0.0));
        },
        webview_renderer_unmount);
}

} // namespace qel_piece_webview::gtk_impl
