#include "wayvane_adblock/engine/convert.hpp"

#include "text_util.hpp"

namespace wayvane_adblock::engine {

using namespace detail;

char const* rule_action_type_name(RuleActionType type)
{
    switch (type) {
    case RuleActionType::Block:
        return "block";
    case RuleActionType::BlockCookies:
        return "block-cookies";
    case RuleActionType::CssDisplayNone:
        return "css-display-none";
    case RuleActionType::IgnorePreviousRules:
        return "ignore-previous-rules";
    case RuleActionType::MakeHttps:
        return "make-https";
    }
    return "block";
}

char const* rule_resource_type_name(RuleResourceType type)
{
    static char const* const names[]
        = { "document", "image", "style-sheet", "script", "font", "raw", "svg-document", "media", "popup" };
    return names[size_t(type)];
}

char const* rule_load_type_name(RuleLoadType type)
{
    return type == RuleLoadType::FirstParty ? "first-party" : "third-party";
}

namespace {

constexpr std::string_view separator_class = "[^a-zA-Z0-9_.%-]";

// A regular-expression filter in WebKit's subset: no alternation, no braces, no look-around or back
// references, "^" only first and "$" only last, ASCII only. "\d" and "\w" become classes; "\/" a plain "/".
std::optional<std::string> webkit_regex(std::string_view source)
{
    if (source.empty() || !is_ascii(source))
        return std::nullopt;
    std::string out;
    bool in_class = false;
    for (size_t i = 0; i < source.size(); ++i) {
        char c = source[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '{' || c == '}')
            return std::nullopt;
        if (c == '\\') {
            if (i + 1 >= source.size())
                return std::nullopt;
            char next = source[++i];
            if (next == 'd') {
                out += in_class ? "0-9" : "[0-9]";
            } else if (next == 'w') {
                out += in_class ? "a-zA-Z0-9_" : "[a-zA-Z0-9_]";
            } else if (next == '/') {
                out += '/';
            } else if (is_alnum(next) || next == '{' || next == '}' || static_cast<unsigned char>(next) < 0x20) {
                return std::nullopt;
            } else {
                out += '\\';
                out += next;
            }
            continue;
        }
        if (in_class) {
            if (c == ']')
                in_class = false;
            out += c;
            continue;
        }
        switch (c) {
        case '[':
            in_class = true;
            out += c;
            if (i + 1 < source.size() && source[i + 1] == '^')
                out += source[++i];
            break;
        case '|':
            return std::nullopt;
        case '^':
            if (i != 0)
                return std::nullopt;
            out += c;
            break;
        case '$':
            if (i + 1 != source.size())
                return std::nullopt;
            out += c;
            break;
        case '(':
            if (i + 1 < source.size() && source[i + 1] == '?')
                return std::nullopt;
            out += c;
            break;
        case '?':
        case '*':
        case '+':
            // Lazy or possessive forms after another quantifier are not in WebKit's subset.
            if (i > 0 && (source[i - 1] == '?' || source[i - 1] == '*' || source[i - 1] == '+')
                && (i < 2 || source[i - 2] != '\\'))
                return std::nullopt;
            out += c;
            break;
        default:
            out += c;
        }
    }
    if (in_class)
        return std::nullopt;
    return out;
}

bool ascii_domains(std::vector<std::string> const& list)
{
    for (auto const& d : list) {
        if (d.empty() || !is_ascii(d))
            return false;
    }
    return true;
}

// Domain restrictions as WebKit takes them: one list only, ASCII.
bool apply_domains(DomainList const& domains, RuleTrigger& trigger)
{
    if (!domains.include.empty() && !domains.exclude.empty())
        return false;
    if (!ascii_domains(domains.include) || !ascii_domains(domains.exclude))
        return false;
    if (!domains.include.empty())
        trigger.if_domain = domains.include;
    else if (!domains.exclude.empty())
        trigger.unless_domain = domains.exclude;
    return true;
}

std::optional<std::vector<RuleResourceType>> resource_types(TypeMask mask)
{
    if ((mask & default_types_mask) == default_types_mask && (mask & type_bit(RequestType::Popup)) == 0)
        return std::nullopt;
    struct Map {
        RuleResourceType rule;
        TypeMask types;
    };
    static Map const map[] = {
        { RuleResourceType::Document, TypeMask(type_bit(RequestType::Document) | type_bit(RequestType::Subdocument)) },
        { RuleResourceType::Image, type_bit(RequestType::Image) },
        { RuleResourceType::StyleSheet, type_bit(RequestType::Stylesheet) },
        { RuleResourceType::Script, type_bit(RequestType::Script) },
        { RuleResourceType::Font, type_bit(RequestType::Font) },
        { RuleResourceType::Raw,
            TypeMask(type_bit(RequestType::XmlHttpRequest) | type_bit(RequestType::WebSocket)
                | type_bit(RequestType::Ping) | type_bit(RequestType::Other)) },
        { RuleResourceType::Media, TypeMask(type_bit(RequestType::Media) | type_bit(RequestType::Object)) },
        { RuleResourceType::Popup, type_bit(RequestType::Popup) },
    };
    std::vector<RuleResourceType> out;
    for (auto const& entry : map) {
        if (mask & entry.types)
            out.push_back(entry.rule);
    }
    return out;
}

std::optional<ContentRule> convert_network(NetworkFilter const& filter)
{
    if (filter.has(GenericHide) || filter.has(ElemHide) || filter.types == 0)
        return std::nullopt;
    auto url_filter = url_filter_for(filter);
    if (!url_filter)
        return std::nullopt;
    ContentRule rule;
    rule.trigger.url_filter = std::move(*url_filter);
    if (filter.has(MatchCase))
        rule.trigger.url_filter_is_case_sensitive = true;
    if (!apply_domains(filter.domains, rule.trigger))
        return std::nullopt;
    rule.trigger.resource_type = resource_types(filter.types);
    if (filter.party == Party::First)
        rule.trigger.load_type = { RuleLoadType::FirstParty };
    else if (filter.party == Party::Third)
        rule.trigger.load_type = { RuleLoadType::ThirdParty };
    rule.action.type = filter.has(Exception) ? RuleActionType::IgnorePreviousRules : RuleActionType::Block;
    return rule;
}

std::optional<ContentRule> convert_cosmetic(CosmeticFilter const& filter)
{
    // WebKit has no per-selector exception; such filters only serve the in-process engine.
    if (filter.exception)
        return std::nullopt;
    ContentRule rule;
    rule.trigger.url_filter = ".*";
    if (!apply_domains(filter.domains, rule.trigger))
        return std::nullopt;
    rule.action.type = RuleActionType::CssDisplayNone;
    rule.action.selector = filter.selector;
    return rule;
}

} // namespace

std::optional<std::string> url_filter_for(NetworkFilter const& filter)
{
    if (filter.has(Regex))
        return webkit_regex(filter.pattern);
    std::string_view pattern = filter.pattern;
    if (!is_ascii(pattern))
        return std::nullopt;
    std::string out;
    out.reserve(pattern.size() + 32);
    if (filter.has(HostAnchor))
        out += "^[^:]+:(//)?([^/]+\\.)?";
    else if (filter.has(LeftAnchor))
        out += '^';
    bool closed = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '{' || c == '}')
            return std::nullopt;
        switch (c) {
        case '*':
            out += ".*";
            break;
        case '^':
            if (i + 1 == pattern.size()) {
                // "^" also matches the end of the address, which a class alone cannot say.
                out += '(';
                out += separator_class;
                out += filter.has(RightAnchor) ? ")?$" : ".*)?$";
                closed = true;
            } else {
                out += separator_class;
            }
            break;
        case '.':
        case '+':
        case '?':
        case '(':
        case ')':
        case '[':
        case ']':
        case '\\':
        case '$':
        case '|':
            out += '\\';
            out += c;
            break;
        default:
            out += c;
        }
    }
    if (filter.has(RightAnchor) && !closed)
        out += '$';
    if (out.empty())
        out = ".*";
    return out;
}

