/*
 * Runs a client connection against a peer played by the test itself, over a socket pair whose
 * handshake connect_pair has already done. Calls block the calling thread until the connection's
 * reader thread hands over the reply with the matching serial, so one side of each exchange runs
 * in a std::async task. Signal handlers run on the reader thread, which is why results come back
 * through promises and locked vectors. The flood tests push messages around the receive bound
 * through the same path. The last tests cover the replies that the client gives to calls made to
 * it.
 */
#include "fake_bus_peer.hpp"

#include <gtest/gtest.h>

#include "qel_base_testing/log_capture.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qel_platform_linux::dbus;
using namespace fake_bus;
using namespace std::chrono_literals;

namespace {

BusMessage runtime_signal(std::string member, std::optional<std::string> sender = "org.example.Sender")
{
    BusMessage signal = signal_message("/org/example", "org.example.Iface", std::move(member), {});
    // Set by hand because the signal goes straight from the encoder to the socket, without a
    // connection to number it.
    signal.serial = 50;
    signal.sender = std::move(sender);
    return signal;
}

std::vector<BusValue> runtime_strings(std::initializer_list<std::string> texts)
{
    std::vector<BusValue> values;
    for (const auto& text : texts)
        values.push_back(BusValue::string(text));
    return values;
}

} // namespace

TEST(BusRuntime, RepliesReachTheirCallersAndStrayRepliesAreDropped)
{
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    EXPECT_TRUE(pair.handshake.saw_nul);
    EXPECT_EQ(pair.handshake.auth_line, expected_auth_line());
    EXPECT_EQ(pair.handshake.begin_line, "BEGIN");
    EXPECT_EQ(pair.handshake.hello_size, 128u);

    int peer = pair.peer.get();
    auto served = std::async(std::launch::async, [peer] {
        BusMessage call = read_message(peer);
        // Hello used serial 1 during the handshake, so the first call on the connection carries 2.
        EXPECT_EQ(call.serial, 2u);
        EXPECT_EQ(call.member, "Echo");
        EXPECT_EQ(call.flags, 0);
        // A reply to nobody, a return without a reply serial, then the real answer.
        BusMessage stray = method_return(999, runtime_strings({ "stray" }), 10);
        // The encoder refuses a return without a reply serial, so a call's bytes are relabelled as one.
        BusMessage unnumbered = method_call_message(std::nullopt, "/x", std::nullopt, "M", runtime_strings({ "no" }));
        unnumbered.serial = 11;
        auto bytes = encoded(stray);
        auto second = encoded(unnumbered);
        // Byte 1 of the header is the message type, and 2 marks a method return.
        second[1] = 2;
        bytes.insert(bytes.end(), second.begin(), second.end());
        EXPECT_TRUE(send_all(peer, bytes));
        // An unencodable frame is dropped as well.
        std::vector<uint8_t> garbage(16, 0);
        garbage[0] = 'l';
        garbage[1] = 9;
        garbage[3] = 1;
        EXPECT_TRUE(send_all(peer, garbage));
        EXPECT_TRUE(send_all(peer, encoded(method_return(call.serial, call.body, 12))));
    });
    auto reply
        = pair.client->call_method("org.example.Peer", "/obj", "org.example.Iface", "Echo", runtime_strings({ "hi" }));
    served.get();
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(*reply, runtime_strings({ "hi" }));
    // None of the three unusable messages may cost the connection.
    EXPECT_FALSE(pair.client->connection_closed());
}

TEST(BusRuntime, ErrorRepliesBecomeRemoteErrors)
{
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    int peer = pair.peer.get();
    // The second round sends an error with an empty body, so the text is the error name alone,
    // with no colon after it.
    for (bool with_body : { true, false }) {
        auto served = std::async(std::launch::async, [peer, with_body] {
            BusMessage call = read_message(peer);
            BusMessage error = error_reply_message(call, "org.example.Error.Foo", "bar");
            error.serial = 20;
            if (!with_body)
                error.body.clear();
            EXPECT_TRUE(send_all(peer, encoded(error)));
        });
        auto reply = pair.client->call_method(std::nullopt, "/obj", std::nullopt, "Fail", {});
        served.get();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), with_body ? "org.example.Error.Foo: bar" : "org.example.Error.Foo");
    }
}

