// Real web views under Xvfb: pages from "qel-resource", the message bridge, content rules, snapshots, the JavaScript
// switch, storage operations, the new-tab policy and a server's password request, each driven as the piece drives them
// (commands in, channel events out).
#include "qel_core/layout/layouts.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_piece_webview/channels.hpp"
#include "qel_piece_webview/piece.hpp"
#include "qel_piece_webview/renderer_rules.hpp"
#include "qel_piece_webview/reply.hpp"
#include "qel_piece_webview/web_props.hpp"
#include "qel_piece_webview_gtk/renderer.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/qel_fixed.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/shell.hpp"

#include "basic_auth_server.hpp"
#include "bus_daemon.hpp"
#include "piece_app.hpp"
#include "web_processes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace qel_piece_webview;
using qel_core::tree::NativeTree;
using qel_core::tree::with_tree;
using qel_spec::NodeId;
using qel_toolkit_gtk::display_testing::spin_until;
namespace fs = std::filesystem;

namespace {

// Tells when an object is finalized.
class Lifetime {
public:
    explicit Lifetime(GObject* object)
        : m_object(object)
    {
        g_object_weak_ref(object, &Lifetime::finalized, m_gone.get());
    }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    ~Lifetime()
    {
        if (!*m_gone)
            g_object_weak_unref(m_object, &Lifetime::finalized, m_gone.get());
    }
    bool gone() const { return *m_gone; }

private:
    static void finalized(gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }

    GObject* m_object;
    std::unique_ptr<bool> m_gone = std::make_unique<bool>(false);
};

WebKitNetworkSession* session_of(GtkWidget* view)
{
    return WEBKIT_IS_WEB_VIEW(view) ? webkit_web_view_get_network_session(WEBKIT_WEB_VIEW(view)) : nullptr;
}

size_t web_views_under(GtkWidget* widget)
{
    size_t count = WEBKIT_IS_WEB_VIEW(widget) ? 1 : 0;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        count += web_views_under(child);
    return count;
}

// The shared piece app (tree, window, named events) with the web view's own operations.
struct WebApp : qel_toolkit_gtk::display_testing::PieceApp {

    NodeId build(WebProps& props)
    {
        qel_core::tree::LayoutParams fill;
        fill.fills_width = true;
        fill.fills_height = true;
        NodeId node = with_tree([&](NativeTree& t) {
            return qel_core::tree::build_kind_piece<WebViewKind>(
                t, props, qel_core::tree::plain_layout(), fill, true, false, {})
                .id;
        });
        with_tree([&](NativeTree& t) {
            t.attach_child(t.main_root(), node);
            t.request_layout();
            t.run_layout();
        });
        return node;
    }
    // Removes the node; the next layout pass unmounts its view.
    void remove(NodeId node)
    {
        with_tree([&](NativeTree& t) {
            t.remove_node(node);
            t.run_layout();
        });
    }
    void send(NodeId node, WebCommandKind command)
    {
        with_tree([&](NativeTree& t) {
            qel_core::tree::set_kind_value(
                t, qel_core::tree::kind_node<WebViewKind>(node), WebCommand { std::move(command) }, 0);
        });
    }
    GtkWidget* widget(NodeId node) { return tree->node(node)->widget.gtk(); }

    // Waits for the first event on the channel, after `from`, that the predicate accepts.
    std::optional<ChannelEvent> wait_for(std::string_view channel, std::function<bool(const ChannelEvent&)> accept = {},
        size_t* from = nullptr, int seconds = 20)
    {
        size_t seen = from ? *from : 0;
        std::optional<ChannelEvent> found;
        spin_until(
            [&] {
                for (; seen < events.size(); ++seen) {
                    const ChannelEvent& e = events[seen].second;
                    if (e.name == channel && (!accept || accept(e))) {
                        found = e;
                        ++seen;
                        return true;
                    }
                }
                return false;
            },
            seconds);
        if (from)
            *from = seen;
        return found;
    }
    // Evaluates (or runs a storage request) and answers the reply text.
    std::optional<std::string> ask(NodeId node, uint64_t id, std::string script)
    {
        send(node, command::Evaluate { id, std::move(script) });
        auto reply = wait_for(channel::eval, [id](const ChannelEvent& e) { return e.number == double(id); });
        return reply ? std::optional<std::string>(reply->value) : std::nullopt;
    }
};

// A private data and cache home per test, so profiles and compiled rules start empty.
fs::path fresh_homes(const std::string& name)
{
    fs::path base = fs::temp_directory_path() / ("qel-webview-display-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    return base;
}

void run_web_app(const std::string& name, std::function<void(WebApp&)> body)
{
    static constexpr qel_toolkit_gtk::RendererFactory factories[] = { &gtk_impl::webview_renderer_entry };
    qel_toolkit_gtk::display_testing::PieceAppOptions options;
    options.app_id = "dev.brimholt.qel.test.webview." + name;
    options.title = "web view test";
    options.width = 640;
    options.height = 480;
    options.renderers = factories;
    qel_toolkit_gtk::display_testing::run_piece_app(options, std::move(body));
}

// A resource root answering fixed pages and counting the requests of each path.
struct Site {
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<std::string, int>> hits = std::make_shared<std::map<std::string, int>>();
    std::shared_ptr<resources::ResourceRoot> root;

    explicit Site(std::map<std::string, std::string> pages)
    {
        root = resources::register_resource(
            [lock = lock, hits = hits, pages = std::move(pages)](const resources::ResourceRequest& request) {
                {
                    std::lock_guard guard(*lock);
                    ++(*hits)[request.path];
                }
                auto it = pages.find(request.path);
                if (it == pages.end())
                    return resources::not_found_resource_response();
                std::string mime = request.path.ends_with(".js") ? "text/javascript" : "text/html";
                return resources::ResourceResponse { mime, {}, resources::body_of(it->second), 200 };
            });
    }
    int count(const std::string& path)
    {
        std::lock_guard guard(*lock);
        auto it = hits->find(path);
        return it == hits->end() ? 0 : it->second;
    }
    std::string url(const std::string& path) const { return root->base_url() + path; }
};

bool url_is(const ChannelEvent& e, const std::string& url)
{
    return e.value == url;
}

std::optional<std::string> json_string_of(const std::string& reply)
{
    auto decoded = decode_eval_reply(reply);
    if (!decoded)
        return std::nullopt;
    auto json = nlohmann::json::parse(*decoded, nullptr, false);
    return json.is_string() ? std::optional<std::string>(json.get<std::string>()) : std::nullopt;
}

// Real pointer and key events reach whichever window lies under the pointer, and on the display that all display tests
// share another test's window may lie over this one: a test that clicks takes an X server of its own. That works only
// while the process has not opened a display yet (under CTest each test runs alone); otherwise the display in use is
// kept.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        if (gdk_display_get_default())
            return;
        m_server = bus_daemon::ChildProcess::start(
            { "Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp" });
        // Xvfb writes its display number, then a line end, once it accepts clients.
        auto line = m_server ? m_server->wait_for_line("", std::chrono::seconds(20)) : std::nullopt;
        if (!line || line->empty()) {
            ADD_FAILURE() << "Xvfb could not be started";
            m_server.reset();
            return;
        }
        if (const char* display = std::getenv("DISPLAY"))
            m_previous = display;
        setenv("DISPLAY", (":" + *line).c_str(), 1);
    }
    ~PrivateDisplay()
    {
        if (!m_server)
            return;
        // The connection goes first: GDK ends the process when its X server goes away under it.
        if (GdkDisplay* display = gdk_display_get_default())
            gdk_display_close(display);
        m_server.reset();
        if (m_previous)
            setenv("DISPLAY", m_previous->c_str(), 1);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

private:
    std::unique_ptr<bus_daemon::ChildProcess> m_server;
    std::optional<std::string> m_previous;
};

} // namespace

