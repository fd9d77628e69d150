// The pages of the whole browser as a user meets them, in a real window under Xvfb with WebKitGTK, driven with real
// keys and clicks: the sign-in page takes the keyboard at once, a download reaches its server once, the lock shows
// for a verified certificate and never for a page visited anyway, a host that asked for verified connections only
// offers no way past an impostor's certificate, element hiding reaches a frame of another site,
// the site-blocking menu counts what the page was refused, and Back from a failed load lands on the page before it.
// Pages come from servers on 127.0.0.1 and from the offline fixture web; nothing reaches the network but, where the
// name servers are on the machine, one look-up of a name that never resolves.
#include "adblock/blocking.hpp"
#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/startup.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_spec/app_dirs.hpp"
#include "qel_toolkit_gtk/signal.hpp"
#include "settings/prefs.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "basic_auth_server.hpp"
#include "loopback_pages.hpp"

// Last: it brings the X11 header.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
using namespace native::display_testing;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

// The content blocker has built the rules of its lists (Strong's lists come from the fixture web).
bool blocking_ready()
{
    auto blocker = adblock::content_blocker();
    return blocker && std::holds_alternative<wayvane_adblock::status::Ready>(blocker->blocking_status());
}

// A server's password request: the page comes up with the keyboard in its name field, so the user types at once; after
// a refused attempt it comes back the same way.
TEST(PagesDisplay, TheSignInPageTakesKeysWithoutAClick)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    basic_auth_server::Server server = basic_auth_server::start("ada", "s3cret", "Staff");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("sign-in-keys");
    bool ran = false;
    bool refused_page_back = false;
    std::string title;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address(server.url("/members"));
        ASSERT_TRUE(spin_until([] { return shown("sign_in_user"); }, 30)) << "the sign-in page came up";
        spin_for(400);
        screenshot(home / "sign-in-first.png");
        // No click: the keys go where the page put the focus.
        focused_keys("type --delay 15 ada");
        focused_keys("key Tab");
        focused_keys("type --delay 15 wrong");
        focused_keys("key Return");
        refused_page_back = spin_until([] { return shown("sign_in_failed") && shown("sign_in_user"); }, 30);
        spin_for(400);
        screenshot(home / "sign-in-again.png");
        focused_keys("type --delay 15 ada");
        focused_keys("key Tab");
        focused_keys("type --delay 15 s3cret");
        focused_keys("key Return");
        spin_until([&] { return loaded_title(app, "Members"); }, 30);
        if (auto tab = browser::selected_tab_untracked(app))
            title = tab->title.get_untracked();
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(refused_page_back);
    EXPECT_EQ(server.count("refused"), 1u) << "the first answer was typed into the page without a click";
    EXPECT_EQ(server.count("accepted"), 1u) << "and so was the second, after the refusal";
    EXPECT_EQ(title, "Members");
}

// A file the server marks as an attachment is saved after the user agrees, and the server is asked for it once.
TEST(PagesDisplay, ADownloadIsFetchedFromItsServerOnce)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Tides");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("download-once");
    bool ran = false;
    std::optional<fs::path> saved;
    run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address(server.url("/tide-table.txt"));
        ASSERT_TRUE(spin_until([] { return drawn(dialog_button("Download")); }, 30)) << "the download is asked about";
        spin_for(300);
        screenshot(home / "download-asked.png");
        click_widget(dialog_button("Download"));
        auto folder = qel_spec::app_cache_dir();
        ASSERT_TRUE(folder);
        fs::path file = *folder / "fixture-downloads" / "tide-table.txt";
        if (spin_until(
                [&] {
                    std::error_code error;
                    return fs::file_size(file, error) == 33u * 64u;
                },
                30))
            saved = file;
        spin_for(500);
        screenshot(home / "downloaded.png");
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(saved) << "the whole file was saved";
    EXPECT_EQ(server.count("get /tide-table.txt"), 1u) << "fetched once";
}

