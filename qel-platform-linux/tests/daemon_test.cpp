/*
 * Drives the D-Bus client against a real daemon that each test starts for itself, so owned names
 * and match rules begin fresh. Two connections to that daemon face each other: one exports objects
 * or owns names, the other calls, watches or competes. A call goes from the client through the
 * daemon to an exported handler, and the answer comes back as values or as an error. Errors are
 * often compared as whole texts, so their wording is fixed here too.
 */
#include "bus_daemon.hpp"

#include "qel_base/file_io.hpp"
#include "qel_base/utf8.hpp"
#include "qel_base_testing/env_guard.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace qel_platform_linux::dbus;
using namespace std::chrono_literals;

namespace {

std::vector<BusValue> daemon_strings(std::initializer_list<std::string> texts)
{
    std::vector<BusValue> values;
    for (const auto& text : texts)
        values.push_back(BusValue::string(text));
    return values;
}

// An exported object that answers from a function.
class FunctionObject final : public ObjectHandler {
public:
    explicit FunctionObject(std::function<MethodAnswer(const IncomingCall&)> answer)
        : m_answer(std::move(answer))
    { }
    MethodAnswer handle(const IncomingCall& call) override { return m_answer(call); }

private:
    std::function<MethodAnswer(const IncomingCall&)> m_answer;
};

// Folds a reply into one text, so that a failed comparison shows which error came. Returned values
// are dropped.
std::string call_error(const BusResult<std::vector<BusValue>>& reply)
{
    return reply ? "ok" : reply.error().text();
}

} // namespace

TEST(BusDaemonClient, ConnectsAndOwnsNames)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    qel::testing::EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", daemon.address());
    auto first = session_bus_connect();
    ASSERT_TRUE(first) << first.error().text();
    auto a = *first;
    auto b = daemon.connect();
    ASSERT_TRUE(b);
    EXPECT_TRUE(a->unique_name().starts_with(":1.")) << a->unique_name();
    EXPECT_NE(a->unique_name(), b->unique_name());
    // Hello used serial 1.
    EXPECT_EQ(a->send_message(signal_message("/org/example", "org.example.Iface", "First", {})), 2u);

    // The order matters, since each request meets the state left by the one before. Once a owns
    // the name, b is turned away with flags 4 but put in the queue with flags 0; a stays the owner
    // both times.
    EXPECT_EQ(a->bus_request_name("org.example.Test", 4), 1u); // primary owner
    EXPECT_EQ(a->bus_request_name("org.example.Test", 4), 4u); // already owner
    EXPECT_EQ(b->bus_request_name("org.example.Test", 4), 3u); // exists, not queued
    EXPECT_EQ(b->bus_request_name("org.example.Test", 0), 2u); // in queue
    EXPECT_TRUE(b->bus_name_has_owner("org.example.Test"));
    EXPECT_TRUE(b->bus_name_has_owner(a->unique_name()));
    EXPECT_FALSE(b->bus_name_has_owner("org.example.Nobody"));
    // The daemon refuses a unique name with an error reply.
    EXPECT_EQ(b->bus_request_name(":1.99", 0).error().kind, BusErrorKind::Remote);
}

TEST(BusDaemonClient, MatchRulesDeliverNameOwnerChanged)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    auto watcher = daemon.connect();
    auto owner = daemon.connect();
    ASSERT_TRUE(watcher && owner);
    std::promise<std::vector<BusValue>> seen;
    SignalFilter filter;
    filter.sender = "org.freedesktop.DBus";
    filter.member = "NameOwnerChanged";
    // The filter names only the sender and the member, so the name is checked here. A promise can
    // be set once, and a signal about another name must not use it up.
    watcher->add_signal_handler(filter, [&](const std::shared_ptr<BusConnection>&, const BusMessage& signal) {
        if (!signal.body.empty() && signal.body[0].text() == "org.example.Watched")
            seen.set_value(signal.body);
    });
    // The handler sorts signals that have arrived; this rule makes the daemon send them here at
    // all. Both must stand before the name is requested, or the change would pass unseen and the
    // wait would run out.
    ASSERT_TRUE(watcher->bus_add_match(
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='org.example.Watched'"));
    ASSERT_EQ(owner->bus_request_name("org.example.Watched", 4), 1u);
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), daemon_strings({ "org.example.Watched", "", owner->unique_name() }));
    EXPECT_EQ(watcher->bus_add_match("type='nonsense'").error().kind, BusErrorKind::Remote);
}

