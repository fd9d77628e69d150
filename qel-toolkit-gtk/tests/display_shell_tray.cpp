// Status items and the launcher entry through the GTK backend, on a real bus: the private session bus the display
// tests run in (dbus-run-session), with a watcher played by the test, read and clicked with the desktop's own tools
// (gdbus, dbus-monitor). GLib keeps its own session-bus connection for the whole process, so the tests use that bus
// rather than pointing the process at another one.
#include "bus_daemon.hpp"
#include "display_fixture.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/status_items.hpp"
#include "qel_platform_linux/launcher_entry.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using namespace std::chrono_literals;
using qel_core::tree::MenuEntry;
using qel_core::tree::MenuItem;
using qel_core::tree::MenuSeparator;
using qel_core::tree::StatusItem;
using qel_core::tree::TrayDescription;

// A bus daemon of the test's own, made the session bus for its length: tests that run side by side never race for
// the watcher's well-known name.
struct TraySessionBus {
    bus_daemon::BusDaemon daemon;
    std::string address;
    qel::testing::EnvGuard env;
    TraySessionBus()
    {
        address = daemon.running() ? daemon.address() : "";
        if (!address.empty())
            env.set("DBUS_SESSION_BUS_ADDRESS", address);
        env.unset("SNAP");
    }
    std::shared_ptr<qel_platform_linux::dbus::BusConnection> connect() const
    {
        auto connection = qel_platform_linux::dbus::bus_authenticate(address);
        EXPECT_TRUE(connection) << connection.error().text();
        return connection ? *connection : nullptr;
    }
};

#define SKIP_WITHOUT_SESSION_BUS(bus)                                                                                  \
    if ((bus).address.empty())                                                                                         \
    GTEST_SKIP() << "needs dbus-daemon to start a bus of its own"

// Waits for the monitor's next line that holds `needle`, running the main loop meanwhile.
std::optional<std::string> tray_monitor_line(bus_daemon::ChildProcess& monitor, std::string_view needle)
{
    std::optional<std::string> line;
    spin_until(
        [&] {
            line = monitor.wait_for_line(needle, 5ms);
            return line.has_value();
        },
        10);
    return line;
}

MenuEntry tray_display_item(
    std::string label, uint64_t action, qel_core::tree::StandardItem role = qel_core::tree::StandardItem::NotStandard)
{
    MenuItem item;
    item.label = std::move(label);
    item.action_id = action;
    item.standard_kind = role;
    return MenuEntry { item };
}

StatusItem tray_display_status_item()
{
    StatusItem item;
    item.id = "wayvane";
    item.title = "Wayvane";
    item.tooltip = "Two windows";
    item.menu = { tray_display_item("Open", 41), MenuEntry { MenuSeparator {} }, tray_display_item("Plain", 0),
        tray_display_item("", 0, qel_core::tree::StandardItem::Quit) };
    item.icon = qel_spec::Symbol::Open;
    return item;
}

void install_status_items(std::vector<StatusItem> items)
{
    auto tray = std::make_shared<TrayDescription>(TrayDescription { std::move(items) });
    with_tree([&](NativeTree& tree) { tree.install_tray(tray); });
}

struct SeenMenuAction {
    uint64_t node;
    uint64_t action_id;
    std::thread::id thread;
};

// Every menu action the toolkit dispatches from now on, with the thread it came on.
std::shared_ptr<std::vector<SeenMenuAction>> record_menu_actions()
{
    auto seen = std::make_shared<std::vector<SeenMenuAction>>();
    toolkit_set_event_handler([seen](uint64_t node, EventPayload payload) {
        if (auto* action = std::get_if<event::MenuAction>(&payload))
            seen->push_back({ node, action->action_id, std::this_thread::get_id() });
    });
    return seen;
}

