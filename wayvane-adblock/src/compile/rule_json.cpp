/*
 * Turns content rules into JSON text by two routes that give the same output for the same valid
 * rule. The encode functions build a json tree for each rule, and write_rule_array then joins such
 * trees into one array. append_content_rule skips the tree and writes one rule straight into a
 * string through RuleText, so it has to reproduce by hand the key order and escaping of the tree
 * route. A change to a member on one route needs the same change on the other. Failures come back
 * as JsonError; no json exception leaves these functions.
 */
#include "wayvane_adblock/compile/rule_json.hpp"

#include "qel_base/try.hpp"

#include "qel_base/utf8.hpp"
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wayvane_adblock::compile {

using engine::ContentRule;
using engine::RuleAction;
using engine::RuleTrigger;
using nlohmann::json;

namespace {

json string_array(const std::vector<std::string>& items)
{
    json out = json::array();
    for (const auto& item : items)
        out.push_back(item);
    return out;
}

} // namespace

// An unset optional leaves its key out, while a list that is set but empty is written as an empty
// array. The load type is a plain list, so there empty means left out. The order of assignments
// does not matter, because json sorts object keys.
std::expected<json, JsonError> encode_rule_trigger(const RuleTrigger& trigger)
{
    // Text is stored here without a UTF-8 check; bad bytes only surface when the tree is dumped.
    try {
        json out = json::object();
        out["url-filter"] = trigger.url_filter;
        if (trigger.url_filter_is_case_sensitive)
            out["url-filter-is-case-sensitive"] = *trigger.url_filter_is_case_sensitive;
        if (trigger.if_domain)
            out["if-domain"] = string_array(*trigger.if_domain);
        if (trigger.unless_domain)
            out["unless-domain"] = string_array(*trigger.unless_domain);
        if (trigger.resource_type) {
            json types = json::array();
            for (auto type : *trigger.resource_type)
                types.push_back(engine::rule_resource_type_name(type));
            out["resource-type"] = std::move(types);
        }
        if (!trigger.load_type.empty()) {
            json loads = json::array();
            for (auto load : trigger.load_type)
                loads.push_back(engine::rule_load_type_name(load));
            out["load-type"] = std::move(loads);
        }
        if (trigger.if_top_url)
            out["if-top-url"] = string_array(*trigger.if_top_url);
        if (trigger.unless_top_url)
            out["unless-top-url"] = string_array(*trigger.unless_top_url);
        return out;
    } catch (const json::exception& e) {
        return std::unexpected(JsonError { e.what() });
    }
}

std::expected<json, JsonError> encode_rule_action(const RuleAction& action)
{
    try {
        json out = json::object();
        out["type"] = engine::rule_action_type_name(action.type);
        if (action.selector)
            out["selector"] = *action.selector;
        return out;
    } catch (const json::exception& e) {
        return std::unexpected(JsonError { e.what() });
    }
}

std::expected<json, JsonError> encode_content_rule(const ContentRule& rule)
{
    auto action = QEL_TRY(encode_rule_action(rule.action));
    auto trigger = QEL_TRY(encode_rule_trigger(rule.trigger));
    json out = json::object();
    out["action"] = std::move(action);
    out["trigger"] = std::move(trigger);
    return out;
}

// The wrappers refer to the caller's trees, which must stay alive during the call. An empty span
// gives "[]". On an error the opening bracket and the values already written stay in the buffer,
// so the caller must drop them.
std::expected<void, JsonError> write_rule_array(
    std::span<const std::reference_wrapper<json const>> values, std::string& buffer)
{
    try {
        buffer.push_back('[');
        bool first = true;
        for (const json& value : values) {
            if (!first)
                buffer.push_back(',');
            // An indent of -1 gives compact text on one line, and the strict handler throws on
            // invalid UTF-8, which the catch below turns into a JsonError.
            first = false;
            // Strings are written as their UTF-8 bytes; only the double quote, the backslash and control
            // characters are escaped.
            buffer += value.dump(-1, ' ', false, json::error_handler_t::strict);
        }
        buffer.push_back(']');
        return {};
    } catch (const json::exception& e) {
        return std::unexpected(JsonError { e.what() });
    }
}

namespace {

// Text members of a rule, checked and escaped as the JSON writer does: only the double quote, the backslash and
// control characters are escaped; everything else, "/", U+007F and non-ASCII text included, stays as it is.
class RuleText {
public:
    explicit RuleText(std::string& out)
        : m_out(out)
    { }

    void raw(std::string_view text) { m_out.append(text); }

    // Writes a quoted string. Only the first UTF-8 error is kept, and writing goes on after it, so
    // the output counts only if error() is empty at the end.
    void string(std::string_view text)
    {
        if (!m_error && !qel::utf8::is_valid(text))
            m_error = utf8_error(text);
        m_out.push_back('"');
        // Start of the run of bytes not yet copied. Runs are appended whole: for a"b, the quote at
        // index 1 flushes "a", plain becomes 2, and the "b" is added after the loop.
        size_t plain = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            // Unsigned, so that the bytes of non-ASCII text, 0x80 and up, do not compare as
            // negative and fall below 0x20.
            auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            m_out.append(text.substr(plain, i - plain));
            plain = i + 1;
            m_out.push_back('\\');
            switch (c) {
            case '"':
            case '\\':
                m_out.push_back(char(c));
                break;
            case '\b':
                m_out.push_back('b');
                break;
            case '\t':
                m_out.push_back('t');
                break;
            case '\n':
                m_out.push_back('n');
                break;
            case '\f':
                m_out.push_back('f');
                break;
            case '\r':
                m_out.push_back('r');
                break;
            default:
                fmt::format_to(std::back_inserter(m_out), "u{:04x}", c);
            }
        }
        m_out.append(text.substr(plain));
        m_out.push_back('"');
    }

    // The key is written raw, so it must already hold its quotes and colon. The name function
    // turns an item into its text.
    template<typename Items, typename Name> void array(std::string_view key, const Items& items, Name name)
    {
        raw(key);
        m_out.push_back('[');
        bool first = true;
        for (const auto& item : items) {
            if (!first)
                m_out.push_back(',');
            first = false;
            string(name(item));
        }
        m_out.push_back(']');
    }

    const std::optional<std::string>& error() const { return m_error; }

private:
    // Walks the text one valid sequence at a time to find where it breaks: for "ab" followed by
    // 0xFF it reports index 2 and 0xFF.
    static std::string utf8_error(std::string_view text)
    {
        for (size_t at = 0; at < text.size();) {
            auto step = qel::utf8::decode_step(text.substr(at));
            if (!step.valid)
                return fmt::format(
                    "invalid UTF-8 byte at index {}: 0x{:02X}", at, static_cast<unsigned char>(text[at]));
            at += step.length;
        }
        return "invalid UTF-8";
    }

    std::string& m_out;
    std::optional<std::string> m_error;
};

// Name function for lists that already hold text. The view points into the item, so no string is
// copied.
std::string_view same(const std::string& text)
{
    return text;
}

} // namespace