// A page whose certificate the engine verified shows the lock; a page shown through "Visit Anyway" under a certificate
// the engine does not trust never does, and is marked instead. The verified server's certificate comes from a test
// authority the engine is told to trust in this test only.
TEST(PagesDisplay, TheLockShowsForAVerifiedPageAndNeverForOneVisitedAnyway)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path tls = WAYVANE_TEST_TLS_DIR;
    loopback_pages::Server trusted = loopback_pages::start("Trusted", tls / "trusted.pem", tls / "trusted.key");
    loopback_pages::Server untrusted = loopback_pages::start("Untrusted", tls / "untrusted.pem", tls / "untrusted.key");
    ASSERT_TRUE(trusted.process && untrusted.process) << "python3 could not serve the pages";
    fs::path home = prepare_browser_home("lock");
    // Read by the engine's network process when it starts, which is after this.
    setenv("QEL_TEST_TRUSTED_CA", (tls / "ca.pem").c_str(), 1);
    setenv("LD_PRELOAD", WAYVANE_TEST_TRUST_SHIM, 1);
    struct {
        bool ran { false };
        bool trusted_loaded { false };
        std::string lock_label;
        std::vector<std::string> trusted_marks;
        browser::TabErrorKind error_kind { browser::TabErrorKind::Offline };
        bool visited { false };
        bool lock_after_visit { true };
        std::vector<std::string> visited_marks;
    } seen;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address(trusted.url("/"));
        seen.trusted_loaded = spin_until([&] { return loaded_title(app, "Trusted"); }, 30);
        spin_until([] { return shown("address_lock"); }, 10);
        seen.lock_label = widget_of("address_lock") ? "shown" : "absent";
        seen.trusted_marks = accessible_labels_under("address_bar");
        spin_for(300);
        screenshot(home / "verified.png");

        type_address(untrusted.url("/"));
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        spin_until([&] { return tab->load_error.get_untracked().has_value(); }, 30);
        if (auto error = tab->load_error.get_untracked())
            seen.error_kind = error->kind;
        click("error_visit_anyway:" + tab->id.text());
        ASSERT_TRUE(spin_until([] { return drawn(dialog_button("Visit Anyway")); }, 10));
        click_widget(dialog_button("Visit Anyway"));
        seen.visited = spin_until([&] { return loaded_title(app, "Untrusted"); }, 30);
        spin_for(500);
        seen.lock_after_visit = widget_of("address_lock") != nullptr;
        seen.visited_marks = accessible_labels_under("address_bar");
        screenshot(home / "visited-anyway.png");
        seen.ran = true;
    });
    unsetenv("LD_PRELOAD");
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.trusted_loaded);
    EXPECT_EQ(seen.lock_label, "shown") << "a verified page shows the lock";
    auto has = [](const std::vector<std::string>& labels, std::string_view label) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    };
    EXPECT_TRUE(has(seen.trusted_marks, "Secure connection"));
    EXPECT_FALSE(has(seen.trusted_marks, "Certificate not trusted"));
    EXPECT_EQ(seen.error_kind, browser::TabErrorKind::Certificate);
    EXPECT_TRUE(seen.visited);
    EXPECT_FALSE(seen.lock_after_visit) << "a page visited anyway shows no lock";
    EXPECT_FALSE(has(seen.visited_marks, "Secure connection"));
    EXPECT_TRUE(has(seen.visited_marks, "Certificate not trusted")) << "and says why";
}

// A host that answered over a verified connection with Strict-Transport-Security told the engine to be reached so only:
// asked for http, the engine goes to it over https. Another server answering for the same name with a certificate the
// engine does not trust (an impostor) gets the certificate page without "Visit Anyway", and the page says why; the
// same impostor reached by its address, which no such policy covers, still offers the way through.
TEST(PagesDisplay, AHostThatAskedForVerifiedConnectionsOnlyHasNoWayPastABadCertificate)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path tls = WAYVANE_TEST_TLS_DIR;
    loopback_pages::Server genuine = loopback_pages::start("Genuine", tls / "trusted.pem", tls / "trusted.key");
    loopback_pages::Server impostor = loopback_pages::start("Impostor", tls / "untrusted.pem", tls / "untrusted.key");
    ASSERT_TRUE(genuine.process && impostor.process) << "python3 could not serve the pages";
    fs::path home = prepare_browser_home("strict-transport");
    setenv("QEL_TEST_TRUSTED_CA", (tls / "ca.pem").c_str(), 1);
    setenv("LD_PRELOAD", WAYVANE_TEST_TRUST_SHIM, 1);
    struct Failure {
        std::optional<browser::TabLoadError> error;
        bool offered { true };
        std::string message;
    };
    struct {
        bool ran { false };
        bool genuine_loaded { false };
        std::string upgraded_url;
        Failure named;
        Failure addressed;
    } seen;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address(genuine.url_as("localhost", "/strict"));
        seen.genuine_loaded = spin_until([&] { return loaded_title(app, "Genuine"); }, 30);
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        // The server speaks only TLS: a page comes only if the engine went to it over https.
        type_address(genuine.url_as("localhost", "/upgraded", "http"));
        spin_until([&] { return genuine.count("get /upgraded") > 0 && loaded_title(app, "Genuine"); }, 30);
        seen.upgraded_url = browser::tab_url_untracked(*tab);

        // The certificate page, once the view has said whether the host may be passed.
        auto fail_at = [&](const std::string& url, Failure& failure, const char* shot) {
            type_address(url);
            spin_until(
                [&] {
                    auto error = tab->load_error.get_untracked();
                    return error && error->url == url && error->bypass != browser::CertificateBypass::Asking;
                },
                30);
            failure.error = tab->load_error.get_untracked();
            spin_for(500);
            failure.offered = shown("error_visit_anyway:" + tab->id.text());
            failure.message = without_isolation_marks(widget_text(widget_of("error_message:" + tab->id.text())));
            screenshot(home / shot);
        };
        fail_at(impostor.url_as("localhost"), seen.named, "strict-impostor.png");
        fail_at(impostor.url(), seen.addressed, "addressed-impostor.png");
        seen.ran = true;
    });
    unsetenv("LD_PRELOAD");
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.genuine_loaded);
    EXPECT_EQ(seen.upgraded_url, genuine.url_as("localhost", "/upgraded", "https")) << "the engine keeps the policy";
    ASSERT_TRUE(seen.named.error);
    EXPECT_EQ(seen.named.error->kind, browser::TabErrorKind::Certificate) << seen.named.error->text;
    EXPECT_EQ(seen.named.error->bypass, browser::CertificateBypass::Refused);
    EXPECT_FALSE(seen.named.offered) << "no way past the impostor's certificate";
    EXPECT_NE(seen.named.message.find("localhost"), std::string::npos) << seen.named.message;
    EXPECT_NE(seen.named.message.find("accepts only secure connections"), std::string::npos) << seen.named.message;
    ASSERT_TRUE(seen.addressed.error);
    EXPECT_EQ(seen.addressed.error->bypass, browser::CertificateBypass::Offered);
    EXPECT_TRUE(seen.addressed.offered);
    EXPECT_EQ(seen.addressed.message.find("secure connections"), std::string::npos) << seen.addressed.message;
    EXPECT_EQ(impostor.count("get /"), 0u) << "the impostor was never asked for a page";
}

