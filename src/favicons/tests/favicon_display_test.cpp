// The whole browser in a real window under Xvfb, on the offline fixture web, meeting a site whose favicon is a 2 KB
// PNG that declares 4096 × 4096 pixels: the window keeps answering while the icon loads, the tab shows no icon, and
// an ordinary icon of the next site still reaches its tab and, once cached, that site's tile on the start page.
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "display_input_lock.hpp"
#include "favicons/favicons.hpp"
#include "fixtures/fixture_web.hpp"
#include "main_loop.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_part_http/client/selection.hpp"
#include "qel_part_http/simulation/simulation.hpp"
#include "qel_pieces/element_id.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/resource.h>
#include <thread>

namespace qelapp::favicons {
namespace {

using namespace std::chrono_literals;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;
namespace http = qel_part_http::client;
namespace sim = qel_part_http::simulation;

std::string fixture_bytes(const std::string& name)
{
    std::ifstream file(std::string(WAYVANE_FAVICONS_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string small_png()
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(pixbuf, 0xd2452fff);
    gchar* buffer = nullptr;
    gsize length = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr));
    std::string bytes(buffer, length);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// What the start page's frequently visited tile of the address shows on screen: "icon" (a picture with an image), the
// monogram's text, or "" when the tile is not there.
std::string start_tile_shows(const std::string& address)
{
    using qel_core::tree::NodeId;
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> std::string {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        std::optional<NodeId> tile
            = tree.find_by_id(qel_pieces::keyed_id(chrome::declared_id("frequent"), address).view());
        if (!gtk || !tile)
            return "";
        std::function<std::string(NodeId)> shows = [&](NodeId id) -> std::string {
            const auto* node = gtk->node(id);
            if (!node)
                return "";
            GtkWidget* widget = node->widget ? node->widget.gtk() : nullptr;
            if (node->kind == "qel.image")
                return widget && GTK_IS_PICTURE(widget) && gtk_picture_get_paintable(GTK_PICTURE(widget))
                        && gtk_widget_get_mapped(widget)
                    ? "icon"
                    : "no picture";
            if (node->kind == "qel.label")
                return widget && GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "";
            for (NodeId child : node->children)
                if (std::string shown = shows(child); !shown.empty())
                    return shown;
            return "";
        };
        return shows(*tile);
    });
}

// Posts a task to the interface thread every 50 ms while it runs and keeps the longest wait for one to run, of those
// that ran once `from` held (the page's own load may keep a loaded machine busy for a while before).
class ResponsivenessProbe {
public:
    void start(std::shared_ptr<std::atomic<bool>> from)
    {
        m_thread = std::thread([this, from] {
            while (!m_stop.load()) {
                auto ran = std::make_shared<std::atomic<bool>>(false);
                auto posted = std::chrono::steady_clock::now();
                qel_toolkit_gtk::post_idle([ran] { ran->store(true); });
                while (!ran->load() && !m_stop.load())
                    std::this_thread::sleep_for(1ms);
                auto waited = std::chrono::steady_clock::now() - posted;
                if (from->load())
                    m_longest.store(std::max(m_longest.load(), waited));
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    std::chrono::steady_clock::duration stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_longest.load();
    }
    ~ResponsivenessProbe() { stop(); }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::atomic<std::chrono::steady_clock::duration> m_longest { {} };
};

TEST(FaviconDisplay, AHostileFaviconLeavesTheWindowAnsweringAndAnOrdinaryOneStillShows)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    auto home = native::display_testing::prepare_browser_home("favicon");
    // The fixture web answers every request of the HTTP client, but the icons of two of its sites: example.com's is
    // the hostile one, example.org's an ordinary 32-pixel PNG.
    const std::string hostile = fixture_bytes("declared_4096.png");
    const std::string ordinary = small_png();
    auto hostile_served = std::make_shared<std::atomic<bool>>(false);
    auto transport = sim::Simulation::create();
    auto icon_host = [](std::string_view, std::string_view url) {
        return url.starts_with("https://example.com/") || url.starts_with("https://example.org/");
    };
    transport->add_http_route(
        { icon_host, [=](http::PreparedRequest request) -> std::expected<sim::SimulatedResponse, http::HttpError> {
             bool is_hostile = request.url.starts_with("https://example.com/");
             const std::string& bytes = is_hostile ? hostile : ordinary;
             sim::SimulatedResponse response;
             response.headers.push_back({ "Content-Type", "image/png" });
             response.body.push_back(http::Bytes(bytes.begin(), bytes.end()));
             if (is_hostile)
                 hostile_served->store(true);
             return response;
         } });
    transport->add_http_route(fixtures::fixture_http_route());

    struct {
        bool ran { false };
        bool hostile_loaded { false };
        bool hostile_served { false };
        std::chrono::steady_clock::duration longest_wait {};
        bool hostile_icon_shown { true };
        bool ordinary_icon_shown { false };
        std::string ordinary_tile;
        std::string hostile_tile;
    } seen;
    native::display_testing::run_browser_window(1024, 700, [&] {
        std::optional<chrome::Chrome> window_chrome = chrome::latest_window_chrome();
        ASSERT_TRUE(window_chrome);
        browser::Browser browser = window_chrome->browser;
        // The fixture web set up its own transport as the window opened; this one takes over from it.
        sim::set_simulation(*http::shared_client_state(), transport);
        spin_for(500);

        auto loaded = [&](std::string_view title) {
            auto tab = browser::selected_tab_untracked(browser);
            return tab && tab->title.get_untracked() == title && !tab->progress.get_untracked().loading;
        };
        ResponsivenessProbe probe;
        probe.start(hostile_served);
        browser::navigate_selected(browser, "https://example.com/", false);
        seen.hostile_loaded = spin_until([&] { return loaded("Example Domain"); }, 30);
        seen.hostile_served = spin_until([&] { return hostile_served->load(); }, 30);
        // Decoded and scaled on the interface thread, the icon held it for about five seconds.
        spin_for(3000);
        seen.longest_wait = probe.stop();
        auto tab = browser::selected_tab_untracked(browser);
        seen.hostile_icon_shown = tab && tab->favicon.get_untracked().has_value();

        browser::navigate_selected(browser, "https://example.org/", false);
        seen.ordinary_icon_shown = spin_until(
            [&] {
                auto shown = browser::selected_tab_untracked(browser);
                return shown && shown->favicon.get_untracked().has_value();
            },
            30);
        spin_for(500);
        EXPECT_EQ(native::display_testing::run_while_spinning(
                      "import -window root '" + (home / "ordinary-favicon.png").string() + "'"),
            0);

        // A new tab's start page lists both sites as frequently visited: the cached icon for the one, the monogram
        // for the one whose icon was refused.
        browser::insert_new_tab(
            browser, browser::NewTab { std::nullopt, "", "", false, false }, browser::Select::Foreground);
        spin_until(
            [&] {
                seen.ordinary_tile = start_tile_shows("https://example.org/");
                seen.hostile_tile = start_tile_shows("https://example.com/");
                return seen.ordinary_tile == "icon" && !seen.hostile_tile.empty();
            },
            30);
        spin_for(500);
        EXPECT_EQ(native::display_testing::run_while_spinning(
                      "import -window root '" + (home / "start-page-tiles.png").string() + "'"),
            0);
        seen.ran = true;
    });
    sim::set_simulation(*http::shared_client_state(), nullptr);

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.hostile_loaded);
    ASSERT_TRUE(seen.hostile_served) << "the browser never asked for the hostile icon";
    EXPECT_LT(seen.longest_wait, 1s) << "a posted task waited "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(seen.longest_wait).count()
                                     << " ms";
    EXPECT_FALSE(seen.hostile_icon_shown);
    EXPECT_TRUE(seen.ordinary_icon_shown);
    EXPECT_EQ(seen.ordinary_tile, "icon");
    EXPECT_EQ(seen.hostile_tile, "E");
}

// 350 bytes of JPEG whose headers, read naively, say 16 × 16 while its decoder reads 16384 × 16384 (see the image
// tests): the browser that meets it as a site's icon does not take on the 768 MiB that decoding it would take.
TEST(FaviconDisplay, AJpegIconHidingItsSizeIsRefusedWithoutTheMemoryItClaims)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    native::display_testing::prepare_browser_home("favicon-jpeg");
    const std::string hostile = fixture_bytes("hidden_frame_16384.jpg");
    auto served = std::make_shared<std::atomic<bool>>(false);
    auto transport = sim::Simulation::create();
    transport->add_http_route(
        { [](std::string_view, std::string_view url) { return url.starts_with("https://example.com/"); },
            [=](http::PreparedRequest) -> std::expected<sim::SimulatedResponse, http::HttpError> {
                sim::SimulatedResponse response;
                response.headers.push_back({ "Content-Type", "image/jpeg" });
                response.body.push_back(http::Bytes(hostile.begin(), hostile.end()));
                served->store(true);
                return response;
            } });
    transport->add_http_route(fixtures::fixture_http_route());

