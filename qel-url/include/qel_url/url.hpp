// URLs as browsers parse and serialise them (the WHATWG URL Standard), with host names mapped through ICU's UTS 46
// processing. Pure computation: this module never touches the network, files or the toolkit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_url {

enum class UrlError { Invalid };
std::string_view text(UrlError);

class Url {
public:
    [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

    // Getters named after the URL Standard's API.
    const std::string& href() const { return m_href; }
    // The serialisation taken out of a URL that is no longer needed (it is left empty).
    std::string take_href() &&
    {
        std::string href = std::move(m_href);
        *this = Url();
        return href;
    }
    std::string protocol() const;
    std::string_view scheme() const;
    std::string username() const;
    std::string password() const;
    std::string host() const; // with port
    std::string hostname() const; // IPv6 in brackets
    std::string port() const; // "" when default/absent
    std::optional<uint16_t> port_number() const;
    uint16_t port_or_default() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;
    std::optional<std::string> query() const; // without "?"
    std::optional<std::string> fragment() const; // without "#"
    std::string origin() const; // "null" for opaque origins

    bool is_special() const;
    bool has_opaque_path() const { return m_opaque_path; }
    bool has_credentials() const;
    bool host_is_domain() const;
    std::optional<std::string> host_string() const; // serialized host without port, none if null host

    Url without_fragment() const;

    // The standard's setter algorithms. Refused input changes nothing, except that a setter keeps what it had already
    // set when it stops ("example.com:bad" given to set_host sets the host only), as browsers do.
    void set_href(std::string_view value); // no change when value does not parse
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

    // What kind of host the URL has; None when it has no host at all (mailto:, data:).
    enum class HostKind : uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

private:
    friend struct UrlAccess;

    // m_href holds the whole serialisation and the offsets slice it, so getters need no parsing:
    // scheme ":" ["//" [username [":" password] "@"] host [":" port]] path ["?" query] ["#" fragment]
    std::string m_href;
    uint32_t m_scheme_end = 0; // the ':' after the scheme
    uint32_t m_username_end = 0; // equals m_host_start when there are no credentials
    uint32_t m_host_start = 0;
    uint32_t m_host_end = 0;
    uint32_t m_path_start = 0;
    uint32_t m_query_start = 0; // the '?' or, without a query, the end of the path
    uint32_t m_fragment_start = 0; // the '#' or, without a fragment, the end
    std::optional<uint16_t> m_port;
    HostKind m_host_kind = HostKind::None;
    bool m_opaque_path = false;
    bool m_special = false;
};

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);
std::string domain_to_unicode(std::string_view ascii_domain);

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);
std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string form_urlencode_component(std::string_view text);

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };
std::string percent_encode(std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view text); // bytes, not validated

} // namespace qel_url
