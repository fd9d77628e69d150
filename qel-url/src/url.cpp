#include "url_internal.hpp"

#include <charconv>
#include <cstdint>

namespace qel_url {

using detail::Components;
using detail::State;

std::string_view text(UrlError error)
{
    switch (error) {
    case UrlError::Invalid:
        return "invalid URL";
    }
    return "invalid URL";
}

struct UrlAccess {
    // The URL when `input` is an http or https address in the form the parser writes, without parsing it.
    static std::optional<Url> from_canonical(std::string_view input);

    // None when the serialisation would not fit the 32-bit offsets.
    static std::optional<Url> build(const Components& c)
    {
        size_t size = c.scheme.size() + 1 + c.path.size() + 2;
        if (c.host_kind != Url::HostKind::None)
            size += 2 + c.username.size() + c.password.size() + 2 + c.host.size() + 6;
        if (c.query)
            size += 1 + c.query->size();
        if (c.fragment)
            size += 1 + c.fragment->size();
        if (size > UINT32_MAX)
            return std::nullopt;
        Url url;
        std::string& href = url.m_href;
        href.reserve(size);

        href += c.scheme;
        url.m_scheme_end = static_cast<uint32_t>(href.size());
        href += ':';
        if (c.host_kind != Url::HostKind::None) {
            href += "//";
            if (!c.username.empty() || !c.password.empty()) {
                href += c.username;
                url.m_username_end = static_cast<uint32_t>(href.size());
                if (!c.password.empty()) {
                    href += ':';
                    href += c.password;
                }
                href += '@';
            } else {
                url.m_username_end = static_cast<uint32_t>(href.size());
            }
            url.m_host_start = static_cast<uint32_t>(href.size());
            href += c.host;
            url.m_host_end = static_cast<uint32_t>(href.size());
            if (c.port) {
                char buffer[8];
                auto result = std::to_chars(buffer, buffer + sizeof buffer, *c.port);
                href += ':';
                href.append(buffer, result.ptr);
            }
        } else {
            url.m_username_end = url.m_host_start = url.m_host_end = static_cast<uint32_t>(href.size());
            // Without the "/." a path starting with an empty segment would read back as a host.
            if (!c.opaque_path && c.path.starts_with("//"))
                href += "/.";
        }
        url.m_path_start = static_cast<uint32_t>(href.size());
        href += c.path;
        url.m_query_start = static_cast<uint32_t>(href.size());
        if (c.query) {
            href += '?';
            href += *c.query;
        }
        url.m_fragment_start = static_cast<uint32_t>(href.size());
        if (c.fragment) {
            href += '#';
            href += *c.fragment;
        }
        url.m_port = c.port;
        url.m_host_kind = c.host_kind;
        url.m_opaque_path = c.opaque_path;
        url.m_special = detail::is_special_scheme(c.scheme);
        return url;
    }

    static Components decompose(const Url& url)
    {
        Components c;
        c.scheme = url.scheme();
        c.username = url.username();
        c.password = url.password();
        c.host_kind = url.m_host_kind;
        if (url.m_host_kind != Url::HostKind::None)
            c.host = url.hostname();
        c.port = url.m_port;
        c.path = url.pathname();
        c.opaque_path = url.m_opaque_path;
        c.query = url.query();
        c.fragment = url.fragment();
        return c;
    }

    // Runs a setter's parse in place. The standard changes the URL as the parse goes, so whatever it set before
    // stopping is kept, as browsers do.
    static void apply(Url& url, std::string_view input, State state, void (*prepare)(Components&) = nullptr)
    {
        Components c = decompose(url);
        if (prepare)
            prepare(c);
        detail::basic_parse(input, nullptr, c, state);
        assign(url, c);
    }

