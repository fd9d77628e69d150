// Compiled content rules at work in WebKit itself: the rule files of a blocking level are installed through WebKit's
// content-filter store into a web view, whose page makes requests to a server on 127.0.0.1 that records what
// arrives. Every request must load or be blocked just as the filter engines of the same level say.
//
// The page is served from 127.0.0.1; the other hosts are names under "localhost", which resolve to the loopback
// address and which both WebKit and the engines count as another site than 127.0.0.1.
#include "wayvane_adblock/compile/compile.hpp"
#include "wayvane_adblock/engines.hpp"

#include "temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <set>
#include <webkit/webkit.h>

using namespace wayvane_adblock;

namespace {

// Records the path of every request that reaches it, WebSocket handshakes included, and serves the test page.
class RecordingServer {
public:
    RecordingServer()
        : m_server(soup_server_new(nullptr, nullptr))
    {
        soup_server_add_websocket_handler(m_server, "/ws", nullptr, nullptr, on_websocket, this, nullptr);
        soup_server_add_handler(m_server, nullptr, on_request, this, nullptr);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        GError* error = nullptr;
        if (!soup_server_listen(m_server, address, SoupServerListenOptions(0), &error)) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1: " << error->message;
            g_clear_error(&error);
        }
        g_object_unref(address);
        g_object_unref(loopback);
        GSList* uris = soup_server_get_uris(m_server);
        m_port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~RecordingServer()
    {
        for (auto* connection : m_sockets)
            g_object_unref(connection);
        soup_server_disconnect(m_server);
        g_object_unref(m_server);
    }

    int port() const { return m_port; }
    void set_page(std::string html) { m_page = std::move(html); }
    bool arrived(const std::string& path) const { return m_arrived.contains(path); }

private:
    static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
    {
        auto* self = static_cast<RecordingServer*>(data);
        self->m_arrived.insert(path);
        soup_message_headers_append(
            soup_server_message_get_response_headers(message), "Access-Control-Allow-Origin", "*");
        if (std::string_view(path) == "/page") {
            soup_server_message_set_response(
                message, "text/html", SOUP_MEMORY_COPY, self->m_page.data(), self->m_page.size());
        } else {
            soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "ok", 2);
        }
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    }

    static void on_websocket(
        SoupServer*, SoupServerMessage*, const char* path, SoupWebsocketConnection* connection, gpointer data)
    {
        auto* self = static_cast<RecordingServer*>(data);
        self->m_arrived.insert(path);
        self->m_sockets.push_back(G_OBJECT(g_object_ref(connection)));
    }

    SoupServer* m_server;
    int m_port = 0;
    std::string m_page;
    std::set<std::string> m_arrived;
    std::vector<GObject*> m_sockets;
};

struct SavedFilter {
    GMainLoop* loop = nullptr;
    WebKitUserContentFilter* filter = nullptr;
    std::string error;
};

void on_filter_saved(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* saved = static_cast<SavedFilter*>(data);
    GError* error = nullptr;
    saved->filter
        = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    if (error) {
        saved->error = error->message;
        g_clear_error(&error);
    }
    g_main_loop_quit(saved->loop);
}

// Compiles one rule file in WebKit's filter store and adds it to the content manager.
void install_rule_file(
    WebKitUserContentManager* manager, const std::filesystem::path& store_path, const ContentRuleList& list)
{
    std::string text = TempDir::read(list.path);
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_path.c_str());
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    SavedFilter saved { g_main_loop_new(nullptr, FALSE), nullptr, {} };
    webkit_user_content_filter_store_save(store, list.identifier.c_str(), bytes, nullptr, on_filter_saved, &saved);
    g_main_loop_run(saved.loop);
    g_main_loop_unref(saved.loop);
    g_bytes_unref(bytes);
    g_object_unref(store);
    ASSERT_TRUE(saved.filter) << list.identifier << ": " << saved.error;
    webkit_user_content_manager_add_filter(manager, saved.filter);
    webkit_user_content_filter_unref(saved.filter);
}

struct PageRun {
    GMainLoop* loop = nullptr;
    std::string report;
    bool timed_out = false;
};