// Appends one rule without brackets or commas around it; those are the caller's task. A block rule
// with the filter ".*" and nothing else gives
// {"action":{"type":"block"},"trigger":{"url-filter":".*"}}.
std::expected<void, JsonError> append_content_rule(const ContentRule& rule, std::string& buffer)
{
    // Remembered so that a failed rule can be cut off again, leaving what the buffer held before.
    size_t start = buffer.size();
    RuleText out(buffer);
    const auto& action = rule.action;
    const auto& trigger = rule.trigger;
    out.raw("{\"action\":{");
    // The selector goes before the type to keep the sorted key order, and brings its own comma
    // because the type always follows.
    if (action.selector) {
        out.raw("\"selector\":");
        out.string(*action.selector);
        out.raw(",");
    }
    out.raw("\"type\":");
    out.string(engine::rule_action_type_name(action.type));
    out.raw("},\"trigger\":{");
    // Members in byte order of their keys; "url-filter" is always there and comes after all optional lists.
    if (trigger.if_domain) {
        out.array("\"if-domain\":", *trigger.if_domain, same);
        out.raw(",");
    }
    if (trigger.if_top_url) {
        out.array("\"if-top-url\":", *trigger.if_top_url, same);
        out.raw(",");
    }
    if (!trigger.load_type.empty()) {
        out.array("\"load-type\":", trigger.load_type, engine::rule_load_type_name);
        out.raw(",");
    }
    if (trigger.resource_type) {
        out.array("\"resource-type\":", *trigger.resource_type, engine::rule_resource_type_name);
        out.raw(",");
    }
    if (trigger.unless_domain) {
        out.array("\"unless-domain\":", *trigger.unless_domain, same);
        out.raw(",");
    }
    if (trigger.unless_top_url) {
        out.array("\"unless-top-url\":", *trigger.unless_top_url, same);
        out.raw(",");
    }
    out.raw("\"url-filter\":");
    out.string(trigger.url_filter);
    // This key sorts after "url-filter" and may be absent, so here the comma leads instead of
    // trailing.
    if (trigger.url_filter_is_case_sensitive)
        out.raw(*trigger.url_filter_is_case_sensitive ? ",\"url-filter-is-case-sensitive\":true"
                                                      : ",\"url-filter-is-case-sensitive\":false");
    out.raw("}}");
    // Checked once at the end, since RuleText collects the error from every string of the rule.
    if (out.error()) {
        buffer.resize(start);
        return std::unexpected(JsonError { *out.error() });
    }
    return {};
}

} // namespace wayvane_adblock::compile
