#include "wayvane_adblock/compile/rule_json.hpp"

#include <nlohmann/json.hpp>

namespace wayvane_adblock::compile {

using engine::ContentRule;
using engine::RuleAction;
using engine::RuleTrigger;
using nlohmann::json;

namespace {

json string_array(std::vector<std::string> const& items)
{
    json out = json::array();
    for (auto const& item : items)
        out.push_back(item);
    return out;
}

} // namespace

std::expected<json, JsonError> encode_rule_trigger(RuleTrigger const& trigger)
{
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
    } catch (json::exception const& e) {
        return std::unexpected(JsonError { e.what() });
    }
}

std::expected<json, JsonError> encode_rule_action(RuleAction const& action)
{
    try {
        json out = json::object();
        out["type"] = engine::rule_action_type_name(action.type);
        if (action.selector)
            out["selector"] = *action.selector;
        return out;
    } catch (json::exception const& e) {
        return std::unexpected(JsonError { e.what() });
    }
}

std::expected<json, JsonError> encode_content_rule(ContentRule const& rule)
{
    auto action = encode_rule_action(rule.action);
    if (!action)
        return std::unexpected(action.error());
    auto trigger = encode_rule_trigger(rule.trigger);
    if (!trigger)
        return std::unexpected(trigger.error());
    json out = json::object();
    out["action"] = std::move(*action);
    out["trigger"] = std::move(*trigger);
    return out;
}

std::expected<void, JsonError> write_rule_array(
    std::span<std::reference_wrapper<json const> const> values, std::string& buffer)
{
    try {
        buffer.push_back('[');
        bool first = true;
        for (json const& value : values) {
            if (!first)
                buffer.push_back(',');
            first = false;
            // Strings are written as their UTF-8 bytes; only the double quote, the backslash and control
            // characters are escaped.
            buffer += value.dump(-1, ' ', false, json::error_handler_t::strict);
        }
        buffer.push_back(']');
        return {};
    } catch (json::exception const& e) {
        return std::unexpected(JsonError { e.what() });
    }
}

} // namespace wayvane_adblock::compile