// Loads `url` in a web view with the filters and waits until the page reports that its requests are done.
std::string run_page(WebKitUserContentManager* manager, const std::string& url)
{
    PageRun run { g_main_loop_new(nullptr, FALSE), {}, false };
    webkit_user_content_manager_register_script_message_handler(manager, "done", nullptr);
    gulong handler = g_signal_connect(manager, "script-message-received::done",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
            auto* run = static_cast<PageRun*>(data);
            char* text = jsc_value_to_string(value);
            run->report = text;
            g_free(text);
            g_main_loop_quit(run->loop);
        }),
        &run);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    // A guard against a page that never reports, not a wait for anything.
    guint guard = g_timeout_add_seconds(
        120,
        +[](gpointer data) -> gboolean {
            auto* run = static_cast<PageRun*>(data);
            run->timed_out = true;
            g_main_loop_quit(run->loop);
            return G_SOURCE_REMOVE;
        },
        &run);
    g_main_loop_run(run.loop);
    if (!run.timed_out)
        g_source_remove(guard);
    g_signal_handler_disconnect(manager, handler);
    gtk_window_destroy(GTK_WINDOW(window));
    g_main_loop_unref(run.loop);
    EXPECT_FALSE(run.timed_out) << "the page never reported its requests";
    return run.report;
}

enum class Kind { Xhr, WebSocket, Image };

struct RequestCase {
    Kind kind;
    std::string host; // "127.0.0.1" for the page's own site, else a name under "localhost"
    std::string path; // unique per case
    std::optional<bool> blocked; // what the case shows, when it shows something beyond agreement
};

// The page runs the requests one after another, each until it has loaded or failed, then reports.
std::string page_html(const std::vector<RequestCase>& cases, int port)
{
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& c : cases) {
        std::string scheme = c.kind == Kind::WebSocket ? "ws" : "http";
        std::string kind = c.kind == Kind::WebSocket ? "ws" : c.kind == Kind::Image ? "img" : "xhr";
        requests.push_back({ { "kind", kind }, { "url", fmt::format("{}://{}:{}{}", scheme, c.host, port, c.path) } });
    }
    return fmt::format(R"(<!doctype html><html><body><script>
const requests = {};
function xhr(url) {{
    return new Promise(done => {{
        const x = new XMLHttpRequest();
        x.open('GET', url);
        x.onload = () => done('load');
        x.onerror = () => done('error');
        x.send();
    }});
}}
function ws(url) {{
    return new Promise(done => {{
        let socket;
        try {{ socket = new WebSocket(url); }} catch (e) {{ done('refused'); return; }}
        socket.onopen = () => {{ socket.close(); done('open'); }};
        socket.onerror = () => done('error');
    }});
}}
function img(url) {{
    return new Promise(done => {{
        const image = new Image();
        image.onload = () => done('load');
        image.onerror = () => done('error');
        image.src = url;
    }});
}}
(async () => {{
    const results = [];
    for (const r of requests)
        results.push(await ({{ xhr, ws, img }})[r.kind](r.url));
    window.webkit.messageHandlers.done.postMessage(results.join(','));
}})();
</script></body></html>)",
        requests.dump());
}

RequestKind request_kind(Kind kind)
{
    switch (kind) {
    case Kind::Xhr:
        return RequestKind::Xhr;
    case Kind::WebSocket:
        return RequestKind::WebSocket;
    case Kind::Image:
        return RequestKind::Image;
    }
    return RequestKind::Other;
}

} // namespace

