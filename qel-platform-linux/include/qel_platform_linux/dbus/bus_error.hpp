// The one error type of the session-bus client: every operation of the bus, from marshalling to the services on it,
// fails with a BusError whose text is fixed by its kind.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace qel_platform_linux::dbus {

enum class BusErrorKind : uint8_t {
    Unavailable,
    NoSessionBus,
    Socket,
    Auth,
    Protocol,
    Closed,
    TimedOut,
    ReaderThread,
    Remote,
};

struct BusError {
    BusErrorKind kind { BusErrorKind::Unavailable };
    // NoSessionBus, Auth and Protocol: their text; Socket: the system error's text; Remote: the error name.
    std::string detail;
    // Remote only: the error's message (may be empty).
    std::string message;

    static BusError no_session_bus(std::string text) { return { BusErrorKind::NoSessionBus, std::move(text), {} }; }
    static BusError socket(std::string text) { return { BusErrorKind::Socket, std::move(text), {} }; }
    static BusError auth(std::string text) { return { BusErrorKind::Auth, std::move(text), {} }; }
    static BusError protocol(std::string text) { return { BusErrorKind::Protocol, std::move(text), {} }; }
    static BusError closed() { return { BusErrorKind::Closed, {}, {} }; }
    static BusError timed_out() { return { BusErrorKind::TimedOut, {}, {} }; }
    static BusError reader_thread() { return { BusErrorKind::ReaderThread, {}, {} }; }
    static BusError remote(std::string name, std::string message)
    {
        return { BusErrorKind::Remote, std::move(name), std::move(message) };
    }

    // "D-Bus call timed out", "D-Bus protocol error: empty signature", "org.example.Error.Foo: bar", …
    std::string text() const;

    friend bool operator==(const BusError&, const BusError&) = default;
};

template<typename T> using BusResult = std::expected<T, BusError>;

inline std::unexpected<BusError> protocol_error(std::string text)
{
    return std::unexpected(BusError::protocol(std::move(text)));
}

} // namespace qel_platform_linux::dbus