// An address typed for a server whose certificate the engine does not trust ends on the page that says so and offers
// "Visit Anyway", also when the engine drops the load on its way there: its early connection to the server gives up on
// the certificate just as the page's request takes it over, and the request ends as cancelled, not refused. The test
// module stages that race for the first load; without it, it happens now and then on a busy machine.
TEST(PagesDisplay, AnUntrustedAddressTheEngineDropsOnTheWayStillEndsOnTheCertificatePage)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path tls = WAYVANE_TEST_TLS_DIR;
    loopback_pages::Server untrusted = loopback_pages::start("Untrusted", tls / "untrusted.pem", tls / "untrusted.key");
    ASSERT_TRUE(untrusted.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("dropped-load");
    fs::path mark = home / "race-staged";
    setenv("QEL_TEST_RACE_MARK", mark.c_str(), 1);
    setenv("LD_PRELOAD", WAYVANE_TEST_RACE_SHIM, 1);
    struct {
        bool ran { false };
        std::optional<browser::TabLoadError> error;
        std::string tab_url;
        bool visit_anyway { false };
    } seen;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        type_address(untrusted.url("/"));
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        spin_until([&] { return tab->load_error.get_untracked().has_value(); }, 30);
        seen.error = tab->load_error.get_untracked();
        seen.tab_url = browser::tab_url_untracked(*tab);
        seen.visit_anyway = spin_until([&] { return shown("error_visit_anyway:" + tab->id.text()); }, 10);
        screenshot(home / "dropped-load.png");
        seen.ran = true;
    });
    unsetenv("LD_PRELOAD");
    unsetenv("QEL_TEST_RACE_MARK");
    ASSERT_TRUE(seen.ran);
    ASSERT_TRUE(fs::exists(mark)) << "the engine's early connection gave up before the page's request took it over";
    ASSERT_TRUE(seen.error);
    EXPECT_EQ(seen.error->kind, browser::TabErrorKind::Certificate) << seen.error->text;
    EXPECT_EQ(seen.error->url, untrusted.url("/"));
    EXPECT_EQ(seen.tab_url, untrusted.url("/"));
    EXPECT_TRUE(seen.visit_anyway);
}

// A frame of another site than its page's gets that site's hiding rules, as the page does its own, for what it holds
// when parsed and for what it adds later.
TEST(PagesDisplay, ElementHidingReachesAFrameOfAnotherSite)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Framed");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("frame-hiding", "strong");
    bool ran = false;
    std::string page_ad;
    std::string frame_ad;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        // The hiding rules come with Strong's lists, which the fixture web serves.
        ASSERT_TRUE(spin_until(blocking_ready, 60));
        type_address(server.url("/framed"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Framed"); }, 30));
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        std::string page_script = "getComputedStyle(document.querySelector('.ad-banner')).display";
        spin_until(
            [&] {
                return page_value(*tab, page_script) == "\"none\""
                    && page_value(*tab, "window.frameAd") == "\"none none\"";
            },
            15);
        page_ad = page_value(*tab, page_script);
        frame_ad = page_value(*tab, "window.frameAd");
        screenshot(home / "framed.png");
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(page_ad, "\"none\"") << "the page's own ad";
    EXPECT_EQ(frame_ad, "\"none none\"") << "the ad in the frame of another site, and what the frame adds later";
}

// The page menu's site-blocking submenu, opened with real clicks: its line that counts what the page was refused
// ("N items blocked"), empty when none shows.
std::string blocking_menu_line()
{
    GtkWidget* more = widget_of("more");
    EXPECT_TRUE(more);
    if (!more)
        return {};
    click_widget(more);
    spin_for(400);
    GtkWidget* entry = nullptr;
    spin_until(
        [&] { return (entry = label_reading([](std::string_view text) { return text == "Blocking on This Site"; })); },
        5);
    EXPECT_TRUE(entry);
    if (!entry)
        return {};
    click_widget(entry);
    spin_for(400);
    GtkWidget* line = nullptr;
    spin_until(
        [&] { return (line = label_reading([](std::string_view text) { return text.ends_with("items blocked"); })); },
        5);
    return line ? without_isolation_marks(gtk_label_get_text(GTK_LABEL(line))) : std::string();
}

// The fixture web refuses the news page's ad and trackers at Strong: the page menu's site-blocking submenu counts them.
TEST(PagesDisplay, TheSiteBlockingMenuCountsWhatThePageWasRefused)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = prepare_browser_home("blocked-count", "strong");
    bool ran = false;
    uint64_t counted = 0;
    std::string menu_line;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        ASSERT_TRUE(spin_until(blocking_ready, 60));
        type_address("bay-news.example");
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Bay News"); }, 30));
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        spin_until([&] { return tab->blocked_count.get_untracked() >= 3; }, 10);
        counted = tab->blocked_count.get_untracked();
        menu_line = blocking_menu_line();
        screenshot(home / "blocking-menu.png");
        focused_keys("key Escape");
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_GE(counted, 3u) << "the ad frame, the analytics script and the tracker";
    EXPECT_EQ(menu_line, std::to_string(counted) + " items blocked");
}

