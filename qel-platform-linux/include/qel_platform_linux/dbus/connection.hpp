// One authenticated session-bus connection of our own (no bus library): finding the bus, connecting, SASL EXTERNAL,
// Hello, then a reader thread that receives every message and routes replies to waiting callers, signals to
// subscribers and method calls to exported objects. Opening a connection blocks for up to 10 seconds per read: never
// open one on the interface thread. Blocking calls wait at most 2 seconds and fail at once on the reader thread.
#pragma once

#include "qel_platform_linux/dbus/bus_error.hpp"
#include "qel_platform_linux/dbus/bus_value.hpp"
#include "qel_platform_linux/dbus/exported_object.hpp"
#include "qel_platform_linux/dbus/message.hpp"
#include "qel_platform_linux/dbus/socket_handle.hpp"

#include "qel_base/shared_fn.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qel_platform_linux::dbus {

inline constexpr std::string_view bus_daemon_name = "org.freedesktop.DBus";
inline constexpr std::string_view bus_daemon_path = "/org/freedesktop/DBus";
inline constexpr std::string_view bus_daemon_interface = "org.freedesktop.DBus";
inline constexpr std::chrono::milliseconds default_call_timeout { 2000 };
inline constexpr std::chrono::seconds authentication_timeout { 10 };
// What one received message may hold. Everything the desktop sends this client (calls on the tray's objects, replies
// of the bus daemon, the signals it subscribes to) is a few hundred bytes; decoded, a message takes up to about 32
// times its size in values, so the protocol's 128 MiB would let any peer on the bus take gigabytes and seconds of the
// reader thread. A longer message is read past and dropped.
inline constexpr size_t max_received_message_length = 1u << 20;
// The reader thread's name, within the 15 bytes a thread name may have.
inline constexpr std::string_view reader_thread_name = "qel-platform-li";

// Present fields must equal the signal's; a signal without a field never matches a present one.
struct SignalFilter {
    std::optional<std::string> sender {};
    std::optional<std::string> path {};
    std::optional<std::string> interface { };
    std::optional<std::string> member {};

    bool matches(const BusMessage& signal) const;
};

class BusConnection;
using SignalHandler = qel::SharedFn<void(const std::shared_ptr<BusConnection>&, const BusMessage&)>;

class BusConnection : public std::enable_shared_from_this<BusConnection> {
public:
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    const std::string& unique_name() const { return m_unique_name; }

    // Gives the message the next serial (never 0) and writes it; answers that serial.
    [[nodiscard]] BusResult<uint32_t> send_message(BusMessage message);
    // One whole frame under the writer lock.
    [[nodiscard]] BusResult<void> write_frame(std::span<const uint8_t> bytes);
    [[nodiscard]] BusResult<std::vector<BusValue>> call_with_timeout(std::optional<std::string_view> destination,
        std::string_view path, std::optional<std::string_view> interface, std::string_view member,
        std::vector<BusValue> body, std::chrono::milliseconds timeout);
    [[nodiscard]] BusResult<std::vector<BusValue>> call_method(std::optional<std::string_view> destination,
        std::string_view path, std::optional<std::string_view> interface, std::string_view member,
        std::vector<BusValue> body);
    [[nodiscard]] BusResult<void> call_no_reply(std::optional<std::string_view> destination, std::string_view path,
        std::optional<std::string_view> interface, std::string_view member, std::vector<BusValue> body);
    [[nodiscard]] BusResult<void> emit_signal(
        std::string_view path, std::string_view interface, std::string_view member, std::vector<BusValue> body);

    uint64_t add_signal_handler(SignalFilter filter, SignalHandler handler);
    void remove_signal_handler(uint64_t id);
    bool connection_closed() const;

