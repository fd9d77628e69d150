/*
 * Checks which hosts a pin's pattern covers and how the digest of the public key is taken from a
 * DER certificate. The certificate is built by hand from the inside out, because each outer length
 * byte is the size of what it wraps. Malformed input has to give no digest.
 */
#include "qel_part_http/client/codec.hpp"
#include "qel_part_http/client/pins.hpp"

#include <gtest/gtest.h>

using namespace qel_part_http::client;

TEST(Pins, HostPatterns)
{
    EXPECT_TRUE(pin_matches_host("*.example.com", "a.example.com"));
    EXPECT_TRUE(pin_matches_host("*.example.com", "a.b.example.com"));
    // The wildcard needs a label before the dot, so neither the bare domain nor a longer name with
    // the same ending matches.
    EXPECT_FALSE(pin_matches_host("*.example.com", "example.com"));
    EXPECT_FALSE(pin_matches_host("*.example.com", "badexample.com"));
    EXPECT_TRUE(pin_matches_host("example.com", "example.com"));
    EXPECT_FALSE(pin_matches_host("Example.com", "example.com"));
}

TEST(Pins, SpkiDigestWalksTheCertificate)
{
    // Certificate { tbs { [0] version, serial, signature, issuer, validity, subject, spki, … }, … } in short form.
    std::vector<uint8_t> spki { 0x30, 0x03, 0x02, 0x01, 0x07 };
    std::vector<uint8_t> tbs_content { 0xA0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x01, 0x01, 0x30, 0x00, 0x30, 0x00, 0x30,
        0x00, 0x30, 0x00 };
    tbs_content.insert(tbs_content.end(), spki.begin(), spki.end());
    std::vector<uint8_t> tbs { 0x30, uint8_t(tbs_content.size()) };
    tbs.insert(tbs.end(), tbs_content.begin(), tbs_content.end());
    // 0x81 says that one length byte follows. The content is 16 + 5 = 21 bytes and its header
    // makes it 23.
    std::vector<uint8_t> certificate { 0x30, 0x81, uint8_t(tbs.size()) }; // long form length
    certificate.insert(certificate.end(), tbs.begin(), tbs.end());
    auto digest = spki_digest(certificate);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, sha256(spki));

    // One byte short: the outer length still promises 23.
    auto truncated = certificate;
    truncated.pop_back();
    EXPECT_FALSE(spki_digest(truncated));
    std::vector<uint8_t> indefinite { 0x30, 0x80, 0x00, 0x00 };
    EXPECT_FALSE(spki_digest(indefinite));
}
