#include "wayvane_adblock/engine/convert.hpp"

#include "qel_base/try.hpp"
#include "text_util.hpp"

#include <algorithm>

namespace wayvane_adblock::engine {

using namespace detail;

const char* rule_action_type_name(RuleActionType type)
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

const char* rule_resource_type_name(RuleResourceType type)
{
    static const char* const names[]
        = { "document", "image", "style-sheet", "script", "font", "raw", "svg-document", "media", "popup" };
    return names[size_t(type)];
}

const char* rule_load_type_name(RuleLoadType type)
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

bool ascii_domains(const std::vector<std::string>& list)
{
    for (const auto& d : list) {
        if (d.empty() || !is_ascii(d))
            return false;
    }
    return true;
}

// Domain restrictions as WebKit takes them: one list only, ASCII.
bool apply_domains(const DomainList& domains, RuleTrigger& trigger)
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

constexpr TypeMask document_types = TypeMask(type_bit(RequestType::Document) | type_bit(RequestType::Subdocument));
// WebKit's "raw" is every load that a script or the browser makes itself.
constexpr TypeMask raw_types = TypeMask(type_bit(RequestType::XmlHttpRequest) | type_bit(RequestType::WebSocket)
    | type_bit(RequestType::Ping) | type_bit(RequestType::Other));
constexpr TypeMask websocket_type = type_bit(RequestType::WebSocket);
constexpr TypeMask object_type = type_bit(RequestType::Object);

// The request types that WebKit's resource types stand for one to one.
struct ExactType {
    RuleResourceType rule;
    RequestType type;
};
constexpr ExactType exact_types[] = {
    { RuleResourceType::Image, RequestType::Image },
    { RuleResourceType::StyleSheet, RequestType::Stylesheet },
    { RuleResourceType::Script, RequestType::Script },
    { RuleResourceType::Font, RequestType::Font },
};

bool names_every_type(TypeMask mask)
{
    return (mask & default_types_mask) == default_types_mask && (mask & type_bit(RequestType::Popup)) == 0;
}

// An exception may concern more than its filter names: it then lets through a little more, never less. Raw stands
// for all its request types, and object content counts as media.
std::optional<std::vector<RuleResourceType>> exception_resource_types(TypeMask mask)
{
    if (names_every_type(mask))
        return std::nullopt;
    std::vector<RuleResourceType> out;
    if (mask & document_types)
        out.push_back(RuleResourceType::Document);
    for (const auto& entry : exact_types) {
        if (mask & type_bit(entry.type))
            out.push_back(entry.rule);
    }
    if (mask & raw_types)
        out.push_back(RuleResourceType::Raw);
    if (mask & (type_bit(RequestType::Media) | object_type))
        out.push_back(RuleResourceType::Media);
    if (mask & type_bit(RequestType::Popup))
        out.push_back(RuleResourceType::Popup);
    return out;
}

// The rules of a blocking filter, which must never block more than the filter does. Where a WebKit type stands
// for more request types than the filter names, the rule is limited by the address's scheme (WebSocket loads are
// the "raw" loads of "ws:" and "wss:" addresses) or that part of the filter is left out.
struct BlockingTypes {
    std::optional<std::vector<RuleResourceType>> main; // none: every type; empty: no rule with the plain pattern
    std::string_view raw_scheme; // a second rule of type "raw" for addresses of this scheme, when not empty
    bool exact = true;
};

BlockingTypes blocking_resource_types(TypeMask mask)
{
    BlockingTypes out;
    if (names_every_type(mask))
        return out;
    std::vector<RuleResourceType> main;
    if (mask & document_types)
        main.push_back(RuleResourceType::Document);
    else if (mask & object_type)
        out.exact = false; // WebKit loads object content as a frame: "document" would block every frame
    for (const auto& entry : exact_types) {
        if (mask & type_bit(entry.type))
            main.push_back(entry.rule);
    }
    TypeMask raw = mask & raw_types;
    if (raw == raw_types) {
        main.push_back(RuleResourceType::Raw);
    } else if (raw == TypeMask(raw_types & ~websocket_type)) {
        out.raw_scheme = "https?";
    } else if (raw != 0) {
        // Requests, pings and other loads of a page look alike to WebKit; only WebSockets can be told apart.
        if (raw & websocket_type)
            out.raw_scheme = "wss?";
        if (raw & ~websocket_type)
            out.exact = false;
    }
    // WebKit's "media" never holds object content (that loads as a frame).
    if (mask & type_bit(RequestType::Media))
        main.push_back(RuleResourceType::Media);
    if (mask & type_bit(RequestType::Popup))
        main.push_back(RuleResourceType::Popup);
    out.main = std::move(main);
    return out;
}

// The address filter, the domains and the load type of a filter, with its address limited to `scheme` when given.
std::optional<ContentRule> network_rule(const NetworkFilter& filter, std::string_view scheme)
{
    auto url_filter = url_filter_for(filter, scheme);
    if (!url_filter)
        return std::nullopt;
    ContentRule rule;
    rule.trigger.url_filter = std::move(*url_filter);
    if (filter.has(MatchCase))
        rule.trigger.url_filter_is_case_sensitive = true;
    if (!apply_domains(filter.domains, rule.trigger))
        return std::nullopt;
    if (filter.party == Party::First)
        rule.trigger.load_type = { RuleLoadType::FirstParty };
    else if (filter.party == Party::Third)
        rule.trigger.load_type = { RuleLoadType::ThirdParty };
    rule.action.type = filter.has(Exception) ? RuleActionType::IgnorePreviousRules : RuleActionType::Block;
    return rule;
}

// The rules of one network filter (at most two), in order. Answers whether they do exactly what the filter does.
template<typename Sink> bool convert_network(const NetworkFilter& filter, Sink&& sink)
{
    if (filter.has(GenericHide) || filter.has(ElemHide) || filter.types == 0)
        return false;
    if (filter.has(Exception)) {
        auto rule = network_rule(filter, {});
        if (!rule)
            return false;
        rule->trigger.resource_type = exception_resource_types(filter.types);
        sink(std::move(*rule));
        return true;
    }
    BlockingTypes types = blocking_resource_types(filter.types);
    bool exact = types.exact;
    if (!types.main || !types.main->empty()) {
        auto rule = network_rule(filter, {});
        if (!rule)
            return false;
        rule->trigger.resource_type = std::move(types.main);
        sink(std::move(*rule));
    }
    if (!types.raw_scheme.empty()) {
        if (auto rule = network_rule(filter, types.raw_scheme)) {
            rule->trigger.resource_type = std::vector { RuleResourceType::Raw };
            sink(std::move(*rule));
        } else {
            exact = false;
        }
    }
    return exact;
}

std::optional<ContentRule> convert_cosmetic(const CosmeticFilter& filter)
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

namespace {

// Whether `text` begins with a scheme that `scheme` ("wss?" or "https?") allows, followed by ":"; an expression may
// also say "s?:".
bool starts_with_scheme(std::string_view text, std::string_view scheme, bool expression)
{
    std::string_view base = scheme.substr(0, scheme.size() - 2); // "ws" or "http"
    if (!text.starts_with(base))
        return false;
    text.remove_prefix(base.size());
    return text.starts_with(":") || text.starts_with("s:") || (expression && text.starts_with("s?:"));
}

} // namespace

std::optional<std::string> url_filter_for(const NetworkFilter& filter, std::string_view scheme)
{
    if (filter.has(Regex)) {
        // An expression counts only when it names the scheme itself.
        if (!scheme.empty()) {
            std::string_view source = filter.pattern;
            if (!source.starts_with('^') || !starts_with_scheme(source.substr(1), scheme, true))
                return std::nullopt;
        }
        return webkit_regex(filter.pattern);
    }
    std::string_view pattern = filter.pattern;
    if (!is_ascii(pattern))
        return std::nullopt;
    std::string out;
    out.reserve(pattern.size() + 32);
    if (filter.has(HostAnchor)) {
        if (scheme.empty()) {
            out += "^[^:]+:(//)?([^/]+\\.)?";
        } else {
            out += '^';
            out += scheme;
            out += "://([^/]+\\.)?";
        }
    } else if (filter.has(LeftAnchor)) {
        if (!scheme.empty() && !starts_with_scheme(pattern, scheme, false))
            return std::nullopt;
        out += '^';
    } else if (!scheme.empty()) {
        // "^scheme:.*pattern" misses a match that would begin inside "scheme:": a pattern that could is left out.
        if (!pattern.empty()
            && (pattern.front() == '^' || pattern.front() == ':'
                || scheme.find(ascii_lower(pattern.front())) != std::string_view::npos))
            return std::nullopt;
        out += '^';
        out += scheme;
        out += ":.*";
    }
    // "||host^" (a host name and its closing separator only) ends inside the address's authority. Every address a
    // page loads has a path after its authority ("https://host" is loaded as "https://host/"), so a separator always
    // follows and the "or the end" form is not needed; that form makes the matcher read every address to its end for
    // each such filter, which was most of a page's time to its first request with a real list.
    bool host_name_only = filter.has(HostAnchor) && !filter.has(RightAnchor) && pattern.size() > 1
        && pattern.back() == '^' && std::all_of(pattern.begin(), pattern.end() - 1, [](char c) {
               return is_alnum(c) || c == '.' || c == '-' || c == '_';
           });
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
            if (i + 1 == pattern.size() && host_name_only) {
                out += separator_class;
                closed = true;
            } else if (i + 1 == pattern.size()) {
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

const ContentRule& first_party_document_exception()
{
    static const ContentRule rule = [] {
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
    const FilterSet& set, const std::function<bool(ConvertedRule&&)>& sink)
{
    uint64_t skipped = 0;
    bool any_block = false;
    bool stopped = false;
    for (const auto& filter : set.network()) {
        auto precedence
            = filter.has(Important) && !filter.has(Exception) ? RulePrecedence::Important : RulePrecedence::Normal;
        bool exact = convert_network(filter, [&](ContentRule&& rule) {
            any_block = any_block || rule.action.type == RuleActionType::Block;
            stopped = stopped || !sink(ConvertedRule { std::move(rule), precedence });
        });
        if (stopped)
            return std::unexpected(ConversionError { "conversion stopped" });
        if (!exact)
            ++skipped;
    }
    for (const auto& filter : set.cosmetic()) {
        auto rule = convert_cosmetic(filter);
        if (!rule) {
            ++skipped;
            continue;
        }
        if (!sink(ConvertedRule { std::move(*rule) }))
            return std::unexpected(ConversionError { "conversion stopped" });
    }
    if (any_block && !sink(ConvertedRule { first_party_document_exception() }))
        return std::unexpected(ConversionError { "conversion stopped" });
    return skipped;
}

std::expected<Conversion, ConversionError> convert_to_content_rules(const FilterSet& set)
{
    Conversion out;
    out.rules.reserve(set.network().size() + set.cosmetic().size() + 1);
    out.skipped = QEL_TRY(convert_each_to_content_rule(set, [&](ConvertedRule&& rule) {
        out.rules.push_back(std::move(rule));
        return true;
    }));
    return out;
}

} // namespace wayvane_adblock::engine
