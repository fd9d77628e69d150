/*
 * Pins what the strict JSON reader accepts, which kind each number gets, and the exact message and
 * position for what it refuses. A parse answers either a value, inspected through typed accessors
 * that come back empty on the wrong kind, or an error with text. Most refusals go through
 * error_text, which turns both outcomes into one string to compare. The options, the depth limit
 * and the conversion to nlohmann's ordered_json build on the same parse call.
 */
#include "qel_base/strict_json.hpp"
#include "qel_base/strict_json_nlohmann.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using qel::JsonKind;
using qel::parse_strict_json;

std::string error_text(std::string_view text, size_t depth_limit = qel::default_json_depth_limit)
{
    auto result = parse_strict_json(text, depth_limit);
    // No error message reads like this, so input accepted by mistake fails the comparison and
    // shows why.
    if (result)
        return "(accepted)";
    return result.error().text();
}

TEST(StrictJson, ReadsEveryKindAndKeepsMemberOrder)
{
    auto value = parse_strict_json(R"( {"z": [true, false, null], "a": {"n": -3, "f": 2.5}, "s": "x"} )");
    // The part after << is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(value) << value.error().text();
    ASSERT_TRUE(value->is_object());
    const auto& members = *value->as_object();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "z");
    EXPECT_EQ(members[1].first, "a");
    EXPECT_EQ(members[2].first, "s");

    const auto* list = value->find("z")->as_array();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ((*list)[0].as_bool(), true);
    EXPECT_EQ((*list)[1].as_bool(), false);
    EXPECT_TRUE((*list)[2].is_null());
    EXPECT_EQ(value->find("a")->find("n")->as_i64(), -3);
    EXPECT_EQ(value->find("a")->find("f")->as_f64(), 2.5);
    EXPECT_EQ(*value->find("s")->as_string(), "x");
    EXPECT_EQ(value->find("missing"), nullptr);
    // Looking for a member in a string gives null, just as a missing key does.
    EXPECT_EQ(value->find("s")->find("x"), nullptr);
    EXPECT_EQ(value->find("s")->as_i64(), std::nullopt);
}

