// Private tabs of the whole browser in a real window under Xvfb, driven with real keys: what a page keeps (cookies,
// localStorage) in an ordinary tab never reaches a private tab nor the other way round, the server's log of the
// cookies each request carried showing it; private tabs share theirs until the last of them closes, and nothing of
// them is left on disk. A zoom chosen in a private tab stays with the private tabs and is never stored. The pages come
// from a server on 127.0.0.1.
#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/window_root.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_base/number_text.hpp"
#include "settings/prefs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loopback_pages.hpp"

// Last: it brings the X11 header.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
using namespace native::display_testing;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

// The home of one run, HOME included, so that whatever the engine writes for the user lands in it.
fs::path private_home(std::string_view name)
{
    fs::path home = prepare_browser_home(name);
    setenv("HOME", home.c_str(), 1);
    return home;
}

// The title the selected tab's "/jar" page gives itself once its script ran, within 30 seconds.
std::string jar_title(const browser::Browser& browser)
{
    std::string title;
    spin_until(
        [&] {
            auto tab = browser::selected_tab_untracked(browser);
            title = tab ? tab->title.get_untracked() : std::string();
            return title.starts_with("jar ") && !tab->progress.get_untracked().loading;
        },
        30);
    return title;
}

// Ctrl+Shift+N, then the address typed into the private tab it opens.
void open_private_tab(const browser::Browser& browser, const std::string& address)
{
    size_t tabs = browser.order().get_untracked().size();
    keys("key --clearmodifiers ctrl+shift+n");
    ASSERT_TRUE(spin_until(
        [&] {
            auto tab = browser::selected_tab_untracked(browser);
            return browser.order().get_untracked().size() == tabs + 1 && tab && tab->private_tab;
        },
        10));
    spin_for(300);
    type_address(address);
}

// Ctrl+<digit>: the tab at that place.
void select_tab_by_key(const browser::Browser& browser, size_t place)
{
    keys("key --clearmodifiers ctrl+" + std::to_string(place));
    ASSERT_TRUE(spin_until(
        [&] {
            auto order = browser.order().get_untracked();
            return order.size() >= place && browser.selected().get_untracked() == order[place - 1];
        },
        10));
    spin_for(200);
}

void close_selected_tab(const browser::Browser& browser)
{
    size_t tabs = browser.order().get_untracked().size();
    keys("key --clearmodifiers ctrl+w");
    ASSERT_TRUE(spin_until([&] { return browser.order().get_untracked().size() == tabs - 1; }, 10));
    spin_for(200);
}

std::string file_bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Every file under the folder that holds the text anywhere in its bytes.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& text)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && file_bytes(it->path()).find(text) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

// The profile folders of the engine's sessions under the home.
std::vector<fs::path> profile_folders(const fs::path& home)
{
    std::vector<fs::path> folders;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(home, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_directory(error) && it->path().filename() == "qel-web-profiles") {
            for (const auto& profile : fs::directory_iterator(it->path(), error))
                folders.push_back(profile.path());
            it.disable_recursion_pending();
        }
    }
    return folders;
}

// Whether a process this one started runs in bubblewrap, as the engine runs its page processes with its sandbox on.
bool pages_in_bubblewrap()
{
    std::string parent = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        // "pid (comm) state ppid …"; the name may hold blanks, the part after its last ")" does not.
        std::string stat = file_bytes(entry.path() / "stat");
        size_t open = stat.find('(');
        size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (stat.substr(open + 1, close - open - 1) == "bwrap" && ppid == parent)
            return true;
    }
    return false;
}

// The page's CSS width, which a zoom divides.
double page_width(const browser::Browser& browser)
{
    auto tab = browser::selected_tab_untracked(browser);
    if (!tab)
        return 0;
    return qel::parse_double(page_value(*tab, "window.innerWidth")).value_or(0);
}