// A step back through the history, which the engine answers from its page cache, without asking for anything: the
// blocking menu counts the page shown, not the one before it.
TEST(PagesDisplay, TheSiteBlockingMenuCountsThePageABackStepShows)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = prepare_browser_home("blocked-history", "strong");
    bool ran = false;
    uint64_t news_count = 0;
    uint64_t back_count = 0;
    std::string back_line;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        ASSERT_TRUE(spin_until(blocking_ready, 60));
        type_address("example.com");
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Example Domain"); }, 30));
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        type_address("bay-news.example");
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Bay News"); }, 30));
        spin_until([&] { return tab->blocked_count.get_untracked() >= 3; }, 10);
        spin_for(500);
        news_count = tab->blocked_count.get_untracked();
        browser::tab_go_back(*tab);
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Example Domain"); }, 30));
        // Later than a batch of refused requests could still come.
        spin_for(500);
        back_count = tab->blocked_count.get_untracked();
        back_line = blocking_menu_line();
        screenshot(home / "blocking-menu-after-back.png");
        focused_keys("key Escape");
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_GE(news_count, 3u);
    EXPECT_EQ(back_count, 0u) << "the example page refuses nothing";
    EXPECT_EQ(back_line, "0 items blocked");
}

// A free port on 127.0.0.1 that nothing listens on, so that connections to it are refused.
uint16_t refused_port()
{
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), length) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    return port;
}

// An address the browser upgraded to https, whose secure side refuses the connection, falls back to the address as
// typed: while that page loads, and once it has, the tab and the bar hold its address, not the page's before.
TEST(PagesDisplay, AnUpgradedAddressThatIsRefusedLoadsTheAddressAsTyped)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Plain Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    uint16_t refused = refused_port();
    ASSERT_NE(refused, 0);
    fs::path home = prepare_browser_home("https-fallback");
    std::string typed = server.url("/slow");
    std::string port = "127.0.0.1:" + std::to_string(server.port);
    struct Shown {
        std::string url;
        std::string bar;
    };
    struct {
        bool ran { false };
        bool asked { false };
        Shown loading;
        bool fell_back { false };
        Shown loaded;
        bool error { true };
    } seen;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        type_address("example.com");
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Example Domain"); }, 30));
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        auto shown = [&] { return Shown { browser::tab_url_untracked(*tab), address_entry_text().text }; };
        // What submitting an address that the setting upgrades does (one on 127.0.0.1 never is): the secure address
        // loads, with the address as typed to fall back to.
        browser::navigate_selected(app, "https://127.0.0.1:" + std::to_string(refused) + "/slow", true);
        tab->fallback_url.set(typed);
        // The server holds the page two seconds.
        seen.asked = spin_until([&] { return server.count("get /slow") == 1; }, 20);
        spin_for(300);
        seen.loading = shown();
        seen.fell_back = spin_until([&] { return loaded_title(app, "Plain Harbour"); }, 30);
        spin_for(300);
        seen.loaded = shown();
        seen.error = tab->load_error.get_untracked().has_value();
        screenshot(home / "fallback.png");
        seen.ran = true;
    });
    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.asked) << "the address as typed was never asked for";
    EXPECT_EQ(server.count("get /slow"), 1u);
    for (const auto& [when, shown] : { std::pair { "loading", seen.loading }, std::pair { "loaded", seen.loaded } }) {
        SCOPED_TRACE(when);
        EXPECT_EQ(shown.url, typed);
        EXPECT_NE(shown.bar.find(port), std::string::npos) << shown.bar;
    }
    EXPECT_TRUE(seen.fell_back);
    EXPECT_FALSE(seen.error);
}