// A fraction or an exponent makes a Float even when the value is whole, as in 1.0 and 1e2. Other
// tokens are UInt, or Int when negative, until they pass 64 bits: 18446744073709551615 is UInt,
// one more is Float. -0 counts as UInt.
TEST(StrictJson, IntegerOrFloatIsDecidedByTheToken)
{
    struct Case {
        const char* text;
        JsonKind kind;
    };
    const Case cases[] = {
        { "1", JsonKind::UInt },
        { "0", JsonKind::UInt },
        { "-0", JsonKind::UInt },
        { "-1", JsonKind::Int },
        { "1.0", JsonKind::Float },
        { "1e2", JsonKind::Float },
        { "1E2", JsonKind::Float },
        { "-0.0", JsonKind::Float },
        { "18446744073709551615", JsonKind::UInt },
        { "-9223372036854775808", JsonKind::Int },
        { "18446744073709551616", JsonKind::Float }, // beyond 64 bits
        { "-9223372036854775809", JsonKind::Float },
    };
    for (const auto& c : cases) {
        auto value = parse_strict_json(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(value->kind(), c.kind) << c.text;
    }
    EXPECT_EQ(parse_strict_json("18446744073709551615")->as_u64(), UINT64_MAX);
    // The integer accessors convert between Int and UInt only if the value fits, and they do not
    // take a Float, even 3.0. as_f64 does take an integer.
    EXPECT_EQ(parse_strict_json("18446744073709551615")->as_i64(), std::nullopt);
    EXPECT_EQ(parse_strict_json("9223372036854775807")->as_i64(), INT64_MAX);
    EXPECT_EQ(parse_strict_json("-9223372036854775808")->as_i64(), INT64_MIN);
    EXPECT_EQ(parse_strict_json("-1")->as_u64(), std::nullopt);
    EXPECT_EQ(parse_strict_json("3.0")->as_i64(), std::nullopt);
    EXPECT_EQ(parse_strict_json("3")->as_f64(), 3.0);
    EXPECT_EQ(parse_strict_json("1e-400")->as_f64(), 0.0);
}

TEST(StrictJson, StringsDecodeEscapesAndKeepUtf8)
{
    auto value = parse_strict_json(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\u0000 é")");
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(*value->as_string(), std::string("a\"b\\c/d\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\0 \xc3\xa9", 22));
}

TEST(StrictJson, RefusesWhatTheGrammarDoesNotAllowWithPosition)
{
    struct Case {
        std::string text;
        const char* expected;
    };
    // Positions start at 1. A duplicate is reported at the opening quote of the repeated key, and
    // an early end one column past the last character. A number that overflows is refused here,
    // although parse_double would answer infinity. The byte order mark is split from the 1 because
    // a hex escape would otherwise take that digit as its own.
    const Case cases[] = {
        { R"({"a":1,"a":2})", "duplicate key \"a\" at line 1 column 8" },
        { "{\"a\":1,\n  \"b\":2, \"b\":3}", "duplicate key \"b\" at line 2 column 10" },
        { "[1,]", "expected value at line 1 column 4" }, { "[1 2]", "expected `,` or `]` at line 1 column 4" },
        { R"({"a":1,})", "key must be a string at line 1 column 8" },
        { R"({"a" 1})", "expected `:` at line 1 column 6" }, { "{a:1}", "key must be a string at line 1 column 2" },
        { R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8" }, { "01", "invalid number at line 1 column 2" },
        { "1.", "invalid number at line 1 column 3" }, { "1e+", "invalid number at line 1 column 4" },
        { "-", "invalid number at line 1 column 2" }, { ".5", "expected value at line 1 column 1" },
        { "+1", "expected value at line 1 column 1" }, { "NaN", "expected value at line 1 column 1" },
        { "tru", "expected value at line 1 column 1" }, { "1e400", "number out of range at line 1 column 1" },
        { "1 2", "trailing characters at line 1 column 3" }, { "", "EOF while parsing a value at line 1 column 1" },
        { "[", "EOF while parsing a value at line 1 column 2" },
        { "[1", "EOF while parsing a list at line 1 column 3" },
        { R"({"a":1)", "EOF while parsing an object at line 1 column 7" },
        { "\"abc", "EOF while parsing a string at line 1 column 5" },
        { R"("a\qb")", "invalid escape at line 1 column 3" }, { R"("\u12G4")", "invalid escape at line 1 column 6" },
        { R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2" },
        { R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 8" },
        { R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 2" },
        { "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3" },
        { "\"\xff\"", "invalid UTF-8 at line 1 column 2" }, { "// note\n1", "expected value at line 1 column 1" },
        { "\xef\xbb\xbf"
          "1",
            "expected value at line 1 column 1" },
        { "[\"\xc3\xa9\", x]", "expected value at line 1 column 7" }, // columns count characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(c.text), c.expected) << c.text;
}

TEST(StrictJson, DuplicateKeysAreFoundInLargeObjectsToo)
{
    std::string text = "{";
    for (int i = 0; i < 40; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    std::string unique = text;
    // The trailing comma becomes the closing brace, which makes the same text valid.
    unique.back() = '}';
    auto value = parse_strict_json(unique);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->as_object()->size(), 40u);
    EXPECT_EQ(value->find("k39")->as_u64(), 39u);
    // The text so far is one line of ASCII ending in a comma, so the repeated key's quote stands
    // at its size plus one.
    EXPECT_EQ(
        error_text(text + "\"k3\":0}"), "duplicate key \"k3\" at line 1 column " + std::to_string(text.size() + 1));
}

TEST(StrictJson, OptionsKeepRepeatedKeysAndTellMinusZeroApart)
{
    // Both options are on: the repeated "a" stays as a third member in its place, and -0 becomes a
    // Float, which can hold the sign that an integer would lose.
    qel::StrictJsonOptions options { .keep_duplicate_keys = true, .minus_zero_as_float = true };
    auto value = parse_strict_json(R"({"a":1,"b":-0,"a":2})", options);
    ASSERT_TRUE(value);
    auto* members = value->as_object();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].second.as_u64(), 1u);
    EXPECT_EQ((*members)[2].first, "a");
    EXPECT_EQ((*members)[2].second.as_u64(), 2u);
    EXPECT_TRUE((*members)[1].second.is_float());
    EXPECT_FALSE((*members)[1].second.as_u64());
    // Without the options the reader keeps its defaults.
    EXPECT_FALSE(parse_strict_json(R"({"a":1,"a":2})"));
    EXPECT_EQ(parse_strict_json("-0")->as_u64(), 0u);
}

TEST(StrictJson, NestingBeyondTheDepthLimitIsRefused)
{
    auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    EXPECT_TRUE(parse_strict_json(nested(128)));
    EXPECT_EQ(error_text(nested(129)), "recursion limit exceeded at line 1 column 129");
    // The refusal comes at the first bracket past the limit, so the position is the same however
    // deep the rest goes.
    EXPECT_EQ(error_text(nested(100000)), "recursion limit exceeded at line 1 column 129");

    EXPECT_TRUE(parse_strict_json("[[1]]", 2));
    EXPECT_EQ(error_text("[[[1]]]", 2), "recursion limit exceeded at line 1 column 3");
    // Objects and arrays count towards the same limit: two objects use it up, and the array at
    // column 11 is refused.
    EXPECT_EQ(error_text(R"({"a":{"b":[1]}})", 2), "recursion limit exceeded at line 1 column 11");
    // A limit of 0 still allows a plain value, since only arrays and objects count as nesting.
    EXPECT_TRUE(parse_strict_json("1", 0));
    EXPECT_EQ(error_text("[]", 0), "recursion limit exceeded at line 1 column 1");
}

TEST(StrictJson, ConvertsToOrderedJsonKeepingOrderAndExactIntegers)
{
    auto value = parse_strict_json(R"({"z":18446744073709551615,"a":-5,"m":[1.5,"t",null,true],"e":{}})");
    ASSERT_TRUE(value);
    // ordered_json keeps members in insertion order, while nlohmann's default type would sort them
    // by key and put "a" first.
    nlohmann::ordered_json json = qel::to_ordered_json(*value);
    EXPECT_EQ(json.dump(), R"({"z":18446744073709551615,"a":-5,"m":[1.5,"t",null,true],"e":{}})");
    // is_number_integer is true for unsigned numbers too, so "z" needs the narrower check.
    EXPECT_TRUE(json["z"].is_number_unsigned());
    EXPECT_TRUE(json["a"].is_number_integer());
    EXPECT_TRUE(json["m"][0].is_number_float());
}

TEST(StrictJson, ValuesCompareByContentAndMemberOrder)
{
    EXPECT_EQ(
        *parse_strict_json(R"([1,{"a":null,"b":"x"}])"), *parse_strict_json(R"( [ 1 , { "a" : null , "b" : "x" } ] )"));
    // Member order is part of the value, so the same pairs in another order compare unequal.
    EXPECT_NE(*parse_strict_json(R"({"a":1,"b":2})"), *parse_strict_json(R"({"b":2,"a":1})"));
    // The kind counts as well: 1 is a UInt and 1.0 a Float, so they differ although they are
    // numerically equal.
    EXPECT_NE(*parse_strict_json("1"), *parse_strict_json("1.0"));
}

} // namespace
