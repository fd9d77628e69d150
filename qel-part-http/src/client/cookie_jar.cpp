#include "qel_part_http/client/cookie_jar.hpp"

#include "text_util.hpp"

#include "qel_base/file_io.hpp"

#include "qel_url/url.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <libpsl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace qel_part_http::client {

namespace {

const psl_ctx_t* public_suffixes()
{
    static const psl_ctx_t* context = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return context;
}

bool is_public_suffix(const std::string& domain)
{
    const psl_ctx_t* context = public_suffixes();
    return context && psl_is_public_suffix(context, domain.c_str());
}

// host ends with ".suffix" and is longer than it.
bool domain_suffix_match(std::string_view host, std::string_view suffix)
{
    return host.size() > suffix.size() && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.';
}

std::optional<int64_t> parse_max_age(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative value fits.
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc {} || end != digits.data() + digits.size())
        return std::nullopt;
    if (negative) {
        if (magnitude > uint64_t(INT64_MAX) + 1)
            return std::nullopt;
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    }
    if (magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    return int64_t(magnitude);
}

std::string default_path(std::string_view path)
{
    size_t last = path.rfind('/');
    if (last == std::string_view::npos || last == 0)
        return "/";
    return std::string(path.substr(0, last));
}

// A line break would let a stored cookie split the request head it is later sent in; RFC 6265bis refuses every
// control character but the tab.
bool has_control_character(std::string_view text)
{
    return std::ranges::any_of(text, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_lowercase(text.substr(0, prefix.size())) == ascii_lowercase(prefix);
}

bool path_matches(std::string_view path, std::string_view cookie_path)
{
    if (path == cookie_path)
        return true;
    if (!path.starts_with(cookie_path))
        return false;
    return cookie_path.ends_with('/') || path[cookie_path.size()] == '/';
}

// RFC 6265's domain-match: the host is the domain or a host name under it.
bool domain_matches(std::string_view host, std::string_view domain)
{
    return host == domain || (domain_suffix_match(host, domain) && !host_is_ip_literal(host));
}

// A Secure cookie that the new one would replace or shadow: same name, overlapping domains, and the new path within
// the old one's.
bool shadows_secure_cookie(const std::vector<Cookie>& cookies, const Cookie& cookie)
{
    return std::ranges::any_of(cookies, [&](const Cookie& stored) {
        return stored.secure && stored.name == cookie.name
            && (domain_matches(stored.domain, cookie.domain) || domain_matches(cookie.domain, stored.domain))
            && path_matches(cookie.path, stored.path);
    });
}

// The registrable domain the cookie domain belongs to, or the domain itself when it has none (an IP address, a
// public suffix as its own host).
std::string site_of(const std::string& domain)
{
    const psl_ctx_t* context = public_suffixes();
    const char* site = context ? psl_registrable_domain(context, domain.c_str()) : nullptr;
    return site ? std::string(site) : domain;
}

// The cookies set longest ago go first: the list holds them in the order they were set.
void evict_beyond_bounds(std::vector<Cookie>& cookies, const std::string& site)
{
    // A host under the site may be a site of its own: under a public suffix that is a host itself (github.io), each
    // host is one (alice.github.io), and the suffix's cookies must neither count against it nor evict it.
    std::unordered_map<std::string_view, bool> within_site;
    auto of_site = [&](const Cookie& cookie) {
        if (cookie.domain == site)
            return true;
        if (!domain_suffix_match(cookie.domain, site))
            return false;
        auto [known, fresh] = within_site.try_emplace(cookie.domain, false);
        if (fresh)
            known->second = site_of(cookie.domain) == site;
        return known->second;
    };
    size_t count = size_t(std::ranges::count_if(cookies, of_site));
    if (count > max_cookies_per_site) {
        auto oldest = std::ranges::find_if(cookies, of_site);
        cookies.erase(oldest);
    }
    if (cookies.size() > max_cookies_in_jar)
        cookies.erase(cookies.begin(), cookies.begin() + std::ptrdiff_t(cookies.size() - max_cookies_in_jar));
}

bool unfit_for_file(std::string_view text)
{
    return text.find_first_of("\t\r\n") != std::string_view::npos;
}

} // namespace

bool host_is_ip_literal(std::string_view host)
{
    if (host.starts_with('['))
        return true;
    // The URL parser turns every host whose last label is a number into an IPv4 address.
    size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Cookie> parse_set_cookie(const qel_url::Url& url, std::string_view value, UnixTime now)
{
    if (has_control_character(value))
        return std::nullopt;
    size_t semicolon = value.find(';');
    std::string_view pair = value.substr(0, semicolon);
    std::string_view attributes
        = semicolon == std::string_view::npos ? std::string_view {} : value.substr(semicolon + 1);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    Cookie cookie;
    cookie.name = std::string(trim_unicode(pair.substr(0, equals)));
    cookie.value = std::string(trim_unicode(pair.substr(equals + 1)));
    if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > max_cookie_name_value_bytes)
        return std::nullopt;
    auto host_text = url.host_string();
    if (!host_text || host_text->empty())
        return std::nullopt;
    std::string host = ascii_lowercase(*host_text);
    cookie.domain = host;
    cookie.host_only = true;
    cookie.path = default_path(url.pathname());

    std::optional<std::string> domain_attribute;
    bool path_given = false;
    std::optional<int64_t> max_age;
    std::optional<UnixTime> expires;
    while (!attributes.empty()) {
        size_t next = attributes.find(';');
        std::string_view piece = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view {} : attributes.substr(next + 1);
        size_t eq = piece.find('=');
        std::string name = ascii_lowercase(trim_unicode(piece.substr(0, eq)));
        std::string_view attribute_value
            = eq == std::string_view::npos ? std::string_view {} : trim_unicode(piece.substr(eq + 1));
        if (name.empty() || attribute_value.size() > max_cookie_attribute_value_bytes)
            continue;
        if (name == "path") {
            // RFC 6265, 5.2.4 and 5.3: the last Path decides, and one that is empty or relative gives the default.
            path_given = true;
            cookie.path = !attribute_value.empty() && attribute_value.front() == '/' ? std::string(attribute_value)
                                                                                     : default_path(url.pathname());
        } else if (name == "domain") {
            // RFC 6265, 5.2.3: one leading dot goes, so "..example.org" names ".example.org", which no host
            // domain-matches. An empty value is ignored; what one dot leaves empty makes the cookie host-only.
            if (attribute_value.empty())
                continue;
            std::string_view domain = attribute_value;
            if (domain.front() == '.')
                domain.remove_prefix(1);
            domain_attribute = ascii_lowercase(domain);
        } else if (name == "secure") {
            cookie.secure = true;
        } else if (name == "httponly") {
            cookie.http_only = true;
        } else if (name == "max-age") {
            max_age = parse_max_age(attribute_value);
        } else if (name == "expires") {
            expires = parse_http_date(attribute_value);
            if (!expires) {
                std::string spaced(attribute_value);
                std::ranges::replace(spaced, '-', ' ');
                expires = parse_http_date(spaced);
            }
        }
    }

    if (domain_attribute && domain_attribute->empty())
        domain_attribute.reset();
    if (domain_attribute) {
        // "com." names the same suffix as "com", so one trailing dot cannot slip a suffix past the list. A suffix
        // that is the host itself only keeps the cookie to that host: its sibling sites must not receive it.
        std::string_view name = *domain_attribute;
        if (name.ends_with('.'))
            name.remove_suffix(1);
        if (is_public_suffix(std::string(name))) {
            if (*domain_attribute != host)
                return std::nullopt;
            domain_attribute.reset();
        }
    }
    if (domain_attribute && *domain_attribute != host) {
        if (!domain_suffix_match(host, *domain_attribute) || host_is_ip_literal(host))
            return std::nullopt;
    }
    if (domain_attribute) {
        cookie.domain = *domain_attribute;
        cookie.host_only = false;
    }

    if (max_age) {
        if (*max_age <= 0)
            cookie.expiry = UnixTime { 0, 0 };
        else if (now.seconds <= INT64_MAX - *max_age)
            cookie.expiry = UnixTime { now.seconds + *max_age, now.nanos };
    } else {
        cookie.expiry = expires;
    }

    std::string_view scheme = url.scheme();
    if (cookie.secure && scheme != "https" && scheme != "wss")
        return std::nullopt;
    // The prefixes promise the server that a secure origin set the cookie and, for "__Host-", that no sibling site
    // could: it is host-only and for the whole host.
    if (starts_with_ignoring_case(cookie.name, "__Secure-") && !cookie.secure)
        return std::nullopt;
    if (starts_with_ignoring_case(cookie.name, "__Host-")
        && (!cookie.secure || !cookie.host_only || !path_given || cookie.path != "/"))
        return std::nullopt;
    return cookie;
}

bool cookie_matches(const Cookie& cookie, UnixTime now, bool secure, std::string_view host, std::string_view path)
{
    if (cookie.expiry && !(now < *cookie.expiry))
        return false;
    if (cookie.secure && !secure)
        return false;
    if (cookie.host_only) {
        if (host != cookie.domain)
            return false;
    } else if (!domain_matches(host, cookie.domain)) {
        return false;
    }
    return path_matches(path, cookie.path);
}

void sort_cookies_for_header(std::vector<const Cookie*>& cookies)
{
    std::ranges::stable_sort(cookies, [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        return a->creation < b->creation;
    });
}

void purge_expired(std::vector<Cookie>& cookies, UnixTime now)
{
    std::erase_if(cookies, [&](const Cookie& cookie) { return cookie.expiry && *cookie.expiry <= now; });
}

std::vector<std::string> cookie_pairs(const std::vector<const Cookie*>& cookies)
{
    std::vector<std::string> pairs;
    pairs.reserve(cookies.size());
    for (const Cookie* cookie : cookies)
        pairs.push_back(fmt::format("{}={}", cookie->name, cookie->value));
    return pairs;
}

CookieJar::CookieJar(std::optional<std::string> file_path)
    : m_file_path(std::move(file_path))
{ }

std::shared_ptr<CookieJar> CookieJar::in_memory()
{
    return std::make_shared<CookieJar>(std::nullopt);
}

std::shared_ptr<CookieJar> CookieJar::with_file(std::string path)
{
    return std::make_shared<CookieJar>(std::move(path));
}

std::vector<Cookie> CookieJar::cookies() const
{
    std::lock_guard guard(m_lock);
    return m_cookies;
}

void CookieJar::store_response_cookies(const qel_url::Url& url, const HeaderList& headers, UnixTime now)
{
    bool changed = false;
    bool secure_origin = url.scheme() == "https" || url.scheme() == "wss";
    {
        std::lock_guard guard(m_lock);
        for (const auto& [name, value] : headers) {
            if (!header_name_equals(name, "set-cookie"))
                continue;
            auto cookie = parse_set_cookie(url, value, now);
            if (!cookie)
                continue;
            // RFC 6265bis: a response that is not secure must not overwrite a Secure cookie, nor shadow it with one of
            // the same name that a request would send first or alongside it.
            if (!secure_origin && shadows_secure_cookie(m_cookies, *cookie))
                continue;
            changed = true;
            auto same = std::ranges::find_if(m_cookies, [&](const Cookie& stored) {
                return stored.name == cookie->name && stored.domain == cookie->domain && stored.path == cookie->path;
            });
            if (same != m_cookies.end()) {
                cookie->creation = same->creation;
                m_cookies.erase(same);
            } else {
                cookie->creation = m_next_creation.fetch_add(1);
            }
            if (cookie->expiry && *cookie->expiry <= now)
                continue;
            std::string site = site_of(cookie->domain);
            m_cookies.push_back(std::move(*cookie));
            evict_beyond_bounds(m_cookies, site);
        }
        purge_expired(m_cookies, now);
    }
    if (changed)
        save();
}

std::optional<std::string> CookieJar::cookie_header(const qel_url::Url& url) const
{
    {
        // Every request asks, and an empty jar answers without reading the clock.
        std::lock_guard guard(m_lock);
        if (m_cookies.empty())
            return std::nullopt;
    }
    return cookie_header(url, UnixTime::now());
}

std::optional<std::string> CookieJar::cookie_header(const qel_url::Url& url, UnixTime now) const
{
    // Every request asks, and a jar without cookies answers before reading the address.
    std::lock_guard guard(m_lock);
    if (m_cookies.empty())
        return std::nullopt;
    auto host_text = url.host_string();
    if (!host_text)
        return std::nullopt;
    std::string host = ascii_lowercase(*host_text);
    bool secure = url.scheme() == "https" || url.scheme() == "wss";
    std::string path = url.pathname();
    std::vector<const Cookie*> matching;
    for (const auto& cookie : m_cookies) {
        if (cookie_matches(cookie, now, secure, host, path))
            matching.push_back(&cookie);
    }
    if (matching.empty())
        return std::nullopt;
    sort_cookies_for_header(matching);
    std::string header;
    for (const auto& pair : cookie_pairs(matching)) {
        if (!header.empty())
            header += "; ";
        header += pair;
    }
    return header;
}

void CookieJar::save() const
{
    if (!m_file_path)
        return;
    std::string text;
    {
        std::lock_guard guard(m_lock);
        for (const auto& cookie : m_cookies) {
            if (!cookie.expiry || cookie.expiry->seconds < 0)
                continue;
            if (unfit_for_file(cookie.name) || unfit_for_file(cookie.value) || unfit_for_file(cookie.domain)
                || unfit_for_file(cookie.path))
                continue;
            std::string flags;
            if (cookie.secure)
                flags += 's';
            if (cookie.http_only)
                flags += 'h';
            if (cookie.host_only)
                flags += 'o';
            text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", cookie.name, cookie.value, cookie.domain, cookie.path,
                cookie.expiry->seconds, flags);
        }
    }
    namespace fs = std::filesystem;
    fs::path target(*m_file_path);
    // The file holds session secrets: only the user may enter the folder or read the file.
    if (target.has_parent_path()) {
        fs::path folder;
        for (const auto& part : target.parent_path()) {
            folder /= part;
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                break;
        }
    }
    fs::path partial = target;
    partial.replace_extension("partial");
    (void)qel::files::replace_file(target, text, { .temporary = partial, .mode = 0600 });
}

} // namespace qel_part_http::client
