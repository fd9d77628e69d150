/*
 * Covers how a bus address turns into an authenticated connection. The first tests take addresses
 * apart and open transports against a listener on a real unix socket; then the address comes from
 * the environment. The rest skip the listener and script the server's half of the authentication
 * over a socket pair. The client blocks until each line is answered, so the scripted side runs in
 * a std::async task and has to read and write in exactly the client's order.
 */
#include "fake_bus_peer.hpp"

#include "qel_base_testing/env_guard.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <sys/un.h>

using namespace qel_platform_linux::dbus;
using namespace fake_bus;

namespace {

// A listening unix socket at a path or an abstract name that serves one handshake per accepted client.
class TransportListener {
public:
    // Binds and listens at once, so clients can connect as soon as the constructor returns, even
    // before anything accepts them. The path has to fit into the 108 bytes of sun_path together
    // with one NUL.
    explicit TransportListener(std::string path, bool abstract = false)
        : m_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        socklen_t length;
        if (abstract) {
            // An abstract name starts with a NUL byte, already there from the zeroed address, and
            // has no terminator. The length must be exact, as trailing zeros would count as part
            // of the name: 2 bytes of family, 1 NUL and the name, hence the 3.
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            length = socklen_t(path.size() + 3);
        } else {
            std::memcpy(address.sun_path, path.data(), path.size());
            length = socklen_t(sizeof(sa_family_t) + path.size() + 1);
        }
        EXPECT_EQ(::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << path;
        EXPECT_EQ(::listen(m_socket.get(), 4), 0);
    }
    // Accepts one client and plays the daemon for it.
    std::future<Handshake> serve_one(std::string unique_name)
    {
        // The task uses this object's sockets, so the listener must outlive the returned future.
        return std::async(std::launch::async, [this, unique_name] {
            SocketHandle client(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            auto seen = serve_handshake(client.get(), unique_name);
            // Keeps the accepted socket open after the handshake; closing it here would end the
            // client's connection.
            m_accepted.push_back(std::move(client));
            return seen;
        });
    }

private:
    SocketHandle m_socket;
    std::vector<SocketHandle> m_accepted;
};

} // namespace

TEST(BusAddress, ValuesAreLookedUpAndUnescaped)
{
    // Values end at a comma, an entry without an equals sign is passed over, and the first of two
    // equal keys counts. Hex digits are read in either case.
    const std::tuple<std::string_view, std::string_view, std::optional<std::string>> cases[] = {
        { "path=/run/bus,guid=0", "path", "/run/bus" },
        { "guid=0,path=/a%20b", "path", "/a b" },
        { "path=%2Fx%2fy", "path", "/x/y" },
        { "path=a%2", "path", "a%2" }, // "%" without two hex digits is copied
        { "path=a%zz", "path", "a%zz" },
        { "noequals,path=/p", "path", "/p" },
        { "path=/first,path=/second", "path", "/first" },
        { "guid=0", "path", std::nullopt },
    };
    for (const auto& [parameters, key, expected] : cases)
        EXPECT_EQ(address_value(parameters, key), expected) << parameters;
    EXPECT_EQ(escape_address_value("/run/user/1000/bus"), "/run/user/1000/bus");
    EXPECT_EQ(escape_address_value("/tmp/a b=c"), "/tmp/a%20b%3dc");
    // These characters are on the list that needs no escaping, so they come through unchanged.
    EXPECT_EQ(escape_address_value("*-._\\"), "*-._\\");
}

TEST(BusAddress, TransportEntriesAreTriedInOrder)
{
    qel::testing::TempDir dir;
    std::string bus = (dir.path() / "bus").string();
    TransportListener listener(bus);

    // The tcp entry is passed over and does not count as a failure, since a unix entry follows it.
    // No one accepts these connections; they wait in the listener's queue, which is enough for
    // connecting to succeed.
    EXPECT_TRUE(open_bus_transport("tcp:port=1;unix:path=" + bus));
    // With both keys given, the path is used: nothing listens at the abstract name.
    EXPECT_TRUE(open_bus_transport("unix:path=" + bus + ",abstract=/nothing-here"));

    // A unix entry with neither a path nor an abstract name offers nothing to connect to, so it
    // ends in the same error as having no unix entry.
    auto none = open_bus_transport("unix:guid=0");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no session bus: no unix transport in \"unix:guid=0\"");
    EXPECT_EQ(open_bus_transport("tcp:host=localhost").error().text(),
        "no session bus: no unix transport in \"tcp:host=localhost\"");

