// Conditional requests: validators of an earlier response become "If-None-Match" and "If-Modified-Since" on the
// next download and are updated from each new response, so that a server can answer 304.
#pragma once

#include "qel_part_http/client/request.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qel_part_http::client {

struct Validators {
    std::optional<std::string> etag; // as sent, trimmed; quotes and W/ kept
    std::optional<std::string> last_modified; // as sent, trimmed; never reformatted

    friend bool operator==(const Validators&, const Validators&) = default;
};

// GET and HEAD requests lose any conditional headers and get those of the usable validators; others are unchanged.
HttpRequest conditional_headers(HttpRequest request, const Validators& validators);

// The validators to keep after a response with `status` and `headers`.
Validators response_validators(const Validators& previous, uint16_t status, const HeaderList& headers);

} // namespace qel_part_http::client