// An address on a port the engine refuses (one of its restricted ports), typed into the bar, is a failed load like a
// refused connection: the error page shows, and the bar, the tab's title and the session keep the address. Typed in a
// new tab and in one that shows a page.
TEST(PagesDisplay, AnAddressOnARestrictedPortShowsTheErrorPageAndKeepsItsAddress)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = prepare_browser_home("restricted-port");
    struct Shown {
        std::string typed;
        bool failed { false };
        std::string error_url;
        browser::TabErrorKind kind { browser::TabErrorKind::Offline };
        bool error_page { false };
        std::string bar;
        std::string tab_title;
        std::string strip_title;
        std::string saved_url;
    };
    std::vector<Shown> seen;
    bool ran = false;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        type_address("example.com");
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Example Domain"); }, 30));
        for (const char* typed : { "127.0.0.1:6000/x", "127.0.0.1:9" }) {
            if (std::string_view(typed) == "127.0.0.1:9") {
                keys("key --clearmodifiers ctrl+t");
                spin_until([&] { return app.order().get_untracked().size() == 2; }, 5);
                spin_for(300);
            }
            auto tab = browser::selected_tab_untracked(app);
            ASSERT_TRUE(tab);
            type_address(typed);
            Shown shown;
            shown.typed = typed;
            shown.failed = spin_until([&] { return tab->load_error.get_untracked().has_value(); }, 30);
            spin_for(500);
            if (auto error = tab->load_error.get_untracked()) {
                shown.error_url = error->url;
                shown.kind = error->kind;
            }
            shown.error_page
                = spin_until([&] { return native::display_testing::shown("error_page:" + tab->id.text()); }, 5);
            shown.bar = address_entry_text().text;
            shown.tab_title = qel_reactive::untrack([&] { return browser::tab_title(*tab); });
            GtkWindow* window = qel_toolkit_gtk::display_testing::mapped_application_window();
            GtkWidget* view = window ? qel_toolkit_gtk::display_testing::widget_below(
                                  GTK_WIDGET(window), [](GtkWidget* w) { return ADW_IS_TAB_VIEW(w); })
                                     : nullptr;
            AdwTabPage* page = view ? adw_tab_view_get_selected_page(ADW_TAB_VIEW(view)) : nullptr;
            shown.strip_title = page && adw_tab_page_get_title(page) ? adw_tab_page_get_title(page) : "no tab";
            wayvane_model::Session session = qel_reactive::untrack([&] { return browser::session_from_browser(app); });
            auto index = browser::tab_index_of(app.tabs_model, tab->id.text());
            if (index && *index < session.tabs.size())
                shown.saved_url = session.tabs[*index].url;
            screenshot(home / (std::string("restricted-port-") + (seen.empty() ? "page" : "new-tab") + ".png"));
            seen.push_back(shown);
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(seen.size(), 2u);
    for (const Shown& shown : seen) {
        SCOPED_TRACE(shown.typed);
        std::string host_port = shown.typed.substr(0, shown.typed.find('/'));
        EXPECT_TRUE(shown.failed) << "no error recorded";
        EXPECT_EQ(shown.error_url, "http://" + shown.typed + (shown.typed.find('/') == std::string::npos ? "/" : ""));
        EXPECT_EQ(shown.kind, browser::TabErrorKind::Connection);
        EXPECT_TRUE(shown.error_page) << "the error page is not shown";
        // As for a refused connection, the bar shows the address's host and port.
        EXPECT_EQ(shown.bar, host_port);
        EXPECT_EQ(shown.tab_title, host_port);
        EXPECT_EQ(shown.strip_title, host_port);
        EXPECT_EQ(shown.saved_url, shown.error_url);
    }
}

// Whether every name server this machine asks is on the machine itself, as on the tests' own network
// (scripts/loopback-only): only then does the question for a host that does not exist stay on the machine.
bool name_servers_on_this_machine()
{
    std::ifstream conf("/etc/resolv.conf");
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream words(line);
        std::string key, address;
        if (words >> key >> address && key == "nameserver" && !address.starts_with("127.") && address != "::1")
            return false;
    }
    return true;
}

// Back from the error page of a load that failed lands on the page shown before it, with the real keys and the back
// button: the page, the bar and the tab are that page's again, and a second Back goes on to the page before. For a
// refused connection, a host that does not exist, and a refused connection after a page its server answered 404.
TEST(PagesDisplay, BackFromAFailedLoadLandsOnThePageBeforeIt)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    uint16_t refused = refused_port();
    ASSERT_NE(refused, 0);
    fs::path home = prepare_browser_home("back-from-error");
    // The unknown host is asked of the name server, so the browser is off the fixture web; the pages come from
    // 127.0.0.1.
    leave_fixture_web();
    const std::string refused_address = "127.0.0.1:" + std::to_string(refused) + "/";
    struct Case {
        std::string name;
        std::string before; // the path of the page before the failure; the one before that is "/a"
        std::string failing;
        std::string back; // xdotool's keys, or a click on the back button when empty
    };
    std::vector<Case> cases {
        { "refused", "/b", refused_address, "key --clearmodifiers ctrl+bracketleft" },
        { "404, then refused", "/missing", refused_address, "" },
    };
    if (name_servers_on_this_machine())
        cases.push_back({ "unknown host", "/b", "wayvane-nowhere.invalid/", "key --clearmodifiers ctrl+bracketleft" });
    else
        std::printf("The unknown host is left out: this machine's name servers are beyond it.\n");
    struct Seen {
        bool failed { false };
        std::string path;
        std::string bar;
        std::string tab_title;
        bool error_page { true };
        std::string second_path;
    };
    std::vector<Seen> seen;
    bool ran = false;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        // The bar shows the path too, so that it tells the two pages of a server apart.
        settings::address_full_pref.set(true);
        spin_for(500);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (!seen.empty()) {
                size_t tabs = app.order().get_untracked().size();
                keys("key --clearmodifiers ctrl+t");
                spin_until([&] { return app.order().get_untracked().size() == tabs + 1; }, 5);
                spin_for(300);
            }
            auto tab = browser::selected_tab_untracked(app);
            ASSERT_TRUE(tab);
            auto path = [&] { return page_value(*tab, "location.pathname"); };
            auto on = [&](const std::string& wanted) {
                return spin_until(
                    [&] { return !tab->progress.get_untracked().loading && path() == "\"" + wanted + "\""; }, 30);
            };
            for (const std::string& page : { std::string("/a"), c.before }) {
                type_address(server.url(page));
                ASSERT_TRUE(on(page)) << page;
            }
            type_address(c.failing);
            Seen shown;
            shown.failed = spin_until([&] { return tab->load_error.get_untracked().has_value(); }, 30);
            spin_for(500);
            screenshot(home / ("error-" + std::to_string(seen.size() + 1) + ".png"));
            auto back = [&] {
                if (c.back.empty())
                    click("back");
                else
                    keys(c.back);
            };
            back();
            spin_until([&] { return !tab->load_error.get_untracked() && !tab->progress.get_untracked().loading; }, 15);
            // Longer than a step back through the view's history takes to begin.
            spin_for(800);
            shown.path = path();
            shown.bar = address_entry_text().text;
            shown.tab_title = qel_reactive::untrack([&] { return browser::tab_title(*tab); });
            shown.error_page = native::display_testing::shown("error_page:" + tab->id.text());
            screenshot(home / ("back-" + std::to_string(seen.size() + 1) + ".png"));
            back();
            on("/a");
            shown.second_path = path();
            seen.push_back(shown);
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t at = 0; at < cases.size(); ++at) {
        const Case& c = cases[at];
        const Seen& shown = seen[at];
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(shown.failed) << "the load did not fail";
        EXPECT_EQ(shown.path, "\"" + c.before + "\"") << "Back did not land on the page before the failure";
        EXPECT_EQ(shown.bar, server.url(c.before));
        EXPECT_EQ(shown.tab_title, c.before == "/missing" ? "Not Found" : "Harbour");
        EXPECT_FALSE(shown.error_page);
        EXPECT_EQ(shown.second_path, "\"/a\"") << "a second Back goes on to the first page";
    }
}