TEST(BusRuntime, CallsTimeOutAndLateRepliesAreDropped)
{
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    int peer = pair.peer.get();
    // Takes the call off the socket without answering. Its serial is needed later for the late
    // reply.
    auto first = std::async(std::launch::async, [peer] { return read_message(peer); });
    auto started = std::chrono::steady_clock::now();
    auto reply = pair.client->call_with_timeout(std::nullopt, "/obj", std::nullopt, "Slow", {}, 300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "D-Bus call timed out");

    // The late answer to the first call must not be taken for the second's.
    BusMessage slow = first.get();
    // The call blocks until it is answered, so it runs in a task while this thread plays the peer.
    auto second = std::async(
        std::launch::async, [&] { return pair.client->call_method(std::nullopt, "/obj", std::nullopt, "Fast", {}); });
    BusMessage fast = read_message(peer);
    // The late reply goes out first. Matching by order of arrival would hand its text to the
    // second call; matching by serial finds no one waiting and drops it.
    EXPECT_TRUE(send_all(peer, encoded(method_return(slow.serial, runtime_strings({ "late" }), 30))));
    EXPECT_TRUE(send_all(peer, encoded(method_return(fast.serial, runtime_strings({ "fast" }), 31))));
    auto answer = second.get();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, runtime_strings({ "fast" }));
}

TEST(BusRuntime, ClosingTheSocketFailsWaitingCallsAtOnce)
{
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    int peer = pair.peer.get();
    // Reading the call before closing makes sure that the caller has sent it and is waiting for
    // the answer when the stream ends.
    auto closer = std::async(std::launch::async, [&] {
        read_message(peer);
        pair.peer.reset();
    });
    auto started = std::chrono::steady_clock::now();
    auto reply = pair.client->call_with_timeout(std::nullopt, "/obj", std::nullopt, "Wait", {}, 10s);
    closer.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "D-Bus connection closed");
    // Well under the 10 second timeout, so the failure must come from the close and not from the
    // call running out of time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(pair.client->connection_closed());
    // Once closed, the connection refuses signals and calls with the same error that the waiting
    // call received.
    EXPECT_EQ(
        pair.client->emit_signal("/a", "org.example.Iface", "Later", {}).error().text(), "D-Bus connection closed");
    EXPECT_EQ(pair.client->call_method(std::nullopt, "/a", std::nullopt, "Later", {}).error().text(),
        "D-Bus connection closed");
}

TEST(BusRuntime, SignalsReachMatchingSubscribersInOrder)
{
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    std::mutex lock;
    std::vector<std::string> seen;
    std::promise<void> done;
    // Each handler gets its own copy of the name, while the lock and the list are shared by
    // reference. Handlers run on the reader thread, so the list is touched only under the lock.
    auto record = [&](std::string name) {
        return SignalHandler([&, name](const std::shared_ptr<BusConnection>&, const BusMessage& signal) {
            std::lock_guard guard(lock);
            seen.push_back(name + ":" + signal.member.value_or(""));
        });
    };
    uint64_t first = pair.client->add_signal_handler({ .member = "Changed" }, record("first"));
    pair.client->add_signal_handler({ .member = "Changed" }, record("second"));
    // This filter names no member, so it matches the End signal as well.
    pair.client->add_signal_handler(
        { .sender = "org.example.Sender", .interface = "org.example.Iface" }, record("sender"));
    uint64_t removed = pair.client->add_signal_handler({ .member = "Changed" }, record("removed"));
    pair.client->remove_signal_handler(removed);
    // Added last. Handlers run in the order they were added, so the sender handler has already
    // recorded End when the promise is set, and the list is complete once the wait below returns.
    pair.client->add_signal_handler(
        { .member = "End" }, [&](const std::shared_ptr<BusConnection>&, const BusMessage&) { done.set_value(); });
    EXPECT_NE(first, removed);

    auto bytes = encoded(runtime_signal("Changed"));
    auto anonymous = encoded(runtime_signal("Changed", std::nullopt)); // no sender: the sender filter cannot match
    auto end = encoded(runtime_signal("End"));
    bytes.insert(bytes.end(), anonymous.begin(), anonymous.end());
    bytes.insert(bytes.end(), end.begin(), end.end());
    EXPECT_TRUE(send_all(pair.peer.get(), bytes));
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    std::lock_guard guard(lock);
    // The first signal reaches three handlers, the one without a sender reaches two, and End adds
    // the last entry. The removed handler leaves no trace.
    EXPECT_EQ(seen,
        (std::vector<std::string> {
            "first:Changed", "second:Changed", "sender:Changed", "first:Changed", "second:Changed", "sender:End" }));
}