TEST(WebViewDisplay, PageFromResourceSchemeAndBridgeRoundTrip)
{
    fresh_homes("bridge");
    Site site(std::map<std::string, std::string> {
        { "index.html", "<html><head><title>start</title></head><body><p>hello</p></body></html>" } });
    run_web_app("bridge", [&](WebApp& app) {
        WebProps props;
        props.url = site.url("index.html");
        props.resource_root = site.root;
        props.content.message_names = { "echo" };
        props.content.user_scripts.push_back(
            content::UserScript { std::make_shared<const std::string>(
                                      "qelMessage('echo', 'ping').then(v => { document.title = 'got:' + v; });"),
                content::InjectionTime::DocumentEnd, content::FrameScope::TopFrame });
        NodeId node = app.build(props);

        ASSERT_TRUE(app.wait_for(channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }));
        EXPECT_EQ(site.count("index.html"), 1);

        auto message = app.wait_for(channel::message);
        ASSERT_TRUE(message);
        auto report = content::decode_message_report(message->value);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->message.name, "echo");
        EXPECT_EQ(report->message.payload, "ping");
        EXPECT_TRUE(report->message.main_frame);
        EXPECT_EQ(report->id, 1u);
        app.send(node, command::ReplyMessage { report->id, "pong" });

        auto titled = app.wait_for(channel::state, [](const ChannelEvent& e) {
            auto state = decode_navigation_state(e.value);
            return state && state->title == "got:pong";
        });
        EXPECT_TRUE(titled);
        // The page's own scripts cannot reach the bridge: it lives in its own script world.
        auto page_view = app.ask(node, 1, eval_wrapper_script("typeof window.qelMessage"));
        EXPECT_EQ(page_view, std::optional<std::string>("1\x1f\"undefined\""));
    });
}

TEST(WebViewDisplay, ContentRulesBlockAFixtureRequestAndCompileOncePerMarker)
{
    fresh_homes("rules");
    Site site(std::map<std::string, std::string> {
        { "page.html",
            "<html><body><script src='blocked.js'></script><script src='allowed.js'></script></body></html>" },
        { "blocked.js", "document.title = 'blocked ran';" }, { "allowed.js", "document.title = 'allowed ran';" } });
    RuleList list { "fixture rules/1", "v1",
        std::make_shared<const std::string>(
            R"([{"trigger":{"url-filter":"blocked\\.js"},"action":{"type":"block"}}])") };
    run_web_app("rules", [&](WebApp& app) {
        WebProps props;
        props.url = site.url("page.html");
        props.resource_root = site.root;
        props.content.rule_lists = { list };
        app.build(props);
        ASSERT_TRUE(app.wait_for(channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }));
        ASSERT_TRUE(spin_until([&] { return site.count("allowed.js") == 1; }, 10));
        EXPECT_EQ(site.count("blocked.js"), 0);

        const char* program = g_get_prgname();
        fs::path marker
            = renderer::content_rule_marker_path(renderer::content_rule_store_folder(g_get_user_data_dir(),
                                                     program ? std::optional<std::string_view>(program) : std::nullopt),
                list.id);
        ASSERT_TRUE(fs::exists(marker));
        EXPECT_EQ(marker.filename(), "fixture_rules_1.version");
        auto written = fs::last_write_time(marker);

        // A second view with the same list loads the compiled form: the marker is not written again.
        size_t from = app.events.size();
        app.build(props);
        ASSERT_TRUE(app.wait_for(
            channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }, &from));
        EXPECT_EQ(fs::last_write_time(marker), written);
        EXPECT_EQ(site.count("blocked.js"), 0);
        EXPECT_EQ(site.count("allowed.js"), 2);

        // A later view takes the filter this thread already holds: with the store's compiled files gone it neither
        // reads the store nor compiles again, and the rules still block.
        for (const auto& entry : fs::directory_iterator(marker.parent_path()))
            if (entry.path().extension() != ".version")
                fs::remove_all(entry.path());
        from = app.events.size();
        app.build(props);
        ASSERT_TRUE(app.wait_for(
            channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }, &from));
        ASSERT_TRUE(spin_until([&] { return site.count("allowed.js") == 3; }, 10));
        EXPECT_EQ(fs::last_write_time(marker), written);
        EXPECT_EQ(site.count("blocked.js"), 0);

        // A list that does not compile is reported on its channel, and the page still loads.
        WebProps broken = props;
        broken.content.rule_lists = { RuleList { "broken", "1", std::make_shared<const std::string>("not json") } };
        from = app.events.size();
        app.build(broken);
        auto error = app.wait_for(channel::rules, {}, &from);
        ASSERT_TRUE(error);
        EXPECT_EQ(content::decode_content_rules_error(error->value)->id, "broken");
    });
}

