/*
 * Decides whether typed text is an address to load, a search or nothing, and holds the host and
 * scheme tests behind that decision. Trimmed text meets the explicit-scheme rules first; what
 * these do not settle goes to the host rules, which pick http or https from the shape of the host
 * and turn the rest into a search. In both stages the URL parser has the last word, so an address
 * leaves as its serialisation. The scheme lists and the domain test hold lower-case names, so
 * schemes and hosts are lower-cased before they are compared.
 */
#include "wayvane_model/address.hpp"

#include "text.hpp"
#include "top_level_domains.hpp"

#include "qel_url/url.hpp"
#include <algorithm>
#include <array>

namespace wayvane_model {

namespace {

using qel_url::Url;

// Typed text with a scheme missing here goes on to the host rules: "javascript:alert(1)" then has
// "alert(1)" where a port should be and ends as a search.
constexpr std::array<std::string_view, 12> s_known_schemes = {
    "about",
    "data",
    "facetime",
    "file",
    "http",
    "https",
    "itms-apps",
    "mailto",
    "maps",
    "sms",
    "tel",
    "view-source",
};
// Each of these also stands in s_known_schemes. One added here alone would not be recognised when
// typed, because the host rules would get the text instead.
constexpr std::array<std::string_view, 6> s_external_address_schemes = {
    "tel",
    "sms",
    "maps",
    "mailto",
    "facetime",
    "itms-apps",
};
// Wider than the list above by geo, market, facetime-audio and itms-appss; typed text is not taken
// as having one of these four as its scheme.
constexpr std::array<std::string_view, 10> s_external_link_schemes = {
    "tel",
    "sms",
    "geo",
    "maps",
    "mailto",
    "market",
    "facetime",
    "facetime-audio",
    "itms-apps",
    "itms-appss",
};

template<size_t N> bool listed(const std::array<std::string_view, N>& list, std::string_view name)
{
    return std::ranges::find(list, name) != list.end();
}

AddressInput search(std::string_view terms)
{
    return { AddressInput::Search { std::string(terms) } };
}

bool url_has_nonempty_host(const Url& url)
{
    auto host = url.host_string();
    return host && !host->empty();
}

// One optional '+' and at least one ASCII digit, valued 0 to 65535.
bool valid_port(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    // The range check runs after each digit, so the value never passes 65535 * 10 + 9 and cannot
    // overflow, however many digits are typed.
    uint32_t value = 0;
    for (char c : text) {
        if (!text::is_ascii_digit(c))
            return false;
        value = value * 10 + uint32_t(c - '0');
        if (value > 65535)
            return false;
    }
    return true;
}

// A decimal part of a dotted IPv4 literal: one optional '+', digits, 0 to 255.
bool ipv4_part_ok(std::string_view part)
{
    if (!part.empty() && part.front() == '+')
        part.remove_prefix(1);
    if (part.empty())
        return false;
    uint32_t value = 0;
    for (char c : part) {
        if (!text::is_ascii_digit(c))
            return false;
        value = value * 10 + uint32_t(c - '0');
        if (value > 255)
            return false;
    }
    return true;
}

// None means "not settled here", not an error: the caller then tries the text as a host with an
// optional path.
std::optional<AddressInput> classify_explicit_scheme(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    std::string scheme = text::ascii_lowercase(text.substr(0, colon));
    // "localhost:8080" and "tel:555" name a host and a port; "http://shop.test:81" keeps its scheme.
    bool digit_follows = colon + 1 < text.size() && text::is_ascii_digit(text[colon + 1]);
    if (digit_follows && text.find("://") == std::string_view::npos)
        return std::nullopt;
    if (!listed(s_known_schemes, scheme))
        return std::nullopt;

    bool parse = false;
    if (!text::has_white_space(text)) {
        parse = true;
    } else if ((scheme == "http" || scheme == "https") && colon + 1 < text.size() && text[colon + 1] == '/') {
        auto authority = text.substr(colon + 1);
        authority.remove_prefix(std::min(authority.find_first_not_of('/'), authority.size()));
        authority = authority.substr(0, authority.find_first_of("/?#"));
        parse = !text::has_white_space(authority);
    } else if (scheme == "data") {
        parse = true;
    }
    if (!parse)
        return std::nullopt;

    auto url = Url::parse(text);
    if (!url)
        return std::nullopt;
    if ((url->scheme() == "http" || url->scheme() == "https") && !url_has_nonempty_host(*url))
        return std::nullopt;
    return AddressInput { AddressInput::Address { url->href() } };
}

AddressInput classify_host_path(std::string_view text)
{
    if (text::has_white_space(text))
        return search(text);

    // The authority ends at the first "/", "?" or "#", so an "@" or ":" further on, as in
    // "a.test/x@y:z", is not mistaken for user info or a port.
    auto authority_end = text.find_first_of("/?#");
    auto authority = text.substr(0, authority_end);
    auto tail = authority_end == std::string_view::npos ? std::string_view {} : text.substr(authority_end);

    auto host_and_port = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        auto user_info = authority.substr(0, at);
        // "name@host" is a mail address, which is a search; only "user:password@host" is an address.
        if (user_info.empty() || user_info.find(':') == std::string_view::npos || user_info.front() == ':')
            return search(text);
        host_and_port = authority.substr(at + 1);
    }