namespace {

// A "Bytes" signal carrying that many bytes.
std::vector<uint8_t> bytes_signal(size_t bytes)
{
    BusMessage message = runtime_signal("Bytes");
    message.body.push_back(byte_array_value(std::string(bytes, 'b')));
    return encoded(message);
}

// A "Bytes" signal whose whole frame is `length` bytes long.
std::vector<uint8_t> byte_array_signal(size_t length)
{
    // Each further byte in the array makes the frame one byte longer, so the frame of an empty
    // array gives the overhead to subtract. That frame is 132 bytes here, so asking for 1000 puts
    // 868 bytes in the array. The length must be at least the overhead, as the subtraction is
    // unsigned.
    return bytes_signal(length - bytes_signal(0).size());
}

// The peer's side of a flood, its bytes made ahead: answers the client's one call only after the fixture's 64 MiB
// signal and signals just within and just past what the client keeps, then ends with an "End" signal.
class Flood {
public:
    Flood()
        : m_bytes(fake_bus::byte_array_flood())
    {
        // A frame of exactly the bound must be delivered, and one that is a single byte longer
        // must be dropped.
        for (size_t length : { max_received_message_length, max_received_message_length + 1 }) {
            auto signal = byte_array_signal(length);
            m_bytes.insert(m_bytes.end(), signal.begin(), signal.end());
        }
    }
    void answer(int peer) const
    {
        // The answer needs the call's serial, so nothing is sent until the call has arrived. The
        // reader thread then has to get through the whole flood before it reaches the reply.
        BusMessage call = read_message(peer);
        EXPECT_TRUE(send_all(peer, m_bytes));
        EXPECT_TRUE(send_all(peer, encoded(method_return(call.serial, runtime_strings({ "answered" }), 60))));
        EXPECT_TRUE(send_all(peer, encoded(runtime_signal("End"))));
    }

private:
    std::vector<uint8_t> m_bytes;
};

// Long enough for a loaded machine to pass the flood through, far too short to decode it value by value.
constexpr auto flood_call_timeout = 10s;

} // namespace