    // Both fail: the second entry's error is the one returned.
    std::string too_long(200, 'x');
    auto both = open_bus_transport("unix:path=" + bus + "-missing;unix:path=/" + too_long);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().kind, BusErrorKind::Socket);
    EXPECT_EQ(
        both.error().text(), "D-Bus socket error: " + std::make_error_code(std::errc::filename_too_long).message());
    EXPECT_TRUE(open_bus_transport("unix:path=" + bus + "-missing;unix:path=" + bus));
}

TEST(BusAddress, AbstractNamesConnect)
{
    // Abstract names do not live in the file system, so a temporary directory cannot keep two runs
    // apart; the process id does.
    std::string name = "/tmp/qel-abstract-" + std::to_string(::getpid());
    TransportListener listener(name, true);
    EXPECT_TRUE(open_bus_transport("unix:abstract=" + name + ",guid=0"));
    // A name of 120 bytes does not fit into sun_path and has to be refused, not cut short.
    EXPECT_FALSE(open_bus_transport("unix:abstract=" + std::string(120, 'x')));
}

TEST(BusAddress, SessionBusIsFoundThroughTheEnvironment)
{
    qel::testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "run dir");
    TransportListener listener((dir.path() / "run dir" / "bus").string());
    qel::testing::EnvGuard env;

    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(session_bus_connect().error().text(),
        "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set");

    // An empty address counts as unset; the runtime directory's space is escaped and unescaped again.
    env.set("DBUS_SESSION_BUS_ADDRESS", "");
    env.set("XDG_RUNTIME_DIR", (dir.path() / "run dir").string());
    // Has to be running before the connect below, which blocks until the handshake has been
    // answered.
    auto served = listener.serve_one(":1.5");
    auto connection = session_bus_connect();
    ASSERT_TRUE(connection) << connection.error().text();
    EXPECT_EQ((*connection)->unique_name(), ":1.5");
    served.get();

    // The runtime directory is still set and usable, so this error shows that a bad address is
    // reported and not skipped in favour of the directory.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/\xff");
    EXPECT_EQ(session_bus_connect().error().text(), "no session bus: DBUS_SESSION_BUS_ADDRESS is not UTF-8");
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.set("XDG_RUNTIME_DIR", "/\xff");
    EXPECT_EQ(session_bus_connect().error().text(), "no session bus: XDG_RUNTIME_DIR is not UTF-8");
}

TEST(BusAuthentication, ExternalWithDataThenHello)
{
    auto pair = socket_pair();
    int peer = pair.peer.get();
    auto served = std::async(std::launch::async, [peer] {
        std::vector<std::string> lines;
        // Starts at 1, so the check for 0 passes only if the client's leading NUL byte was really
        // received.
        char nul = 1;
        EXPECT_EQ(::recv(peer, &nul, 1, 0), 1);
        EXPECT_EQ(nul, 0);
        lines.push_back(read_line(peer));
        // A server may ask for data when the client's first line already carried it. The client
        // has to answer with an empty DATA line and wait for OK.
        send_text(peer, "DATA\r\n");
        lines.push_back(read_line(peer));
        send_text(peer, "OK 1234deadbeef\r\n");
        lines.push_back(read_line(peer));
        auto frame = read_frame(peer);
        EXPECT_TRUE(frame);
        EXPECT_EQ(frame->size(), 128u);
        auto hello = *decode_message(*frame);
        EXPECT_EQ(hello.serial, 1u);
        EXPECT_EQ(hello.member, "Hello");
        // An unrelated reply first, then the answer, then a call that must reach the reader thread.
        std::vector<BusValue> name;
        name.push_back(BusValue::string(":1.42"));
        // Replies to serial 7, which the client never used, so it must be passed over while
        // waiting for the answer to Hello.
        auto bytes = encoded(method_return(7, {}, 1));
        auto answer = encoded(method_return(1, std::move(name), 2));
        bytes.insert(bytes.end(), answer.begin(), answer.end());
        // Sent in one piece with the answer to Hello, so the call may be on the socket before the
        // reader thread exists. It gets a reply only if the handshake takes no more than its own
        // messages.
        BusMessage ping = method_call_message(":1.42", "/", "org.freedesktop.DBus.Peer", "Ping", {});
        ping.serial = 3;
        ping.sender = "org.freedesktop.DBus";
        auto call = encoded(ping);
        bytes.insert(bytes.end(), call.begin(), call.end());
        EXPECT_TRUE(send_all(peer, bytes));
        BusMessage pong = read_message(peer);
        EXPECT_EQ(pong.kind, MessageKind::MethodReturn);
        EXPECT_EQ(pong.reply_serial, 3u);
        EXPECT_EQ(pong.serial, 2u); // the first message after Hello
        return lines;
    });
    auto connection = bus_authenticate_socket(std::move(pair.client));
    ASSERT_TRUE(connection) << connection.error().text();
    EXPECT_EQ((*connection)->unique_name(), ":1.42");
    auto lines = served.get();
    EXPECT_EQ(lines, (std::vector<std::string> { expected_auth_line(), "DATA", "BEGIN" }));
}

