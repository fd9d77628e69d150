/*
 * Runs tray items and launcher entries against a bus daemon started by each test, so names,
 * signals and replies cross a real connection. A test first needs the daemon running and SNAP set
 * or unset where a tray item starts, because that decides which bus name the item gets. It then
 * starts an item and looks at it from the outside, through gdbus, a watcher peer, a listening
 * connection or dbus-monitor. Callbacks and signals arrive asynchronously, so results pass through
 * promises, condition variables or bounded waits before they are checked.
 */
#include "bus_daemon.hpp"

#include "qel_platform_linux/desktop_services.hpp"
#include "qel_platform_linux/launcher_entry.hpp"
#include "qel_platform_linux/tray.hpp"
#include "qel_platform_linux/tray_menu.hpp"
#include "tray_naming.hpp"

#include "qel_base_testing/env_guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <unistd.h>

using namespace qel_platform_linux;
using namespace qel_platform_linux::dbus;
using namespace std::chrono_literals;
using bus_daemon::gdbus_call;
using bus_daemon::WatcherPeer;

namespace {

// The single pixel 0xFF102030 is opaque, and its four bytes all differ, so a wrong byte order
// shows up in the exported icon. The tooltip differs from the title, so the two cannot be mistaken
// for each other in the ToolTip structure.
TrayProperties desktop_tray_properties()
{
    TrayProperties properties;
    properties.id = "wayvane";
    properties.title = "Wayvane";
    properties.tooltip = "Two windows";
    properties.icon_name = "web-browser";
    properties.icon_pixmaps = { TrayPixmap { { 0xFF102030 }, 1, 1 } };
    return properties;
}

// The underscore in the first label is there to be escaped on export. The ids 1, 2 and 3 are what
// the layout text and the click refer to.
std::vector<TrayMenuItem> desktop_tray_menu()
{
    TrayMenuItem open { .label = "Open_Window", .id = 1 };
    TrayMenuItem quit { .label = "Quit", .id = 3 };
    return { open, separator_menu_item(2), quit };
}

} // namespace

