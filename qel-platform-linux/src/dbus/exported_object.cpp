/*
 * Answers the method calls that reach the connection's exported objects. A call is first checked
 * for the standard Peer interface, then goes to the handler exported at its path, with
 * introspection of child paths as a fallback; the outcome, values or a named error, is turned into
 * a reply message and sent. This runs on the reader thread, so handlers must not make blocking
 * calls on the same connection. The helpers for errors and introspection XML give handlers the
 * same wording and framing.
 */
#include "qel_platform_linux/dbus/exported_object.hpp"

#include "qel_platform_linux/dbus/connection.hpp"

#include "qel_base/file_io.hpp"
#include "qel_base/utf8.hpp"

#include <fmt/format.h>

namespace qel_platform_linux::dbus {

namespace {

constexpr std::string_view peer_interface = "org.freedesktop.DBus.Peer";
constexpr std::string_view introspectable_interface = "org.freedesktop.DBus.Introspectable";

std::optional<std::string> machine_id()
{
    // The first file that can be read and is valid UTF-8 wins; trimming removes the line break at
    // its end, which is not part of the id.
    for (const char* path : { "/etc/machine-id", "/var/lib/dbus/machine-id" }) {
        auto content = qel::files::read_whole(path);
        if (content && qel::utf8::is_valid(*content))
            return std::string(qel::utf8::trim(*content));
    }
    return std::nullopt;
}

[[nodiscard]] MethodAnswer answer_peer(std::string_view member)
{
    if (member == "Ping")
        return std::vector<BusValue> {};
    if (member == "GetMachineId") {
        auto id = machine_id();
        if (!id)
            return std::unexpected(method_error(error_failed, "no machine id"));
        std::vector<BusValue> values;
        values.push_back(BusValue::string(std::move(*id)));
        return values;
    }
    return std::unexpected(method_error(error_unknown_method, fmt::format("no method {}.{}", peer_interface, member)));
}

} // namespace

MethodError method_error(std::string_view name, std::string message)
{
    return MethodError { std::string(name), std::move(message) };
}

MethodError unknown_method_error(const IncomingCall& call)
{
    return method_error(error_unknown_method,
        fmt::format("no method {}.{} on {}", call.interface.value_or("*"), call.member, call.path));
}

MethodError unknown_property_error(std::string_view name)
{
    return method_error(error_unknown_property, fmt::format("no property {}", name));
}

std::string introspection_xml(std::string_view interfaces, const std::vector<std::string>& child_nodes)
{
    std::string xml = "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                      "<node>\n"
                      " <interface name=\"org.freedesktop.DBus.Peer\">\n"
                      "  <method name=\"Ping\"/>\n"
                      "  <method name=\"GetMachineId\"><arg type=\"s\" name=\"machine_uuid\" "
                      "direction=\"out\"/></method>\n"
                      " </interface>\n"
                      " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                      "  <method name=\"Introspect\"><arg type=\"s\" name=\"xml_data\" direction=\"out\"/></method>\n"
                      " </interface>\n";
    // Inserted as it stands, so it must already be well-formed XML. The child names are not
    // escaped either; those from child_nodes come from paths that export_object has checked, and
    // valid path elements contain only letters, digits and underscores.
    xml += interfaces;
    for (const auto& child : child_nodes)
        xml += fmt::format(" <node name=\"{}\"/>\n", child);
    xml += "</node>\n";
    return xml;
}

std::optional<BusMessage> reply_for_call(const BusMessage& call, MethodAnswer answer)
{
    // The caller asked for silence, which covers errors as well.
    if (call.flags & no_reply_expected)
        return std::nullopt;
    BusMessage reply;
    if (answer) {
        reply.kind = MessageKind::MethodReturn;
        reply.flags = no_reply_expected;
        reply.destination = call.sender;
        // The caller's serial is what lets it match this reply to its call.
        reply.reply_serial = call.serial;
        reply.body = std::move(*answer);
    } else {
        reply = error_reply_message(call, std::move(answer.error().name), std::move(answer.error().message));
    }
    // A trial run whose bytes are dropped, as send_message sets the serial and encodes again.
    // Without it, a handler's body that cannot be encoded, such as an array whose items contradict
    // its element signature, would fail only on sending and leave the caller waiting for its
    // timeout.
    if (auto encoded = encode_message(reply); !encoded)
        reply = error_reply_message(
            call, std::string(error_failed), fmt::format("reply could not be sent: {}", encoded.error().text()));
    return reply;
}

void answer_method_call(const std::shared_ptr<BusConnection>& connection, const BusMessage& call)
{
    std::string path = call.path.value_or("");
    std::string member = call.member.value_or("");
    MethodAnswer answer;
    // Answered before the object is looked up, so Ping works on a path where nothing is exported.
    // A call that names no interface does not come here but goes to the handler.
    if (call.interface == peer_interface) {
        answer = answer_peer(member);
    } else {
        bool introspection = member == "Introspect" && (!call.interface || *call.interface == introspectable_interface);
        auto introspect_children = [&] {
            std::vector<BusValue> values;
            values.push_back(BusValue::string(introspection_xml("", connection->child_nodes(path))));
            return values;
        };
        auto handler = connection->exported_object(path);
        if (!handler) {
            // A path between objects can still be browsed: with only "/a/b" exported, Introspect
            // on "/a" lists the node b, while other methods there get the unknown-object error.
            if (introspection && !connection->child_nodes(path).empty())
                answer = introspect_children();
            else
                answer = std::unexpected(method_error(error_unknown_object, fmt::format("no object at {}", path)));
        } else {
            IncomingCall incoming { path, member, call.body, call.interface, call.sender, connection };
            answer = handler->handle(incoming);
            // The handler has the first say. Only its unknown-method error brings in the plain
            // listing of children; a different error is passed on unchanged.
            if (introspection && !answer && answer.error().name == error_unknown_method)
                answer = introspect_children();
        }
    }
    // A failure to send is ignored because there is no caller on this thread to report it to.
    if (auto reply = reply_for_call(call, std::move(answer)))
        (void)connection->send_message(std::move(*reply));
}

} // namespace qel_platform_linux::dbus