    static void assign(Url& url, const Components& c)
    {
        if (auto built = build(c))
            url = std::move(*built);
    }
};

namespace {

// The parts of an http or https URL written exactly as the parser would serialise it, found without running the
// parser. Most addresses a program hands around (requests, links it made itself) are already in that form, and the
// full parse costs more than the rest of a small exchange's preparation. Anything that the parser could change
// (upper case, a default or empty port, dot segments, characters it would encode, hosts it would map or read as a
// number other than a plain dotted quad) is left to it, so that this never answers differently.
struct CanonicalParts {
    uint32_t scheme_end;
    uint32_t host_start;
    uint32_t host_end;
    uint32_t path_start;
    uint32_t query_start;
    uint32_t fragment_start;
    std::optional<uint16_t> port;
    Url::HostKind host_kind;
};

bool is_host_byte(char c)
{
    return (c >= 'a' && c <= 'z') || detail::is_ascii_digit(c) || c == '-' || c == '.';
}

// A decimal number from 0 to 255 as the IPv4 serialiser writes it: no sign, no leading zero.
bool is_canonical_octet(std::string_view text)
{
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return false;
    int value = 0;
    for (char c : text) {
        if (!detail::is_ascii_digit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

// A domain that maps to itself (lower-case ASCII letters, digits and inner hyphens, no Punycode labels, no empty or
// overlong labels) whose last label does not start with a digit, or a dotted quad; None otherwise.
Url::HostKind canonical_host_kind(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return Url::HostKind::None;
    size_t dots = 0;
    size_t label_start = 0;
    bool digits_and_dots = true;
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != '.') {
            digits_and_dots = digits_and_dots && detail::is_ascii_digit(host[i]);
            continue;
        }
        std::string_view label = host.substr(label_start, i - label_start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-'
            || (label.size() >= 4 && label[2] == '-' && label[3] == '-'))
            return Url::HostKind::None;
        if (i < host.size()) {
            ++dots;
            label_start = i + 1;
        }
    }
    if (digits_and_dots) {
        if (dots != 3)
            return Url::HostKind::None;
        size_t start = 0;
        for (size_t part = 0; part < 4; ++part) {
            size_t end = part < 3 ? host.find('.', start) : host.size();
            if (!is_canonical_octet(host.substr(start, end - start)))
                return Url::HostKind::None;
            start = end + 1;
        }
        return Url::HostKind::Ipv4;
    }
    // A last label that starts with a digit may read as a number (the parser's "ends in a number").
    if (detail::is_ascii_digit(host[label_start]))
        return Url::HostKind::None;
    return Url::HostKind::Domain;
}

// Bytes the parser keeps as they are in a special URL's path, query or fragment (tab and newlines, which it drops,
// are in every encode set).
bool is_kept_path_byte(char c)
{
    return !detail::in_encode_set(uint8_t(c), EncodeSet::Path) && c != '\\';
}
bool is_kept_query_byte(char c)
{
    return !detail::in_encode_set(uint8_t(c), EncodeSet::SpecialQuery) && c != '#';
}
bool is_kept_fragment_byte(char c)
{
    return !detail::in_encode_set(uint8_t(c), EncodeSet::Fragment);
}

// A path segment the parser would take as "." or "..", in any of their spellings.
bool is_dot_segment(std::string_view segment)
{
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            c = detail::ascii_lower(c);
        return out;
    };
    if (segment.empty() || segment.size() > 6 || (segment[0] != '.' && segment[0] != '%'))
        return false;
    std::string text = lower(segment);
    return text == "." || text == "%2e" || text == ".." || text == ".%2e" || text == "%2e." || text == "%2e%2e";
}

std::optional<CanonicalParts> canonical_parts(std::string_view input)
{
    CanonicalParts parts {};
    uint16_t default_port = 0;
    if (input.starts_with("http://")) {
        parts.scheme_end = 4;
        default_port = 80;
    } else if (input.starts_with("https://")) {
        parts.scheme_end = 5;
        default_port = 443;
    } else {
        return std::nullopt;
    }
    if (input.size() > UINT32_MAX)
        return std::nullopt;
    size_t at = parts.scheme_end + 3;
    parts.host_start = uint32_t(at);
    while (at < input.size() && is_host_byte(input[at]))
        ++at;
    parts.host_end = uint32_t(at);
    parts.host_kind = canonical_host_kind(input.substr(parts.host_start, at - parts.host_start));
    if (parts.host_kind == Url::HostKind::None)
        return std::nullopt;
    if (at < input.size() && input[at] == ':') {
        size_t start = ++at;
        uint32_t value = 0;
        while (at < input.size() && detail::is_ascii_digit(input[at]) && at - start < 5) {
            value = value * 10 + uint32_t(input[at] - '0');
            ++at;
        }
        // Empty, with a leading zero, too large or the scheme's own: the parser writes the port otherwise or not.
        if (at == start || input[start] == '0' || value > 65535 || value == default_port)
            return std::nullopt;
        parts.port = uint16_t(value);
    }
    if (at >= input.size() || input[at] != '/')
        return std::nullopt;
    parts.path_start = uint32_t(at);
    size_t segment_start = at + 1;
    for (++at; at < input.size() && input[at] != '?' && input[at] != '#'; ++at) {
        if (!is_kept_path_byte(input[at]))
            return std::nullopt;
        if (input[at] == '/') {
            if (is_dot_segment(input.substr(segment_start, at - segment_start)))
                return std::nullopt;
            segment_start = at + 1;
        }
    }
    if (is_dot_segment(input.substr(segment_start, at - segment_start)))
        return std::nullopt;
    parts.query_start = uint32_t(at);
    if (at < input.size() && input[at] == '?') {
        for (++at; at < input.size() && input[at] != '#'; ++at) {
            if (!is_kept_query_byte(input[at]))
                return std::nullopt;
        }
    }
    parts.fragment_start = uint32_t(at);
    if (at < input.size()) {
        for (++at; at < input.size(); ++at) {
            if (!is_kept_fragment_byte(input[at]))
                return std::nullopt;
        }
    }
    return parts;
}

} // namespace

std::optional<Url> UrlAccess::from_canonical(std::string_view input)
{
    auto parts = canonical_parts(input);
    if (!parts)
        return std::nullopt;
    Url url;
    url.m_href.assign(input);
    url.m_scheme_end = parts->scheme_end;
    url.m_username_end = parts->host_start;
    url.m_host_start = parts->host_start;
    url.m_host_end = parts->host_end;
    url.m_path_start = parts->path_start;
    url.m_query_start = parts->query_start;
    url.m_fragment_start = parts->fragment_start;
    url.m_port = parts->port;
    url.m_host_kind = parts->host_kind;
    url.m_opaque_path = false;
    url.m_special = true;
    return url;
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base)
{
    // An absolute http(s) address with its authority ignores the base.
    if (auto url = UrlAccess::from_canonical(input))
        return std::move(*url);
    Components components;
    std::optional<Components> base_components;
    if (base)
        base_components = UrlAccess::decompose(*base);
    if (!detail::basic_parse(input, base ? &*base_components : nullptr, components, std::nullopt))
        return std::unexpected(UrlError::Invalid);
    if (auto url = UrlAccess::build(components))
        return std::move(*url);
    return std::unexpected(UrlError::Invalid);
}

std::string Url::protocol() const
{
    return m_href.substr(0, m_scheme_end + 1);
}

std::string_view Url::scheme() const
{
    return std::string_view(m_href).substr(0, m_scheme_end);
}

std::string Url::username() const
{
    if (m_host_kind == HostKind::None)
        return {};
    size_t start = m_scheme_end + 3;
    return m_href.substr(start, m_username_end - start);
}

std::string Url::password() const
{
    if (m_host_kind == HostKind::None || m_username_end >= m_host_start || m_href[m_username_end] != ':')
        return {};
    return m_href.substr(m_username_end + 1, m_host_start - 1 - (m_username_end + 1));
}

std::string Url::host() const
{
    if (m_host_kind == HostKind::None)
        return {};
    return m_href.substr(m_host_start, m_path_start - m_host_start);
}

std::string Url::hostname() const
{
    return m_href.substr(m_host_start, m_host_end - m_host_start);
}

std::string Url::port() const
{
    if (!m_port)
        return {};
    char buffer[8];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, *m_port);
    return std::string(buffer, result.ptr);
}

