/*
 * Turns the text of filter lists into the network and cosmetic filters of a FilterSet. add_list()
 * cuts the text into lines and add_line() sends them to the hosts or the standard parser; a
 * standard line is tried as element hiding first and as an address pattern otherwise. A filter is
 * stored only when all its parts are understood, and is otherwise counted as skipped. Filters and
 * counts accumulate over successive calls. Anchors become flags and patterns are lower-cased
 * unless match-case is set, which the matcher depends on when it compares them with lower-case
 * addresses.
 */
#include "wayvane_adblock/engine/filter_set.hpp"

#include "../lines.hpp"
#include "regex.hpp"
#include "text_util.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace wayvane_adblock::engine {

using namespace detail;

namespace {

// These are searched for as plain substrings. Entries without an opening bracket cover whole
// families: ":matches-css" also catches ":matches-css-before(", and ":-abp-" any operator with
// that prefix.
std::string_view const procedural_operators[] = {
    ":has-text(",
    ":-abp-",
    ":xpath(",
    ":upward(",
    ":matches-css",
    ":matches-attr(",
    ":matches-path(",
    ":min-text-length(",
    ":watch-attr(",
    ":remove(",
    ":style(",
    ":others(",
    ":matches-prop(",
    ":remove-attr(",
    ":remove-class(",
    ":if(",
    ":if-not(",
    ":nth-ancestor(",
    ":contains(",
    ":properties(",
    ":shadow-root",
    ":matches-media(",
};

// Accepts "~" and "*" because it also decides whether the text before a marker is a domain list at
// all; parse_domains() then refuses them inside an entry. The cast is needed where char is signed,
// since bytes of non-ASCII names would compare as negative.
bool is_domain_entry_char(char c)
{
    return is_alnum(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '*'
        || static_cast<unsigned char>(c) >= 0x80;
}

// Parses a domain list ("a.com,~b.com" or "a.com|~b.com"). Answers none when an entry is unusable: empty, longer
// than any host name, or an entity such as "example.*" that names every top-level domain and that neither the index
// nor WebKit can express.
std::optional<DomainList> parse_domains(std::string_view text, char separator)
{
    DomainList out;
    while (true) {
        size_t end = text.find(separator);
        std::string_view entry = trim_ascii(text.substr(0, end));
        bool negated = false;
        if (!entry.empty() && entry.front() == '~') {
            negated = true;
            entry.remove_prefix(1);
        }
        // One bad entry refuses the whole list, as leaving it out would change where the filter
        // applies. A trailing separator, as in "a.com,", produces an empty entry and is refused
        // too. The emptiness test must come first, since back() and front() need a character.
        if (entry.empty() || entry.size() > max_domain_length || entry.back() == '*' || entry.back() == '.'
            || entry.front() == '.')
            return std::nullopt;
        for (char c : entry) {
            if (!is_domain_entry_char(c) || c == '~' || c == '*')
                return std::nullopt;
        }
        (negated ? out.exclude : out.include).push_back(ascii_lowercase(entry));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

struct TypeName {
    std::string_view name;
    TypeMask mask;
};

constexpr TypeMask xhr_bit = type_bit(RequestType::XmlHttpRequest);
// apply_options() lower-cases the option before the lookup, so names here must be in lower case.
// Synonyms share one bit.
const TypeName type_names[] = {
    { "script", type_bit(RequestType::Script) },
    { "image", type_bit(RequestType::Image) },
    { "stylesheet", type_bit(RequestType::Stylesheet) },
    { "css", type_bit(RequestType::Stylesheet) },
    { "object", type_bit(RequestType::Object) },
    { "xmlhttprequest", xhr_bit },
    { "xhr", xhr_bit },
    { "subdocument", type_bit(RequestType::Subdocument) },
    { "frame", type_bit(RequestType::Subdocument) },
    { "document", type_bit(RequestType::Document) },
    { "doc", type_bit(RequestType::Document) },
    { "font", type_bit(RequestType::Font) },
    { "media", type_bit(RequestType::Media) },
    { "websocket", type_bit(RequestType::WebSocket) },
    { "ping", type_bit(RequestType::Ping) },
    { "beacon", type_bit(RequestType::Ping) },
    { "other", type_bit(RequestType::Other) },
    { "popup", type_bit(RequestType::Popup) },
    { "all", all_types_mask },
};

std::optional<TypeMask> type_for_name(std::string_view name)
{
    for (const auto& entry : type_names) {
        if (entry.name == name)
            return entry.mask;
    }
    return std::nullopt;
}

// Applies the options after "$". Answers false when an option is unknown or cannot be honoured; the caller then
// skips the whole filter, since dropping a restricting option would widen what it blocks.
bool apply_options(NetworkFilter& filter, std::string_view options)
{
    // Types are gathered in two masks and combined after the loop, so "image,~script" and
    // "~script,image" mean the same.
    TypeMask positive = 0;
    TypeMask negative = 0;
    bool cosmetic_option = false;
    while (true) {
        size_t end = options.find(',');
        std::string_view option = trim_ascii(options.substr(0, end));
        bool negated = false;
        if (!option.empty() && option.front() == '~') {
            negated = true;
            option.remove_prefix(1);
        }
        std::string_view value;
        bool has_value = false;
        // The split is at the first "=", so a value may itself contain that character.
        if (size_t eq = option.find('='); eq != std::string_view::npos) {
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
            has_value = true;
        }
        std::string name = ascii_lowercase(option);
        // Refuses a bare "$" and a doubled comma. It also matters for the "_" test below, which an
        // empty name would pass.
        if (name.empty())
            return false;
        if (auto mask = type_for_name(name); mask && !has_value) {
            (negated ? negative : positive) |= *mask;
        } else if ((name == "third-party" || name == "3p") && !has_value) {
            // Negation swaps the two parties: "~third-party" is the same as "first-party". When
            // several party options are given, the last one stands.
            filter.party = negated ? Party::First : Party::Third;
        } else if ((name == "first-party" || name == "1p") && !has_value) {
            filter.party = negated ? Party::Third : Party::First;
        } else if (name == "match-case" && !has_value) {
            // "~match-case" asks for the default, so it is accepted without changing a flag.
            if (!negated)
                filter.flags |= MatchCase;
        } else if (name == "important" && !has_value && !negated) {
            filter.flags |= Important;
        } else if ((name == "domain" || name == "from") && has_value && !negated) {
            auto domains = parse_domains(value, '|');
            if (!domains)
                return false;
            filter.domains = std::move(*domains);
        } else if ((name == "generichide" || name == "ghide") && !has_value && !negated) {
            filter.flags |= GenericHide;
            cosmetic_option = true;
        } else if ((name == "elemhide" || name == "ehide") && !has_value && !negated) {
            filter.flags |= ElemHide;
            cosmetic_option = true;
        } else if (std::all_of(name.begin(), name.end(), [](char c) { return c == '_'; }) && !has_value) {
            // "_" is a no-op option that lists use for readability.
        } else {
            return false;
        }
        if (end == std::string_view::npos)
            break;
        options.remove_prefix(end + 1);
    }
    // Hiding switches are accepted on "@@" filters alone, so the caller must have set the
    // Exception flag before this call.
    if (cosmetic_option && !filter.has(Exception))
        return false;
    // "script,image,~image" leaves script, "~script" leaves the defaults without script, and
    // "generichide" alone leaves no type, so the filter serves as a switch and blocks or excepts
    // no request.
    if (positive != 0)
        filter.types = TypeMask(positive & ~negative);
    else if (negative != 0)
        filter.types = TypeMask(default_types_mask & ~negative);
    else if (cosmetic_option)
        filter.types = 0;
    // Options that cancel out, such as "script,~script", leave a filter that could match nothing.
    if (filter.types == 0 && !cosmetic_option)
        return false;
    return true;
}

size_t pattern_wildcards(std::string_view pattern)
{
    return size_t(std::count_if(pattern.begin(), pattern.end(), [](char c) { return c == '*' || c == '^'; }));
}

// Quantifiers of a regular expression; escaped characters are not counted.
size_t expression_wildcards(std::string_view source)
{
    size_t count = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        // Stepping over the escaped character makes `a\*b+` count one quantifier, not two. A
        // backslash at the very end just ends the loop.
        if (source[i] == '\\')
            ++i;
        else if (source[i] == '*' || source[i] == '+' || source[i] == '?')
            ++count;
    }
    return count;
}

// Narrower than is_domain_entry_char(): no wildcards and no bytes beyond ASCII, so names with such
// characters in a hosts file are left out.
bool is_host_char(char c)
{
    return is_alnum(c) || c == '.' || c == '-' || c == '_';
}

bool is_address_field(std::string_view field)
{
    if (field.empty())
        return false;
    if (field.find(':') != std::string_view::npos)
        return std::all_of(field.begin(), field.end(), [](char c) {
            return c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    return std::all_of(field.begin(), field.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// The comparison is exact, so the name must already be in lower case.
bool is_local_host_name(std::string_view host)
{
    static constexpr std::string_view names[]
        = { "localhost", "localhost.localdomain", "local", "broadcasthost", "ip6-localhost", "ip6-loopback",
              "ip6-localnet", "ip6-mcastprefix", "ip6-allnodes", "ip6-allrouters", "ip6-allhosts", "0.0.0.0" };
    return std::find(std::begin(names), std::end(names), host) != std::end(names);
}

struct CosmeticMarker {
    std::string_view text;
    bool exception;
    bool supported;
};

// Unsupported markers are listed so that their lines are recognised and skipped; otherwise they
// would go on to be read as address patterns. No marker is a prefix of another, so at most one
// fits at a given "#".
const CosmeticMarker cosmetic_markers[] = {
    { "#@?#", true, false },
    { "#@$#", true, false },
    { "#@%#", true, false },
    { "#@#", true, true },
    { "#?#", false, false },
    { "#$#", false, false },
    { "#%#", false, false },
    { "##", false, true },
};

} // namespace

// Refuses braces anywhere, even inside quotes, and limits length and bracket nesting. It does not
// check that the selector is valid CSS.
bool is_safe_selector(std::string_view selector)
{
    if (selector.size() > max_selector_length || selector.find_first_of("{}") != std::string_view::npos)
        return false;
    size_t depth = 0;
    for (size_t at = 0; at < selector.size(); ++at) {
        char c = selector[at];
        if (c == '\\') {
            // A CSS escape of a brace ("\7b", "\00007D", …) is refused too, whatever the parser would make of it.
            size_t i = at + 1;
            // CSS allows leading zeros in an escape, so they are passed over before the digits are
            // compared: for "\00007b" the index moves past four zeros to the "7".
            while (i < selector.size() && selector[i] == '0')
                ++i;
            if (i + 1 < selector.size() && selector[i] == '7'
                && (ascii_lower(selector[i + 1]) == 'b' || ascii_lower(selector[i + 1]) == 'd'))
                return false;
            ++at; // an escaped bracket opens nothing
        } else if (c == '(' || c == '[') {
            // Round and square brackets share one counter and need not pair up by kind. The test
            // for a positive depth below keeps a stray closing bracket from wrapping the unsigned
            // counter.
            if (++depth > max_selector_nesting)
                return false;
        } else if ((c == ')' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool has_procedural_operator(std::string_view selector)
{
    for (auto op : procedural_operators) {
        if (selector.find(op) != std::string_view::npos)
            return true;
    }
    return false;
}

void FilterSet::add_list(std::string_view text, ParseFormat format)
{
    // One filter per line at most: reserving up front spares the moves of a growing vector. Empty and comment
    // lines are not counted, so that a text of blank lines reserves nothing.
    size_t candidates = 0;
    // This pass consumes a copy of the view, so `text` is still whole for the parsing loop.
    for (std::string_view rest = text; !rest.empty();) {
        std::string_view line = wayvane_adblock::detail::take_line(rest).text;
        if (!line.empty() && line.front() != '!')
            ++candidates;
    }
    m_network.reserve(m_network.size() + candidates);
    // Half the lines is just an estimate; it affects capacity, and the vector can still grow.
    if (format == ParseFormat::Standard)
        m_cosmetic.reserve(m_cosmetic.size() + candidates / 2);
    while (!text.empty())
        add_line(wayvane_adblock::detail::take_line(text).text, format);
}

void FilterSet::add_line(std::string_view line, ParseFormat format)
{
    // Blank and comment lines count here as well, so the line total may exceed the sum of the
    // other counts.
    ++m_counts.lines;
    line = trim_ascii(line);
    if (line.empty())
        return;
    if (format == ParseFormat::Hosts)
        add_hosts_line(line);
    else
        add_standard_line(line);
}

void FilterSet::add_hosts_line(std::string_view line)
{
    if (line.front() == '#' || line.front() == '!')
        return;
    // Cuts off a trailing comment. Without a "#" the search gives npos and the whole line is kept.
    line = trim_ascii(line.substr(0, line.find('#')));
    std::vector<std::string_view> fields;
    // Trimming after a field makes the next one start at a non-space character, so a field has at
    // least one character and the loop advances.
    while (!line.empty()) {
        size_t end = 0;
        while (end < line.size() && !is_ascii_space(line[end]))
            ++end;
        fields.push_back(line.substr(0, end));
        line = trim_ascii(line.substr(end));
    }
    size_t first = 0;
    if (fields.size() >= 2) {
        if (!is_address_field(fields[0])) {
            ++m_counts.skipped;
            return;
        }
        first = 1;
    }
    bool added = false;
    for (size_t i = first; i < fields.size(); ++i) {
        // A host of exactly the maximum length is refused too, because the "^" added below needs
        // one more character.
        if (fields[i].size() >= max_pattern_length)
            continue;
        std::string host = ascii_lowercase(fields[i]);
        if (is_local_host_name(host))
            continue;
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char) || host.front() == '.'
            || host.back() == '.') {
            continue;
        }
        NetworkFilter filter;
        // This is the form "||host^" takes after parsing, so the engine can file these filters in
        // its host index.
        filter.pattern = host + "^";
        filter.flags = HostAnchor;
        if (m_keep_raw)
            filter.raw = std::string(fields[i]);
        m_network.push_back(std::move(filter));
        added = true;
    }
    if (added)
        ++m_counts.network;
    else if (fields.size() == 1 || !is_local_host_name(ascii_lowercase(fields.back())))
        ++m_counts.skipped;
}

void FilterSet::add_standard_line(std::string_view line)
{
    if (line.front() == '!' || line.front() == '[')
        return;
    // A "#" is a comment only when alone or followed by a space, since "##" and "#@#" open generic
    // element hiding filters.
    if (line == "#" || line.starts_with("# "))
        return;

    // HTML filters ("$$", "$@$") are not supported.
    if (line.find("$$") != std::string_view::npos || line.find("$@$") != std::string_view::npos) {
        ++m_counts.skipped;
        return;
    }

    // Element hiding: a marker after a plain domain list.
    for (size_t hash = line.find('#'); hash != std::string_view::npos; hash = line.find('#', hash + 1)) {
        std::string_view rest = line.substr(hash);
        const CosmeticMarker* marker = nullptr;
        for (const auto& candidate : cosmetic_markers) {
            if (rest.starts_with(candidate.text)) {
                marker = &candidate;
                break;
            }
        }
        if (!marker)
            continue;
        std::string_view domains_text = line.substr(0, hash);
        bool plain = std::all_of(domains_text.begin(), domains_text.end(),
            [](char c) { return is_domain_entry_char(c) || c == ',' || c == ' '; });
        if (!plain)
            break; // a "#" inside an address pattern
        std::string_view selector = trim_ascii(rest.substr(marker->text.size()));
        // "+js(" and a leading "^" introduce something other than a CSS selector. The emptiness
        // test has to precede front().
        if (!marker->supported || selector.empty() || selector.starts_with("+js(") || selector.front() == '^'
            || !is_safe_selector(selector) || has_procedural_operator(selector)) {
            ++m_counts.skipped;
            return;
        }
        CosmeticFilter filter;
        if (!domains_text.empty()) {
            auto domains = parse_domains(domains_text, ',');
            if (!domains) {
                ++m_counts.skipped;
                return;
            }
            filter.domains = std::move(*domains);
        }
        filter.selector = std::string(selector);
        filter.exception = marker->exception;
        if (m_keep_raw)
            filter.raw = std::string(line);
        m_cosmetic.push_back(std::move(filter));
        ++m_counts.cosmetic;
        return;
    }

    NetworkFilter filter;
    std::string_view text = line;
    if (text.starts_with("@@")) {
        // Set before the options are read, because apply_options() accepts the hiding switches
        // only on exceptions.
        filter.flags |= Exception;
        text.remove_prefix(2);
    }
    std::string_view options;
    bool has_options = false;
    // The last "$" starts the options unless it lies inside an expression. In "/ads$/" it comes
    // before the closing slash and belongs to the expression; in "/ads$/$script" it follows the
    // slash and begins the options.
    if (size_t dollar = text.rfind('$'); dollar != std::string_view::npos) {
        bool regex_like = text.starts_with('/');
        size_t last_slash = text.rfind('/');
        if (!regex_like || last_slash == std::string_view::npos || dollar > last_slash
            || (last_slash == 0 && dollar > 0)) {
            options = text.substr(dollar + 1);
            text = text.substr(0, dollar);
            has_options = true;
        }
    }
    if (has_options && !apply_options(filter, options)) {
        ++m_counts.skipped;
        return;
    }
    // Runs after the options are cut off, so spaces around commas there are allowed while a space
    // in the pattern skips the line.
    for (char c : text) {
        if (is_ascii_space(c)) {
            ++m_counts.skipped;
            return;
        }
    }
    bool match_case = filter.has(MatchCase);
    // A coarse limit before any copying. The two extra characters leave room for the slashes of an
    // expression or a "||" anchor; plain patterns are measured again once normalised.
    if (text.size() > max_pattern_length + 2) {
        ++m_counts.skipped;
        return;
    }
    // The length test keeps "//" from being read as an empty expression.
    if (text.size() > 2 && text.front() == '/' && text.back() == '/') {
        std::string source(text.substr(1, text.size() - 2));
        if (expression_wildcards(source) > max_pattern_wildcards) {
            ++m_counts.skipped;
            return;
        }
        // Uses the same case setting the engine compiles with, since index() expects stored
        // expressions to compile.
        if (!detail::regex_is_valid(source, match_case)) {
            ++m_counts.skipped;
            return;
        }
        filter.flags |= Regex;
        filter.pattern = std::move(source);
    } else {
        // The longer anchor must be tested first, or "||" would be read as a left anchor followed
        // by a literal "|".
        if (text.starts_with("||")) {
            filter.flags |= HostAnchor;
            text.remove_prefix(2);
        } else if (text.starts_with('|')) {
            filter.flags |= LeftAnchor;
            text.remove_prefix(1);
        }
        if (text.ends_with('|')) {
            filter.flags |= RightAnchor;
            text.remove_suffix(1);
        }
        std::string pattern;
        pattern.reserve(text.size());
        for (char c : text) {
            // Runs of "*" shrink to one, so removing a single character at either end below is
            // enough, and "a***b" counts as one wildcard.
            if (c == '*' && !pattern.empty() && pattern.back() == '*')
                continue;
            pattern.push_back(match_case ? c : ascii_lower(c));
        }
        // A leading or trailing "*" says what an unanchored pattern already means.
        if (!pattern.empty() && pattern.front() == '*' && !filter.has(HostAnchor)) {
            // "|*ad" means the same as "ad", so the anchor goes with the star. After "||" the star
            // stays, because without it the pattern would have to begin at a host label.
            pattern.erase(0, 1);
            filter.flags &= ~LeftAnchor;
        }
        if (!pattern.empty() && pattern.back() == '*') {
            pattern.pop_back();
            // With a "*" before the end, as in "ad*|", anything may follow, so the right anchor no
            // longer restricts the match and is dropped.
            filter.flags &= ~RightAnchor;
        }
        if (pattern.size() > max_pattern_length || pattern_wildcards(pattern) > max_pattern_wildcards) {
            ++m_counts.skipped;
            return;
        }
        filter.pattern = std::move(pattern);
    }
    // Keeps the whole trimmed line with its "@@", anchors and options, which the normalised
    // pattern no longer shows.
    if (m_keep_raw)
        filter.raw = std::string(line);
    m_network.push_back(std::move(filter));
    ++m_counts.network;
}

} // namespace wayvane_adblock::engine
