// A server's (or proxy's) request for a name and password: the engine's request is held under a prompt id while the
// view's piece is asked through an authentication prompt, and the piece's one answer either signs in with the typed
// credentials or goes on without any. The credentials are handed to the engine and dropped: never logged, and kept
// by the engine for the session only, never on disk.
#include "gtk_impl.hpp"

#include "qel_piece_webview/records.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qel_piece_webview::gtk_impl {

namespace {

using qel_toolkit_gtk::connect_signal;
using qel_toolkit_gtk::GObjectPtr;
using qel_toolkit_gtk::WeakObject;

struct WaitingRequest {
    GObjectPtr<WebKitAuthenticationRequest> request;
    gulong cancelled_handler { 0 };
};

// A view's waiting requests live on the view and go with it, so only the view that asked can answer, and nothing is
// left to answer once it is gone.
using WaitingRequests = std::unordered_map<uint64_t, WaitingRequest>;
constexpr const char* waiting_key = "qel-waiting-authentication";

void forget_waiting(WaitingRequest& entry)
{
    if (entry.cancelled_handler)
        g_signal_handler_disconnect(entry.request.get(), std::exchange(entry.cancelled_handler, 0));
}

WaitingRequests* waiting_of(WebKitWebView* view)
{
    return static_cast<WaitingRequests*>(g_object_get_data(G_OBJECT(view), waiting_key));
}

WaitingRequests& waiting_made(WebKitWebView* view)
{
    if (WaitingRequests* table = waiting_of(view))
        return *table;
    auto* table = new WaitingRequests();
    g_object_set_data_full(G_OBJECT(view), waiting_key, table, [](gpointer data) {
        auto* dropped = static_cast<WaitingRequests*>(data);
        for (auto& [id, entry] : *dropped)
            forget_waiting(entry);
        delete dropped;
    });
    return *table;
}

// Takes the waiting request out of the view's table, so it is answered at most once.
std::optional<WaitingRequest> take(WebKitWebView* view, uint64_t id)
{
    WaitingRequests* table = waiting_of(view);
    auto it = table ? table->find(id) : WaitingRequests::iterator {};
    if (!table || it == table->end())
        return std::nullopt;
    WaitingRequest taken = std::move(it->second);
    table->erase(it);
    forget_waiting(taken);
    return taken;
}

bool asks_for_password(WebKitAuthenticationRequest* request)
{
    switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
        return false;
    default:
        return true;
    }
}

gboolean authentication_requested(WebKitWebView* view, WebKitAuthenticationRequest* request)
{
    std::optional<NodeId> node = view_node(view);
    // Certificates and PINs are not a name and password: the engine keeps its own handling of them.
    if (!node || !asks_for_password(request))
        return false;
    uint64_t id = next_prompt_id();
    content::prompt::Auth report;
    report.id = id;
    const char* host = webkit_authentication_request_get_host(request);
    const char* realm = webkit_authentication_request_get_realm(request);
    report.host = host ? host : "";
    report.realm = realm ? realm : "";
    report.proxy = webkit_authentication_request_is_for_proxy(request);
    report.failures = webkit_authentication_request_is_retry(request) ? 1 : 0;

    WaitingRequest entry;
    entry.request = GObjectPtr<WebKitAuthenticationRequest>::ref(request);
    // The engine gives up on a request whose load is stopped: its answer then has nothing to reach. A view on its way
    // out takes its table with it.
    entry.cancelled_handler = connect_signal<void(WebKitAuthenticationRequest*)>(
        request, "cancelled", [id, asking = std::make_shared<WeakObject>(view)](WebKitAuthenticationRequest*) {
            if (GObjectPtr<GObject> alive = asking->get())
                take(WEBKIT_WEB_VIEW(alive.get()), id);
        });
    waiting_made(view).emplace(id, std::move(entry));
    post_event(*node, prompt_event(content::PromptReport(std::move(report))));
    return true;
}

} // namespace

void watch_authentication(WebKitWebView* view)
{
    connect_signal<gboolean(WebKitWebView*, WebKitAuthenticationRequest*)>(
        view, "authenticate", false, [](WebKitWebView* v, WebKitAuthenticationRequest* request) -> gboolean {
            return authentication_requested(v, request);
        });
}

bool answer_authentication_prompt(WebKitWebView* view, uint64_t id, std::string_view reply_json)
{
    std::optional<WaitingRequest> entry = take(view, id);
    if (!entry)
        return false;
    auto reply = content::decode_prompt_reply(reply_json);
    if (reply && reply->ok && reply->user && reply->password) {
        WebKitCredential* credential = webkit_credential_new(
            reply->user->c_str(), reply->password->c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(entry->request.get(), credential);
        webkit_credential_free(credential);
        return true;
    }
    // Declined: the load goes on without credentials, so the page shows what the server answers those.
    webkit_authentication_request_authenticate(entry->request.get(), nullptr);
    return true;
}

} // namespace qel_piece_webview::gtk_impl