TEST(BusRuntime, AMessagePastTheBoundIsDroppedAndTheConnectionCarriesOn)
{
    // Declared before the connection, so that warnings from the reader thread are captured from
    // the start.
    qel::testing::LogCapture log;
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    std::mutex lock;
    std::vector<size_t> delivered;
    std::promise<void> ended;
    pair.client->add_signal_handler(
        { .member = "Bytes" }, [&](const std::shared_ptr<BusConnection>&, const BusMessage& signal) {
            std::lock_guard guard(lock);
            delivered.push_back(signal.body.at(0).get_if<BusArray>()->bytes.size());
        });
    pair.client->add_signal_handler(
        { .member = "End" }, [&](const std::shared_ptr<BusConnection>&, const BusMessage&) { ended.set_value(); });

    int peer = pair.peer.get();
    Flood flood;
    // Flood is passed by reference and has to stay alive until served.get() returns.
    auto served = std::async(std::launch::async, [peer, &flood] { flood.answer(peer); });
    // Other calls wait while the reader thread is busy: the answer must still come in time.
    auto reply = pair.client->call_with_timeout(std::nullopt, "/obj", std::nullopt, "Ping", {}, flood_call_timeout);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(*reply, runtime_strings({ "answered" }));
    served.get();
    // End is sent after the answer, so the reply alone does not show that the reader has handled
    // every signal before it.
    ASSERT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(pair.client->connection_closed());
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(delivered.size(), 1u) << "only the signal within the bound arrives";
        // The frame was exactly the bound, so the array holds the bound less the overhead of an
        // empty array's frame.
        EXPECT_EQ(delivered[0], max_received_message_length - bytes_signal(0).size());
    }
    // Other log lines may appear; only those about dropped messages are compared, in the order
    // they were written.
    std::vector<std::string> dropped;
    for (const auto& line : log.lines()) {
        if (line.find("dropped a message") != std::string::npos)
            dropped.push_back(line);
    }
    EXPECT_EQ(dropped,
        (std::vector<std::string> {
            fmt::format("warn qel_platform_linux::dbus: dbus: dropped a message: a message of {} bytes is over the {} "
                        "bytes one may hold here",
                fake_bus::hex_fixture("byte_array_flood.hex").size() + fake_bus::flood_array_length,
                max_received_message_length),
            fmt::format("warn qel_platform_linux::dbus: dbus: dropped a message: a message of {} bytes is over the {} "
                        "bytes one may hold here",
                max_received_message_length + 1, max_received_message_length) }));
}

TEST(BusRuntime, UnderAMemoryLimitAFloodEndsNeitherTheProgramNorTheConnection)
{
    // In a child process with 1 GiB of address space to spare, as a desktop session may run the program; a peer's
    // message that needs more must cost that message alone.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The limit is set in the child because the parent's later tests would otherwise run under it
    // too. Each failure has its own exit code: 2 for the limit, 3 for the connection, 4 for a
    // missing reply or a closed connection. Leaving through _exit skips destructors and exit
    // handlers, so the child does not go on to run the test program's own shutdown.
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // The first number in statm is the process's size in pages. With 10000 pages of 4096
        // bytes, the limit is 40960000 + 1073741824 = 1114701824 bytes. It is set before the
        // connection and the flood exist, so both have to fit into the spare 1 GiB.
        rlimit limit { rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30), RLIM_INFINITY };
        limit.rlim_max = limit.rlim_cur;
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(2);
        auto pair = connect_pair();
        if (!pair.client)
            ::_exit(3);
        int peer = pair.peer.get();
        Flood flood;
        auto served = std::async(std::launch::async, [peer, &flood] { flood.answer(peer); });
        auto reply = pair.client->call_with_timeout(std::nullopt, "/obj", std::nullopt, "Ping", {}, flood_call_timeout);
        served.get();
        ::_exit(reply && !pair.client->connection_closed() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An allocation failure that nobody catches would abort the child, which shows up here as a
    // signal and not as an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BusRuntime, BlockingCallsFromTheReaderThreadFailAtOnce)
{
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    std::promise<BusResult<std::vector<BusValue>>> result;
    pair.client->add_signal_handler(
        { .member = "Poke" }, [&](const std::shared_ptr<BusConnection>& connection, const BusMessage&) {
            // The handler runs on the thread that reads replies. A call that waited here would
            // keep its own answer from ever being read, so it has to fail without waiting.
            result.set_value(connection->call_method(std::nullopt, "/x", std::nullopt, "Nope", {}));
            // Signals may still be sent from here.
            EXPECT_TRUE(connection->emit_signal("/x", "org.example.Iface", "FromReader", {}));
        });
    EXPECT_TRUE(send_all(pair.peer.get(), encoded(runtime_signal("Poke"))));
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto reply = future.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "blocking D-Bus call made from the connection's reader thread");
    // Nothing was sent for the refused call: the next message is the signal.
    BusMessage next = read_message(pair.peer.get());
    EXPECT_EQ(next.member, "FromReader");
}