ContentRule const& first_party_document_exception()
{
    static ContentRule const rule = [] {
        ContentRule r;
        r.trigger.url_filter = ".*";
        r.trigger.resource_type = std::vector { RuleResourceType::Document };
        r.trigger.load_type = { RuleLoadType::FirstParty };
        r.action.type = RuleActionType::IgnorePreviousRules;
        return r;
    }();
    return rule;
}

std::expected<uint64_t, ConversionError> convert_each_to_content_rule(
    FilterSet const& set, std::function<bool(ContentRule&&)> const& sink)
{
    uint64_t skipped = 0;
    bool any_block = false;
    for (auto const& filter : set.network()) {
        auto rule = convert_network(filter);
        if (!rule) {
            ++skipped;
            continue;
        }
        any_block = any_block || rule->action.type == RuleActionType::Block;
        if (!sink(std::move(*rule)))
            return std::unexpected(ConversionError { "conversion stopped" });
    }
    for (auto const& filter : set.cosmetic()) {
        auto rule = convert_cosmetic(filter);
        if (!rule) {
            ++skipped;
            continue;
        }
        if (!sink(std::move(*rule)))
            return std::unexpected(ConversionError { "conversion stopped" });
    }
    if (any_block && !sink(ContentRule(first_party_document_exception())))
        return std::unexpected(ConversionError { "conversion stopped" });
    return skipped;
}

std::expected<Conversion, ConversionError> convert_to_content_rules(FilterSet const& set)
{
    Conversion out;
    out.rules.reserve(set.network().size() + set.cosmetic().size() + 1);
    auto skipped = convert_each_to_content_rule(set, [&](ContentRule&& rule) {
        out.rules.push_back(std::move(rule));
        return true;
    });
    if (!skipped)
        return std::unexpected(skipped.error());
    out.skipped = *skipped;
    return out;
}

} // namespace wayvane_adblock::engine
