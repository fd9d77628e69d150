// A request as the matcher sees it: the lower-cased URL with its host located, the source (page) host, the
// request type, whether it is cross-site, and the URL's tokens.
#pragma once

#include "wayvane_adblock/engine/filter.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_adblock::engine {

enum class RequestError : uint8_t {
    InvalidUrl,
    UnknownType,
};

std::string_view request_error_text(RequestError error);

// Engine request type names: "document", "subdocument", "script", "stylesheet", "image", "font", "media",
// "xmlhttprequest", "websocket", "ping", "object", "other".
std::optional<RequestType> request_type_from_name(std::string_view name);

// Where the host of a URL lies: scheme "://" [userinfo "@"] host [":" port] then "/", "?", "#" or the end.
struct HostSpan {
    size_t begin = 0;
    size_t end = 0;
};
std::optional<HostSpan> find_host(std::string_view url);

class Request {
public:
    // `source_url` is the page that makes the request; `method` is accepted for the engine's interface and
    // not used in matching.
    [[nodiscard]] static std::expected<Request, RequestError> create(
        std::string_view url, std::string_view source_url, std::string_view type_name, std::string_view method);

    std::string_view url() const { return std::string_view(m_text).substr(0, m_url_size); }
    std::string_view url_lower() const { return std::string_view(m_text).substr(m_url_size, m_url_size); }
    std::string_view host() const { return url_lower().substr(m_host_begin, m_host_end - m_host_begin); }
    size_t host_begin() const { return m_host_begin; }
    std::string_view source_host() const { return std::string_view(m_text).substr(2 * m_url_size); }
    RequestType type() const { return m_type; }
    bool is_third_party() const { return m_third_party; }
    // Hashes of the source host and each of its parent domains, most specific first.
    const std::vector<uint64_t>& source_domain_hashes() const { return m_source_hashes; }
    const std::vector<uint32_t>& tokens() const { return m_tokens; }
    // Host-index keys (`host_index_key`) of the request host and each of its parent domains.
    const std::vector<uint32_t>& host_hashes() const { return m_host_hashes; }

private:
    // The URL, its lower-case copy and the source host, in one buffer.
    std::string m_text;
    size_t m_url_size = 0;
    size_t m_host_begin = 0;
    size_t m_host_end = 0;
    RequestType m_type = RequestType::Other;
    bool m_third_party = false;
    std::vector<uint64_t> m_source_hashes;
    std::vector<uint32_t> m_tokens;
    std::vector<uint32_t> m_host_hashes;
};

// Hash of a domain entry as filters store them: FNV-1a over the bytes from last to first, so that one pass from
// the end of a host yields the hashes of the host and of all its parent domains.
uint64_t domain_hash(std::string_view domain);

// Hashes of a host and each parent domain ("a.b.c", "b.c", "c"), most specific first, in time linear in the
// host's length.
std::vector<uint64_t> host_domain_hashes(std::string_view host);

// The key of a host in the index of "||host^" filters: `domain_hash` folded to 32 bits, never 0.
uint32_t host_index_key(uint64_t domain_hash);

} // namespace wayvane_adblock::engine
