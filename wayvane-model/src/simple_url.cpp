/*
 * Recognises plain http(s) addresses by scanning their text once, and gives up as soon as
 * something might need the real parser. simple_web_authority checks scheme, host and port and
 * reports where it stopped; simple_web_url goes on from that offset and splits the rest. The two
 * canonical functions use offsets stored in that result, so they must be given the same text it
 * was made from. The results hold views into that text, which has to outlive them.
 */
#include "simple_url.hpp"

#include <array>

namespace wayvane_model {

namespace {

// Characters the parser copies unchanged into path, query and fragment alike. Dot segments, percent-encoded dots
// and backslashes change a path, so they are refused here too.
bool plain_char(char c)
{
    // The cast keeps bytes of 0x80 and above from being negative, so non-ASCII text is refused by
    // the upper bound.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F)
        return false;
    switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return false;
    default:
        return true;
    }
}

// Capitals and "_" are left out on purpose: the scan stops at them and the address is refused
// here, which leaves it to the parser.
constexpr std::array<bool, 256> s_label_chars = [] {
    std::array<bool, 256> table {};
    for (int c = 'a'; c <= 'z'; ++c)
        table[size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        table[size_t(c)] = true;
    table['-'] = true;
    return table;
}();

} // namespace

std::optional<SimpleAuthority> simple_web_authority(std::string_view url)
{
    SimpleAuthority result;
    size_t start;
    if (url.starts_with("https://")) {
        result.https = true;
        start = 8;
    } else if (url.starts_with("http://")) {
        start = 7;
    } else {
        return std::nullopt;
    }

    // Label by label: the IDNA step keeps a label as it is when it is non-empty, within DNS lengths and has no
    // hyphen at either end or in places 3 and 4 (so no punycode). This runs for every library row on every
    // keystroke, hence the table.
    const char* data = url.data();
    const size_t size = url.size();
    size_t i = start;
    size_t label_start = start;
    while (true) {
        while (i < size && s_label_chars[static_cast<unsigned char>(data[i])])
            ++i;
        size_t length = i - label_start;
        // A length of 0 covers an empty host, two dots in a row and a trailing dot. It is tested
        // first because data[label_start] and data[i - 1] are label characters only when the label
        // is not empty.
        if (length == 0 || length > 63 || data[label_start] == '-' || data[i - 1] == '-')
            return std::nullopt;
        if (length >= 4 && data[label_start + 2] == '-' && data[label_start + 3] == '-')
            return std::nullopt;
        if (i >= size || data[i] != '.')
            break;
        // Steps over the dot, so the next label starts right after it.
        label_start = ++i;
    }
    result.host = url.substr(start, i - start);
    if (result.host.size() > 253)
        return std::nullopt;
    // A last label that reads as a number makes the host an IPv4 address.
    auto last = url.substr(label_start, i - label_start);
    auto all_of = [](std::string_view text, auto predicate) {
        for (char c : text) {
            if (!predicate(c))
                return false;
        }
        return true;
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (all_of(last, digit))
        return std::nullopt;
    // A bare "0x" is refused as well, since all_of holds for an empty rest.
    if (last.starts_with("0x") && all_of(last.substr(2), [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;

    if (i < size && data[i] == ':') {
        size_t digits_start = ++i;
        uint32_t port = 0;
        // Reads at most six digits: enough to tell that a port is too long, and too few to
        // overflow `port`.
        while (i < size && data[i] >= '0' && data[i] <= '9' && i - digits_start < 6)
            port = port * 10 + uint32_t(data[i++] - '0');
        size_t digits = i - digits_start;
        // A leading zero is refused because the parser would rewrite it: ":080" is serialised as
        // ":80".
        if (digits == 0 || digits > 5 || port > 65535 || (digits > 1 && data[digits_start] == '0'))
            return std::nullopt;
        // The parser drops a default port, so text that spells it out is not in normal form.
        if (port == (result.https ? 443u : 80u))
            return std::nullopt;
        result.port = uint16_t(port);
    }
    // Refuses whatever else ended the scan, such as a capital in the host or the "@" after a user
    // name.
    if (i < size && data[i] != '/' && data[i] != '?' && data[i] != '#')
        return std::nullopt;
    result.end = i;
    return result;
}

std::optional<SimpleWebUrl> simple_web_url(std::string_view url)
{
    auto authority = simple_web_authority(url);
    if (!authority)
        return std::nullopt;
    SimpleWebUrl result;
    result.https = authority->https;
    result.host = authority->host;
    result.port = authority->port;
    auto tail = url.substr(authority->end);
    // `tail` is empty or starts with "/", "?" or "#", as the authority check guarantees.
    for (size_t k = 0; k < tail.size(); ++k) {
        char c = tail[k];
        if (!plain_char(c))
            return std::nullopt;
        if (c == '%' && k + 2 < tail.size() && tail[k + 1] == '2' && (tail[k + 2] == 'e' || tail[k + 2] == 'E'))
            return std::nullopt;
    }
    auto fragment = tail.find('#');
    // The fragment is cut off before "?" is looked for, since a "?" after "#" belongs to the
    // fragment: "/a#b?c" has no query.
    auto before_fragment = tail.substr(0, fragment);
    auto query = before_fragment.find('?');
    result.path = before_fragment.substr(0, query);
    // Refuses any segment that begins with a dot, so "/.well-known" goes to the parser along with
    // "/../".
    if (result.path.find("/.") != std::string_view::npos)
        return std::nullopt;
    // A "?" with nothing after it gives an empty query, which is not the same as none; the
    // canonical functions count on that to allow for the "?".
    if (query != std::string_view::npos)
        result.query = before_fragment.substr(query + 1);
    if (fragment != std::string_view::npos)
        result.fragment = tail.substr(fragment + 1);
    result.fragment_start = url.size() - tail.size() + before_fragment.size();
    return result;
}

std::string simple_canonical(std::string_view url, const SimpleWebUrl& simple)
{
    auto without_fragment = url.substr(0, simple.fragment_start);
    if (!simple.path.empty())
        return std::string(without_fragment);
    auto path_start = without_fragment.size() - (simple.query ? simple.query->size() + 1 : 0);
    std::string out;
    out.reserve(without_fragment.size() + 1);
    out.append(without_fragment.substr(0, path_start));
    out += '/';
    out.append(without_fragment.substr(path_start));
    return out;
}

// Has to agree with simple_canonical: a change to one needs the same change in the other.
bool simple_canonical_equals(std::string_view url, const SimpleWebUrl& simple, std::string_view key)
{
    auto without_fragment = url.substr(0, simple.fragment_start);
    if (!simple.path.empty())
        return without_fragment == key;
    auto path_start = without_fragment.size() - (simple.query ? simple.query->size() + 1 : 0);
    // The length test must come first: it guarantees that key[path_start] exists and that substr
    // does not throw.
    return key.size() == without_fragment.size() + 1
        && key.substr(0, path_start) == without_fragment.substr(0, path_start) && key[path_start] == '/'
        && key.substr(path_start + 1) == without_fragment.substr(path_start);
}

} // namespace wayvane_model