// A cookie and a localStorage item kept by a page in an ordinary tab are neither sent to nor read by a private tab,
// and what a private tab's page keeps is never sent by the ordinary tab; private tabs share theirs with each other,
// also once put to sleep, until the last one closes, after which a new private tab starts empty and the closed ones
// cannot be reopened. After
// the run, the private page's cookie, storage and cached copy are nowhere on disk, while the ordinary tab's cookie is
// in its profile's cookie file. Runs once more with the engine's sandbox on (see native.cmake), which
// WAYVANE_TEST_SANDBOXED asks to be checked.
TEST(PrivateTabsDisplay, PrivateTabsShareNothingWithOrdinaryTabsAndLeaveNothingOnDisk)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Cookie Jar");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = private_home("private-tabs");
    // What each page saw, in order: the title its script gave (the cookies and storage keys it reads) and the cookies
    // its request carried, as the server logged them.
    struct Seen {
        std::string page;
        std::string title;
        std::string cookies;
    };
    std::vector<Seen> seen;
    auto note = [&](const browser::Browser& app, const std::string& page) {
        std::string title = jar_title(app);
        seen.push_back({ page, title, server.cookies_sent(page).value_or("no request") });
    };
    auto visit = [&](const browser::Browser& app, const std::string& page) {
        type_address(server.url(page));
        note(app, page);
    };
    auto visit_in_private_tab = [&](const browser::Browser& app, const std::string& page) {
        open_private_tab(app, server.url(page));
        note(app, page);
    };
    bool ran = false;
    size_t tabs_after_reopen = 0;
    bool sandboxed = false;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        visit(app, "/jar?keep=plainmark");
        visit_in_private_tab(app, "/jar?keep=hushmark");
        sandboxed = pages_in_bubblewrap();
        visit_in_private_tab(app, "/jar?look=second");
        spin_for(300);
        screenshot(home / "private-tab.png");
        select_tab_by_key(app, 1);
        visit(app, "/jar?look=ordinary");
        // Put to sleep (as when memory runs low), the private tabs lose their views but not what they kept.
        browser::unload_tabs_beyond(app, 1);
        spin_for(500);
        select_tab_by_key(app, 3);
        visit(app, "/jar?look=woken");

        select_tab_by_key(app, 3);
        close_selected_tab(app);
        select_tab_by_key(app, 2);
        close_selected_tab(app);
        // Closed private tabs are not among the tabs to reopen.
        keys("key --clearmodifiers ctrl+shift+t");
        spin_for(1000);
        tabs_after_reopen = app.order().get_untracked().size();
        visit_in_private_tab(app, "/jar?look=fresh");
        close_selected_tab(app);
        ran = true;
    });
    ASSERT_TRUE(ran);
    if (std::getenv("WAYVANE_TEST_SANDBOXED"))
        EXPECT_TRUE(sandboxed) << "the pages ran outside the engine's sandbox";
    struct Expected {
        std::string title;
        std::string cookies;
        std::string_view fault;
    };
    const Expected expected[] = {
        { "jar plainmark=1 plainmark", "-", "the ordinary tab keeps its own" },
        { "jar hushmark=1 hushmark", "-", "the ordinary tab's cookie and storage reached the private tab" },
        { "jar hushmark=1 hushmark", "hushmark=1", "private tabs do not share what they keep" },
        { "jar plainmark=1 plainmark", "plainmark=1", "what the private tabs kept reached the ordinary tab" },
        { "jar hushmark=1 hushmark", "hushmark=1", "a private tab put to sleep lost what it kept" },
        { "jar - -", "-", "what the private tabs kept outlived the last of them" },
    };
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].title, expected[i].title) << seen[i].page << ": " << expected[i].fault;
        EXPECT_EQ(seen[i].cookies, expected[i].cookies) << seen[i].page << ": " << expected[i].fault;
    }
    EXPECT_EQ(tabs_after_reopen, 1u) << "a private tab was reopened";

    // The engine writes its cookie file from its own process: the ordinary cookie shows that the check reads it.
    auto ordinary_cookie_files = [&] {
        std::vector<fs::path> files = files_holding(home, "plainmark");
        std::erase_if(files, [](const fs::path& file) { return file.filename() != "cookies.sqlite"; });
        return files;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ordinary_cookie_files().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ordinary_cookie_files().size(), 1u) << "the ordinary tab's cookie is kept in its profile";
    for (const fs::path& file : files_holding(home, "hushmark"))
        ADD_FAILURE() << "the private page left " << file;
    std::vector<fs::path> profiles = profile_folders(home);
    ASSERT_EQ(profiles.size(), 1u) << "only the ordinary profile has a folder";
    EXPECT_EQ(profiles[0].filename(), "qel-81c6e5760db09e9a");
}

// Zooming a private tab's page zooms the private tabs' pages of that site for as long as private tabs are open; the
// ordinary tab's page of the same site keeps its zoom when it loads again, and "wayvane.sites.zoom" never holds the
// site.
TEST(PrivateTabsDisplay, APrivateTabsZoomStaysWithThePrivateTabs)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Magnifier");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = private_home("private-zoom");
    bool ran = false;
    double ordinary = 0, zoomed = 0, next_private_page = 0, ordinary_reloaded = 0, after_last_private = 0;
    size_t stored_zooms = 0;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address(server.url("/jar?look=ordinary"));
        jar_title(app);
        ordinary = page_width(app);

        open_private_tab(app, server.url("/jar?look=private"));
        jar_title(app);
        keys("key --clearmodifiers ctrl+plus");
        spin_for(300);
        keys("key --clearmodifiers ctrl+plus");
        spin_until([&] { return page_width(app) < ordinary * 0.9; }, 10);
        zoomed = page_width(app);
        type_address(server.url("/jar?look=next"));
        jar_title(app);
        spin_for(500);
        next_private_page = page_width(app);

        select_tab_by_key(app, 1);
        keys("key --clearmodifiers ctrl+r");
        spin_until([&] { return server.count("get /jar?look=ordinary") >= 2; }, 10);
        jar_title(app);
        spin_for(800);
        ordinary_reloaded = page_width(app);
        stored_zooms = settings::sites_zoom_pref.signal().get_untracked().size();

        select_tab_by_key(app, 2);
        close_selected_tab(app);
        spin_for(300);
        open_private_tab(app, server.url("/jar?look=later"));
        jar_title(app);
        spin_for(500);
        after_last_private = page_width(app);
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_GT(ordinary, 0);
    EXPECT_LT(zoomed, ordinary * 0.9) << "the private tab's page zoomed";
    EXPECT_EQ(next_private_page, zoomed) << "the private tab's next page of the site keeps the zoom";
    EXPECT_EQ(ordinary_reloaded, ordinary) << "the ordinary tab's page took the private tab's zoom";
    EXPECT_EQ(stored_zooms, 0u) << "the site's zoom was stored";
    EXPECT_EQ(after_last_private, ordinary) << "the private zoom outlived the last private tab";
    EXPECT_TRUE(files_holding(home / "prefs", "127.0.0.1").empty()) << "the site is in the stored preferences";
}

} // namespace
} // namespace qelapp::chrome