std::optional<uint16_t> Url::port_number() const
{
    return m_port;
}

uint16_t Url::port_or_default() const
{
    return m_port ? *m_port : detail::default_port(scheme());
}

std::string Url::pathname() const
{
    return m_href.substr(m_path_start, m_query_start - m_path_start);
}

std::string Url::search() const
{
    if (m_fragment_start - m_query_start <= 1)
        return {};
    return m_href.substr(m_query_start, m_fragment_start - m_query_start);
}

std::string Url::hash() const
{
    if (m_href.size() - m_fragment_start <= 1)
        return {};
    return m_href.substr(m_fragment_start);
}

std::optional<std::string> Url::query() const
{
    if (m_query_start == m_fragment_start)
        return std::nullopt;
    return m_href.substr(m_query_start + 1, m_fragment_start - m_query_start - 1);
}

std::optional<std::string> Url::fragment() const
{
    if (m_fragment_start == m_href.size())
        return std::nullopt;
    return m_href.substr(m_fragment_start + 1);
}

std::string Url::origin() const
{
    std::string_view s = scheme();
    if (s == "blob") {
        // A blob URL carries the origin of the URL it was made from, when that is a web URL.
        auto inner = parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
        return "null";
    }
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp")
        return m_href.substr(0, m_scheme_end + 3) + m_href.substr(m_host_start, m_path_start - m_host_start);
    return "null";
}

