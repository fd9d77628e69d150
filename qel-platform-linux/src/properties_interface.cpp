/*
 * Answers property calls for an exported object from a list that the caller's function builds on
 * demand. Arguments are checked first, and a missing or non-string one ends the call with an
 * invalid-arguments error. GetAll and Get then compare the interface name, where an empty string
 * matches too. Because the list is built for each call, replies show the state at that moment.
 */
#include "properties_interface.hpp"

#include "qel_base/try.hpp"

#include <fmt/format.h>

namespace qel_platform_linux {

using namespace dbus;

namespace {

// The index is tested before the body is touched, so a call with too few arguments gets the same
// error reply as one with a wrong type.
[[nodiscard]] std::expected<std::string_view, MethodError> text_argument(const IncomingCall& call, size_t index)
{
    if (index < call.body.size()) {
        if (auto text = call.body[index].text())
            return *text;
    }
    return std::unexpected(method_error(error_invalid_args, fmt::format("argument {} must be a string", index)));
}

} // namespace

MethodAnswer answer_properties_call(
    const IncomingCall& call, std::string_view interface_name, const std::function<PropertyList()>& properties)
{
    if (call.member == "GetAll") {
        auto interface = QEL_TRY(text_argument(call, 0));
        std::vector<BusValue> reply;
        // A foreign interface gets an empty dictionary, not an error, whereas Get below answers it
        // with an unknown-property error.
        if (interface.empty() || interface == interface_name)
            reply.push_back(property_dict(properties()));
        else
            reply.push_back(property_dict({}));
        return reply;
    }
    if (call.member == "Get") {
        auto interface = QEL_TRY(text_argument(call, 0));
        auto name = QEL_TRY(text_argument(call, 1));
        if (interface.empty() || interface == interface_name) {
            for (auto& [property, value] : properties()) {
                if (property == name) {
                    std::vector<BusValue> reply;
                    // The value can be moved out because the list is a temporary made for this
                    // loop. Get must answer with a variant, whatever the property's own type.
                    reply.push_back(variant_value(std::move(value)));
                    return reply;
                }
            }
        }
        return std::unexpected(unknown_property_error(name));
    }
    // Refused before the arguments are looked at, so a malformed Set gets the same answer.
    if (call.member == "Set")
        return std::unexpected(method_error(error_property_read_only, "properties are read-only"));
    return std::unexpected(unknown_method_error(call));
}

} // namespace qel_platform_linux