    struct {
        bool ran { false };
        bool served { false };
        bool fetches_ended { false };
        long grown_kib { 0 };
        bool icon_shown { true };
    } seen;
    auto peak_kib = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    native::display_testing::run_browser_window(1024, 700, [&] {
        std::optional<chrome::Chrome> window_chrome = chrome::latest_window_chrome();
        ASSERT_TRUE(window_chrome);
        browser::Browser browser = window_chrome->browser;
        sim::set_simulation(*http::shared_client_state(), transport);
        spin_for(500);
        long before = peak_kib();
        browser::navigate_selected(browser, "https://example.com/", false);
        seen.served = spin_until([&] { return served->load(); }, 30);
        // Decoded, the icon took ten seconds on the blocking-work pool; refused, its fetch ends at once.
        seen.fetches_ended = spin_until([] { return favicon_fetches_running() == 0; }, 30);
        spin_for(500);
        seen.grown_kib = peak_kib() - before;
        auto tab = browser::selected_tab_untracked(browser);
        seen.icon_shown = tab && tab->favicon.get_untracked().has_value();
        seen.ran = true;
    });
    sim::set_simulation(*http::shared_client_state(), nullptr);

    ASSERT_TRUE(seen.ran);
    ASSERT_TRUE(seen.served) << "the browser never asked for the icon";
    EXPECT_TRUE(seen.fetches_ended);
    EXPECT_LT(seen.grown_kib, 256 * 1024) << "the window's memory grew by " << seen.grown_kib / 1024 << " MiB";
    EXPECT_FALSE(seen.icon_shown);
}

} // namespace
} // namespace qelapp::favicons
