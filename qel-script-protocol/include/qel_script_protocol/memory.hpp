// Memory sizes with units, as automation steps write them ("500MB", "1G", "512MiB"). Pure text work.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel_script_protocol {

inline constexpr std::string_view memory_size_refused
    = "memory size must be a non-negative whole byte count within u64, e.g. 500MB, 1G, or 512MiB";

// A whole number of bytes within 64 bits, or none.
std::optional<uint64_t> parse_memory_size(std::string_view text);

} // namespace qel_script_protocol