TEST(WebViewDisplay, RulesNamedByTheirFileAreReadOnlyWhenTheyMustBeCompiled)
{
    fs::path base = fresh_homes("rule-files");
    Site site(std::map<std::string, std::string> {
        { "page.html",
            "<html><body><script src='blocked.js'></script><script src='allowed.js'></script></body></html>" },
        { "blocked.js", "document.title = 'blocked ran';" }, { "allowed.js", "document.title = 'allowed ran';" } });
    fs::path rules = base / "rules.json";
    std::ofstream(rules) << R"([{"trigger":{"url-filter":"blocked\\.js"},"action":{"type":"block"}}])";
    run_web_app("rule-files", [&](WebApp& app) {
        WebProps props;
        props.url = site.url("page.html");
        props.resource_root = site.root;
        props.content.rule_lists = { RuleList { "file rules", "v1", nullptr, rules.string() } };
        app.build(props);
        ASSERT_TRUE(app.wait_for(channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }));
        ASSERT_TRUE(spin_until([&] { return site.count("allowed.js") == 1; }, 10));
        EXPECT_EQ(site.count("blocked.js"), 0);

        // Compiled once, the version is never read again: with its file gone a view of that version still blocks.
        fs::remove(rules);
        size_t from = app.events.size();
        app.build(props);
        ASSERT_TRUE(app.wait_for(
            channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }, &from));
        ASSERT_TRUE(spin_until([&] { return site.count("allowed.js") == 2; }, 10));
        EXPECT_EQ(site.count("blocked.js"), 0);
        for (size_t i = from; i < app.events.size(); ++i)
            EXPECT_NE(app.events[i].second.name, channel::rules) << app.events[i].second.value;

        // A version that must be compiled from a file that cannot be read is reported by its file, and the page
        // still loads.
        WebProps unread = props;
        unread.content.rule_lists = { RuleList { "file rules", "v2", nullptr, rules.string() } };
        from = app.events.size();
        app.build(unread);
        auto error = app.wait_for(channel::rules, {}, &from);
        ASSERT_TRUE(error);
        auto decoded = content::decode_content_rules_error(error->value);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->id, "file rules");
        EXPECT_NE(decoded->message.find(rules.string()), std::string::npos) << decoded->message;
        EXPECT_TRUE(spin_until([&] { return site.count("allowed.js") == 3; }, 10));
    });
}

TEST(WebViewDisplay, ConfinedViewsReportRefusedLinksAndPrivateSessionsLeaveWithTheirLastViewAndHold)
{
    fresh_homes("confined");
    Site site(std::map<std::string, std::string> { { "page.html", "<html><body>inside</body></html>" } });
    run_web_app("confined", [&](WebApp& app) {
        WebProps props;
        props.url = site.url("page.html");
        props.resource_root = site.root;
        props.confine_to_root = true;
        props.profile.private_browsing = true;
        NodeId first = app.build(props);
        ASSERT_TRUE(app.wait_for(channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }));
        WebKitNetworkSession* session = session_of(app.widget(first));
        ASSERT_TRUE(session);
        EXPECT_TRUE(webkit_network_session_is_ephemeral(session));
        Lifetime session_life(G_OBJECT(session));

        // A navigation that leaves the root is refused and reported; the page stays.
        size_t from = app.events.size();
        app.send(first, command::Evaluate { 1, eval_wrapper_script("location.href = 'https://example.test/away'; 1") });
        auto refused = app.wait_for(channel::link, {}, &from);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->value, "https://example.test/away");
        EXPECT_EQ(refused->number, -1.0);
        auto navigation = app.ask(first, 2, R"(qel-web-data:{"operation":"navigation"})");
        ASSERT_TRUE(navigation);
        auto state = content::decode_navigation_state_json(decode_eval_reply(*navigation).value_or(""));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->url, props.url);

        // A second private view shares the session, which goes with the last of them.
        NodeId second = app.build(props);
        EXPECT_EQ(session_of(app.widget(second)), session);
        Lifetime first_life(G_OBJECT(app.widget(first)));
        EXPECT_EQ(web_views_under(GTK_WIDGET(app.window)), 2u);
        app.remove(first);
        EXPECT_EQ(web_views_under(GTK_WIDGET(app.window)), 1u);
        EXPECT_TRUE(first_life.gone());
        EXPECT_FALSE(session_life.gone());
        app.remove(second);
        EXPECT_EQ(web_views_under(GTK_WIDGET(app.window)), 0u);
        // The engine lets go of a session a moment after its last view.
        EXPECT_TRUE(spin_until([&] { return session_life.gone(); }, 10));

        // A hold keeps a private session without views (what its pages kept stays for the next view), until it goes.
        auto hold = std::make_optional<ProfileHold>(props.profile);
        NodeId held = app.build(props);
        ASSERT_TRUE(app.wait_for(channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }));
        Lifetime held_life(G_OBJECT(session_of(app.widget(held))));
        app.remove(held);
        EXPECT_FALSE(spin_until([&] { return held_life.gone(); }, 1));
        hold.reset();
        EXPECT_TRUE(spin_until([&] { return held_life.gone(); }, 10));

        // A view that goes without an unmount takes what it carried with it, rather than leaving it under an address
        // a later view may take.
        qel_toolkit_gtk::RendererEntry entry = gtk_impl::webview_renderer_entry();
        WebProps bare;
        auto dropped = qel_toolkit_gtk::adopt_object(entry.build(qel::ErasedRef::of(bare), first.word()));
        Lifetime dropped_life(G_OBJECT(dropped.get()));
        dropped = {};
        EXPECT_TRUE(dropped_life.gone());
    });
}

