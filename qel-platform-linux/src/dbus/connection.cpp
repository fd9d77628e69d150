/*
 * Runs one D-Bus connection. Callers write encoded messages to the socket from their own threads,
 * while a detached reader thread takes in whatever arrives and passes it to a waiting caller, to
 * the matching signal handlers or to an exported object. A blocking call leaves a slot under its
 * serial number, which the reader fills and wakes. One lock guards the shared tables and the
 * closed flag, another the writing end, and neither is held while a handler runs or a caller
 * waits. The reader holds the connection only weakly, so dropping the last outside reference ends
 * both.
 */
#include "qel_platform_linux/dbus/connection.hpp"

#include "qel_platform_linux/dbus/marshal.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/log.hpp"
#include "qel_base/try.hpp"

#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <pthread.h>
#include <set>
#include <sys/socket.h>

namespace qel_platform_linux::dbus {

namespace {

constexpr std::string_view log_target = "qel_platform_linux::dbus";

bool field_matches(const std::optional<std::string>& wanted, const std::optional<std::string>& actual)
{
    // An unset filter field accepts everything; a set one also rejects a message that lacks the
    // field.
    return !wanted || (actual && *wanted == *actual);
}

// Out of memory, the report itself may fail; it must not end the reader thread.
void report_peer_fault(std::string_view outcome, std::string_view why) noexcept
{
    try {
        QEL_LOG_WARN(log_target, "dbus: {}: {}", outcome, why);
    } catch (...) { }
}

std::optional<std::string> owned(std::optional<std::string_view> text)
{
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

} // namespace

bool SignalFilter::matches(const BusMessage& signal) const
{
    return field_matches(sender, signal.sender) && field_matches(path, signal.path)
        && field_matches(interface, signal.interface) && field_matches(member, signal.member);
}

// The one-slot channel a blocking caller waits on: a reply, or the connection's loss.
struct BusConnection::ReplySlot {
    // Guards the two fields below. It is separate from the connection's state lock, so a caller
    // can sleep on its slot without holding up the rest of the connection.
    std::mutex lock;
    std::condition_variable ready;
    std::optional<BusMessage> reply;
    bool closed { false };
};

BusConnection::BusConnection(SocketHandle writer, SocketHandle shutdown, std::string unique_name)
    : m_unique_name(std::move(unique_name))
    , m_shutdown(std::move(shutdown))
    , m_writer(std::move(writer))
{ }

BusConnection::~BusConnection()
{
    // Wakes the reader thread from its read; it finds the connection gone and ends.
    if (m_shutdown.valid())
        ::shutdown(m_shutdown.get(), SHUT_RDWR);
}

bool BusConnection::on_reader_thread() const
{
    // Both bus_start_reader and the thread itself store this id, so the answer is right whichever
    // of them gets there first.
    return m_reader_thread_id.load() == std::this_thread::get_id();
}

uint32_t BusConnection::next_serial()
{
    // D-Bus forbids serial 0. After 4294967295 the counter wraps, fetch_add answers 0, and the
    // second fetch_add gives 1.
    uint32_t serial = m_next_serial.fetch_add(1);
    if (serial == 0)
        serial = m_next_serial.fetch_add(1);
    return serial;
}

BusResult<void> BusConnection::write_frame(std::span<const uint8_t> bytes)
{
    // Held for the whole frame, so that messages from two threads cannot mix their bytes in the
    // stream.
    std::lock_guard lock(m_writer_lock);
    if (auto sent = send_all(m_writer.get(), bytes); !sent)
        return std::unexpected(BusError::socket(sent.error().message()));
    return {};
}

BusResult<uint32_t> BusConnection::send_message(BusMessage message)
{
    {
        std::lock_guard lock(m_state_lock);
        if (m_closed)
            return std::unexpected(BusError::closed());
    }
    // Replaces whatever serial the message carried; it has to be set before encoding because it is
    // part of the encoded header.
    message.serial = next_serial();
    auto bytes = QEL_TRY(encode_message(message));
    QEL_TRY(write_frame(bytes));
    return message.serial;
}

BusResult<std::vector<BusValue>> BusConnection::call_with_timeout(std::optional<std::string_view> destination,
    std::string_view path, std::optional<std::string_view> interface, std::string_view member,
    std::vector<BusValue> body, std::chrono::milliseconds timeout)
{
    // The reader thread is the one that delivers replies, so waiting here would block the very
    // reply being waited for until the timeout.
    if (on_reader_thread())
        return std::unexpected(BusError::reader_thread());
    BusMessage call = method_call_message(
        owned(destination), std::string(path), owned(interface), std::string(member), std::move(body));
    call.serial = next_serial();
    // Encoded before the slot is registered, so a body that cannot be encoded leaves nothing to
    // clean up.
    auto bytes = QEL_TRY(encode_message(call));

    auto slot = std::make_shared<ReplySlot>();
    {
        std::lock_guard lock(m_state_lock);
        // Checked under the same lock that mark_connection_closed takes to set the flag and empty
        // the table. A call is therefore either refused here or has its slot in the table when the
        // waiters are woken.
        if (m_closed)
            return std::unexpected(BusError::closed());
        // Must come before the write: the reply can arrive before write_frame returns, and
        // deliver_reply drops a reply whose serial it does not find.
        m_pending_calls[call.serial] = slot;
    }
    if (auto written = write_frame(bytes); !written) {
        std::lock_guard lock(m_state_lock);
        m_pending_calls.erase(call.serial);
        return std::unexpected(written.error());
    }

    std::unique_lock wait_lock(slot->lock);
    // The predicate covers a reply that came before the wait began, as well as spurious wake-ups.
    if (!slot->ready.wait_for(wait_lock, timeout, [&] { return slot->reply || slot->closed; })) {
        // The slot's lock is let go before the state lock is taken, so the two are never nested.
        // In that gap the reader may still deliver, which is why the reply is looked at once more
        // below and a late one is used instead of reporting a timeout.
        wait_lock.unlock();
        {
            std::lock_guard lock(m_state_lock);
            m_pending_calls.erase(call.serial);
        }
        wait_lock.lock();
        if (!slot->reply)
            return std::unexpected(BusError::timed_out());
    }
    // Woken without a reply, so the connection was lost.
    if (!slot->reply)
        return std::unexpected(BusError::closed());
    BusMessage reply = std::move(*slot->reply);
    if (reply.kind == MessageKind::Error) {
        std::string message;
        // By D-Bus convention the first value of an error's body is its readable message; if it is
        // missing or not text, the message stays empty and the error name has to suffice.
        if (!reply.body.empty()) {
            if (auto text = reply.body[0].text_through_variants())
                message = *text;
        }
        return std::unexpected(BusError::remote(reply.error_name.value_or(""), std::move(message)));
    }
    return std::move(reply.body);
}

BusResult<std::vector<BusValue>> BusConnection::call_method(std::optional<std::string_view> destination,
    std::string_view path, std::optional<std::string_view> interface, std::string_view member,
    std::vector<BusValue> body)
{
    return call_with_timeout(destination, path, interface, member, std::move(body), default_call_timeout);
}

BusResult<void> BusConnection::call_no_reply(std::optional<std::string_view> destination, std::string_view path,
    std::optional<std::string_view> interface, std::string_view member, std::vector<BusValue> body)
{
    BusMessage call = method_call_message(
        owned(destination), std::string(path), owned(interface), std::string(member), std::move(body));
    call.flags = no_reply_expected;
    // No slot is registered, so success means only that the message was written. This also makes
    // the call usable on the reader thread.
    QEL_TRY(send_message(std::move(call)));
    return {};
}

BusResult<void> BusConnection::emit_signal(
    std::string_view path, std::string_view interface, std::string_view member, std::vector<BusValue> body)
{
    QEL_TRY(
        send_message(signal_message(std::string(path), std::string(interface), std::string(member), std::move(body))));
    return {};
}

uint64_t BusConnection::add_signal_handler(SignalFilter filter, SignalHandler handler)
{
    std::lock_guard lock(m_state_lock);
    uint64_t id = m_next_subscription_id++;
    m_subscriptions.push_back({ std::move(filter), id, std::move(handler) });
    return id;
}

void BusConnection::remove_signal_handler(uint64_t id)
{
    std::lock_guard lock(m_state_lock);
    // deliver_signal works on copies of the handlers, so one that was already picked for a signal
    // may still run after this returns.
    std::erase_if(m_subscriptions, [&](const Subscription& subscription) { return subscription.id == id; });
}

bool BusConnection::connection_closed() const
{
    std::lock_guard lock(m_state_lock);
    return m_closed;
}

BusResult<uint32_t> BusConnection::bus_request_name(std::string_view name, uint32_t flags)
{
    std::vector<BusValue> body;
    body.push_back(BusValue::string(std::string(name)));
    body.push_back(BusValue::uint32(flags));
    auto reply
        = QEL_TRY(call_method(bus_daemon_name, bus_daemon_path, bus_daemon_interface, "RequestName", std::move(body)));
    if (reply.empty() || !reply.front().get_if<uint32_t>())
        return std::unexpected(BusError::protocol("RequestName returned no code"));
    // Success of the call does not mean the name was obtained; the caller has to examine this
    // code.
    return *reply.front().get_if<uint32_t>();
}

BusResult<void> BusConnection::bus_release_name(std::string_view name)
{
    std::vector<BusValue> body;
    body.push_back(BusValue::string(std::string(name)));
    return call_no_reply(bus_daemon_name, bus_daemon_path, bus_daemon_interface, "ReleaseName", std::move(body));
}

BusResult<void> BusConnection::bus_add_match(std::string_view rule)
{
    std::vector<BusValue> body;
    body.push_back(BusValue::string(std::string(rule)));
    // Waits for the answer, so that a rule the bus refuses is reported; unlike removing a rule,
    // this cannot be done on the reader thread.
    QEL_TRY(call_method(bus_daemon_name, bus_daemon_path, bus_daemon_interface, "AddMatch", std::move(body)));
    return {};
}

BusResult<void> BusConnection::bus_remove_match(std::string_view rule)
{
    std::vector<BusValue> body;
    body.push_back(BusValue::string(std::string(rule)));
    return call_no_reply(bus_daemon_name, bus_daemon_path, bus_daemon_interface, "RemoveMatch", std::move(body));
}

bool BusConnection::bus_name_has_owner(std::string_view name)
{
    std::vector<BusValue> body;
    body.push_back(BusValue::string(std::string(name)));
    auto reply = call_method(bus_daemon_name, bus_daemon_path, bus_daemon_interface, "NameHasOwner", std::move(body));
    // A failed call, a timeout included, counts as "no owner".
    if (!reply || reply->size() != 1)
        return false;
    auto* owner = reply->front().get_if<bool>();
    return owner && *owner;
}

BusResult<void> BusConnection::export_object(std::string_view path, std::shared_ptr<ObjectHandler> handler)
{
    if (!is_valid_object_path(path))
        return protocol_error(fmt::format("invalid object path {}", qel::quoted(path)));
    std::lock_guard lock(m_state_lock);
    if (m_exported_objects.contains(path))
        return protocol_error(fmt::format("{} is already exported", path));
    m_exported_objects.emplace(std::string(path), std::move(handler));
    return {};
}

void BusConnection::unexport_object(std::string_view path)
{
    // Declared before the lock and so destroyed after it is released: if this was the last
    // reference, the handler's destructor runs without the state lock and may use the connection.
    std::shared_ptr<ObjectHandler> removed;
    std::lock_guard lock(m_state_lock);
    if (auto found = m_exported_objects.find(path); found != m_exported_objects.end()) {
        removed = std::move(found->second);
        m_exported_objects.erase(found);
    }
}

std::shared_ptr<ObjectHandler> BusConnection::exported_object(std::string_view path) const
{
    std::lock_guard lock(m_state_lock);
    auto found = m_exported_objects.find(path);
    // Hands out a shared reference, so a call in progress keeps its object alive even if it is
    // unexported meanwhile.
    return found == m_exported_objects.end() ? nullptr : found->second;
}

std::vector<std::string> BusConnection::child_nodes(std::string_view path) const
{
    // Finds the next path element below `path`. With "/a/b/c", "/a/b/d" and "/a/x" exported, "/a"
    // gives the prefix "/a/" and the names b and x, sorted and without the repeated b. The root
    // already ends in a slash and gets no second one.
    std::string prefix(path);
    if (path != "/")
        prefix += '/';
    std::set<std::string> names;
    {
        std::lock_guard lock(m_state_lock);
        for (const auto& [exported, handler] : m_exported_objects) {
            if (!exported.starts_with(prefix))
                continue;
            std::string_view rest = std::string_view(exported).substr(prefix.size());
            std::string_view name = rest.substr(0, rest.find('/'));
            // An object exported at "/" itself leaves nothing after the root's prefix and is not
            // its own child.
            if (!name.empty())
                names.emplace(name);
        }
    }
    return { names.begin(), names.end() };
}

void BusConnection::mark_connection_closed()
{
    std::map<uint32_t, std::shared_ptr<ReplySlot>> pending;
    {
        std::lock_guard lock(m_state_lock);
        m_closed = true;
        // Takes the whole table at once, so the waiters are woken without the state lock and no
        // slot is left for a later reply to find.
        pending.swap(m_pending_calls);
    }
    for (auto& [serial, slot] : pending) {
        {
            std::lock_guard lock(slot->lock);
            slot->closed = true;
        }
        slot->ready.notify_all();
    }
}

void BusConnection::deliver_reply(BusMessage reply)
{
    if (!reply.reply_serial)
        return;
    std::shared_ptr<ReplySlot> slot;
    {
        std::lock_guard lock(m_state_lock);
        auto found = m_pending_calls.find(*reply.reply_serial);
        // No one waits for this serial, for instance because the caller timed out and removed its
        // slot; the reply is dropped.
        if (found == m_pending_calls.end())
            return;
        slot = std::move(found->second);
        m_pending_calls.erase(found);
    }
    {
        std::lock_guard lock(slot->lock);
        slot->reply = std::move(reply);
    }
    slot->ready.notify_all();
}

void BusConnection::deliver_signal(const BusMessage& signal)
{
    // The matching handlers are copied first and run after the lock is released, because they may
    // add or remove subscriptions or send messages, which take the same lock.
    std::vector<SignalHandler> handlers;
    {
        std::lock_guard lock(m_state_lock);
        for (const auto& subscription : m_subscriptions) {
            if (subscription.filter.matches(signal))
                handlers.push_back(subscription.handler);
        }
    }
    auto self = shared_from_this();
    for (const auto& handler : handlers)
        handler(self, signal);
}

void bus_dispatch(std::weak_ptr<BusConnection> weak, SocketHandle reader)
{
    if (auto connection = weak.lock())
        connection->m_reader_thread_id.store(std::this_thread::get_id());
    while (true) {
        // Nothing a peer sends may end the program: a message that cannot be read or decoded, for want of memory
        // too, is dropped, and only a stream that cannot be followed to the next message closes the connection.
        std::optional<BusMessage> message;
        try {
            // Blocks without a strong reference to the connection. Holding one would keep the
            // destructor, whose shutdown ends this read, from ever running.
            auto frame = read_frame(reader.get(), max_received_message_length);
            if (!frame && frame.error().kind != FrameError::Kind::Skipped) {
                if (frame.error().kind == FrameError::Kind::InvalidData)
                    report_peer_fault("closing the connection", frame.error().text);
                if (auto connection = weak.lock())
                    connection->mark_connection_closed();
                return;
            }
            if (!frame) {
                report_peer_fault("dropped a message", frame.error().text);
            } else if (auto decoded = decode_message(*frame)) {
                message = std::move(*decoded);
            } else {
                report_peer_fault("dropped a message", decoded.error().text());
            }
        } catch (const std::exception& failure) {
            report_peer_fault("dropped a message", failure.what());
        }
        // Strong only while one message is handled. If the other owners let go meanwhile, the
        // connection is destroyed on this thread at the end of the round, and the next read then
        // finds the socket shut down.
        auto connection = weak.lock();
        if (!connection)
            return;
        if (!message)
            continue;
        // Handlers are the services' code; a failure in one must not take the process down from this thread.
        try {
            // Messages are handled one by one in order of arrival, so a slow handler also delays
            // the replies that blocked callers wait for.
            switch (message->kind) {
            case MessageKind::MethodReturn:
            case MessageKind::Error:
                connection->deliver_reply(std::move(*message));
                break;
            case MessageKind::Signal:
                connection->deliver_signal(*message);
                break;
            case MessageKind::MethodCall:
                answer_method_call(connection, *message);
                break;
            }
        } catch (const std::exception& failure) {
            QEL_LOG_ERROR(log_target, "dbus: a handler failed on the reader thread: {}", failure.what());
        }
    }
}

BusResult<std::shared_ptr<BusConnection>> bus_start_reader(
    SocketHandle reader, SocketHandle writer, SocketHandle shutdown, std::string unique_name)
{
    std::shared_ptr<BusConnection> connection(
        new BusConnection(std::move(writer), std::move(shutdown), std::move(unique_name)));
    try {
        std::thread thread(bus_dispatch, std::weak_ptr<BusConnection>(connection), std::move(reader));
        pthread_setname_np(thread.native_handle(), std::string(reader_thread_name).c_str());
        // Has to precede detach, after which the thread object no longer has an id.
        connection->m_reader_thread_id.store(thread.get_id());
        // The thread holds the connection only weakly and ends by itself once the socket is shut down.
        thread.detach();
    } catch (const std::system_error& failure) {
        return std::unexpected(BusError::socket(failure.what()));
    }
    return connection;
}

} // namespace qel_platform_linux::dbus