// Drawn, and neither the widget nor any widget around it faded out.
bool seen(GtkWidget* widget)
{
    if (!drawn(widget))
        return false;
    for (GtkWidget* at = widget; at; at = gtk_widget_get_parent(at)) {
        if (gtk_widget_get_opacity(at) <= 0.0)
            return false;
    }
    return true;
}

// What the bar and the tab show of a load, as each frame draws them: while a slow page's server holds its answer the
// bar shows the stop button and the progress line, and once the page has loaded the line is gone, the reload button
// is back and the tab reads the page's title.
TEST(PagesDisplay, TheBarShowsASlowLoadWhileItLastsAndTheLoadedPageOnceItEnds)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Harbour Log");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("load-frames");
    struct Frame {
        int64_t at_us;
        bool line;
        std::string button;
        bool titled;
    };
    std::vector<Frame> frames;
    // The server answers two seconds after the request reaches it: not before `answered_us`, not after
    // `answered_by_us` (when the request was seen there, plus two seconds).
    int64_t asked_us = 0, answered_us = 0, answered_by_us = 0;
    bool hidden_line_picked = false;
    bool ran = false;
    run_browser_window(1024, 700, [&] {
        ASSERT_TRUE(window_shown());
        Browser browser = window_browser();
        spin_for(500);
        GtkWidget* bar = widget_of("address_bar");
        ASSERT_TRUE(bar);
        GdkFrameClock* clock = gtk_widget_get_frame_clock(bar);
        gulong watch = qel_toolkit_gtk::connect_signal<void(GdkFrameClock*)>(clock, "after-paint", [&](GdkFrameClock*) {
            GtkWidget* button = widget_of("reload");
            const char* name = button ? gtk_widget_get_tooltip_text(button) : nullptr;
            frames.push_back({ g_get_monotonic_time(), seen(widget_of("progress")), name ? name : "",
                label_reading([](std::string_view text) { return text == "Harbour Log"; }) != nullptr });
        });
        asked_us = g_get_monotonic_time();
        browser::navigate_selected(browser, server.url("/slow"), false);
        ASSERT_TRUE(spin_until([&] { return server.count("get /slow") == 1; }, 10));
        answered_us = asked_us + 2'000'000;
        answered_by_us = g_get_monotonic_time() + 2'000'000;
        ASSERT_TRUE(spin_until([&] { return loaded_title(browser, "Harbour Log"); }, 30));
        spin_for(800);
        g_signal_handler_disconnect(clock, watch);
        screenshot(home / "loaded.png");
        // The hidden line takes no click meant for the bar under it.
        if (GtkWidget* line = widget_of("progress")) {
            GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(line));
            graphene_point_t middle;
            graphene_point_t inside
                = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(line)) / 2, float(gtk_widget_get_height(line)) / 2);
            ASSERT_TRUE(gtk_widget_compute_point(line, window, &inside, &middle));
            GtkWidget* picked = gtk_widget_pick(window, middle.x, middle.y, GTK_PICK_DEFAULT);
            hidden_line_picked = picked && (picked == line || gtk_widget_is_ancestor(picked, line));
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_FALSE(frames.empty());
    auto loading = [](const Frame& frame) { return frame.line && frame.button == "Stop Loading"; };
    auto loaded = [](const Frame& frame) { return !frame.line && frame.button == "Reload Page" && frame.titled; };
    // While the server still holds the page, and from then on until it answers.
    auto first_loading = std::find_if(frames.begin(), frames.end(), loading);
    ASSERT_NE(first_loading, frames.end()) << "no frame showed the load";
    EXPECT_LT(first_loading->at_us, answered_by_us);
    EXPECT_TRUE(std::all_of(first_loading, frames.end(), [&](const Frame& frame) {
        return frame.at_us >= answered_us || loading(frame);
    })) << "a frame showed the load over before the page came";
    // Once the page has loaded a frame shows it, and every later one still does.
    auto first_loaded = std::find_if(frames.begin(), frames.end(), loaded);
    ASSERT_NE(first_loaded, frames.end()) << "no frame showed the loaded page";
    EXPECT_TRUE(std::all_of(first_loaded, frames.end(), loaded));
    EXPECT_FALSE(hidden_line_picked);
}