TEST(WebViewDisplay, SnapshotStorageAndTheJavaScriptSwitch)
{
    fresh_homes("storage");
    Site site(std::map<std::string, std::string> { { "page.html",
        "<html><head><title>static</title></head><body style='background:#3584e4'>"
        "<script>document.title='ran'</script></body></html>" } });
    run_web_app("storage", [&](WebApp& app) {
        WebProps props;
        props.url = site.url("page.html");
        props.resource_root = site.root;
        NodeId node = app.build(props);
        ASSERT_TRUE(app.wait_for(channel::state, [](const ChannelEvent& e) {
            auto state = decode_navigation_state(e.value);
            return state && state->title == "ran" && !state->loading;
        }));

        auto snapshot = app.ask(node, 10, R"(qel-web-data:{"operation":"snapshot","width":40})");
        ASSERT_TRUE(snapshot);
        auto base64 = json_string_of(*snapshot);
        ASSERT_TRUE(base64) << *snapshot;
        auto png = decode_snapshot_base64(*base64);
        ASSERT_TRUE(png);
        ASSERT_GT(png->size(), 24u);
        uint32_t width
            = uint32_t((*png)[16]) << 24 | uint32_t((*png)[17]) << 16 | uint32_t((*png)[18]) << 8 | (*png)[19];
        EXPECT_EQ(width, 40u);

        auto navigation = app.ask(node, 11, R"(qel-web-data:{"operation":"navigation"})");
        ASSERT_TRUE(navigation);
        auto state = content::decode_navigation_state_json(decode_eval_reply(*navigation).value_or(""));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->url, props.url);
        EXPECT_EQ(state->title, "ran");

        EXPECT_EQ(app.ask(node, 12,
                      R"(qel-web-data:{"operation":"set-cookie","url":"https://example.test/","cookie":"a=1"})"),
            std::optional<std::string>("1\x1ftrue"));
        EXPECT_EQ(app.ask(node, 13, R"(qel-web-data:{"operation":"cookies","url":"https://example.test/"})"),
            std::optional<std::string>("1\x1f\"a=1\""));
        EXPECT_EQ(
            app.ask(node, 14, R"(qel-web-data:{"operation":"set-cookie","url":"https://example.test/","cookie":""})"),
            std::optional<std::string>("0\x1fStorageError\x1finvalid cookie"));
        EXPECT_EQ(app.ask(node, 15, R"(qel-web-data:{"operation":"clear"})"), std::optional<std::string>("1\x1ftrue"));
        EXPECT_EQ(app.ask(node, 16, R"(qel-web-data:{"operation":"cookies","url":"https://example.test/"})"),
            std::optional<std::string>("1\x1f\"\""));
        EXPECT_EQ(app.ask(node, 17, R"(qel-web-data:{"operation":"Snapshot"})"),
            std::optional<std::string>("0\x1fStorageError\x1funknown storage operation"));
        EXPECT_EQ(app.ask(node, 18, eval_wrapper_script("6*7")),
            std::optional<std::string>("1\x1f"
                                       "42"));
        auto engine_error = app.ask(node, 19, "throw new Error('x'");
        ASSERT_TRUE(engine_error);
        EXPECT_TRUE(engine_error->starts_with("0\x1fWebKitError\x1f")) << *engine_error;

        size_t from = app.events.size();
        app.send(node, command::JavaScript { false });
        EXPECT_TRUE(app.wait_for(
            channel::state,
            [](const ChannelEvent& e) {
                auto state = decode_navigation_state(e.value);
                return state && state->title == "static" && !state->loading;
            },
            &from));
        EXPECT_EQ(site.count("page.html"), 2);
        // The same value again does not reload.
        app.send(node, command::JavaScript { false });
        qel_toolkit_gtk::display_testing::spin_for(300);
        EXPECT_EQ(site.count("page.html"), 2);
    });
}

TEST(WebViewDisplay, ControlClickAsksForABackgroundTab)
{
    PrivateDisplay display;
    fresh_homes("tabs");
    Site site(std::map<std::string, std::string> {
        { "page.html",
            "<html><body style='margin:0'><a id='l' href='other.html' "
            "style='display:block;width:400px;height:200px;background:#3584e4'>other</a></body></html>" },
        { "other.html", "<html><body>other</body></html>" } });
    run_web_app("tabs", [&](WebApp& app) {
        WebProps props;
        props.url = site.url("page.html");
        props.resource_root = site.root;
        props.tab_labels = TabLabels { "Open in New Tab", "Open in Background" };
        NodeId node = app.build(props);
        ASSERT_TRUE(app.wait_for(channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }));

        // Real pointer and key events through the X server, on the link that fills the top of the page.
        auto click = [&](uint64_t, std::string_view modifiers) {
            GtkWidget* view = app.widget(node);
            ASSERT_GT(gtk_widget_get_height(view), 100) << gtk_widget_get_width(view);
            qel_toolkit_gtk::display_testing::click_widget_at(view, 60, 40, std::string(modifiers));
        };
        size_t from = app.events.size();
        click(1, "ctrl");
        auto tab = app.wait_for(channel::new_tab, {}, &from);
        ASSERT_TRUE(tab);
        EXPECT_EQ(
            *content::decode_new_tab_request(tab->value), (content::NewTabRequest { site.url("other.html"), true }));
        click(2, "ctrl+shift");
        tab = app.wait_for(channel::new_tab, {}, &from);
        ASSERT_TRUE(tab);
        EXPECT_FALSE(content::decode_new_tab_request(tab->value)->background);
        EXPECT_EQ(site.count("other.html"), 0);

        // A plain click navigates in place.
        click(3, "");
        EXPECT_TRUE(app.wait_for(
            channel::url, [&](const ChannelEvent& e) { return url_is(e, site.url("other.html")); }, &from));
    });
}

namespace {

std::string fixture_text(const std::string& name)
{
    std::ifstream file(fs::path(QEL_PIECE_WEBVIEW_FIXTURES) / name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

// A page whose click handler calls window.open thirty times gets one new tab per real click, as does a link to a new
// window; its other calls answer null, and a script run in the page without a click of the user opens nothing.
TEST(WebViewDisplay, OneRealClickOpensOneTabHoweverOftenThePageAsks)
{
    PrivateDisplay display;
    fresh_homes("open-loop");
    Site site(std::map<std::string, std::string> {
        { "page.html", fixture_text("window_open_loop.html") }, { "opened.html", fixture_text("opened.html") } });
    run_web_app("open-loop", [&](WebApp& app) {
        WebProps props;
        props.url = site.url("page.html");
        props.resource_root = site.root;
        props.tab_labels = TabLabels { "Open in New Tab", "Open in Background" };
        NodeId node = app.build(props);
        ASSERT_TRUE(app.wait_for(channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }));
        GtkWidget* view = app.widget(node);
        ASSERT_GT(gtk_widget_get_height(view), 300);
        auto new_tabs = [&] {
            return std::count_if(
                app.events.begin(), app.events.end(), [](const auto& e) { return e.second.name == channel::new_tab; });
        };
        // Long enough for all thirty calls to have reached the view, had they been let through.
        auto settled_tabs = [&](long expected) {
            spin_until([&] { return new_tabs() > expected; }, 2);
            return new_tabs();
        };
        uint64_t asked = 0;
        auto in_page = [&](const std::string& script) { return app.ask(node, ++asked, eval_wrapper_script(script)); };

        qel_toolkit_gtk::display_testing::click_widget_at(view, 60, 40);
        ASSERT_TRUE(spin_until([&] { return new_tabs() >= 1; }, 20));
        EXPECT_EQ(settled_tabs(1), 1);
        // Every call was made, and answered null.
        EXPECT_EQ(in_page("window.answers.filter(nulled => nulled).length"),
            std::optional<std::string>("1\x1f"
                                       "30"));
        auto first = std::find_if(
            app.events.begin(), app.events.end(), [](const auto& e) { return e.second.name == channel::new_tab; });
        EXPECT_EQ(*content::decode_new_tab_request(first->second.value),
            (content::NewTabRequest { site.url("opened.html?n=0"), false }));

        // The next click is a gesture of its own.
        qel_toolkit_gtk::display_testing::click_widget_at(view, 60, 40);
        ASSERT_TRUE(spin_until([&] { return new_tabs() >= 2; }, 20));
        EXPECT_EQ(settled_tabs(2), 2);

        // Each refusal is told: of a run, the last address.
        auto last_refused = [&] {
            auto refused = std::find_if(app.events.rbegin(), app.events.rend(),
                [](const auto& e) { return e.second.name == channel::window_refused; });
            return refused == app.events.rend() ? std::string() : refused->second.value;
        };
        EXPECT_TRUE(spin_until([&] { return last_refused() == site.url("opened.html?n=29"); }, 5)) << last_refused();

        // A script of the application's own, with no input of the user behind it, opens nothing; what it asked for
        // is told.
        in_page("for (let i = 0; i < 5; ++i) window.open('opened.html?script=' + i); 1");
        EXPECT_EQ(settled_tabs(2), 2);
        EXPECT_TRUE(spin_until([&] { return last_refused() == site.url("opened.html?script=4"); }, 5));
        in_page("document.getElementById('link').click(); 1");
        EXPECT_EQ(settled_tabs(2), 2);
        EXPECT_TRUE(spin_until([&] { return last_refused() == site.url("opened.html?link"); }, 5));

        // A link to a new window, clicked, opens its tab.
        qel_toolkit_gtk::display_testing::click_widget_at(view, 60, 220);
        ASSERT_TRUE(spin_until([&] { return new_tabs() >= 3; }, 20));
        EXPECT_EQ(settled_tabs(3), 3);
        auto last = std::find_if(
            app.events.rbegin(), app.events.rend(), [](const auto& e) { return e.second.name == channel::new_tab; });
        EXPECT_EQ(*content::decode_new_tab_request(last->second.value),
            (content::NewTabRequest { site.url("opened.html?link"), false }));
        EXPECT_EQ(site.count("opened.html"), 0) << "the view itself went nowhere";
    });
}

// A page that loops on alert() and a request, closed while its dialog shows, ends at once, its process with it: no
// request follows.
TEST(WebViewDisplay, AViewClosedWhileItsPageShowsADialogEndsThePage)
{
    fresh_homes("alert-loop");
    Site site(
        std::map<std::string, std::string> { { "page.html", fixture_text("alert_loop.html") }, { "ping", "pong" } });
    run_web_app("alert-loop", [&](WebApp& app) {
        WebProps props;
        props.url = site.url("page.html");
        props.resource_root = site.root;
        NodeId node = app.build(props);
        // The first request comes before the first dialog, the second once that dialog is answered: none is.
        ASSERT_TRUE(spin_until([&] { return site.count("ping") >= 1; }, 30));
        qel_toolkit_gtk::display_testing::spin_for(500);
        ASSERT_EQ(site.count("ping"), 1);
        size_t processes = web_processes::running_page_processes();
        ASSERT_GE(processes, 1u);
        app.remove(node);
        int at_close = site.count("ping");
        EXPECT_TRUE(spin_until([&] { return web_processes::running_page_processes() < processes; }, 5))
            << "the page's process runs on after its view closed";
        qel_toolkit_gtk::display_testing::spin_for(3000);
        EXPECT_LE(site.count("ping"), at_close + 1) << "the page ran on after its view closed";
    });
}

namespace {

qel::Task<void> ask_title(WebViewHandle handle, std::shared_ptr<std::optional<WebViewOutcome>> answer)
{
    *answer = co_await evaluate_script_request(handle, "document.title");
}

} // namespace

TEST(WebViewDisplay, ThePieceRoutesMessagesStateAndRequests)
{
    fresh_homes("piece");
    Site site(std::map<std::string, std::string> { { "index.html",
        "<html><head><title>start</title></head><body style='background:#f6f5f4;font:16px sans-serif'>"
        "<h1>Piece</h1></body></html>" } });
    run_web_app("piece", [&](WebApp& app) {
        auto url = qel_reactive::create_signal(site.url("index.html"));
        auto state = qel_reactive::create_signal(content::NavigationState {});
        WebViewHandle handle = webview_handle_new();
        std::vector<content::ScriptMessage> messages;
        NodeId node = std::move(
            webview(url)
                .with_resource_root(site.root)
                .with_handle(handle)
                .navigation_state(state)
                .with_user_script(content::UserScript {
                    std::make_shared<const std::string>(
                        "qelMessage('greet', 'hello').then(v => { document.title = 'reply:' + v; });"),
                    content::InjectionTime::DocumentEnd, content::FrameScope::TopFrame })
                .with_message_handler("greet", [&](const content::ScriptMessage& message) {
                    messages.push_back(message);
                    return std::optional<std::string>("hi " + message.payload);
                })).build(qel_core::tree::tree_main_root());
        qel_core::tree::tree_run_layout();
        EXPECT_EQ(handle.node.get_untracked(), std::optional<NodeId>(node));

        // The injected script's message reaches the handler, its reply the page, and the page's new title the state
        // signal.
        ASSERT_TRUE(spin_until([&] { return state.get_untracked().title == "reply:hi hello"; }, 20));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].payload, "hello");
        EXPECT_TRUE(messages[0].main_frame);
        EXPECT_EQ(state.get_untracked().url, site.url("index.html"));
        EXPECT_FALSE(state.get_untracked().loading);

        // A request through the handle, awaited by a task of the executor.
        auto answer = std::make_shared<std::optional<WebViewOutcome>>();
        qel_core::present::spawn_local_task(ask_title(handle, answer));
        ASSERT_TRUE(spin_until([&] { return answer->has_value(); }, 20));
        EXPECT_EQ(**answer, WebViewOutcome("\"reply:hi hello\""));
        EXPECT_EQ(url.get_untracked(), site.url("index.html"));
        EXPECT_GT(gtk_widget_get_height(app.widget(node)), 100);
    });
}

namespace {

struct AskedSignIn {
    AuthPrompt prompt;
    std::shared_ptr<browsing::PromptResponder> responder;
};

content::PromptReply credentials(std::string user, std::string password)
{
    content::PromptReply reply;
    reply.ok = true;
    reply.user = std::move(user);
    reply.password = std::move(password);
    return reply;
}

} // namespace

// A server's 401 with a Basic challenge reaches the piece's authentication handler instead of the engine's dialog:
// a wrong answer brings the request back marked as failed, the right one loads the page; the request is answered
// once, a declined one shows the server's own page, and a view closed meanwhile takes no answer.
TEST(WebViewDisplay, AServersPasswordRequestIsAnsweredOnceByThePiece)
{
    fresh_homes("sign-in");
    basic_auth_server::Server server = basic_auth_server::start("ada", "s3cret", "Staff");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    basic_auth_server::Server declining = basic_auth_server::start("ada", "s3cret", "Staff");
    ASSERT_TRUE(declining.process);
    run_web_app("sign-in", [&](WebApp& app) {
        auto url = qel_reactive::create_signal(server.url("/members"));
        auto state = qel_reactive::create_signal(content::NavigationState {});
        auto asked = std::make_shared<std::vector<AskedSignIn>>();
        auto build = [&](qel_reactive::Signal<std::string> address) {
            return std::move(webview(address).navigation_state(state).on_auth([asked](const AuthPrompt& prompt,
                                                                                  browsing::PromptResponder responder) {
                asked->push_back({ prompt, std::make_shared<browsing::PromptResponder>(std::move(responder)) });
            })).build(qel_core::tree::tree_main_root());
        };
        NodeId node = build(url);
        qel_core::tree::tree_run_layout();

        ASSERT_TRUE(spin_until([&] { return asked->size() == 1; }, 20)) << "the request reached the handler";
        EXPECT_EQ((*asked)[0].prompt.host, "127.0.0.1");
        EXPECT_EQ((*asked)[0].prompt.realm, "Staff");
        EXPECT_FALSE((*asked)[0].prompt.proxy);
        EXPECT_EQ((*asked)[0].prompt.failures, 0u);

        // A wrong password: the server refuses it and the engine asks again, marked as failed.
        uint64_t first_id = (*asked)[0].responder->id();
        (*asked)[0].responder->answer(credentials("ada", "wrong"));
        ASSERT_TRUE(spin_until([&] { return asked->size() == 2; }, 20));
        EXPECT_EQ((*asked)[1].prompt.failures, 1u);
        EXPECT_NE((*asked)[1].responder->id(), first_id);

        (*asked)[1].responder->answer(credentials("ada", "s3cret"));
        ASSERT_TRUE(spin_until([&] { return state.get_untracked().title == "Members"; }, 20));
        EXPECT_EQ(server.count("accepted"), 1u);
        EXPECT_EQ(server.count("refused"), 1u);

        // Answers for requests answered already reach nothing: no further request, no further prompt (seen once the
        // next page has loaded).
        std::string again = content::write_prompt_reply(credentials("ada", "s3cret"));
        app.send(node, command::AnswerPrompt { first_id, again });
        app.send(node, command::AnswerPrompt { (*asked)[1].responder->id(), again });

        // Declined: the load goes on without credentials and shows what the server answers those.
        app.send(node, command::Load { declining.url("/members") });
        ASSERT_TRUE(spin_until([&] { return asked->size() == 3; }, 20));
        (*asked)[2].responder->cancel();
        EXPECT_TRUE(spin_until([&] { return state.get_untracked().title == "Denied"; }, 20));
        EXPECT_EQ(declining.count("accepted"), 0u);
        EXPECT_EQ(server.count("accepted"), 1u);
        EXPECT_EQ(server.count("refused"), 1u);

        // A view that closes while its request waits: the late answer reaches nothing.
        auto closing_url = qel_reactive::create_signal(declining.url("/closing"));
        NodeId closing = build(closing_url);
        qel_core::tree::tree_run_layout();
        ASSERT_TRUE(spin_until([&] { return asked->size() == 4; }, 20));
        app.remove(closing);
        (*asked)[3].responder->answer(credentials("ada", "s3cret"));

        // The signed-in server's pages load without asking again for the rest of the session.
        app.send(node, command::Load { server.url("/again") });
        EXPECT_TRUE(spin_until([&] { return state.get_untracked().title == "Members"; }, 20));
        EXPECT_EQ(server.count("accepted"), 2u);
        EXPECT_EQ(asked->size(), 4u);
        EXPECT_EQ(declining.count("accepted"), 0u);
    });
}

namespace {

// The view's width when its loading began: now, if it has begun, or when it does.
std::shared_ptr<std::optional<int>> width_at_load(GtkWidget* widget)
{
    auto width = std::make_shared<std::optional<int>>();
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (webkit_web_view_is_loading(view)) {
        *width = gtk_widget_get_width(widget);
        return width;
    }
    auto* held = new std::shared_ptr<std::optional<int>>(width);
    g_signal_connect_data(
        view, "notify::is-loading", G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer data) {
            auto& noted = *static_cast<std::shared_ptr<std::optional<int>>*>(data);
            if (!*noted && webkit_web_view_is_loading(WEBKIT_WEB_VIEW(w)))
                *noted = gtk_widget_get_width(w);
        }),
        held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::optional<int>>*>(data); },
        GConnectFlags(0));
    return width;
}

} // namespace