TEST(BusDaemonClient, IncomingCallsAreAnswered)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    auto server = daemon.connect();
    auto client = daemon.connect();
    ASSERT_TRUE(server && client);
    std::string to = server->unique_name();

    // Chooses by member alone and ignores the path, so one object can serve both paths below. The
    // interface shows only in the Introspect answer and in the error for unknown members.
    auto plain = std::make_shared<FunctionObject>([](const IncomingCall& call) -> MethodAnswer {
        if (call.member == "Echo")
            return call.body;
        if (call.member == "Fail")
            return std::unexpected(method_error("org.example.Error.Foo", "bar"));
        if (call.member == "BadPath")
            return std::vector<BusValue> { BusValue::object_path("not a path") };
        if (call.member == "Introspect")
            return daemon_strings({ "own document for " + call.interface.value_or("none") });
        return std::unexpected(unknown_method_error(call));
    });
    ASSERT_TRUE(server->export_object("/StatusNotifierItem", plain));
    ASSERT_TRUE(server->export_object("/MenuBar", plain));
    EXPECT_EQ(
        server->export_object("/MenuBar", plain).error().text(), "D-Bus protocol error: /MenuBar is already exported");
    EXPECT_EQ(server->export_object("/a/", plain).error().text(), "D-Bus protocol error: invalid object path \"/a/\"");

    auto echo = client->call_method(to, "/MenuBar", "org.example.Iface", "Echo", daemon_strings({ "x", "y" }));
    ASSERT_TRUE(echo) << echo.error().text();
    EXPECT_EQ(*echo, daemon_strings({ "x", "y" }));
    EXPECT_EQ(call_error(client->call_method(to, "/MenuBar", std::nullopt, "Fail", {})), "org.example.Error.Foo: bar");
    // The handler succeeds here, and the fault shows only when its reply is encoded. The caller
    // must still get an error, or it would wait until its time limit.
    EXPECT_EQ(call_error(client->call_method(to, "/MenuBar", std::nullopt, "BadPath", {})),
        "org.freedesktop.DBus.Error.Failed: reply could not be sent: D-Bus protocol error: invalid object path \"not a "
        "path\"");
    EXPECT_EQ(call_error(client->call_method(to, "/MenuBar", "org.example.Iface", "Nope", {})),
        "org.freedesktop.DBus.Error.UnknownMethod: no method org.example.Iface.Nope on /MenuBar");
    EXPECT_EQ(call_error(client->call_method(to, "/nothing", std::nullopt, "Echo", {})),
        "org.freedesktop.DBus.Error.UnknownObject: no object at /nothing");

    // The peer interface answers on every path.
    EXPECT_EQ(call_error(client->call_method(to, "/nothing", "org.freedesktop.DBus.Peer", "Ping", {})), "ok");
    // The handler plays no part in this answer: nothing is exported at this path, and the text
    // lacks the "on /MenuBar" ending seen above.
    EXPECT_EQ(call_error(client->call_method(to, "/", "org.freedesktop.DBus.Peer", "Pong", {})),
        "org.freedesktop.DBus.Error.UnknownMethod: no method org.freedesktop.DBus.Peer.Pong");
    auto machine = client->call_method(to, "/", "org.freedesktop.DBus.Peer", "GetMachineId", {});
    // The file's line end is trimmed because the reply carries the bare id. Where the file cannot
    // be read, the reply is left unchecked.
    if (auto file = qel::files::read_whole("/etc/machine-id")) {
        ASSERT_TRUE(machine) << machine.error().text();
        EXPECT_EQ(*machine, daemon_strings({ std::string(qel::utf8::trim(*file)) }));
    }

    // Introspection of a parent path lists the children; objects answer their own, and other interfaces reach them.
    auto root = client->call_method(to, "/", "org.freedesktop.DBus.Introspectable", "Introspect", {});
    ASSERT_TRUE(root) << root.error().text();
    // The children come in name order, not in order of export: StatusNotifierItem was exported
    // first.
    EXPECT_EQ(*root, daemon_strings({ introspection_xml("", { "MenuBar", "StatusNotifierItem" }) }));
    // An exported object gets Introspect itself when the interface is absent or is not the
    // standard one; its answer tells which interface reached it.
    EXPECT_EQ(*client->call_method(to, "/MenuBar", std::nullopt, "Introspect", {}),
        daemon_strings({ "own document for none" }));
    EXPECT_EQ(*client->call_method(to, "/MenuBar", "org.example.Other", "Introspect", {}),
        daemon_strings({ "own document for org.example.Other" }));
    EXPECT_EQ(call_error(client->call_method(to, "/nothing", std::nullopt, "Introspect", {})),
        "org.freedesktop.DBus.Error.UnknownObject: no object at /nothing");

    server->unexport_object("/MenuBar");
    EXPECT_EQ(call_error(client->call_method(to, "/MenuBar", std::nullopt, "Echo", {})),
        "org.freedesktop.DBus.Error.UnknownObject: no object at /MenuBar");
}

TEST(BusDaemonClient, StoppingTheDaemonFailsWaitingCallsAtOnce)
{
    bus_daemon::BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    auto server = daemon.connect();
    auto client = daemon.connect();
    ASSERT_TRUE(server && client);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(
        server->export_object("/slow", std::make_shared<FunctionObject>([&](const IncomingCall&) -> MethodAnswer {
            entered.set_value();
            released.wait();
            return std::vector<BusValue> {};
        })));
    auto started = std::chrono::steady_clock::now();
    // The call blocks, so it runs on its own thread while the test stops the daemon. Its limit of
    // 30 seconds lies well above the 10 checked below, so a call that merely timed out would fail
    // the test.
    auto reply = std::async(std::launch::async,
        [&] { return client->call_with_timeout(server->unique_name(), "/slow", std::nullopt, "Wait", {}, 30s); });
    // The call must have reached the handler before the daemon stops; otherwise the test might see
    // a failed send and not a waiting call.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
    daemon.stop();
    auto result = reply.get();
    // The handler is freed only once the result is in, so its answer cannot have ended the call.
    // This comes before the assertion, which leaves the test when it fails.
    release.set_value();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "D-Bus connection closed");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(client->connection_closed());
    EXPECT_EQ(client->emit_signal("/a", "org.example.Iface", "Late", {}).error().text(), "D-Bus connection closed");
}