// The item is read as a desktop would read it: all properties, then the menu layout, then a click,
// then the object tree. A failed call stops the test with the tool's output, since the later text
// searches would mean nothing.
TEST(TrayOnTheBus, PropertiesAndMenuAreReadByTheDesktopsTools)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    qel::testing::EnvGuard env;
    // With SNAP set the item would go by its unique name, and the two name checks below would
    // fail.
    env.unset("SNAP");
    // The callback holds its own reference to the vector but only a reference to the promise. A
    // promise takes one value, so the test may cause just one event; a second set_value would
    // throw.
    auto events = std::make_shared<std::vector<TrayEvent>>();
    std::promise<void> clicked;
    auto registration = start_status_notifier(
        daemon.connect(), desktop_tray_properties(), desktop_tray_menu(), [&, events](const TrayEvent& event) {
            events->push_back(event);
            clicked.set_value();
        });
    ASSERT_TRUE(registration) << registration.error().text();
    EXPECT_TRUE(registration->owns_name());
    // The name carries the process id and then a running number, so several items of one process
    // can live on the same bus.
    EXPECT_TRUE(registration->service_name().starts_with(fmt::format("org.kde.StatusNotifierItem-{}-", ::getpid())));

    auto all = gdbus_call(daemon.address(), registration->service_name(), "/StatusNotifierItem",
        "org.freedesktop.DBus.Properties.GetAll", { "org.kde.StatusNotifierItem" });
    ASSERT_EQ(all[0], "0") << all[1];
    // Fragments are searched one by one, so the order of the properties is not pinned here. The
    // pixel appears as the bytes ff 10 20 30, alpha first, and the tooltip text sits in the third
    // field of ToolTip with the fourth left empty.
    for (std::string_view expected :
        { "'Category': <'ApplicationStatus'>", "'Id': <'wayvane'>", "'Title': <'Wayvane'>", "'Status': <'Active'>",
            "'WindowId': <0>", "'IconName': <'web-browser'>", "'IconPixmap': <[(1, 1, [byte 0xff, 0x10, 0x20, 0x30])]>",
            "'ToolTip': <('', @a(iiay) [], 'Two windows', '')>", "'ItemIsMenu': <false>",
            "'Menu': <objectpath '/MenuBar'>" })
        EXPECT_NE(all[1].find(expected), std::string::npos) << expected << "\n" << all[1];

    // Parent 0 is the root, depth -1 asks for all levels and the empty list asks for all
    // properties.
    auto layout = gdbus_call(daemon.address(), registration->service_name(), "/MenuBar",
        "com.canonical.dbusmenu.GetLayout", { "0", "int32 -1", "[]" });
    ASSERT_EQ(layout[0], "0") << layout[1];
    // Revision 0 comes first because the menu has not been updated yet. The label reads
    // Open__Window because a single underscore marks an access key in this protocol and a literal
    // one has to be doubled. The separator carries only its type and visibility.
    for (std::string_view expected :
        { "(uint32 0, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'Open__Window'>, "
          "'enabled': <true>, 'visible': <true>}, @av [])>, <(2, {'type': <'separator'>, "
          "'visible': <true>}, @av [])>, <(3, {'label': <'Quit'>" })
        EXPECT_NE(layout[1].find(expected), std::string::npos) << expected << "\n" << layout[1];

    // The arguments are the item id, the event kind, a data variant and a timestamp; id 3 is Quit.
    auto event = gdbus_call(daemon.address(), registration->service_name(), "/MenuBar", "com.canonical.dbusmenu.Event",
        { "3", "clicked", "<0>", "0" });
    EXPECT_EQ(event[0], "0") << event[1];
    // The reply to gdbus does not prove that the callback has run. Waiting on the future also
    // orders the push_back before the read below, because the callback stores the event before it
    // sets the promise.
    ASSERT_EQ(clicked.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(events->at(0), TrayEvent(TrayMenuClicked { 3 }));

    // No item lives at the root path itself; it answers as the parent of the two exported objects
    // and lists them as child nodes.
    auto introspect = gdbus_call(
        daemon.address(), registration->service_name(), "/", "org.freedesktop.DBus.Introspectable.Introspect", {});
    EXPECT_NE(introspect[1].find("<node name=\"MenuBar\"/>\\n <node name=\"StatusNotifierItem\"/>"), std::string::npos)
        << introspect[1];
}

// Covers both orders of arrival: a watcher that is there before the items, and one that appears
// while the items are already running.
TEST(TrayOnTheBus, RegistersWithTheWatcherNowAndWhenItComes)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    qel::testing::EnvGuard env;
    env.unset("SNAP");

    // A watcher already there: the start registers the item.
    WatcherPeer present { daemon.connect() };
    // The name has to be taken before the item starts, otherwise the start would find no watcher.
    present.take_name();
    auto first = start_status_notifier(daemon.connect(), desktop_tray_properties(), desktop_tray_menu(), nullptr);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(present.watcher->wait_for(1), (std::vector<std::string> { first->service_name() }));
    auto second = start_status_notifier(daemon.connect(), desktop_tray_properties(), desktop_tray_menu(), nullptr);
    ASSERT_TRUE(second) << second.error().text();
    // Takes the digits after the last dash, so a name ending in "-4321-7" gives 7.
    auto number = [](const std::string& name) { return std::stoul(name.substr(name.rfind('-') + 1)); };
    // Both items draw their number from one counter shared by the process, so two starts in a row
    // differ by exactly one.
    EXPECT_EQ(number(second->service_name()), number(first->service_name()) + 1);

    // The watcher goes and a new one comes: both items register with it by themselves.
    present.connection.reset();
    // The first watcher's connection was dropped above so that its name becomes free for this one
    // to take.
    WatcherPeer later { daemon.connect() };
    later.take_name();
    auto registered = later.watcher->wait_for(2);
    // The two items react to the new watcher independently, so their registrations can come in
    // either order. Sorting both lists compares the sets of names.
    std::sort(registered.begin(), registered.end());
    std::vector<std::string> expected = { first->service_name(), second->service_name() };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(registered, expected);
}

