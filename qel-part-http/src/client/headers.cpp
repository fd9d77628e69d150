/*
 * Looks up, filters and checks header lists, and works out body and message sizes. Header names
 * are compared without regard to ASCII case, and all the lookups and removals go through that one
 * comparison. A list may hold the same name more than once: lookup returns the first match, while
 * removal takes out every match.
 */
#include "qel_part_http/client/headers.hpp"
#include "qel_part_http/client/request.hpp"
#include "qel_part_http/client/transport.hpp"

#include "qel_base/ascii.hpp"

#include <algorithm>
#include <initializer_list>

namespace qel_part_http::client {

namespace {

void remove_if_named(HeaderList& headers, std::initializer_list<std::string_view> names)
{
    std::erase_if(headers, [&](const Header& header) {
        return std::ranges::any_of(
            names, [&](std::string_view name) { return header_name_equals(header.first, name); });
    });
}

} // namespace

bool header_name_equals(std::string_view a, std::string_view b)
{
    return qel::ascii_equal_ignoring_case(a, b);
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name)
{
    for (const auto& header : headers) {
        if (header_name_equals(header.first, name))
            return header.second;
    }
    return std::nullopt;
}

bool has_header(const HeaderList& headers, std::string_view name)
{
    return std::ranges::any_of(headers, [&](const Header& header) { return header_name_equals(header.first, name); });
}

// Copies what is left in its original order, repeated names included; only the names in `excluded`
// matter, not their values.
HeaderList headers_without(const HeaderList& headers, const HeaderList& excluded)
{
    HeaderList out;
    for (const auto& header : headers) {
        if (!has_header(excluded, header.first))
            out.push_back(header);
    }
    return out;
}

void remove_headers_named(HeaderList& headers, std::string_view name)
{
    remove_if_named(headers, { name });
}

void remove_validator_headers(HeaderList& headers)
{
    remove_if_named(headers, { "if-modified-since", "if-none-match" });
}

void remove_body_headers(HeaderList& headers)
{
    remove_if_named(headers, { "content-length", "content-type" });
}

void remove_credential_headers(HeaderList& headers)
{
    remove_if_named(headers, { "cookie", "authorization", "proxy-authorization" });
}

bool header_is_unsafe(const Header& header)
{
    // A CR or LF would end the header line early and let the rest of the text be read as another
    // header.
    auto unsafe = [](std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; };
    return unsafe(header.first) || unsafe(header.second);
}

std::string_view method_text(Method method)
{
    // Indexed by the enumerator's value, so the order must follow Method exactly, and a new method
    // needs its text here.
    static constexpr std::string_view texts[] = { "GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS",
        "PROPFIND", "PROPPATCH", "MKCOL", "COPY", "MOVE", "LOCK", "UNLOCK", "REPORT" };
    return texts[size_t(method)];
}

HttpRequest with_header(HttpRequest request, std::string_view name, std::string_view value)
{
    // Appends without replacing: if the name is already present, find_header still returns the
    // earlier value.
    request.headers.emplace_back(std::string(name), std::string(value));
    return request;
}

std::optional<uint64_t> stated_body_size(const PreparedBody& body)
{
    // A bytes body with a null pointer has a known size of 0, which differs from nullopt, where
    // the size isn't known.
    if (auto* bytes = std::get_if<PreparedBytesBody>(&body))
        return bytes->bytes ? bytes->bytes->size() : 0;
    if (auto* file = std::get_if<PreparedFileBody>(&body))
        return file->length;
    if (auto* stream = std::get_if<PreparedStreamBody>(&body))
        return stream->length;
    return std::nullopt;
}

uint64_t payload_length(const WebSocketMessage& message)
{
    if (auto* text = std::get_if<ws::Text>(&message))
        return text->text.size();
    if (auto* binary = std::get_if<ws::Binary>(&message))
        return binary->bytes.size();
    // Messages other than text and binary count as 0 bytes.
    return 0;
}

} // namespace qel_part_http::client