TEST(WebViewDisplay, AShownViewsFirstLoadWaitsForItsSizeAHiddenOneLoadsAtOnce)
{
    fresh_homes("sized");
    Site site(std::map<std::string, std::string> {
        { "index.html", "<html><body>first</body></html>" }, { "other.html", "<html><body>other</body></html>" } });
    run_web_app("sized", [&](WebApp& app) {
        // Each page's address report, looked for after the one before.
        size_t from = 0;
        auto loaded = [&](const std::string& url) {
            return app
                .wait_for(
                    channel::url, [&](const ChannelEvent& e) { return url_is(e, url); }, &from)
                .has_value();
        };

        // Shown: the page is made at the view's size, not at 0×0 and resized (which draws the empty page again).
        WebProps shown;
        shown.url = site.url("index.html");
        shown.resource_root = site.root;
        NodeId node = app.build(shown);
        auto width = width_at_load(app.widget(node));
        ASSERT_TRUE(loaded(shown.url));
        ASSERT_TRUE(width->has_value());
        EXPECT_GT(**width, 0);
        app.remove(node);

        // Not shown (a tab opened in the background): it loads without waiting to be shown.
        WebProps hidden = shown;
        node = app.build(hidden);
        gtk_widget_set_visible(app.widget(node), false);
        EXPECT_TRUE(loaded(hidden.url));
        app.remove(node);

        // A load asked for before the first one began replaces it.
        int first_requests = site.count("index.html");
        WebProps replaced = shown;
        node = app.build(replaced);
        app.send(node, command::Load { site.url("other.html") });
        EXPECT_TRUE(loaded(site.url("other.html")));
        EXPECT_EQ(site.count("index.html"), first_requests);
    });
}