// What the bar and the tab show once a load has ended, or was turned down: the button in the bar, whether the
// progress line shows, the address in the bar and whether the tab still counts its load as under way.
struct BarShows {
    std::string button;
    bool line { true };
    std::string address;
    bool loading { true };
};

BarShows bar_shows(const browser::TabState& tab)
{
    GtkWidget* button = widget_of("reload");
    const char* name = button ? gtk_widget_get_tooltip_text(button) : nullptr;
    return { name ? name : "", seen(widget_of("progress")), address_entry_text().text,
        tab.progress.get_untracked().loading };
}

// The button of the engine's own dialog over the page that reads `label` (its mnemonic mark left out).
GtkWidget* page_dialog_button(const browser::TabState& tab, std::string_view label)
{
    return mapped_widget_below(widget_of("webview:" + tab.id.text()), [&](GtkWidget* widget) {
        const char* text = GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
        if (!text)
            return false;
        std::string read(text);
        std::erase(read, '_');
        return read == label;
    });
}

// A page that asks before it is left, answered "Stay on Page" after an address typed in the bar and after Ctrl+R: the
// tab shows the page it stayed on, as the user left it, its load over, and nothing was asked of the server; answered
// "Leave Page", the typed address loads.
TEST(PagesDisplay, StayingOnAPageThatAsksBeforeItIsLeftShowsThatPageWithNoLoadUnderWay)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("stay-on-page");
    struct Case {
        std::string name;
        std::string keys; // how the page is asked to go: an address typed when empty
        std::string answer;
    };
    const std::vector<Case> cases {
        { "an address typed", "", "Stay on Page" },
        { "Ctrl+R", "key --clearmodifiers ctrl+r", "Stay on Page" },
        { "an address typed, left", "", "Leave Page" },
    };
    struct Seen {
        bool asked { false };
        BarShows bar;
        std::string clicks;
        size_t drafts { 0 };
        size_t others { 0 };
    };
    std::vector<Seen> seen_cases;
    bool ran = false;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        settings::address_full_pref.set(true);
        spin_for(500);
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        type_address(server.url("/draft"));
        ASSERT_TRUE(spin_until([&] { return loaded_title(app, "Draft"); }, 30));
        spin_for(300);
        // The page asks only once the user has done something in it.
        click("webview:" + tab->id.text(), std::pair(200.0, 200.0));
        ASSERT_TRUE(spin_until([&] { return page_value(*tab, "window.clicks") == "1"; }, 10));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.keys.empty())
                type_address(server.url("/other"));
            else
                keys(c.keys);
            Seen shown;
            shown.asked = spin_until([&] { return page_dialog_button(*tab, c.answer) != nullptr; }, 20);
            spin_for(300);
            screenshot(home / ("asked-" + std::to_string(seen_cases.size() + 1) + ".png"));
            if (shown.asked)
                click_widget(page_dialog_button(*tab, c.answer));
            if (c.answer == "Leave Page") {
                spin_until([&] { return loaded_title(app, "Harbour"); }, 30);
            } else {
                spin_until([&] { return !tab->progress.get_untracked().loading; }, 10);
                shown.clicks = page_value(*tab, "window.clicks");
            }
            // Long enough for the load the page held back to begin, had it been let go.
            spin_for(1500);
            shown.bar = bar_shows(*tab);
            shown.drafts = server.count("get /draft ");
            shown.others = server.count("get /other ");
            screenshot(home / ("answered-" + std::to_string(seen_cases.size() + 1) + ".png"));
            seen_cases.push_back(shown);
        }
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(seen_cases.size(), cases.size());
    for (size_t at = 0; at < cases.size(); ++at) {
        const Case& c = cases[at];
        const Seen& shown = seen_cases[at];
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(shown.asked) << "the page asked before it was left";
        EXPECT_FALSE(shown.bar.loading);
        EXPECT_EQ(shown.bar.button, "Reload Page");
        EXPECT_FALSE(shown.bar.line) << "the progress line is gone";
        if (c.answer == "Leave Page") {
            EXPECT_EQ(shown.bar.address, server.url("/other"));
            EXPECT_EQ(shown.others, 1u);
            continue;
        }
        EXPECT_EQ(shown.bar.address, server.url("/draft")) << "the bar shows the page stayed on";
        EXPECT_EQ(shown.clicks, "1") << "the page is the one clicked, not loaded again";
        EXPECT_EQ(shown.drafts, 1u) << "nothing was fetched again";
        EXPECT_EQ(shown.others, 0u) << "nothing was fetched instead";
    }
}

