// Server public-key pins: which pins apply to a host, and the key digest of a presented certificate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel_part_http::client {

struct CertificatePin {
    std::string host_pattern; // an exact host, or "*." and a domain for any host below it
    std::optional<std::array<uint8_t, 32>> spki_sha256;
};

bool pin_matches_host(std::string_view pattern, std::string_view host);

// SHA-256 of the certificate's SubjectPublicKeyInfo element (tag, length and content); none when the DER cannot be
// walked.
std::optional<std::array<uint8_t, 32>> spki_digest(std::span<const uint8_t> der);

} // namespace qel_part_http::client
