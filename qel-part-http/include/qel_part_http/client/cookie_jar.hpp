// The cookie jar: stores the cookies that responses set (RFC 6265 storage model, with a public-suffix check) and
// supplies the Cookie header of later requests. A jar with a file writes its persistent cookies there after every
// response that sets one; it never reads the file. Safe from any thread; never calls out while locked.
#pragma once

#include "qel_part_http/client/headers.hpp"
#include "qel_part_http/client/http_date.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_url {
class Url;
}

namespace qel_part_http::client {

// What one site may keep, bounded as browsers bound it: RFC 6265bis refuses a cookie whose name and value pass 4096
// bytes together and ignores an attribute whose value passes 1024; Chromium keeps 180 cookies per site (Firefox 180
// per base domain, RFC 6265 asks for at least 50) and about 3000 in all (Chromium 3300, Firefox 3000). A request's
// Cookie header is bounded by them: only one site's cookies reach a host, so at most 180 of 4096 bytes each.
inline constexpr size_t max_cookie_name_value_bytes = 4096;
inline constexpr size_t max_cookie_attribute_value_bytes = 1024;
inline constexpr size_t max_cookies_per_site = 180;
inline constexpr size_t max_cookies_in_jar = 3000;

struct Cookie {
    std::string name;
    std::string value;
    std::string domain; // lower-case
    std::string path;
    std::optional<UnixTime> expiry; // absent: kept in memory only, never written to the file
    bool secure { false };
    bool http_only { false };
    bool host_only { true };
    uint64_t creation { 0 };
};

// The cookie a Set-Cookie value sets for a response from `url`, without its creation number; none when refused,
// among others for a control character, a size past the bounds or a "__Secure-" or "__Host-" name whose rules the
// cookie breaks.
std::optional<Cookie> parse_set_cookie(const qel_url::Url& url, std::string_view value, UnixTime now);

// The sending rule: whether `cookie` goes with a request to `host` and `path`.
bool cookie_matches(const Cookie& cookie, UnixTime now, bool secure, std::string_view host, std::string_view path);

// Longest path first; equal lengths oldest first. Stable.
void sort_cookies_for_header(std::vector<const Cookie*>& cookies);

// Removes every cookie whose expiry is not later than `now`.
void purge_expired(std::vector<Cookie>& cookies, UnixTime now);
// "name=value" for each cookie, in order.
std::vector<std::string> cookie_pairs(const std::vector<const Cookie*>& cookies);

// Whether a host text (as a URL serialises it) is an IP address literal.
bool host_is_ip_literal(std::string_view host);

class CookieJar {
public:
    static std::shared_ptr<CookieJar> in_memory();
    // A jar that writes its persistent cookies to `path` (folder 0700, file 0600).
    static std::shared_ptr<CookieJar> with_file(std::string path);

    // Stores the cookies of every "set-cookie" header of a response from `url`, then purges expired ones. A response
    // that is not secure cannot replace or shadow a Secure cookie; past the bounds, the cookies set longest ago go.
    void store_response_cookies(const qel_url::Url& url, const HeaderList& headers, UnixTime now);
    // The Cookie header value for a request to `url`, or none when no cookie applies.
    std::optional<std::string> cookie_header(const qel_url::Url& url, UnixTime now) const;
    std::optional<std::string> cookie_header(const qel_url::Url& url) const;
    // Writes the file; nothing without a file path. Failures leave the jar in memory unchanged.
    void save() const;

    std::vector<Cookie> cookies() const;
    const std::optional<std::string>& file_path() const { return m_file_path; }

    explicit CookieJar(std::optional<std::string> file_path);

private:
    std::optional<std::string> m_file_path;
    mutable std::mutex m_lock;
    std::vector<Cookie> m_cookies;
    std::atomic<uint64_t> m_next_creation { 0 };
};

} // namespace qel_part_http::client