TEST(WebKitRules, WebKitBlocksWhatTheEnginesBlock)
{
    gtk_init();
    // Filters of the kinds that WebKit's resource types used to widen, with important blocks and exceptions.
    std::string const list = "! Title: rules at work\n"
                             // EasyPrivacy's form: pings only, which WebKit cannot tell from requests.
                             "$ping,third-party\n"
                             "||ping-only.localhost^$ping\n"
                             "||sockets.localhost^$websocket\n"
                             "||not-sockets.localhost^$~websocket\n"
                             "||images.localhost^$image\n"
                             "||blocked.localhost^\n"
                             "||excepted.localhost^\n"
                             "@@||excepted.localhost^\n"
                             "||important.localhost^$important\n"
                             "@@||important.localhost^\n"
                             "||important-sockets.localhost^$websocket,important\n"
                             "@@||important-sockets.localhost^$websocket\n"
                             "||third.localhost^$third-party\n"
                             "||first.localhost^$~third-party\n"
                             // The page's own site: the level's same-site exception holds even against important.
                             "/own-site/$important\n";
    TempDir dir;
    auto path = dir.write("lists/rules.txt", list);
    std::vector<StoredList> lists { { path, "h", "rules", SourceFormat::Adblock, SourcePurpose::Privacy } };
    Level level = Level::light();
    auto compiled = compile::compile_content_rules(dir.path() / "adblock", level, lists);
    ASSERT_TRUE(compiled) << compiled.error().text();
    auto engines = build_filter_engines(dir.path() / "adblock", level, lists, {});
    ASSERT_TRUE(engines) << engines.error().text();

    const std::vector<RequestCase> cases {
        // A third-party request to a host that no filter names loads, whatever "$ping,third-party" says.
        { Kind::Xhr, "clean.localhost", "/clean", false },
        { Kind::WebSocket, "clean.localhost", "/ws/clean", false },
        { Kind::Xhr, "ping-only.localhost", "/ping-only", false },
        // A WebSocket filter blocks WebSockets and nothing else.
        { Kind::WebSocket, "sockets.localhost", "/ws/sockets", true },
        { Kind::Xhr, "sockets.localhost", "/sockets-xhr", false },
        { Kind::Image, "sockets.localhost", "/sockets-image", false },
        { Kind::Xhr, "not-sockets.localhost", "/not-sockets-xhr", true },
        { Kind::WebSocket, "not-sockets.localhost", "/ws/not-sockets", false },
        { Kind::Image, "images.localhost", "/images-image", true },
        { Kind::Xhr, "images.localhost", "/images-xhr", false },
        { Kind::Xhr, "blocked.localhost", "/blocked", true },
        { Kind::WebSocket, "blocked.localhost", "/ws/blocked", true },
        // An exception cancels a block, but not an important one.
        { Kind::Xhr, "excepted.localhost", "/excepted", false },
        { Kind::Xhr, "important.localhost", "/important", true },
        { Kind::Image, "important.localhost", "/important-image", true },
        { Kind::WebSocket, "important-sockets.localhost", "/ws/important-sockets", true },
        { Kind::Xhr, "third.localhost", "/third", true },
        { Kind::Xhr, "first.localhost", "/first", false },
        { Kind::Xhr, "127.0.0.1", "/own-site/x", false },
        { Kind::Image, "127.0.0.1", "/own-site/y", false },
    };

    RecordingServer server;
    ASSERT_NE(server.port(), 0);
    server.set_page(page_html(cases, server.port()));
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (const auto& rule_list : compiled->lists) {
        install_rule_file(manager, dir.path() / "store", rule_list);
        if (testing::Test::HasFatalFailure())
            return;
    }
    std::string page_url = fmt::format("http://127.0.0.1:{}/page", server.port());
    std::string report = run_page(manager, page_url);
    g_object_unref(manager);
    ASSERT_FALSE(report.empty());

    for (const auto& c : cases) {
        std::string scheme = c.kind == Kind::WebSocket ? "ws" : "http";
        RequestInfo info { fmt::format("{}://{}:{}{}", scheme, c.host, server.port(), c.path), page_url,
            request_kind(c.kind), false };
        bool engine_blocks = check_request(*engines, info).blocked;
        bool webkit_blocks = !server.arrived(c.path);
        EXPECT_EQ(webkit_blocks, engine_blocks) << info.url << " (WebKit: " << (webkit_blocks ? "blocked" : "loaded")
                                                << ", engines: " << (engine_blocks ? "blocked" : "loaded") << ")";
        if (c.blocked) {
            EXPECT_EQ(webkit_blocks, *c.blocked) << info.url;
        }
    }
}