    std::string_view host;
    bool has_port = false;
    // Brackets come first because an IPv6 literal has colons of its own: searching "[::1]" for its
    // last ":" would split the host.
    if (!host_and_port.empty() && host_and_port.front() == '[') {
        auto close = host_and_port.find(']');
        if (close == std::string_view::npos)
            return search(text);
        host = host_and_port.substr(0, close + 1);
        if (close + 1 < host_and_port.size()) {
            if (host_and_port[close + 1] != ':' || !valid_port(host_and_port.substr(close + 2)))
                return search(text);
            has_port = true;
        }
    } else if (auto colon = host_and_port.rfind(':'); colon != std::string_view::npos) {
        if (!valid_port(host_and_port.substr(colon + 1)))
            return search(text);
        host = host_and_port.substr(0, colon);
        has_port = true;
    } else {
        host = host_and_port;
    }
    if (host.empty())
        return search(text);

    std::string lower_host = text::ascii_lowercase(host);
    bool has_dot = host_has_dot(lower_host);
    std::string_view scheme;
    if (lower_host == "localhost" || lower_host.ends_with(".localhost") || host_syntax_ok(lower_host)
        || (has_port && !has_dot)) {
        scheme = "http";
    } else if (has_dot) {
        // Text with a dot still has to look like a public name: "3.14" is not an IPv4 literal of
        // four parts, and its last label "14" has no letters, so it is searched for.
        if (!host_labels_valid(lower_host) || !known_top_level_domain(lower_host))
            return search(text);
        scheme = "https";
    } else {
        // "intranet/" is an address; "intranet" and "intranet?x" are searches.
        if (tail.empty() || tail.front() != '/' || !host_label_valid(lower_host))
            return search(text);
        scheme = "http";
    }

    // The text goes in whole, user info and port included; if the parser rejects the result, the
    // text is searched for after all.
    std::string candidate = std::string(scheme) + "://" + std::string(text);
    auto url = Url::parse(candidate);
    if (!url || !url->host_string())
        return search(text);
    return { AddressInput::Address { url->href() } };
}

} // namespace

AddressInput classify_address_input(std::string_view input)
{
    auto text = text::trim(input);
    if (text.empty())
        return { AddressInput::Empty {} };
    // A leading "?" forces a search for text that would otherwise load: "?a.test" searches for
    // "a.test", and "?" alone counts as empty.
    if (text.front() == '?') {
        auto terms = text::trim(text.substr(1));
        if (terms.empty())
            return { AddressInput::Empty {} };
        return search(terms);
    }
    if (auto address = classify_explicit_scheme(text))
        return std::move(*address);
    return classify_host_path(text);
}

std::optional<std::string> address_from_input(std::string_view text)
{
    auto input = classify_address_input(text);
    if (auto* address = std::get_if<AddressInput::Address>(&input.value))
        return std::move(address->url);
    return std::nullopt;
}

std::string upgrade_to_https(std::string_view text)
{
    auto url = Url::parse(text);
    // An explicit port stays on http, since the server at that port need not speak TLS. These
    // early exits return the caller's text itself, not its serialisation.
    if (!url || url->scheme() != "http" || !url->host_is_domain() || url->port_number())
        return std::string(text);
    auto host = url->host_string();
    if (!host || is_local_host(*host))
        return std::string(text);
    // The change of scheme is read back, so a setter that leaves the scheme as it was gives the
    // unchanged text.
    url->set_protocol("https");
    if (url->scheme() != "https")
        return std::string(text);
    return url->href();
}

bool is_local_host(std::string_view host)
{
    std::string lower = text::ascii_lowercase(host);
    return lower == "localhost" || lower.ends_with(".localhost") || lower.ends_with(".local")
        || lower.find('.') == std::string::npos || host_syntax_ok(lower) || lower.starts_with('[');
}

bool host_syntax_ok(std::string_view host)
{
    if (host.empty())
        return false;
    if (host.front() == '[')
        return Url::parse("http://" + std::string(host) + "/").has_value();
    // Four parts exactly: "1.2.3" ends the loop with three, "1.2.3.4.5" stops at the fifth, and
    // "1.2.3." fails on its empty last part.
    size_t parts = 0;
    size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (++parts > 4 || !ipv4_part_ok(part))
            return false;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

bool host_label_valid(std::string_view label)
{
    // The limit of 63 counts bytes of UTF-8, so a label in another script reaches it with fewer
    // characters.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    for (size_t pos = 0; pos < label.size();) {
        // next_char moves pos past the character it reads, which is what advances this loop.
        char32_t c = text::next_char(label, pos);
        if (c != '-' && c != '_' && !text::is_unicode_alphanumeric(c))
            return false;
    }
    return true;
}

bool host_labels_valid(std::string_view host)
{
    // One final dot marks a fully qualified name and is dropped; another dot leaves an empty
    // label, which fails, as do "a..b" and the empty host.
    if (host.ends_with('.'))
        host.remove_suffix(1);
    size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!host_label_valid(label))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool known_top_level_domain(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    auto dot = host.rfind('.');
    auto label = dot == std::string_view::npos ? host : host.substr(dot + 1);
    // Internationalised endings pass without a look at the list, in their "xn--" form here and in
    // their own script below.
    if (label.size() > 3 && label.starts_with("xn--"))
        return true;
    if (!text::is_ascii(label))
        return true;
    if (!std::ranges::all_of(label, text::is_ascii_alpha))
        return false;
    // The last three are names reserved for testing and documentation, accepted beside the listed
    // domains.
    return top_level_domain_listed(label) || label == "test" || label == "example" || label == "invalid";
}

bool host_has_dot(std::string_view host)
{
    return host.find('.') != std::string_view::npos;
}

bool is_external_address(std::string_view text)
{
    auto url = Url::parse(text);
    return url && listed(s_external_address_schemes, url->scheme());
}

bool is_external_link(std::string_view text)
{
    // The scheme is whatever stands before the first colon, lower-cased for the list; text without
    // a colon, or starting with one, has none.
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    return listed(s_external_link_schemes, text::ascii_lowercase(text.substr(0, colon)));
}

} // namespace wayvane_model