TEST(BusAuthentication, RefusalsAndBrokenRepliesFail)
{
    // The cancel flag marks replies that are readable lines but not an acceptance. The client must
    // then send CANCEL; after a broken line it just gives up.
    struct Case {
        std::string reply;
        std::string error;
        bool cancel;
    };
    const Case cases[] = {
        { "REJECTED EXTERNAL\r\n", "D-Bus authentication failed: REJECTED EXTERNAL", true },
        { "DATA\r\nDATA\r\n", "D-Bus authentication failed: DATA", true }, // a second DATA is a refusal
        { "OKAY\r\n", "D-Bus authentication failed: OKAY", true },
        { "\xff\r\n", "D-Bus authentication failed: reply is not text", false },
        { std::string(1100, 'x'), "D-Bus authentication failed: overlong reply line", false },
        { "OK", "D-Bus connection closed", false }, // the stream ends before CR LF
    };
    for (const auto& test : cases) {
        auto pair = socket_pair();
        int peer = pair.peer.get();
        // The descriptor's number was copied before the handle moves into the task. Owning the
        // handle there keeps the socket open while the client reads the reply.
        auto served = std::async(std::launch::async, [&test, peer, peer_handle = std::move(pair.peer)]() mutable {
            char nul;
            ::recv(peer, &nul, 1, 0);
            read_line(peer);
            send_text(peer, test.reply);
            // Closes only the sending direction, so the client sees the stream end in the middle
            // of a line.
            if (test.reply == "OK")
                ::shutdown(peer, SHUT_WR);
            std::string after;
            // The first DATA still gets its empty answer, so CANCEL is the second line: the text
            // becomes DATA|CANCEL.
            if (test.reply.starts_with("DATA"))
                after = read_line(peer) + "|";
            if (test.cancel)
                after += read_line(peer);
            return after;
        });
        auto connection = bus_authenticate_socket(std::move(pair.client));
        ASSERT_FALSE(connection);
        EXPECT_EQ(connection.error().text(), test.error);
        std::string after = served.get();
        if (test.cancel) {
            EXPECT_TRUE(after.ends_with("CANCEL")) << after;
        }
    }
}

TEST(BusAuthentication, HelloAnsweredByAnErrorOrWithoutName)
{
    for (bool error : { true, false }) {
        auto pair = socket_pair();
        int peer = pair.peer.get();
        auto served = std::async(std::launch::async, [peer, error] {
            char nul;
            ::recv(peer, &nul, 1, 0);
            read_line(peer);
            send_text(peer, "OK 00\r\n");
            // Takes the BEGIN line off the stream, after which Hello arrives as a binary message.
            read_line(peer);
            read_message(peer);
            // Answers serial 1, the one Hello uses. Left as it is, it has an empty body and so no
            // name for the client to take.
            BusMessage answer = method_return(1, {});
            if (error) {
                answer.kind = MessageKind::Error;
                answer.error_name = "org.freedesktop.DBus.Error.LimitsExceeded";
                answer.body.push_back(BusValue::string("too many"));
            }
            EXPECT_TRUE(send_all(peer, encoded(answer)));
        });
        auto connection = bus_authenticate_socket(std::move(pair.client));
        served.get();
        ASSERT_FALSE(connection);
        // For a refused Hello, the text is the error name alone; the message in the body does not
        // appear.
        EXPECT_EQ(connection.error().text(),
            error ? "org.freedesktop.DBus.Error.LimitsExceeded" : "D-Bus protocol error: Hello returned no name");
    }
}
