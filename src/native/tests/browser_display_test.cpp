// The whole browser in a real window under Xvfb with WebKitGTK and the offline fixture web: real key events (xdotool)
// type an address into the address bar and search the page, and the test watches the browser's state and takes a
// screenshot. FIXME: a failed load typed here (a refused local port) leaves a blank tab instead of the error page;
// the error page is covered headless until that is found.
#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "chrome/context.hpp"
#include "chrome/find_bar.hpp"
#include "chrome/tab_content.hpp"
#include "chrome/window_root.hpp"
#include "main_loop.hpp"
#include "native/backend.hpp"
#include "qel_core/app/run.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_toolkit_gtk/posting.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

// Runs a shell command off the main thread while the main loop keeps turning; answers its exit status.
int run_while_spinning(const std::string& command)
{
    std::atomic<bool> done { false };
    int status = -1;
    std::thread runner([&] {
        status = std::system(command.c_str());
        done = true;
    });
    spin_until([&] { return done.load(); }, 60);
    runner.join();
    return status;
}

// Real key events through the X server, into whatever has the keyboard focus.
void keys(const std::string& arguments)
{
    EXPECT_EQ(run_while_spinning("xdotool " + arguments), 0) << arguments;
}

void type_address(const std::string& text)
{
    keys("key --clearmodifiers ctrl+l");
    spin_for(150);
    keys("type --delay 15 '" + text + "'");
    spin_for(100);
    keys("key Return");
}

struct Observed {
    bool ran { false };
    std::string title_after_load;
    std::string bar_after_load;
    std::pair<uint32_t, uint32_t> find_counter { 0, 0 };
    uintmax_t screenshot_bytes { 0 };
    std::string screenshot_size;
};

void drive(Observed& seen, const fs::path& shot)
{
    std::optional<Chrome> window_chrome = latest_window_chrome();
    ASSERT_TRUE(window_chrome);
    Chrome c = *window_chrome;
    std::optional<Browser> browser = c.browser;

    ASSERT_TRUE(spin_until([] { return run_while_spinning("xdotool search --name '^Wayvane' > /dev/null") == 0; }, 20));
    spin_for(500);

    // A fixture address typed into the bar loads: its title reaches the tab, its address the bar.
    type_address("example.org");
    auto loaded = [&] {
        auto tab = browser::selected_tab_untracked(*browser);
        return tab && tab->title.get_untracked() == "Example Org" && !tab->progress.get_untracked().loading;
    };
    EXPECT_TRUE(spin_until(loaded, 30));
    if (auto tab = browser::selected_tab_untracked(*browser))
        seen.title_after_load = tab->title.get_untracked();
    spin_for(300);
    seen.bar_after_load = browser->address_bar.text.get_untracked();

    EXPECT_EQ(run_while_spinning("import -window root '" + shot.string() + "'"), 0);
    std::error_code error;
    seen.screenshot_bytes = fs::file_size(shot, error);
    std::string size_file = shot.string() + ".size";
    run_while_spinning("identify -format '%wx%h' '" + shot.string() + "' > '" + size_file + "'");
    std::ifstream(size_file) >> seen.screenshot_size;

    // Ctrl+F opens the find bar with the focus in its field; typing finds the word on the page.
    keys("key --clearmodifiers ctrl+f");
    spin_for(300);
    keys("type --delay 15 illustrative");
    auto tab = browser::selected_tab_untracked(*browser);
    ASSERT_TRUE(tab);
    auto find = find_state_of(c, tab->id);
    ASSERT_TRUE(find);
    EXPECT_TRUE(spin_until([&] { return find->counter.get_untracked().second > 0; }, 15));
    seen.find_counter = find->counter.get_untracked();
    keys("key Escape");
    spin_for(200);

    seen.ran = true;
}

TEST(BrowserDisplay, TypedAddressLoadsAndFindsInPage)
{
    fs::path home = fs::temp_directory_path() / ("wayvane-display-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("QEL_APP_ID", ("dev.wayvane.display" + std::to_string(::getpid())).c_str(), 1);
    setenv("WAYVANE_FIXTURES", "1", 1);
    setenv("WAYVANE_MEMORY_LIBRARY", "1", 1);
    unsetenv("WAYVANE_START_URL");
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("QEL_PREFS_DIR", (home / "prefs").c_str(), 1);
    fs::create_directories(home / "prefs");

    Observed seen;
    fs::path shot = home / "window.png";
    qel_core::lifecycle::on_lifecycle(qel_core::lifecycle::LifecyclePhase::DidLaunch, qel::SharedFn<void()>([&] {
        qel_toolkit_gtk::post_idle([&] {
            drive(seen, shot);
            g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit", nullptr);
        });
    }));
    qel_spec::WindowSpec spec = browser::browser_app_spec();
    spec.default_width = 1024;
    spec.default_height = 700;
    auto backend = native::make_wayvane_backend();
    browser::prepare_application(spec);
    qel_core::app::run_application(std::move(backend), std::move(spec),
        [] { return qel_core::app::RootBuilder([](qel_core::app::NodeId root) { browser_window_root(root); }); });

    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.title_after_load, "Example Org");
    EXPECT_EQ(seen.bar_after_load, "example.org");
    EXPECT_GE(seen.find_counter.second, 1u);
    EXPECT_EQ(seen.find_counter.first, 1u);
    EXPECT_GT(seen.screenshot_bytes, 2000u) << "a window was drawn";
    // The whole screen, whatever size the X server was started with.
    int width = 0, height = 0;
    EXPECT_EQ(std::sscanf(seen.screenshot_size.c_str(), "%dx%d", &width, &height), 2) << seen.screenshot_size;
    EXPECT_GE(width, 640);
    EXPECT_GE(height, 480);
    std::printf("screenshot %s (%s, %ju bytes)\n", shot.c_str(), seen.screenshot_size.c_str(), seen.screenshot_bytes);
}

} // namespace
} // namespace qelapp::chrome