TEST(GtkTrayDisplay, AStatusItemRegistersAndItsMenuClicksReachTheMainThread)
{
    TraySessionBus bus;
    SKIP_WITHOUT_SESSION_BUS(bus);
    bus_daemon::WatcherPeer watcher { bus.connect() };
    watcher.take_name();
    auto signals = bus_daemon::ChildProcess::start(
        { "dbus-monitor", "--address", bus.address, "type='signal',interface='org.kde.StatusNotifierItem'" });
    ASSERT_TRUE(signals);
    ASSERT_TRUE(signals->wait_for_line("member=NameLost", 10s)) << signals->output();

    run_app("tray", [&](App&) {
        auto seen = record_menu_actions();
        std::thread::id main_thread = std::this_thread::get_id();
        StatusItem item = tray_display_status_item();
        install_status_items({ item });
        // Asked again while it is still starting: the change is announced once it runs.
        item.tooltip = "Three windows";
        install_status_items({ item });

        auto registered = watcher.watcher->wait_for(1);
        ASSERT_EQ(registered.size(), 1u);
        const std::string service = registered[0];
        EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-")) << service;
        ASSERT_TRUE(tray_monitor_line(*signals, "member=NewToolTip")) << signals->output();

        auto properties = bus_daemon::gdbus_call(bus.address, service, "/StatusNotifierItem",
            "org.freedesktop.DBus.Properties.GetAll", { "org.kde.StatusNotifierItem" });
        ASSERT_EQ(properties[0], "0") << properties[1];
        for (std::string_view expected : { "'Id': <'wayvane'>", "'Title': <'Wayvane'>", "'ItemIsMenu': <true>",
                 "'ToolTip': <('', @a(iiay) [], 'Three windows', '')>", "(16, 16, [byte", "(22, 22, [0x",
                 "(32, 32, [0x", "(48, 48, [0x", ", 0x1a, 0x1a, 0x1a" }) // the symbol drawn in the light ink
            EXPECT_NE(properties[1].find(expected), std::string::npos) << expected << "\n" << properties[1];

        auto layout = bus_daemon::gdbus_call(
            bus.address, service, "/MenuBar", "com.canonical.dbusmenu.GetLayout", { "0", "int32 -1", "[]" });
        ASSERT_EQ(layout[0], "0") << layout[1];
        for (std::string_view expected :
            { "<(1, {'label': <'Open'>", "<(2, {'type': <'separator'>", "<(4, {'label': <'Quit'>" })
            EXPECT_NE(layout[1].find(expected), std::string::npos) << expected << "\n" << layout[1];
        EXPECT_EQ(layout[1].find("Plain"), std::string::npos) << layout[1];

        auto clicked = bus_daemon::gdbus_call(
            bus.address, service, "/MenuBar", "com.canonical.dbusmenu.Event", { "1", "clicked", "<0>", "0" });
        ASSERT_EQ(clicked[0], "0") << clicked[1];
        ASSERT_TRUE(spin_until([&] { return !seen->empty(); }, 10));
        EXPECT_EQ(seen->at(0).node, ~uint64_t(0));
        EXPECT_EQ(seen->at(0).action_id, 41u);
        EXPECT_EQ(seen->at(0).thread, main_thread);

        // A menu-only item: an activation that still arrives does nothing.
        auto activated = bus_daemon::gdbus_call(
            bus.address, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", { "0", "0" });
        EXPECT_EQ(activated[0], "0") << activated[1];
        EXPECT_TRUE(drain_idle());
        EXPECT_EQ(seen->size(), 1u);

        // Only the title changed: NewTitle is the next announcement, nothing else before it.
        item.title = "Wayvane Browser";
        install_status_items({ item });
        install_status_items({ item }); // the same again sends nothing
        auto next = tray_monitor_line(*signals, "member=New");
        ASSERT_TRUE(next) << signals->output();
        EXPECT_NE(next->find("member=NewTitle"), std::string::npos) << *next;

        // Removed: the item's name leaves the bus.
        install_status_items({});
        auto observer = bus.connect();
        EXPECT_TRUE(spin_until([&] { return !observer->bus_name_has_owner(service); }, 10));
    });
}

TEST(GtkTrayDisplay, AnActivationRunsTheItemsActionOnTheMainThread)
{
    TraySessionBus bus;
    SKIP_WITHOUT_SESSION_BUS(bus);
    bus_daemon::WatcherPeer watcher { bus.connect() };
    watcher.take_name();

    run_app("tray_activate", [&](App&) {
        std::thread::id main_thread = std::this_thread::get_id();
        std::optional<std::thread::id> ran_on;
        uint64_t action = qel_core::menu::register_action_handler([&] { ran_on = std::this_thread::get_id(); });
        StatusItem item = tray_display_status_item();
        item.activation_action = action;
        install_status_items({ item });

        auto registered = watcher.watcher->wait_for(1);
        ASSERT_EQ(registered.size(), 1u);
        auto properties = bus_daemon::gdbus_call(bus.address, registered[0], "/StatusNotifierItem",
            "org.freedesktop.DBus.Properties.Get", { "org.kde.StatusNotifierItem", "ItemIsMenu" });
        EXPECT_NE(properties[1].find("<false>"), std::string::npos) << properties[1];
        auto activated = bus_daemon::gdbus_call(
            bus.address, registered[0], "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", { "3", "4" });
        ASSERT_EQ(activated[0], "0") << activated[1];
        ASSERT_TRUE(spin_until([&] { return ran_on.has_value(); }, 10));
        EXPECT_EQ(*ran_on, main_thread);
        qel_core::menu::action_remove(action);
        install_status_items({});
    });
}

TEST(GtkTrayDisplay, TheTrayFeatureFollowsTheWatcherWithoutWaiting)
{
    TraySessionBus bus;
    SKIP_WITHOUT_SESSION_BUS(bus);
    auto watcher = std::make_unique<bus_daemon::WatcherPeer>(bus.connect());
    watcher->take_name();

    run_app("tray_feature", [&](App&) {
        using qel_core::tree::FeatureSupport;
        auto tray_feature = [] {
            return with_tree([](NativeTree& tree) { return tree.supports(qel_core::tree::Feature::StatusItem); });
        };
        // Each question answers what was last found out and has it looked up again.
        EXPECT_TRUE(spin_until([&] { return tray_feature() == FeatureSupport::Native; }, 10));
        watcher.reset();
        EXPECT_TRUE(spin_until([&] { return tray_feature() == FeatureSupport::None; }, 10));
    });
}

TEST(GtkTrayDisplay, TheTrayFeatureAnswersWhileTheBusDoesNot)
{
    // A "bus" that accepts connections and never says a word: looking the watcher up waits there for its answer.
    std::string folder = (std::filesystem::temp_directory_path() / "qel-mute-bus-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(folder.data()));
    std::string path = folder + "/bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    run_app("tray_mute", [&](App&) {
        // Only the tray's own lookups go there: the application is registered on the real bus by now.
        qel::testing::EnvGuard env;
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
        // Ask until a lookup reaches the mute bus (one left from an earlier test may still be finishing).
        int probe = -1;
        ASSERT_TRUE(spin_until(
            [&] {
                with_tree([](NativeTree& tree) { tree.supports(qel_core::tree::Feature::StatusItem); });
                probe = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                return probe >= 0;
            },
            10));
        // The question was answered while that lookup still waits for the bus: it has said its piece and is
        // listening, not gone.
        EXPECT_EQ(with_tree([](NativeTree& tree) { return tree.supports(qel_core::tree::Feature::StatusItem); }),
            qel_core::tree::FeatureSupport::None);
        char buffer[256];
        ssize_t got = 0;
        ASSERT_TRUE(spin_until([&] {
            got = ::recv(probe, buffer, sizeof buffer, 0);
            return got < 0 && errno == EAGAIN;
        }));
        ::close(probe); // the lookup ends now
    });
    ::close(listener);
    std::filesystem::remove_all(folder);
}