bool Url::is_special() const
{
    return m_special;
}

bool Url::has_credentials() const
{
    return m_host_kind != HostKind::None && m_host_start > m_scheme_end + 3;
}

bool Url::host_is_domain() const
{
    return m_host_kind == HostKind::Domain;
}

std::optional<std::string> Url::host_string() const
{
    if (m_host_kind == HostKind::None)
        return std::nullopt;
    return hostname();
}

Url Url::without_fragment() const
{
    Url copy = *this;
    copy.m_href.resize(m_fragment_start);
    return copy;
}

namespace {

bool cannot_have_credentials_or_port(const Components& c)
{
    return c.host_kind == Url::HostKind::None || c.host_kind == Url::HostKind::Empty || c.scheme == "file";
}

} // namespace

void Url::set_href(std::string_view value)
{
    if (auto parsed = parse(value))
        *this = std::move(*parsed);
}

void Url::set_protocol(std::string_view value)
{
    std::string input(value);
    input += ':';
    UrlAccess::apply(*this, input, State::SchemeStart);
}

void Url::set_username(std::string_view value)
{
    Components c = UrlAccess::decompose(*this);
    if (cannot_have_credentials_or_port(c))
        return;
    c.username = percent_encode(value, EncodeSet::Userinfo);
    UrlAccess::assign(*this, c);
}

void Url::set_password(std::string_view value)
{
    Components c = UrlAccess::decompose(*this);
    if (cannot_have_credentials_or_port(c))
        return;
    c.password = percent_encode(value, EncodeSet::Userinfo);
    UrlAccess::assign(*this, c);
}

void Url::set_host(std::string_view value)
{
    if (m_opaque_path)
        return;
    UrlAccess::apply(*this, value, State::Host);
}

void Url::set_hostname(std::string_view value)
{
    if (m_opaque_path)
        return;
    UrlAccess::apply(*this, value, State::Hostname);
}

void Url::set_port(std::string_view value)
{
    Components c = UrlAccess::decompose(*this);
    if (cannot_have_credentials_or_port(c))
        return;
    if (value.empty()) {
        c.port.reset();
        UrlAccess::assign(*this, c);
        return;
    }
    UrlAccess::apply(*this, value, State::Port);
}

void Url::set_pathname(std::string_view value)
{
    if (m_opaque_path)
        return;
    UrlAccess::apply(*this, value, State::PathStart, [](Components& c) { c.path.clear(); });
}

void Url::set_search(std::string_view value)
{
    if (value.empty()) {
        Components c = UrlAccess::decompose(*this);
        c.query.reset();
        UrlAccess::assign(*this, c);
        return;
    }
    if (value.front() == '?')
        value.remove_prefix(1);
    UrlAccess::apply(*this, value, State::Query, [](Components& c) { c.query.emplace(); });
}

void Url::set_hash(std::string_view value)
{
    if (value.empty()) {
        Components c = UrlAccess::decompose(*this);
        c.fragment.reset();
        UrlAccess::assign(*this, c);
        return;
    }
    if (value.front() == '#')
        value.remove_prefix(1);
    UrlAccess::apply(*this, value, State::Fragment, [](Components& c) { c.fragment.emplace(); });
}

} // namespace qel_url
