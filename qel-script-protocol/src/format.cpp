#include "qel_script_protocol/format.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/utf8.hpp"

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

constexpr bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Words that YAML 1.1 or 1.2 readers take for null, a flag or a special number when they stand plain, in any case.
bool is_reserved_word(std::string_view text)
{
    static constexpr std::string_view words[]
        = { "null", "true", "false", "yes", "no", "on", "off", "y", "n", "inf", "nan", "infinity" };
    for (std::string_view word : words) {
        if (qel::ascii_equal_ignoring_case(text, word))
            return true;
    }
    return false;
}

// A character that may stand in a plain scalar after its first: letters, digits, marks that no reader gives a meaning
// inside a block scalar, and printable characters beyond ASCII except line breaks, spaces of other kinds and format
// marks, which readers of YAML 1.1 take as breaks or white space.
bool plain_scalar_character(char32_t c)
{
    if (c < 0x80)
        return is_ascii_letter(char(c)) || (c >= '0' && c <= '9')
            || std::string_view("_-./:@+()' ").find(char(c)) != std::string_view::npos;
    if (c < 0xa1 || (c >= 0x2000 && c <= 0x206f) || (c >= 0xd800 && c <= 0xdfff))
        return false;
    return c != 0x1680 && c != 0x180e && c != 0x3000 && c != 0xfeff && c != 0xfffe && c != 0xffff;
}

// Plain only what every reader takes for the same text: a scalar that starts with a letter, holds only the
// characters above and is none of the reserved words. Whatever could be read as a number, a date, a time, a merge or
// value key, an indicator, a document marker or a comment starts otherwise or holds another character, and is quoted.
bool plain_scalar_is_safe(std::string_view text)
{
    if (text.empty() || !qel::utf8::is_valid(text) || is_reserved_word(text))
        return false;
    if (!is_ascii_letter(text.front()) && text.front() != '_' && uint8_t(text.front()) < 0x80)
        return false;
    if (text.back() == ' ' || text.back() == ':' || text.find(": ") != std::string_view::npos)
        return false;
    for (std::string_view rest = text; !rest.empty();) {
        qel::utf8::Step step = qel::utf8::decode_step(rest);
        if (!plain_scalar_character(step.scalar))
            return false;
        rest.remove_prefix(step.length);
    }
    return true;
}

// A double-quoted scalar: every character that is not printable, or that a YAML 1.1 reader takes for a line break
// (U+0085, U+2028, U+2029), is escaped, so the text comes back whole. Ill-formed bytes become U+FFFD.
void write_quoted_scalar(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    for (std::string_view rest = text; !rest.empty();) {
        qel::utf8::Step step = qel::utf8::decode_step(rest);
        char32_t c = step.scalar;
        rest.remove_prefix(step.length);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else if (c == 0x2028 || c == 0x2029 || c == 0xfeff || c == 0xfffe || c == 0xffff) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 0xf];
        } else {
            qel::utf8::append(out, c);
        }
    }
    out += '"';
}

std::string yaml_scalar_text(std::string_view text)
{
    if (plain_scalar_is_safe(text))
        return std::string(text);
    std::string out;
    write_quoted_scalar(out, text);
    return out;
}

// A float as YAML 1.1 and 1.2 readers both take a float: a point in the digits and a signed exponent (1e16 alone
// reads as a text in YAML 1.1).
std::string yaml_float(double value)
{
    std::string text = qel::format_shortest_debug(value, { ".inf", "-.inf", ".nan" });
    size_t exponent = text.find('e');
    if (exponent == std::string::npos)
        return text;
    if (text[exponent + 1] != '-')
        text.insert(exponent + 1, "+");
    if (text.find('.') == std::string::npos)
        text.insert(exponent, ".0");
    return text;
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
        return yaml_float(value.get<double>());
    case Json::value_t::string:
        return yaml_scalar_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
        return "[]";
    case Json::value_t::object:
        return "{}";
    default:
        return "null";
    }
}

constexpr size_t max_implicit_key_length = 1024;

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
        // A reader finds the ":" of an implicit key within 1024 characters of the key's start; yaml-cpp counts them
        // in bytes. A longer key is written in the explicit form, "? key" then ": value" on a line of its own.
        std::string written = yaml_scalar_text(key);
        if (written.size() > max_implicit_key_length) {
            out += "? ";
            out += written;
            out += '\n';
            out.append(indent, ' ');
        } else {
            out += written;
        }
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
