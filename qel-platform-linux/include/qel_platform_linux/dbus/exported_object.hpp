// The contract of an object exported on the bus: a call comes in, reply values or an error name and message go out.
// Handlers run on the connection's reader thread, one call at a time, and must never wait for a reply on their own
// connection (such a call fails at once); they may emit signals and send messages.
#pragma once

#include "qel_platform_linux/dbus/bus_error.hpp"
#include "qel_platform_linux/dbus/bus_value.hpp"
#include "qel_platform_linux/dbus/message.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_platform_linux::dbus {

class BusConnection;

struct IncomingCall {
    std::string path; // empty when the message carried none
    std::string member; // empty when the message carried none
    std::vector<BusValue> body;
    std::optional<std::string> interface;
    std::optional<std::string> sender;
    std::shared_ptr<BusConnection> connection;
};

struct MethodError {
    std::string name;
    std::string message;
    friend bool operator==(const MethodError&, const MethodError&) = default;
};

using MethodAnswer = std::expected<std::vector<BusValue>, MethodError>;

class ObjectHandler {
public:
    virtual ~ObjectHandler() = default;
    [[nodiscard]] virtual MethodAnswer handle(const IncomingCall& call) = 0;
};

inline constexpr std::string_view error_unknown_method = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr std::string_view error_unknown_object = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr std::string_view error_unknown_property = "org.freedesktop.DBus.Error.UnknownProperty";
inline constexpr std::string_view error_failed = "org.freedesktop.DBus.Error.Failed";
inline constexpr std::string_view error_invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr std::string_view error_property_read_only = "org.freedesktop.DBus.Error.PropertyReadOnly";

MethodError method_error(std::string_view name, std::string message);
// "no method {interface or *}.{member} on {path}"
MethodError unknown_method_error(const IncomingCall& call);
// "no property {name}"
MethodError unknown_property_error(std::string_view name);

// The introspection document: the peer and introspectable interfaces, then `interfaces` unchanged (each line ending
// in a newline), then one node element per child.
std::string introspection_xml(std::string_view interfaces, const std::vector<std::string>& child_nodes);

// What the reader thread sends back for an answered call: none when the call asked for no reply; a return or an error
// reply otherwise, replaced by a Failed error when the answer does not encode.
std::optional<BusMessage> reply_for_call(const BusMessage& call, MethodAnswer answer);

// Answers one incoming method call on the reader thread: the peer interface, introspection of parent paths, the
// exported object at the path, or UnknownObject.
void answer_method_call(const std::shared_ptr<BusConnection>& connection, const BusMessage& call);

} // namespace qel_platform_linux::dbus