TEST(GtkTrayDisplay, LauncherValuesAreSentToTheLauncherEntry)
{
    // The launcher keeps one connection per interface thread, made on the session bus of this process.
    TraySessionBus bus;
    SKIP_WITHOUT_SESSION_BUS(bus);
    auto monitor = bus_daemon::ChildProcess::start(
        { "dbus-monitor", "--address", bus.address, "type='signal',interface='com.canonical.Unity.LauncherEntry'" });
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(monitor->wait_for_line("member=NameLost", 10s)) << monitor->output();

    run_app("launcher_entry", [&](App&) {
        with_tree([](NativeTree& tree) { tree.set_launcher_progress(2, 0.25); });
        auto address = qel_platform_linux::launcher_entry_address("dev.brimholt.qel.test.launcher_entry");
        auto line = tray_monitor_line(*monitor, "member=Update");
        ASSERT_TRUE(line) << monitor->output();
        EXPECT_NE(line->find("path=" + address.object_path + ";"), std::string::npos) << *line;
        EXPECT_TRUE(monitor->wait_for_line("string \"application://dev.brimholt.qel.test.launcher_entry.desktop\"", 5s))
            << monitor->output();
        EXPECT_TRUE(monitor->wait_for_line("double 0.25", 5s)) << monitor->output();
        EXPECT_EQ(last_launcher_props(), (LauncherProps { std::nullopt, 0.25, std::nullopt }));
    });
}

} // namespace
