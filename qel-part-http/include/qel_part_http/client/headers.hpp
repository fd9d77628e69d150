// Header lists of requests and responses, and the small edits the client applies to them. Names are compared
// ignoring ASCII case everywhere; every edit keeps the order of what it leaves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_part_http::client {

using Header = std::pair<std::string, std::string>;
using HeaderList = std::vector<Header>;

bool header_name_equals(std::string_view a, std::string_view b);

// The value of the first header named `name`, or none.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);
bool has_header(const HeaderList& headers, std::string_view name);

// Copies of the pairs of `headers` whose name matches no name of `excluded`.
HeaderList headers_without(const HeaderList& headers, const HeaderList& excluded);

void remove_headers_named(HeaderList& headers, std::string_view name);
// "if-modified-since" and "if-none-match".
void remove_validator_headers(HeaderList& headers);
// "content-length" and "content-type".
void remove_body_headers(HeaderList& headers);
// "cookie", "authorization" and "proxy-authorization".
void remove_credential_headers(HeaderList& headers);

// Whether a header line could be split on the wire: a CR or LF in its name or value.
bool header_is_unsafe(const Header& header);

} // namespace qel_part_http::client