TEST(WebViewDisplay, AViewBuiltBeforeAnyWindowIsShownLoadsBeforeItsWindowsFirstFrame)
{
    fresh_homes("starting");
    Site site(std::map<std::string, std::string> { { "index.html", "<html><body>first</body></html>" } });
    run_web_app("starting", [&](WebApp& app) {
        // As at start-up: the view is built while no window is on the screen, and its window is shown after.
        gtk_widget_set_visible(GTK_WIDGET(app.window), false);
        WebProps props;
        props.url = site.url("index.html");
        props.resource_root = site.root;
        NodeId node = app.build(props);
        // Asked for as the view was built, before the main loop turned: the page's process comes up while the rest of
        // the window is built around the view.
        const char* asked = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(app.widget(node)));
        EXPECT_EQ(asked ? std::string(asked) : std::string(), props.url);
        auto width = width_at_load(app.widget(node));
        gtk_widget_set_visible(GTK_WIDGET(app.window), true);
        ASSERT_TRUE(app.wait_for(channel::url, [&](const ChannelEvent& e) { return url_is(e, props.url); }));
        ASSERT_TRUE(width->has_value());
        // Its page's process was not held back for the window's first layout.
        EXPECT_EQ(**width, 0);
    });
}

namespace {

// Holds the view's navigations unanswered until the test answers, so its first load cannot begin before the test says.
struct HeldNavigation {
    explicit HeldNavigation(GtkWidget* view)
        : view(view)
    {
        g_signal_connect(view, "decide-policy",
            G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) -> gboolean {
                if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
                    return false;
                static_cast<HeldNavigation*>(data)->decision
                    = qel_toolkit_gtk::GObjectPtr<WebKitPolicyDecision>::ref(decision);
                return true;
            }),
            this);
    }
    ~HeldNavigation() { g_signal_handlers_disconnect_by_data(view, this); }
    // Answers the navigation held, and lets later ones go ahead unasked.
    void release(bool go_ahead = true)
    {
        g_signal_handlers_disconnect_by_data(view, this);
        if (decision && go_ahead)
            webkit_policy_decision_use(decision.get());
        else if (decision)
            webkit_policy_decision_ignore(decision.get());
        decision = {};
    }
    GtkWidget* view;
    qel_toolkit_gtk::GObjectPtr<WebKitPolicyDecision> decision;
};