// Stop on a site that never answers leaves the address asked for in the bar, in a new tab and over a page, and
// Reload asks the site again; a load left alone fails as timed out after a minute, its address still in the bar.
TEST(PagesDisplay, StopOnASiteThatNeverAnswersKeepsItsAddressAndALoadLeftAloneTimesOut)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("stop-silent");
    struct Case {
        std::string name;
        std::string before; // the page loaded first, or none
    };
    const std::vector<Case> cases { { "a new tab", "" }, { "over a page", "/a" } };
    struct Seen {
        BarShows stopped;
        size_t asked_after_stop { 0 };
        size_t asked_after_reload { 0 };
    };
    std::vector<Seen> seen_cases;
    BarShows timed_out;
    std::string error_title;
    bool error_page = false;
    int64_t waited_s = 0;
    bool ran = false;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        settings::address_full_pref.set(true);
        spin_for(500);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            size_t tabs = app.order().get_untracked().size();
            keys("key --clearmodifiers ctrl+t");
            spin_until([&] { return app.order().get_untracked().size() == tabs + 1; }, 5);
            spin_for(300);
            if (!c.before.empty()) {
                type_address(server.url(c.before));
                spin_until([&] { return loaded_title(app, "Harbour"); }, 30);
            }
            auto tab = browser::selected_tab_untracked(app);
            ASSERT_TRUE(tab);
            size_t asked = server.count("get /silent ");
            type_address(server.url("/silent"));
            ASSERT_TRUE(spin_until([&] { return server.count("get /silent ") == asked + 1; }, 20));
            spin_for(500);
            click("reload");
            spin_until([&] { return !tab->progress.get_untracked().loading; }, 10);
            spin_for(800);
            Seen shown;
            shown.stopped = bar_shows(*tab);
            shown.asked_after_stop = server.count("get /silent ") - asked;
            screenshot(home / ("stopped-" + std::to_string(seen_cases.size() + 1) + ".png"));
            click("reload");
            spin_until([&] { return server.count("get /silent ") == asked + 2; }, 20);
            shown.asked_after_reload = server.count("get /silent ") - asked;
            seen_cases.push_back(shown);
        }
        // The load Reload started, left alone.
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        int64_t start = g_get_monotonic_time();
        error_page = spin_until([&] { return shown("error_page:" + tab->id.text()); }, 90);
        waited_s = (g_get_monotonic_time() - start) / 1'000'000;
        spin_for(500);
        timed_out = bar_shows(*tab);
        error_title = widget_text(widget_of("error_title:" + tab->id.text()));
        screenshot(home / "timed-out.png");
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(seen_cases.size(), cases.size());
    for (size_t at = 0; at < cases.size(); ++at) {
        SCOPED_TRACE(cases[at].name);
        const Seen& shown = seen_cases[at];
        EXPECT_EQ(shown.stopped.address, server.url("/silent")) << "the bar keeps the address asked for";
        EXPECT_FALSE(shown.stopped.loading);
        EXPECT_EQ(shown.stopped.button, "Reload Page");
        EXPECT_FALSE(shown.stopped.line);
        EXPECT_EQ(shown.asked_after_stop, 1u);
        EXPECT_EQ(shown.asked_after_reload, 2u) << "Reload asks the site in the bar again";
    }
    EXPECT_TRUE(error_page) << "the load timed out";
    EXPECT_GE(waited_s, 50) << "not before the site had its minute";
    EXPECT_EQ(error_title, "The Site Took Too Long");
    EXPECT_EQ(timed_out.address, server.url("/silent"));
    EXPECT_FALSE(timed_out.loading);
}

// A redirect loop ends on the error page, which says that the site redirected too many times; the engine gave up at
// its limit of redirects (the server saw each of them).
TEST(PagesDisplay, ARedirectLoopEndsOnAnErrorPageThatSaysSo)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    loopback_pages::Server server = loopback_pages::start("Harbour");
    ASSERT_TRUE(server.process) << "python3 could not serve the page";
    fs::path home = prepare_browser_home("redirect-loop");
    std::string title, message;
    bool error_page = false;
    bool ran = false;
    run_browser_window(1024, 700, [&] {
        browser::Browser app = window_browser();
        ASSERT_TRUE(window_shown());
        spin_for(500);
        auto tab = browser::selected_tab_untracked(app);
        ASSERT_TRUE(tab);
        type_address(server.url("/loop/0"));
        error_page = spin_until([&] { return shown("error_page:" + tab->id.text()); }, 30);
        spin_for(500);
        title = widget_text(widget_of("error_title:" + tab->id.text()));
        message = without_isolation_marks(widget_text(widget_of("error_message:" + tab->id.text())));
        screenshot(home / "redirect-loop.png");
        ran = true;
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(error_page);
    EXPECT_EQ(title, "Page Cannot Be Shown");
    EXPECT_EQ(message, "“127.0.0.1” redirected the page too many times.");
    EXPECT_EQ(server.count("get /loop/"), 21u) << "the first request and the engine's 20 redirects";
}

} // namespace
} // namespace qelapp::chrome
