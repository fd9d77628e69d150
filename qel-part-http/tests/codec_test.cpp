/*
 * Checks the hashes and the Base64 encoder against published test vectors. The hash functions
 * return raw bytes, which to_lower_hex turns into text for the comparison. Besides the standard
 * strings, the inputs are picked by length, because padding at a block's end is where such code
 * tends to go wrong.
 */
#include "qel_part_http/client/codec.hpp"

#include <gtest/gtest.h>

using namespace qel_part_http::client;

TEST(Codec, Md5MatchesRfc1321Suite)
{
    struct Case {
        std::string input;
        std::string digest;
    };
    // The last two inputs cross the 64-byte block: 62 bytes leave no room for the padding and
    // length, and 80 bytes fill one block and start another.
    const Case cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_lower_hex(md5(as_bytes(c.input))), c.digest) << c.input;
}

TEST(Codec, Sha256MatchesFips180Vectors)
{
    EXPECT_EQ(
        to_lower_hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_lower_hex(sha256(as_bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_lower_hex(sha256(as_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million "a": many full blocks plus the padding block.
    std::string million(1000000, 'a');
    // 1,000,000 is exactly 15,625 blocks of 64 bytes, so the final block holds nothing but
    // padding.
    EXPECT_EQ(
        to_lower_hex(sha256(as_bytes(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // 55 and 56 bytes: the length fits in the last block, or needs one more.
    EXPECT_EQ(to_lower_hex(sha256(as_bytes(std::string(55, 'a')))),
        "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    // 55 bytes, one marker byte and the 8-byte length make 64; with 56 the sum is 65.
    EXPECT_EQ(to_lower_hex(sha256(as_bytes(std::string(56, 'a')))),
        "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(Codec, Base64MatchesRfc4648Vectors)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    for (const auto& [input, encoded] : cases)
        EXPECT_EQ(base64_encode(as_bytes(input)), encoded) << input;
    // The bits split into 62, 63 and 60, which covers "+" and "/", the two characters that the URL
    // variant replaces.
    const uint8_t high[] = { 0xfb, 0xff };
    EXPECT_EQ(base64_encode(high), "+/8=");
}