// Runs a command with the main loop turning meanwhile, as the window must go on answering the X server.
void run_spinning(const std::string& command)
{
    std::atomic<bool> done { false };
    std::thread runner([&] {
        (void)std::system(command.c_str());
        done = true;
    });
    spin_until([&] { return done.load(); }, 20);
    runner.join();
}

const char* test_window = "xdotool search --onlyvisible --limit 1 --name '^web view test$'";

// Resizes the test's window as a window manager would.
void resize_window(int width, int height)
{
    run_spinning(
        std::string(test_window) + " windowsize --sync " + std::to_string(width) + " " + std::to_string(height));
}

// The colour the screen shows at the middle of the widget, as "#RRGGBB": what the user sees, not what the page's
// process drew.
std::string screen_colour(GtkWidget* widget, const fs::path& folder)
{
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t middle
        = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget)) / 2, float(gtk_widget_get_height(widget)) / 2);
    graphene_point_t at;
    if (!native || !gtk_widget_get_mapped(widget)
        || !gtk_widget_compute_point(widget, GTK_WIDGET(native), &middle, &at))
        return "";
    double x = 0, y = 0;
    gtk_native_get_surface_transform(native, &x, &y);
    fs::path out = folder / "colour.txt";
    fs::remove(out);
    run_spinning(std::string("import -window \"$(") + test_window + ")\" -crop 1x1+" + std::to_string(int(at.x + x))
        + "+" + std::to_string(int(at.y + y))
        + " +repage -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\\{6\\}' | head -1 > '" + out.string() + "'");
    std::string colour;
    std::ifstream(out) >> colour;
    return colour;
}

} // namespace

