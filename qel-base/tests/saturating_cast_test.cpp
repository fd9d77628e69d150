/*
 * Checks that saturating_cast gives the nearest value the target type can hold where a plain
 * conversion would wrap or, from a floating-point value, be undefined. Fractions are cut towards
 * zero, values out of range clamp to the nearer limit, and NaN becomes 0.
 */
#include "qel_base/saturating_cast.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, FloatToSignedTruncatesAndClamps)
{
    struct Case {
        double value;
        int64_t expected;
    };
    const Case cases[] = {
        { 0.0, 0 },
        { -0.0, 0 },
        { 2.9, 2 },
        { -2.9, -2 },
        { not_a_number, 0 },
        { infinity, INT64_MAX },
        { -infinity, INT64_MIN },
        { 9223372036854775807.0, INT64_MAX }, // the double is 2^63, one past the maximum
        { 9223372036854774784.0, 9223372036854774784 }, // the largest double below 2^63 is exact
        { -9223372036854775808.0, INT64_MIN },
        { -1e300, INT64_MIN },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::saturating_cast<int64_t>(c.value), c.expected) << c.value;
}

TEST(SaturatingCast, FloatToNarrowAndUnsignedTypes)
{
    // The fraction goes first, so 255.9 fits as 255, while 256.0 is out of range and clamps to the
    // same result.
    EXPECT_EQ(qel::saturating_cast<uint8_t>(255.9), 255);
    EXPECT_EQ(qel::saturating_cast<uint8_t>(256.0), 255);
    EXPECT_EQ(qel::saturating_cast<uint8_t>(-0.5), 0);
    EXPECT_EQ(qel::saturating_cast<uint8_t>(-7.0), 0);
    EXPECT_EQ(qel::saturating_cast<int8_t>(-128.7), -128);
    EXPECT_EQ(qel::saturating_cast<int8_t>(127.5), 127);
    EXPECT_EQ(qel::saturating_cast<int32_t>(3e9), INT32_MAX);
    EXPECT_EQ(qel::saturating_cast<uint32_t>(4294967295.5), UINT32_MAX);
    EXPECT_EQ(qel::saturating_cast<uint64_t>(1.8446744073709552e19), UINT64_MAX); // 2^64
    // Doubles just below 2^64 are 2048 apart, so this is the largest one that fits, and it must
    // come through exactly instead of being clamped.
    EXPECT_EQ(qel::saturating_cast<uint64_t>(1.8446744073709550e19), 18446744073709549568ull);
    EXPECT_EQ(qel::saturating_cast<int32_t>(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(qel::saturating_cast<int64_t>(9.3e18f), INT64_MAX);
    // The static_assert also requires the cast to work in constant expressions.
    static_assert(qel::saturating_cast<int16_t>(1e9) == INT16_MAX);
}

TEST(SaturatingCast, IntegerToInteger)
{
    EXPECT_EQ(qel::saturating_cast<uint32_t>(int64_t(-1)), 0u);
    // Plain conversion would keep the low 32 bits, which are all zero here, and give 0 instead of
    // the maximum.
    EXPECT_EQ(qel::saturating_cast<uint32_t>(int64_t(1) << 40), UINT32_MAX);
    EXPECT_EQ(qel::saturating_cast<int32_t>(UINT64_MAX), INT32_MAX);
    EXPECT_EQ(qel::saturating_cast<int32_t>(INT64_MIN), INT32_MIN);
    EXPECT_EQ(qel::saturating_cast<int64_t>(UINT64_MAX), INT64_MAX);
    // A negative value clamps to 0 for an unsigned target; wrapping would give 2^63.
    EXPECT_EQ(qel::saturating_cast<uint64_t>(INT64_MIN), 0u);
    EXPECT_EQ(qel::saturating_cast<int8_t>(-5), -5);
    EXPECT_EQ(qel::saturating_cast<uint16_t>(65535u), 65535);
}

} // namespace
