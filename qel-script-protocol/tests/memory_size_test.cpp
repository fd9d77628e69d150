/*
 * Pins down which size texts parse to a byte count and which are refused, using one table of texts
 * and expected results.
 */
#include "qel_script_protocol/memory.hpp"

#include <gtest/gtest.h>

namespace qel_script_protocol {
namespace {

TEST(MemorySize, UnitsFractionsAndRefusals)
{
    struct Case {
        std::string_view text;
        std::optional<uint64_t> bytes;
    };
    // Units ignore case, and K is 1000 where KiB is 1024. A fraction must come to whole bytes:
    // 0.0009765625KiB is exactly 1, but a bare 1.5 is refused. 20000000TB is 2e19, past the 64-bit
    // maximum of about 1.8e19.
    const Case cases[] = {
        { "500MB", 500000000 },
        { "1G", 1000000000 },
        { "512MiB", 536870912 },
        { "0.5KiB", 512 },
        { " 2 gb ", 2000000000 },
        { "7", 7 },
        { "7b", 7 },
        { "1.5k", 1500 },
        { "1tib", 1099511627776 },
        { "18446744073709551615", 18446744073709551615ULL },
        { "18446744073709551616", std::nullopt },
        { "20000000TB", std::nullopt },
        { "1.5", std::nullopt },
        { ".5GB", std::nullopt },
        { "5.", std::nullopt },
        { "1e9", std::nullopt },
        { "", std::nullopt },
        { "1.2.3", std::nullopt },
        { "-1", std::nullopt },
        { "+1", std::nullopt },
        { "10 parsecs", std::nullopt },
        { "0.0009765625KiB", 1 },
        { "0.00000000000000000000000000000000000000001GiB", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(parse_memory_size(c.text), c.bytes) << c.text;
}

} // namespace
} // namespace qel_script_protocol
