// The content-rule model of WebKit's content blockers: a trigger saying which loads a rule concerns and an
// action saying what happens to them. The engine converts filters into these; the compiler screens and writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wayvane_adblock::engine {

enum class RuleActionType : uint8_t {
    Block = 0,
    BlockCookies = 1,
    CssDisplayNone = 2,
    IgnorePreviousRules = 3,
    MakeHttps = 4,
};

enum class RuleResourceType : uint8_t {
    Document = 0,
    Image = 1,
    StyleSheet = 2,
    Script = 3,
    Font = 4,
    Raw = 5,
    SvgDocument = 6,
    Media = 7,
    Popup = 8,
};

enum class RuleLoadType : uint8_t {
    FirstParty = 0,
    ThirdParty = 1,
};

const char* rule_action_type_name(RuleActionType type);
const char* rule_resource_type_name(RuleResourceType type);
const char* rule_load_type_name(RuleLoadType type);

struct RuleTrigger {
    std::string url_filter;
    std::optional<bool> url_filter_is_case_sensitive;
    std::optional<std::vector<std::string>> if_domain;
    std::optional<std::vector<std::string>> unless_domain;
    // Each kind at most once; written in the order held here.
    std::optional<std::vector<RuleResourceType>> resource_type;
    std::vector<RuleLoadType> load_type;
    std::optional<std::vector<std::string>> if_top_url;
    std::optional<std::vector<std::string>> unless_top_url;

    bool operator==(const RuleTrigger&) const = default;
};

struct RuleAction {
    RuleActionType type = RuleActionType::Block;
    std::optional<std::string> selector;

    bool operator==(const RuleAction&) const = default;
};

struct ContentRule {
    RuleTrigger trigger;
    RuleAction action;

    bool operator==(const ContentRule&) const = default;
};

} // namespace wayvane_adblock::engine