// With SNAP set, the start requests no well-known name and the item is reached through the unique
// name of its connection.
TEST(TrayOnTheBus, SandboxedItemsUseTheirUniqueName)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    qel::testing::EnvGuard env;
    env.set("SNAP", "");
    auto connection = daemon.connect();
    // Read before the start to show that an item without a numbered name uses up no number.
    uint32_t before = status_notifier_counter().load();
    auto item = start_status_notifier(connection, desktop_tray_properties(), desktop_tray_menu(), nullptr);
    ASSERT_TRUE(item) << item.error().text();
    EXPECT_EQ(item->service_name(), connection->unique_name());
    EXPECT_FALSE(item->owns_name());
    EXPECT_EQ(status_notifier_counter().load(), before);
    // No watcher: started, nothing registered, and the watcher is followed through a match rule.
    EXPECT_EQ(item->match_rule(),
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='org.kde.StatusNotifierWatcher'");
    EXPECT_TRUE(item->subscription());
}

// A start that fails at the name request must also undo the exports on the caller's connection,
// which lives on after the failure.
TEST(TrayOnTheBus, ARefusedNameLeavesNothingBehind)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    qel::testing::EnvGuard env;
    env.unset("SNAP");
    auto squatter = daemon.connect();
    // Reading the counter does not advance it, so this is the name the next start will ask for.
    // Another start in between would take that number and spoil the setup.
    std::string name = status_notifier_item_name(status_notifier_counter().load());
    // Flag 4 asks the bus not to queue the request, and the answer 1 means that the caller now
    // owns the name.
    ASSERT_EQ(squatter->bus_request_name(name, 4), 1u);
    auto connection = daemon.connect();
    auto item = start_status_notifier(connection, desktop_tray_properties(), desktop_tray_menu(), nullptr);
    ASSERT_FALSE(item);
    // The answer 3 says that the name already has an owner and that the request was not queued.
    EXPECT_EQ(
        item.error().text(), fmt::format("D-Bus protocol error: could not own {} (RequestName answered 3)", name));
    EXPECT_EQ(connection->exported_object("/StatusNotifierItem"), nullptr);
    EXPECT_EQ(connection->exported_object("/MenuBar"), nullptr);
}