TEST(BusRuntime, TheReaderThreadIsNamedWithinFifteenBytes)
{
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    std::promise<std::string> name;
    pair.client->add_signal_handler(
        { .member = "Name" }, [&](const std::shared_ptr<BusConnection>&, const BusMessage&) {
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name.set_value(buffer);
        });
    EXPECT_TRUE(send_all(pair.peer.get(), encoded(runtime_signal("Name"))));
    auto future = name.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    // Linux keeps thread names in 16 bytes including the final NUL, and setting a longer one fails
    // instead of cutting it. A name that is too long must therefore be shortened beforehand to 15
    // bytes, as this one is.
    EXPECT_EQ(future.get(), "qel-platform-li");
}

TEST(BusExportedObjects, RepliesCarryTheCallersSerialAndTheNoReplyFlag)
{
    BusMessage call = method_call_message(":1.9", "/obj", std::nullopt, "M", {});
    call.serial = 9;
    call.sender = ":1.3";
    auto ok = reply_for_call(call, std::vector<BusValue> { BusValue::int32(1) });
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, MessageKind::MethodReturn);
    // The reply is itself marked as wanting no reply. Its destination is the caller's unique name,
    // taken from the sender of the call.
    EXPECT_EQ(ok->flags, no_reply_expected);
    EXPECT_EQ(ok->reply_serial, 9u);
    EXPECT_EQ(ok->destination, ":1.3");
    auto failed = reply_for_call(call, std::unexpected(method_error("org.example.Error.X", "why")));
    EXPECT_EQ(failed->kind, MessageKind::Error);
    EXPECT_EQ(failed->flags, no_reply_expected);
    EXPECT_EQ(failed->reply_serial, 9u);
    EXPECT_EQ(failed->body, runtime_strings({ "why" }));
    // A result that cannot be encoded is replaced by an error reply holding the reason, so the
    // caller hears something instead of waiting for its timeout.
    auto unencodable = reply_for_call(call, std::vector<BusValue> { BusValue::object_path("not a path") });
    EXPECT_EQ(unencodable->error_name, "org.freedesktop.DBus.Error.Failed");
    EXPECT_EQ(unencodable->body,
        runtime_strings({ "reply could not be sent: D-Bus protocol error: invalid object path \"not a path\"" }));
    // Without a sender there is no one to address, so the reply leaves the destination out.
    call.sender.reset();
    EXPECT_EQ(reply_for_call(call, std::vector<BusValue> {})->destination, std::nullopt);
    // The flag on the call also suppresses error replies: the result is empty and nothing is to be
    // sent.
    call.flags = no_reply_expected;
    EXPECT_FALSE(reply_for_call(call, std::unexpected(method_error("org.example.Error.X", "why"))));
}

TEST(BusExportedObjects, CallsThatWantNoReplyGetNone)
{
    auto pair = connect_pair();
    ASSERT_TRUE(pair.client);
    // Nothing is exported at this path, so without the flag the call would get an error reply.
    BusMessage quiet = method_call_message(":1.42", "/nothing", std::nullopt, "Missing", {});
    quiet.serial = 5;
    quiet.flags = no_reply_expected;
    quiet.sender = ":1.1";
    BusMessage ping = method_call_message(":1.42", "/nothing", "org.freedesktop.DBus.Peer", "Ping", {});
    ping.serial = 6;
    ping.sender = ":1.1";
    auto bytes = encoded(quiet);
    auto second = encoded(ping);
    bytes.insert(bytes.end(), second.begin(), second.end());
    EXPECT_TRUE(send_all(pair.peer.get(), bytes));
    // The quiet call went first, so an answer to it would be read here with reply serial 5. Ping
    // is answered even though no object exists at its path.
    BusMessage reply = read_message(pair.peer.get());
    EXPECT_EQ(reply.kind, MessageKind::MethodReturn);
    EXPECT_EQ(reply.reply_serial, 6u);
    EXPECT_EQ(reply.destination, ":1.1");
}