    // The bus daemon's own methods. RequestName answers the daemon's reply code unchanged (1 primary owner, 2 in
    // queue, 3 exists, 4 already owner).
    [[nodiscard]] BusResult<uint32_t> bus_request_name(std::string_view name, uint32_t flags);
    [[nodiscard]] BusResult<void> bus_release_name(std::string_view name);
    [[nodiscard]] BusResult<void> bus_add_match(std::string_view rule);
    [[nodiscard]] BusResult<void> bus_remove_match(std::string_view rule);
    // True only for a reply of one true Bool; every failure reads as false.
    bool bus_name_has_owner(std::string_view name);

    // Exported objects, callable from any thread.
    [[nodiscard]] BusResult<void> export_object(std::string_view path, std::shared_ptr<ObjectHandler> handler);
    void unexport_object(std::string_view path);
    std::shared_ptr<ObjectHandler> exported_object(std::string_view path) const;
    // The names one level below `path` of every exported path, sorted, without duplicates.
    std::vector<std::string> child_nodes(std::string_view path) const;

    bool on_reader_thread() const;

private:
    friend BusResult<std::shared_ptr<BusConnection>> bus_start_reader(
        SocketHandle reader, SocketHandle writer, SocketHandle shutdown, std::string unique_name);
    friend void bus_dispatch(std::weak_ptr<BusConnection> weak, SocketHandle reader);

    struct ReplySlot;

    BusConnection(SocketHandle writer, SocketHandle shutdown, std::string unique_name);
    uint32_t next_serial();
    void mark_connection_closed();
    void deliver_reply(BusMessage reply);
    void deliver_signal(const BusMessage& signal);

    std::string m_unique_name;
    SocketHandle m_shutdown;
    std::mutex m_writer_lock;
    SocketHandle m_writer;

    mutable std::mutex m_state_lock;
    struct Subscription {
        SignalFilter filter;
        uint64_t id;
        SignalHandler handler;
    };
    std::vector<Subscription> m_subscriptions;
    std::map<uint32_t, std::shared_ptr<ReplySlot>> m_pending_calls;
    std::map<std::string, std::shared_ptr<ObjectHandler>, std::less<>> m_exported_objects;
    uint64_t m_next_subscription_id { 1 };
    bool m_closed { false };

    std::atomic<std::thread::id> m_reader_thread_id {};
    std::atomic<uint32_t> m_next_serial { 2 };
};

// Starts the reader thread over an authenticated socket whose Hello is done; fails with Socket when the thread cannot
// be started.
[[nodiscard]] BusResult<std::shared_ptr<BusConnection>> bus_start_reader(
    SocketHandle reader, SocketHandle writer, SocketHandle shutdown, std::string unique_name);

// Finds the session bus ("DBUS_SESSION_BUS_ADDRESS", else "XDG_RUNTIME_DIR"/bus) and opens a connection to it.
[[nodiscard]] BusResult<std::shared_ptr<BusConnection>> session_bus_connect();
// Opens the transport of `address`, authenticates, says Hello and starts the reader.
[[nodiscard]] BusResult<std::shared_ptr<BusConnection>> bus_authenticate(std::string_view address);
// The steps of bus_authenticate after the transport is open, on a connected stream socket.
[[nodiscard]] BusResult<std::shared_ptr<BusConnection>> bus_authenticate_socket(SocketHandle socket);

[[nodiscard]] BusResult<SocketHandle> open_bus_transport(std::string_view address);
// The unescaped value of the first `key`=value pair of a "k=v,k=v" list.
std::optional<std::string> address_value(std::string_view parameters, std::string_view key);
[[nodiscard]] std::expected<SocketHandle, std::error_code> connect_unix_path(std::string_view path);
// The text to put after "unix:path=".
std::string escape_address_value(std::string_view bytes);
// One authentication reply line without its CR LF.
[[nodiscard]] BusResult<std::string> read_auth_line(int fd);
// Sends Hello with serial 1 on `writer` and reads its answer on `reader`; answers the unique name.
[[nodiscard]] BusResult<std::string> bus_hello(int writer, int reader);

// Writes every byte, without raising SIGPIPE on a closed peer.
[[nodiscard]] std::expected<void, std::error_code> send_all(int fd, std::span<const uint8_t> bytes);

} // namespace qel_platform_linux::dbus