// A second connection records the signals as short texts, and the whole sequence is compared at
// the end. The item's state is checked as well, since an update has to change what later reads
// return and not just send a signal.
TEST(TrayOnTheBus, UpdatesAreAnnouncedAndReleaseTearsDown)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    qel::testing::EnvGuard env;
    env.unset("SNAP");
    auto listener = daemon.connect();
    std::mutex lock;
    std::vector<std::string> seen;
    std::condition_variable changed;
    // The handler does not run in step with the test body, so the list is filled under the lock
    // and the waiter is woken after each entry.
    listener->add_signal_handler({}, [&](const std::shared_ptr<BusConnection>&, const BusMessage& signal) {
        std::string text = signal.member.value_or("");
        // The bus sends NameAcquired to a connection about its own names, without a match rule, so
        // it is kept out of the expected sequence.
        if (signal.member == "NameAcquired")
            return;
        // The body holds the new revision and the parent whose children changed; "LayoutUpdated 1
        // 0" is revision 1 below the root.
        if (signal.member == "LayoutUpdated")
            text += fmt::format(" {} {}", *signal.body[0].get_if<uint32_t>(), *signal.body[1].get_if<int32_t>());
        // The third argument is the new owner, which is empty when the name has been given up.
        if (signal.member == "NameOwnerChanged")
            text += signal.body[2].text()->empty() ? " gone" : " owned";
        std::lock_guard guard(lock);
        seen.push_back(text);
        changed.notify_all();
    });
    ASSERT_TRUE(listener->bus_add_match("type='signal',interface='org.kde.StatusNotifierItem'"));
    ASSERT_TRUE(listener->bus_add_match("type='signal',interface='com.canonical.dbusmenu'"));

    auto connection = daemon.connect();
    auto item = start_status_notifier(connection, desktop_tray_properties(), desktop_tray_menu(), nullptr);
    ASSERT_TRUE(item) << item.error().text();
    // This rule is added after the start on purpose: the item's own taking of the name would
    // otherwise be recorded as an extra "owned" entry.
    ASSERT_TRUE(listener->bus_add_match(fmt::format(
        "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='{}'", item->service_name())));

    EXPECT_TRUE(emit_new_title(*item, "New title"));
    EXPECT_TRUE(emit_new_tooltip(*item, "New tip"));
    EXPECT_TRUE(emit_new_icon(*item, "other-icon", {}));
    EXPECT_TRUE(emit_layout_updated(*item, { separator_menu_item(9) }));
    EXPECT_TRUE(emit_layout_updated(*item, desktop_tray_menu()));
    // Two layout updates raise the revision from 0 to 2; the title, tooltip and icon changes do
    // not count.
    EXPECT_EQ(item->state()->revision(), 2u);
    auto props = item->state()->properties();
    EXPECT_EQ(props.title, "New title");
    EXPECT_EQ(props.tooltip, "New tip");
    EXPECT_EQ(props.icon_name, "other-icon");

    // Releasing unexports both objects and gives the name back.
    {
        // The moved-to local ends with this block and its destructor does the release, while the
        // connection stays open for the checks below.
        auto released = std::move(*item);
    }
    EXPECT_EQ(connection->exported_object("/StatusNotifierItem"), nullptr);
    EXPECT_EQ(connection->exported_object("/MenuBar"), nullptr);
    std::unique_lock guard(lock);
    // Six entries are due: three property signals, two layout signals and the loss of the name. If
    // they do not come within the time limit, the comparison below fails and prints what did
    // arrive.
    changed.wait_for(guard, 5s, [&] { return seen.size() >= 6; });
    EXPECT_EQ(seen,
        (std::vector<std::string> {
            "NewTitle", "NewToolTip", "NewIcon", "LayoutUpdated 1 0", "LayoutUpdated 2 0", "NameOwnerChanged gone" }));
}

// The background functions are given no connection, so they find the bus through the environment.
// The test walks through a good start, a connection that cannot be made and a refused name,
// telling the last two apart by the stage in the error.
TEST(TrayOnTheBus, StartedFromAWorker)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    qel::testing::EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", daemon.address());
    env.set("SNAP", "");
    // The bus is reachable but nobody owns the watcher's name yet, so the answer is no.
    EXPECT_FALSE(status_notifier_available());
    WatcherPeer watcher { daemon.connect() };
    watcher.take_name();
    std::promise<bool> available;
    status_notifier_available_in_background([&](bool answer) { available.set_value(answer); });
    auto answer = available.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answer.get());

    std::promise<TrayStartResult> started;
    auto caller = std::this_thread::get_id();
    // Written in the callback before the promise is set, so reading it after the future is ready
    // is properly ordered.
    std::thread::id worker;
    start_status_notifier_in_background(
        desktop_tray_properties(), desktop_tray_menu(), nullptr, [&](TrayStartResult result) {
            worker = std::this_thread::get_id();
            started.set_value(std::move(result));
        });
    auto future = started.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto item = future.get();
    ASSERT_TRUE(item) << item.error().error.text();
    EXPECT_NE(worker, caller);
    EXPECT_EQ(watcher.watcher->wait_for(1), (std::vector<std::string> { item->service_name() }));

    // No socket exists at this path, so the start fails while connecting and never gets as far as
    // a name.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    std::promise<TrayStartResult> failed;
    start_status_notifier_in_background(
        desktop_tray_properties(), {}, nullptr, [&](TrayStartResult result) { failed.set_value(std::move(result)); });
    auto failure = failed.get_future();
    ASSERT_EQ(failure.wait_for(10s), std::future_status::ready);
    auto error = failure.get().error();
    EXPECT_EQ(error.stage, TrayStartError::Stage::Connect);
    EXPECT_EQ(error.error.kind, BusErrorKind::Socket);

    // A refused well-known name fails the start itself, not the connection.
    env.set("DBUS_SESSION_BUS_ADDRESS", daemon.address());
    // A sandboxed item asks for no well-known name and so could not be refused one.
    env.unset("SNAP");
    auto squatter = daemon.connect();
    ASSERT_EQ(squatter->bus_request_name(status_notifier_item_name(status_notifier_counter().load()), 4), 1u);
    std::promise<TrayStartResult> refused;
    start_status_notifier_in_background(
        desktop_tray_properties(), {}, nullptr, [&](TrayStartResult result) { refused.set_value(std::move(result)); });
    auto refusal = refused.get_future();
    ASSERT_EQ(refusal.wait_for(10s), std::future_status::ready);
    auto refused_error = refusal.get().error();
    EXPECT_EQ(refused_error.stage, TrayStartError::Stage::Start);
    EXPECT_TRUE(refused_error.error.text().starts_with("D-Bus protocol error: could not own "))
        << refused_error.error.text();
}

