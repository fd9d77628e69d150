/*
 * Matches hosts against pin patterns and computes the SHA-256 digest of a certificate's public
 * key. The digest is found by walking the DER structure element by element down to the key
 * information, with a bounds check at every read. Malformed input gives nullopt.
 */
#include "qel_part_http/client/pins.hpp"

#include "qel_part_http/client/codec.hpp"

namespace qel_part_http::client {

bool pin_matches_host(std::string_view pattern, std::string_view host)
{
    if (pattern.starts_with("*.")) {
        std::string_view domain = pattern.substr(2);
        // For "*.example.com" the host must be longer than 12 characters: "a.example.com" passes,
        // while "example.com" and ".example.com" do not. Deeper names such as "a.b.example.com"
        // pass too. The comparison is case-sensitive.
        return host.size() > pattern.size() - 1 && host.ends_with(domain)
            && host[host.size() - domain.size() - 1] == '.';
    }
    return pattern == host;
}

namespace {

struct Element {
    uint8_t tag;
    std::span<const uint8_t> whole; // tag, length octets and content
    std::span<const uint8_t> content;
};

// Reads one DER element from the front of `input`.
std::optional<Element> read_element(std::span<const uint8_t> input)
{
    if (input.size() < 2)
        return std::nullopt;
    uint8_t tag = input[0];
    size_t header = 2;
    uint64_t length = input[1];
    // Long form: the low seven bits count the length octets that follow, so 82 01 0A means 266
    // bytes of content after a 4-byte header.
    if (length & 0x80) {
        size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || input.size() < 2 + octets)
            return std::nullopt;
        length = 0;
        for (size_t i = 0; i < octets; ++i)
            length = (length << 8) | input[2 + i];
        header += octets;
    }
    // The checks above ensure the header fits, so this subtraction cannot wrap.
    if (length > input.size() - header)
        return std::nullopt;
    return Element { tag, input.subspan(0, header + length), input.subspan(header, length) };
}

} // namespace

std::optional<std::array<uint8_t, 32>> spki_digest(std::span<const uint8_t> der)
{
    auto certificate = read_element(der);
    if (!certificate || certificate->tag != 0x30)
        return std::nullopt;
    auto tbs = read_element(certificate->content);
    if (!tbs || tbs->tag != 0x30)
        return std::nullopt;
    std::span<const uint8_t> rest = tbs->content;
    auto next = read_element(rest);
    // The version field is optional; when present it must be stepped over, or the count below
    // would be one off.
    if (next && next->tag == 0xA0) {
        rest = rest.subspan(next->whole.size());
    }
    // Serial number, signature algorithm, issuer, validity and subject stand before the key.
    for (int i = 0; i < 5; ++i) {
        auto skipped = read_element(rest);
        if (!skipped)
            return std::nullopt;
        rest = rest.subspan(skipped->whole.size());
    }
    auto key = read_element(rest);
    if (!key || key->tag != 0x30)
        return std::nullopt;
    // The hash covers the tag and length octets as well as the content.
    return sha256(key->whole);
}

} // namespace qel_part_http::client
