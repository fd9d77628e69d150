/*
 * Turns a URL, its source URL and a type name into a request with everything matching needs worked
 * out in advance. The type is checked before the URL, so when both are bad the type error is
 * reported. One string holds the URL, its lower-case copy and the source host, one after the
 * other, with offsets to find the parts. From these come the third-party flag, the hashes of both
 * hosts with their parent domains, and the sorted token hashes.
 */
#include "wayvane_adblock/engine/request.hpp"

#include "wayvane_adblock/engine/site.hpp"

#include "text_util.hpp"

#include <algorithm>

namespace wayvane_adblock::engine {

using namespace detail;

std::string_view request_error_text(RequestError error)
{
    switch (error) {
    case RequestError::InvalidUrl:
        return "the request URL cannot be parsed";
    case RequestError::UnknownType:
        return "unknown request type";
    }
    return "";
}

std::optional<RequestType> request_type_from_name(std::string_view name)
{
    struct Entry {
        std::string_view name;
        RequestType type;
    };
    static constexpr Entry entries[] = {
        { "document", RequestType::Document },
        { "subdocument", RequestType::Subdocument },
        { "script", RequestType::Script },
        { "stylesheet", RequestType::Stylesheet },
        { "image", RequestType::Image },
        { "font", RequestType::Font },
        { "media", RequestType::Media },
        { "xmlhttprequest", RequestType::XmlHttpRequest },
        { "websocket", RequestType::WebSocket },
        { "ping", RequestType::Ping },
        { "object", RequestType::Object },
        { "other", RequestType::Other },
    };
    for (const auto& entry : entries) {
        if (entry.name == name)
            return entry.type;
    }
    return std::nullopt;
}

std::optional<HostSpan> find_host(std::string_view url)
{
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!is_alnum(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    if (url.substr(colon + 1, 2) != "//")
        return std::nullopt;
    size_t begin = colon + 3;
    // A backslash ends the authority just as a slash does, which is how browsers read web URLs.
    size_t end = url.find_first_of("/?#\\", begin);
    if (end == std::string_view::npos)
        end = url.size();
    std::string_view authority = url.substr(begin, end - begin);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        begin += at + 1;
        authority = url.substr(begin, end - begin);
    }
    size_t host_end = end;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host_end = begin + close + 1;
    } else if (size_t port = authority.find(':'); port != std::string_view::npos) {
        host_end = begin + port;
    }
    if (host_end == begin)
        return std::nullopt;
    for (size_t i = begin; i < host_end; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test for control
        // characters and spaces; as unsigned they pass.
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == '%' || c == '<' || c == '>' || c == '^' || c == '|')
            return std::nullopt;
    }
    return HostSpan { begin, host_end };
}

namespace {

// FNV-1a 64 over the domain's bytes from the last to the first, so that a host's parent domains come out of one pass.
constexpr uint64_t domain_hash_basis = qel::fnv1a64_offset_basis;

uint64_t domain_hash_step(uint64_t h, char c)
{
    return qel::fnv1a64(std::string_view(&c, 1), h);
}

} // namespace

// Has to take the bytes in the same order as host_domain_hashes(), or a domain would no longer
// hash to the value found there for a host below it.
uint64_t domain_hash(std::string_view domain)
{
    uint64_t h = domain_hash_basis;
    for (size_t i = domain.size(); i > 0; --i)
        h = domain_hash_step(h, domain[i - 1]);
    return h;
}

std::vector<uint64_t> host_domain_hashes(std::string_view host)
{
    // Hashing each parent domain from scratch costs the square of the length for hosts of many labels.
    std::vector<uint64_t> out;
    uint64_t h = domain_hash_basis;
    for (size_t i = host.size(); i > 0; --i) {
        h = domain_hash_step(h, host[i - 1]);
        // The hash so far covers the text from i - 1 to the end, which is a whole domain if it
        // starts the host or follows a dot. "a.b.com" yields "com", "b.com", "a.b.com"; the
        // reversal below puts the full host first.
        if (i == 1 || host[i - 2] == '.')
            out.push_back(h);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

uint32_t host_index_key(uint64_t domain_hash)
{
    // Folds both halves into 32 bits, so different domains can share a key. A key is never 0:
    // 0x0000000100000001 folds to 0 and becomes 1.
    uint32_t key = uint32_t(domain_hash ^ (domain_hash >> 32));
    return key == 0 ? 1 : key;
}

std::expected<Request, RequestError> Request::create(
    std::string_view url, std::string_view source_url, std::string_view type_name, std::string_view)
{
    auto type = request_type_from_name(type_name);
    if (!type)
        return std::unexpected(RequestError::UnknownType);
    auto host = find_host(url);
    if (!host)
        return std::unexpected(RequestError::InvalidUrl);
    Request request;
    auto source = find_host(source_url);
    size_t source_size = source ? source->end - source->begin : host->end - host->begin;
    request.m_text.reserve(2 * url.size() + source_size);
    request.m_text.append(url);
    // Lowering goes byte by byte and keeps the length, so the host offsets fit the lower-case copy
    // as well.
    for (char c : url)
        request.m_text.push_back(ascii_lower(c));
    request.m_url_size = url.size();
    request.m_host_begin = host->begin;
    request.m_host_end = host->end;
    request.m_type = *type;
    if (source) {
        for (char c : source_url.substr(source->begin, source_size))
            request.m_text.push_back(ascii_lower(c));
    } else {
        // Without a readable source the request's own host stands in, so the site comparison below
        // gets the same host on both sides.
        request.m_text.append(request.host());
    }
    std::string_view lower = request.url_lower();
    request.m_third_party = !same_site(request.host(), request.source_host());
    request.m_source_hashes = host_domain_hashes(request.source_host());

    std::vector<uint64_t> host_hashes = host_domain_hashes(request.host());
    request.m_host_hashes.reserve(host_hashes.size());
    for (uint64_t h : host_hashes)
        request.m_host_hashes.push_back(host_index_key(h));
    request.m_tokens.reserve(16);
    size_t i = 0;
    while (i < lower.size()) {
        if (!is_token_char(lower[i])) {
            ++i;
            continue;
        }
        // Takes the longest run, as pattern_required_tokens() does; the hashes can only agree if
        // both sides cut tokens alike.
        size_t start = i;
        while (i < lower.size() && is_token_char(lower[i]))
            ++i;
        request.m_tokens.push_back(token_hash(lower.substr(start, i - start)));
    }
    // The sort has to come first, because std::unique drops only equal neighbours.
    std::sort(request.m_tokens.begin(), request.m_tokens.end());
    request.m_tokens.erase(std::unique(request.m_tokens.begin(), request.m_tokens.end()), request.m_tokens.end());
    return request;
}

} // namespace wayvane_adblock::engine
