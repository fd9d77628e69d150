#include "qel_script_protocol/format.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"

#include <cmath>
#include <type_traits>

namespace qel_script_protocol {

namespace {

Json number_json(double value)
{
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}

template<typename T> Json value_json(const T& value)
{
    if constexpr (std::is_same_v<T, double>)
        return number_json(value);
    else if constexpr (std::is_same_v<T, Point>)
        return Json::array({ number_json(value.x), number_json(value.y) });
    else if constexpr (std::is_same_v<T, DialogTestMode>)
        return value == DialogTestMode::Native ? "native" : "scripted";
    else if constexpr (std::is_same_v<T, ShotPolicy>)
        return value == ShotPolicy::Never ? "never" : value == ShotPolicy::OnFailure ? "on-failure" : "always";
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return Json(value);
    else
        return Json(value);
}

template<typename T> Json member_json(const T& value)
{
    if constexpr (requires {
                      value.has_value();
                      typename T::value_type;
                  }
        && !std::is_same_v<T, Json>) {
        if (!value)
            return nullptr;
        return value_json(*value);
    } else {
        return value_json(value);
    }
}

std::string yaml_scalar_text(const std::string& text)
{
    auto needs_quotes = [&] {
        if (text.empty())
            return true;
        static constexpr std::string_view reserved[] = { "null", "Null", "NULL", "~", "true", "True", "TRUE", "false",
            "False", "FALSE", "yes", "Yes", "YES", "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF", "y", "Y",
            "n", "N", ".inf", ".Inf", ".INF", "-.inf", ".nan", ".NaN", ".NAN" };
        for (auto word : reserved) {
            if (text == word)
                return true;
        }
        // Anything a reader could take for a number.
        if (qel::parse_double(text) || qel::parse_integer<int64_t>(text) || text.starts_with("0x")
            || text.starts_with("0o"))
            return true;
        static constexpr std::string_view leading = "-?:,[]{}#&*!|>'\"%@` ";
        if (leading.find(text.front()) != std::string_view::npos)
            return true;
        if (text.back() == ' ' || text.back() == ':')
            return true;
        if (text.find(": ") != std::string::npos || text.find(" #") != std::string::npos)
            return true;
        for (unsigned char c : text) {
            if (c < 0x20 || c == 0x7f)
                return true;
        }
        return false;
    };
    if (!needs_quotes())
        return text;
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string yaml_scalar(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
        return qel::format_integer(value.get<int64_t>());
    case Json::value_t::number_unsigned:
        return qel::format_integer(value.get<uint64_t>());
    case Json::value_t::number_float:
        return qel::format_shortest_debug(value.get<double>(), { ".inf", "-.inf", ".nan" });
    case Json::value_t::string:
        return yaml_scalar_text(value.get<std::string>());
    case Json::value_t::array:
        return "[]";
    case Json::value_t::object:
        return "{}";
    default:
        return "null";
    }
}

bool is_block(const Json& value)
{
    return (value.is_array() || value.is_object()) && !value.empty();
}

void write_yaml(std::string& out, const Json& value, size_t indent);

// The members of an object, the first one written where the cursor stands (after "- " or at the line start).
void write_members(std::string& out, const Json& object, size_t indent, bool first_inline)
{
    bool first = true;
    for (auto& [key, member] : object.items()) {
        if (!(first && first_inline))
            out.append(indent, ' ');
        first = false;
        out += yaml_scalar_text(key);
        out += ':';
        if (!is_block(member)) {
            out += ' ';
            out += yaml_scalar(member);
            out += '\n';
        } else if (member.is_array()) {
            out += '\n';
            write_yaml(out, member, indent);
        } else {
            out += '\n';
            write_yaml(out, member, indent + 2);
        }
    }
}

void write_yaml(std::string& out, const Json& value, size_t indent)
{
    if (value.is_object() && !value.empty()) {
        write_members(out, value, indent, false);
        return;
    }
    if (value.is_array() && !value.empty()) {
        for (auto& element : value) {
            out.append(indent, ' ');
            out += "- ";
            if (element.is_object() && !element.empty()) {
                write_members(out, element, indent + 2, true);
            } else if (element.is_array() && !element.empty()) {
                out += '\n';
                write_yaml(out, element, indent + 2);
            } else {
                out += yaml_scalar(element);
                out += '\n';
            }
        }
        return;
    }
    out.append(indent, ' ');
    out += yaml_scalar(value);
    out += '\n';
}

} // namespace

Json step_to_json(const Step& step)
{
    Json object = Json::object();
    object["op"] = std::string(op_name(step));
    std::visit(
        [&](const auto& op) {
            using S = std::decay_t<decltype(op)>;
            std::apply(
                [&](const auto&... field) {
                    [[maybe_unused]] auto add
                        = [&](const auto& one) { object[std::string(one.name)] = member_json(op.*one.member); };
                    (add(field), ...);
                },
                S::fields());
            // These two flags stay out when off, so that older documents read the same.
            if constexpr (std::is_same_v<S, step::Select>) {
                if (!op.if_present)
                    object.erase("if_present");
            }
            if constexpr (std::is_same_v<S, step::NavBack>) {
                if (!op.native)
                    object.erase("native");
            }
        },
        step);
    return object;
}

Json script_step_to_json(const ScriptStep& script_step)
{
    Json merged = script_step.extra.is_object() ? script_step.extra : Json::object();
    if (std::holds_alternative<step::NavBack>(script_step.step))
        merged.erase("native");
    Json own = step_to_json(script_step.step);
    for (auto& [key, value] : own.items())
        merged[key] = value;
    return merged;
}

Json document_entry(const ScriptStep& script_step)
{
    Json remainder = script_step_to_json(script_step);
    remainder.erase("op");
    for (auto it = remainder.begin(); it != remainder.end();) {
        bool extra = script_step.extra.is_object() && script_step.extra.contains(it.key());
        if (it->is_null() && !extra)
            it = remainder.erase(it);
        else
            ++it;
    }
    Json entry = Json::object();
    entry[std::string(op_name(script_step.step))] = remainder.empty() ? Json(nullptr) : remainder;
    return entry;
}

std::string document_to_yaml(const ScriptDocument& document)
{
    Json top = document.extra.is_object() ? document.extra : Json::object();
    top.erase("on_failure");
    if (document.stop_on_failure)
        top["on_failure"] = "stop";
    Json flow = Json::array();
    for (auto& script_step : document.flow)
        flow.push_back(document_entry(script_step));
    top["flow"] = std::move(flow);
    return json_to_yaml(top);
}

std::string steps_to_yaml(const std::vector<Step>& steps)
{
    ScriptDocument document;
    for (auto& step : steps)
        document.flow.push_back(ScriptStep { step, Json::object() });
    return document_to_yaml(document);
}

std::string json_to_yaml(const Json& value)
{
    std::string out;
    write_yaml(out, value, 0);
    return out;
}

} // namespace qel_script_protocol
