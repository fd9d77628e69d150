// Wall-clock instants as the client stores them, and HTTP-dates (RFC 9110: IMF-fixdate, the obsolete RFC 850 form
// and the asctime form, always GMT).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qel_part_http::client {

// A point in time as seconds and nanoseconds since the Unix epoch.
struct UnixTime {
    int64_t seconds { 0 };
    uint32_t nanos { 0 };

    static UnixTime now();
    friend auto operator<=>(const UnixTime&, const UnixTime&) = default;
};

// None for text in no HTTP-date form, and for dates before the Unix epoch or after the year 9999.
std::optional<UnixTime> parse_http_date(std::string_view text);

} // namespace qel_part_http::client