TEST(WebViewDisplay, AShownViewIsOutOfSightUntilItsFirstLoadBeginsAndIsSeenOnceItHasWhateverHappenedMeanwhile)
{
    fs::path home = fresh_homes("sight");
    // A page of one colour, whose title tells the width it was drawn at.
    auto page = [](const char* colour) {
        return std::string("<html><body style=\"margin:0;background:") + colour
            + "\">page<script>requestAnimationFrame(() => { document.title = 'drawn ' + innerWidth; });"
              "</script></body></html>";
    };
    Site site(std::map<std::string, std::string> { { "blue.html", page("#3366cc") }, { "red.html", page("#cc3322") } });
    struct Step {
        WebApp& app;
        GtkWidget* view;
        HeldNavigation& held;
        Site& site;
    };
    struct Case {
        const char* name;
        // Done while the view is out of sight, its load held before it begins.
        std::function<void(Step&)> meanwhile;
        // Answers the load held; and what is done once the load has begun (or was dropped).
        std::function<void(Step&)> after;
        const char* colour;
        // Whether the keyboard is the view's again: no user moved it.
        bool keyboard_back;
    };
    auto release = [](Step& s) { s.held.release(); };
    auto nothing = [](Step&) {};
    const Case cases[] = {
        { "left alone", nothing, release, "#3366CC", true },
        { "window resized", [](Step&) { resize_window(820, 560); }, release, "#3366CC", true },
        { "window hidden, shown after the load began",
            [](Step& s) { gtk_widget_set_visible(GTK_WIDGET(s.app.window), false); },
            [](Step& s) {
                s.held.release();
                qel_toolkit_gtk::display_testing::spin_for(300);
                gtk_widget_set_visible(GTK_WIDGET(s.app.window), true);
            },
            "#3366CC", true },
        { "taken out of its parent and put back",
            [](Step& s) {
                GtkWidget* parent = gtk_widget_get_parent(s.view);
                ASSERT_TRUE(qel_toolkit_gtk::is_qel_fixed(parent));
                // Put back where it was; its size goes with it.
                GskTransform* place = gsk_transform_ref(qel_toolkit_gtk::qel_fixed_child_transform(parent, s.view));
                g_object_ref(s.view);
                qel_toolkit_gtk::qel_fixed_remove(parent, s.view);
                qel_toolkit_gtk::display_testing::spin_for(100);
                qel_toolkit_gtk::qel_fixed_put(parent, s.view, 0, 0);
                qel_toolkit_gtk::qel_fixed_set_child_transform(parent, s.view, place);
                gsk_transform_unref(place);
                g_object_unref(s.view);
            },
            release, "#3366CC", true },
        { "its tab left for another and selected again once the load began",
            [](Step& s) { gtk_widget_set_visible(s.view, false); },
            [](Step& s) {
                s.held.release();
                qel_toolkit_gtk::display_testing::spin_for(300);
                gtk_widget_set_visible(s.view, true);
            },
            "#3366CC", false },
        { "load replaced before it began",
            [](Step& s) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(s.view), s.site.url("red.html").c_str()); }, release,
            "#CC3322", true },
        { "load refused before it began, then another", nothing,
            [](Step& s) {
                s.held.release(false);
                spin_until([&] { return gtk_widget_get_mapped(s.view); }, 10);
                EXPECT_TRUE(gtk_widget_get_mapped(s.view)) << "a refused load shows the view";
                webkit_web_view_load_uri(WEBKIT_WEB_VIEW(s.view), s.site.url("red.html").c_str());
            },
            "#CC3322", true },
    };
    run_web_app("sight", [&](WebApp& app) {
        auto build_view = [&] {
            WebProps props;
            props.url = site.url("blue.html");
            props.resource_root = site.root;
            return app.build(props);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            size_t from = app.events.size();
            NodeId node = build_view();
            GtkWidget* view = app.widget(node);
            HeldNavigation held(view);
            gtk_widget_grab_focus(view);
            ASSERT_TRUE(gtk_widget_has_focus(view));
            ASSERT_TRUE(spin_until([&] { return bool(held.decision); }, 20));
            // Off the screen while its page's process waits to begin the load.
            EXPECT_FALSE(gtk_widget_get_mapped(view));
            Step step { app, view, held, site };
            c.meanwhile(step);
            c.after(step);
            // On it again, its page is drawn at the width it has now, and is what the screen shows.
            bool drawn
                = app.wait_for(
                         channel::state,
                         [&](const ChannelEvent& e) {
                             auto state = decode_navigation_state(e.value);
                             return state && state->title == "drawn " + std::to_string(gtk_widget_get_width(view));
                         },
                         &from)
                      .has_value();
            EXPECT_TRUE(drawn);
            EXPECT_TRUE(gtk_widget_get_mapped(view));
            std::string seen;
            spin_until([&] { return (seen = screen_colour(view, home)) == c.colour; }, 10);
            EXPECT_EQ(seen, c.colour) << "the page is seen";
            if (c.keyboard_back) {
                EXPECT_TRUE(gtk_widget_has_focus(view));
            }
            app.remove(node);
            if (std::string(c.name) == "window resized")
                resize_window(640, 480);
        }

        // A view closed while out of sight leaves nothing watching its window.
        GtkWidget* window = GTK_WIDGET(app.window);
        auto watches = [&] {
            GListModel* controllers = gtk_widget_observe_controllers(window);
            guint count = g_list_model_get_n_items(controllers);
            g_object_unref(controllers);
            return count;
        };
        guint before = watches();
        NodeId node = build_view();
        GtkWidget* view = app.widget(node);
        {
            HeldNavigation held(view);
            gtk_widget_grab_focus(view);
            ASSERT_TRUE(spin_until([&] { return bool(held.decision); }, 20));
            EXPECT_GT(watches(), before);
            app.remove(node);
            qel_toolkit_gtk::display_testing::spin_for(300);
        }
        EXPECT_EQ(watches(), before);
    });
}
