/*
 * Makes GET and HEAD requests conditional on stored validators and works out which validators to
 * store after a response. Both directions pass values through usable, which trims them and drops
 * unfit ones.
 */
#include "qel_part_http/client/conditional.hpp"

#include "text_util.hpp"

#include <algorithm>

namespace qel_part_http::client {

namespace {

std::optional<std::string> usable(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty() || trimmed.size() > 8192)
        return std::nullopt;
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed.
    if (std::ranges::any_of(trimmed, [](char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; }))
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

HttpRequest conditional_headers(HttpRequest request, const Validators& validators)
{
    if (request.method != Method::Get && request.method != Method::Head)
        return request;
    // Old validators go first, so stale ones cannot remain beside the new.
    remove_validator_headers(request.headers);
    if (auto etag = usable(validators.etag))
        request.headers.emplace_back("If-None-Match", *etag);
    if (auto date = usable(validators.last_modified))
        request.headers.emplace_back("If-Modified-Since", *date);
    return request;
}

Validators response_validators(const Validators& previous, uint16_t status, const HeaderList& headers)
{
    auto tag = usable(find_header(headers, "etag"));
    auto date = usable(find_header(headers, "last-modified"));
    // A 304 may omit validators that still hold.
    if (status == 304)
        return { tag ? tag : previous.etag, date ? date : previous.last_modified };
    if (status < 200 || status >= 300)
        return previous;
    // A new success replaces both, even with nothing.
    return { tag, date };
}

} // namespace qel_part_http::client
