// The digests and the encoding that authentication and certificate pins need: MD5 (RFC 1321), SHA-256 (FIPS 180-4)
// and Base64 (RFC 4648, standard alphabet, padded).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qel_part_http::client {

std::array<uint8_t, 16> md5(std::span<const uint8_t> data);
std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);
std::span<const uint8_t> as_bytes(std::string_view text);

std::string to_lower_hex(std::span<const uint8_t> bytes);
std::string base64_encode(std::span<const uint8_t> bytes);

} // namespace qel_part_http::client