// The update is checked from both ends: the link reports the result of sending, and dbus-monitor
// shows what went over the bus.
TEST(LauncherOnTheBus, UpdateIsSeenByTheMonitor)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    auto monitor = bus_daemon::ChildProcess::start({ "dbus-monitor", "--address", daemon.address(),
        "type='signal',interface='com.canonical.Unity.LauncherEntry'" });
    ASSERT_TRUE(monitor);
    // The monitor is listening once the daemon has taken its name away.
    ASSERT_TRUE(monitor->wait_for_line("member=NameLost", 10s)) << monitor->output();

    std::promise<BusResult<void>> reported;
    // The second function supplies the connection, which lets the test point the link at its own
    // daemon. The expectations in the first run before the promise is set, so they are finished
    // when the test goes on.
    auto link = LauncherEntryLink::create(
        [&](const std::string& id, const LauncherProps& props, const BusResult<void>& result) {
            EXPECT_EQ(id, "org.tollway.app.Wayvane");
            EXPECT_EQ(props.count, 3);
            reported.set_value(result);
        },
        [&] { return bus_authenticate(daemon.address()); });
    // The urgent flag is left unset here, yet its key is still expected in the message below.
    link->update("org.tollway.app.Wayvane", { 3, 0.25, std::nullopt });
    auto result = reported.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());

    auto address = launcher_entry_address("org.tollway.app.Wayvane");
    auto line = monitor->wait_for_line("member=Update", 10s);
    ASSERT_TRUE(line) << monitor->output();
    EXPECT_NE(
        line->find("path=" + address.object_path + "; interface=com.canonical.Unity.LauncherEntry"), std::string::npos)
        << *line;
    // The monitor prints a message line by line, so finding the member line does not mean that the
    // body is there. "urgent" is the last key, and waiting for it makes sure the earlier entries
    // have been printed.
    ASSERT_TRUE(monitor->wait_for_line("urgent", 10s)) << monitor->output();
    const std::string& output = monitor->output();
    // The text before the signal is cut off, so the matches below cannot come from earlier output.
    // The position is valid because the line was already waited for.
    size_t at = output.find("member=Update");
    std::string body = output.substr(at);
    for (std::string_view expected : { "string \"application://org.tollway.app.Wayvane.desktop\"", "string \"count\"",
             "int64 3", "string \"count-visible\"", "boolean true", "double 0.25", "string \"urgent\"" })
        EXPECT_NE(body.find(expected), std::string::npos) << expected << "\n" << body;
    EXPECT_TRUE(link->connection());
}
