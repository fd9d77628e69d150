/*
 * Checks how numbers and dates become text for a locale, and how the message functions turn their
 * arguments into values for that. Number tests go through format_number_value with a Bundle, which
 * supplies the locale; small whole numbers are compared directly with ICU, whose answers they must
 * equal. Date tests cover both the locale's own styles and the plain ISO-like text used when no
 * locale applies. The last tests call number_function and datetime_function alone, and then
 * DATETIME inside a message, where parsing, function and formatting meet.
 */
#include "qel_localization/catalog.hpp"
#include "qel_localization/date_format.hpp"
#include "qel_localization/functions.hpp"
#include "qel_localization/number_format.hpp"

#include "../src/small_numbers.hpp"
#include "qel_base/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <vector>

namespace {

using namespace qel_localization;
using fluent::Number;
using fluent::NumberOptions;
using fluent::NumberStyle;

// Uses a new bundle for each call, so no formatter is carried over from another case. When the
// formatter does not take the value, "<declined>" keeps that apart from empty text.
std::string format(const char* locale, double value, NumberOptions options = {})
{
    fluent::Bundle bundle(locale);
    auto text = format_number_value(Number { value, options }, bundle);
    return text ? *text : "<declined>";
}

// Sets only the minimum; the maximum stays unset and follows the default.
NumberOptions with_fraction_digits(uint32_t digits)
{
    NumberOptions options;
    options.minimum_fraction_digits = digits;
    return options;
}

NumberOptions percent()
{
    NumberOptions options;
    options.style = NumberStyle::Percent;
    return options;
}

// One value with its options and the text expected in English. The list is shared by two tests,
// one with a new bundle per case and one with a single bundle.
struct DigitCase {
    double value;
    NumberOptions options;
    const char* expected;
};

std::vector<DigitCase> digit_cases()
{
    // Starts each case from default options and lets it set just the fields it is about. The
    // parameter is generic because every lambda has its own type.
    auto with = [](auto setter) {
        NumberOptions options;
        setter(options);
        return options;
    };
    // Rounding sends ties to the even digit: 2.5 gives 2 and 3.5 gives 4. It works on the number's
    // shortest decimal text, not its binary value: 0.015 is stored slightly below 0.015, yet as a
    // percentage it is the tie 1.5 and gives 2%. Without options at most three fraction digits
    // remain, so 0.0005 is a tie that goes to 0 and 9.9996 carries over to 10.
    return std::vector<DigitCase> {
        { 1234.5678, {}, "1,234.568" },
        { 2.5, with([](auto& o) { o.maximum_fraction_digits = 0; }), "2" },
        { 3.5, with([](auto& o) { o.maximum_fraction_digits = 0; }), "4" },
        { 3, with([](auto& o) { o.minimum_fraction_digits = 2; }), "3.00" },
        { 2.5, with([](auto& o) {
             // With a minimum above the maximum, the maximum rounds first and the minimum then
             // pads: 2.5 becomes 2 and then "2.00", not "2.50".
             o.minimum_fraction_digits = 2;
             o.maximum_fraction_digits = 0;
         }),
            "2.00" },
        { 12345678, with([](auto& o) { o.maximum_significant_digits = 3; }), "12,300,000" },
        { 1.5, with([](auto& o) { o.minimum_significant_digits = 3; }), "1.50" },
        { 1.5, with([](auto& o) { o.maximum_significant_digits = 5; }), "1.5000" },
        { 5, with([](auto& o) { o.minimum_integer_digits = 3; }), "005" },
        { 1234567, with([](auto& o) { o.use_grouping = false; }), "1234567" },
        { 0.1 + 0.2, {}, "0.3" },
        { 9.9996, {}, "10" },
        { -1.5, {}, "-1.5" },
        { 0.0005, {}, "0" },
        { 0.07, percent(), "7%" },
        { 0.015, percent(), "2%" },
        { 0.025, percent(), "2%" },
        { 0.005, percent(), "0%" },
        { 0.5, percent(), "50%" },
    };
}

TEST(NumberFormat, DigitOptionsOnTheExactDecimal)
{
    for (const auto& c : digit_cases())
        EXPECT_EQ(format("en", c.value, c.options), c.expected) << c.value;
}

TEST(NumberFormat, OneBundleServesEachOptionSetAndEachLocaleItsOwnDigits)
{
    // Forwards then backwards through one bundle, so each set meets formatters left by others.
    auto cases = digit_cases();
    // The bundle may keep formatters between calls, so one made for another option set must not
    // answer here. Running the list in both directions puts different neighbours before each case.
    fluent::Bundle bundle("en");
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            auto text = format_number_value(Number { c.value, c.options }, bundle);
            EXPECT_EQ(text.value_or("<declined>"), c.expected) << c.value << " pass " << pass;
        }
        std::reverse(cases.begin(), cases.end());
    }
    fluent::Bundle french("fr");
    // Alternates two locales with the same options, so that a formatter shared between bundles
    // would show in the separators.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(format_number_value(Number { 1234.5, {} }, bundle), "1,234.5");
        EXPECT_EQ(format_number_value(Number { 1234.5, {} }, french), "1\u202F234,5");
    }
}

TEST(NumberFormat, LocaleSeparatorsAndPercentSigns)
{
    struct Case {
        const char* locale;
        double value;
        bool is_percent;
        const char* expected;
    };
    // Hindi groups three digits and then pairs. French separates groups with a narrow no-break
    // space, and Swiss French does too but drops the space before its percent sign. Turkish and
    // Basque put the sign first, and Arabic uses its own digits, separators and sign.
    const Case cases[] = {
        { "en", 1234567.891, false, "1,234,567.891" },
        { "fr", 1234567.891, false, "1\u202F234\u202F567,891" },
        { "de", 1234567.891, false, "1.234.567,891" },
        { "hi", 1234567.891, false, "12,34,567.891" },
        { "fr-CH", 1234567.5, false, "1\u202F234\u202F567,5" },
        { "en", 0.5, true, "50%" },
        { "fr", 0.5, true, "50\u202F%" },
        { "fr-CH", 0.5, true, "50%" },
        { "de", 0.5, true, "50\u00A0%" },
        { "de-CH", 0.5, true, "50%" },
        { "tr", 0.5, true, "%50" },
        { "eu", 0.5, true, "%\u00A050" },
        { "hi", 0.5, true, "50%" },
        { "ar", 0.5, true, "\u0665\u0660\u066A" },
        { "ar", 1234.5, false, "\u0661\u066C\u0662\u0663\u0664\u066B\u0665" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(c.locale, c.value, c.is_percent ? percent() : NumberOptions {}), c.expected)
            << c.locale << " " << c.value;
}

TEST(NumberFormat, PercentAffixTable)
{
    // Gives the text before and after the digits, chosen from the locale and the already formatted
    // number. The number matters because its digits pick the sign: Arabic digits take the Arabic
    // one even under "en", while the Persian digits keep "%". "de-Latn-CH" is not treated as
    // "de-CH" and gets the ordinary German form with a no-break space.
    struct Case {
        const char* locale_text;
        const char* formatted;
        PercentAffixes expected;
    };
    const Case cases[] = {
        { "en", "50", { "", "%" } },
        { "ast", "50", { "", "%" } },
        { "fr-CH", "50", { "", "%" } },
        { "fr-BE", "50", { "", "\u202F%" } },
        { "de-LI", "50", { "", "%" } },
        { "de-AT", "50", { "", "\u00A0%" } },
        { "sv", "50", { "", "\u00A0%" } },
        { "tr", "50", { "%", "" } },
        { "eu", "50", { "%\u00A0", "" } },
        { "en", "\u0665\u0660", { "", "\u066A" } },
        { "fa", "\u06F5\u06F0", { "", "%" } },
        { "de-Latn-CH", "50", { "", "\u00A0%" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_affixes(c.locale_text, c.formatted), c.expected) << c.locale_text;
}

TEST(NumberFormat, WithoutALocaleFormatterNumbersStayReadableAndPercentagesScaled)
{
    // A bundle whose locale ICU cannot read has no decimal formatter.
    EXPECT_EQ(format("!!", 0.5, percent()), "50%");
    // The fallback scales and rounds like the normal path: 0.125 is 12.5 percent, a tie that goes
    // to the even 12. A plain number, by contrast, keeps all its digits and gets no grouping.
    EXPECT_EQ(format("!!", 0.125, percent()), "12%");
    EXPECT_EQ(format("!!", 1234.5678, {}), "1234.5678");
}

// Whole numbers below 1000 are answered from a table in the locales it holds; every answer must be ICU's.
TEST(NumberFormat, SmallWholeNumbersAreIcusInEveryTabledLocale)
{
    for (std::string_view id : small_number_locales()) {
        std::string tag(id);
        // ICU calls do nothing once the status holds a failure, so several calls can share it and
        // one check afterwards covers them.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
        std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(locale, UPLURAL_TYPE_CARDINAL, status));
        auto formatter = icu::number::NumberFormatter::withLocale(locale);
        // Has to stop the test, because the loop below dereferences the rules.
        ASSERT_TRUE(U_SUCCESS(status) && rules) << tag;
        fluent::Bundle bundle(tag);
        // Covers exactly the table's range, 0 to 999.
        for (int n = 0; n < 1000; ++n) {
            std::string category;
            // toUTF8String appends to the string it is given, so both strings are made anew for
            // each number.
            rules->select(n).toUTF8String(category);
            std::string text;
            formatter.formatInt(n, status).toString(status).toUTF8String(text);
            ASSERT_TRUE(U_SUCCESS(status)) << tag << " " << n;
            // Asks through the public calls and not the table, so the comparison holds for
            // whichever route the bundle takes.
            EXPECT_EQ(bundle.plural_category(Number { double(n), {} }), category) << tag << " " << n;
            EXPECT_EQ(format_number_value(Number { double(n), {} }, bundle), text) << tag << " " << n;
        }
    }
    // What the table does not answer still goes to ICU: a locale matched only by its language, visible fraction
    // digits, numbers from 1000 and below 0.
    EXPECT_EQ(fluent::Bundle("pt-BR").plural_category(Number { 0, {} }), "one");
    // The two kinds of Portuguese disagree on 0, which is "one" in Brazil and "other" in Portugal.
    // An answer picked by language alone would be wrong for one of them.
    EXPECT_EQ(fluent::Bundle("pt-PT").plural_category(Number { 0, {} }), "other");
    EXPECT_EQ(fluent::Bundle("en").plural_category(Number { 1, with_fraction_digits(1) }), "other");
    EXPECT_EQ(fluent::Bundle("ru").plural_category(Number { 1001, {} }), "one");
    // The sign does not affect the category: -2 is "few" just as 2 is.
    EXPECT_EQ(fluent::Bundle("ru").plural_category(Number { -2, {} }), "few");
    EXPECT_EQ(format("en", 1000), "1,000");
    // Spanish starts grouping only at five digits, so 1000 has no separator, unlike in English.
    EXPECT_EQ(format("es", 1000), "1000");
    // Arabic puts an invisible direction mark before the minus sign, which the table's sign-free
    // range never needs.
    EXPECT_EQ(format("ar", -5), "\u061C-\u0665");
    EXPECT_EQ(format("en", 7, with_fraction_digits(2)), "7.00");
}

TEST(NumberFormat, NonNumbersAreDeclinedAndNonFiniteGetPlainText)
{
    fluent::Bundle bundle("en");
    // Text is declined even when it reads as a number; turning "12" into one is the job of
    // number_function.
    EXPECT_FALSE(format_number_value(std::string("12"), bundle));
    EXPECT_FALSE(format_number_value(FluentDateTime {}, bundle));
    EXPECT_EQ(format("en", std::nan("")), "NaN");
    EXPECT_EQ(format("en", -HUGE_VAL), "-inf");
}

TEST(DateFormat, StylesAndPlainFallbacks)
{
    struct Case {
        const char* tag;
        DateTimeStyle style;
        double seconds;
        const char* expected;
    };
    const double march_5 = 1709647629; // 2024-03-05 14:07:09 UTC
    // A tag ICU cannot use, or an empty one, gives plain ISO-like text in UTC. Seconds are rounded
    // down: -1 is the last second of 1969, and 86399.9 is still 23:59:59. 253402300800 is the
    // first second of the year 10000, where even "en" falls back to the plain form.
    const Case cases[] = {
        { "en", DateTimeStyle::YearMonthDate, 0, "Jan 1, 1970" },
        { "not a locale", DateTimeStyle::YearMonthDate, 0, "1970-01-01" },
        { "", DateTimeStyle::YearMonthDate, 0, "1970-01-01" },
        { "not a locale", DateTimeStyle::HourMinuteSecond, -1, "23:59:59" },
        { "not a locale", DateTimeStyle::YearMonthDate, -1, "1969-12-31" },
        { "not a locale", DateTimeStyle::HourMinuteSecond, 86399.9, "23:59:59" },
        { "not a locale", DateTimeStyle::Month, march_5, "03" },
        { "not a locale", DateTimeStyle::MonthDate, march_5, "03-05" },
        { "not a locale", DateTimeStyle::YearMonth, march_5, "2024-03" },
        { "not a locale", DateTimeStyle::HourMinute, march_5, "14:07" },
        { "en", DateTimeStyle::YearMonthDate, 253402300800, "10000-01-01" },
        { "en", DateTimeStyle::Year, march_5, "2024" },
        { "en", DateTimeStyle::YearMonth, march_5, "Mar 2024" },
        { "en", DateTimeStyle::MonthDate, march_5, "Mar 5" },
        { "en", DateTimeStyle::HourMinute, march_5, "2:07\u202FPM" },
        { "de", DateTimeStyle::YearMonthDate, march_5, "05.03.2024" },
        { "de", DateTimeStyle::YearMonth, march_5, "März 2024" },
        { "de", DateTimeStyle::HourMinuteSecond, march_5, "14:07:09" },
        { "fr", DateTimeStyle::YearMonthDate, march_5, "5 mars 2024" },
        { "en", DateTimeStyle::HourMinuteSecond, march_5, "2:07:09\u202FPM" },
        { "ja", DateTimeStyle::YearMonthDate, march_5, "2024/03/05" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_datetime_for_tag(c.tag, c.style, c.seconds), c.expected)
            << c.tag << " " << int(c.style) << " " << c.seconds;
    // These have no calendar date, so the seconds are written as a number, whatever style was
    // asked for.
    for (double value : { std::nan(""), HUGE_VAL, -HUGE_VAL })
        EXPECT_EQ(format_datetime_for_tag("en", DateTimeStyle::Year, value), qel::format_shortest(value));
}

TEST(DateFormat, PlainYearPadding)
{
    // The year is padded to four characters with the sign included, so -5 becomes "-005". A longer
    // year such as 12345 is not cut.
    EXPECT_EQ(plain_datetime_text({ FluentDateTime::Date { 987, 1, 2 }, std::nullopt, 1, 255 }), "0987-01-02");
    EXPECT_EQ(plain_datetime_text({ FluentDateTime::Date { -5, 1, 2 }, std::nullopt, 1, 255 }), "-005-01-02");
    EXPECT_EQ(plain_datetime_text({ FluentDateTime::Date { 12345, 1, 2 }, std::nullopt, 1, 255 }), "12345-01-02");
    // Seconds are written only when they are not zero, as this case and the next show. A date or
    // time that is absent leaves out its part and the space between them.
    EXPECT_EQ(plain_datetime_text({ FluentDateTime::Date { 2024, 3, 5 }, FluentDateTime::Time { 14, 7, 0 }, 1, 2 }),
        "2024-03-05 14:07");
    EXPECT_EQ(plain_datetime_text({ FluentDateTime::Date { 2024, 3, 5 }, FluentDateTime::Time { 14, 7, 9 }, 1, 2 }),
        "2024-03-05 14:07:09");
    EXPECT_EQ(plain_datetime_text({ std::nullopt, FluentDateTime::Time { 14, 7, 0 }, 255, 2 }), "14:07");
}

TEST(DateFormat, EpochDayConversion)
{
    struct Case {
        int64_t days;
        FluentDateTime::Date expected;
    };
    // Days count from 1970-01-01 and may be negative. 19787 days are 1709596800 seconds, the
    // midnight before the 14:07:09 used in the style cases. The list also has the leap day of
    // 2000, a century year that has one, and the first of March in year 0.
    const Case cases[] = {
        { 0, { 1970, 1, 1 } },
        { -1, { 1969, 12, 31 } },
        { 19787, { 2024, 3, 5 } },
        { 11016, { 2000, 2, 29 } },
        { -719468, { 0, 3, 1 } },
        { 2932896, { 9999, 12, 31 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_from_epoch_count(c.days), c.expected) << c.days;
}

TEST(MessageFunctions, DatetimeArguments)
{
    using D = FluentDateTime::Date;
    using T = FluentDateTime::Time;
    // Wraps a single argument in an array, because the function takes its positional arguments as
    // a span. The array lives until the call returns.
    auto call = [](fluent::Value argument, fluent::NamedValues named = {}) {
        fluent::Value positional[] = { std::move(argument) };
        return datetime_function(positional, named);
    };
    EXPECT_EQ(call(Number { 0, {} }), fluent::Value(FluentDateTime { D { 1970, 1, 1 }, T { 0, 0, 0 }, 1, 2 }));
    // The fraction is dropped toward zero, so half a second before the epoch is the epoch itself,
    // not the last second of 1969.
    EXPECT_EQ(call(Number { -0.5, {} }), fluent::Value(FluentDateTime { D { 1970, 1, 1 }, T { 0, 0, 0 }, 1, 2 }));
    // Text without seconds gets 0 for them.
    EXPECT_EQ(call(std::string("2024-03-05T14:07")),
        fluent::Value(FluentDateTime { D { 2024, 3, 5 }, T { 14, 7, 0 }, 1, 2 }));
    // Blanks around the text are ignored, and a date alone leaves the time empty instead of
    // setting it to midnight.
    EXPECT_EQ(
        call(std::string("  2024-03-05 ")), fluent::Value(FluentDateTime { D { 2024, 3, 5 }, std::nullopt, 1, 255 }));
    EXPECT_EQ(call(std::string("14:07:09")), fluent::Value(FluentDateTime { std::nullopt, T { 14, 7, 9 }, 255, 2 }));
    // Text that does not fit the accepted forms comes back unchanged as a string. A zone suffix
    // such as "Z" and fields without leading zeros both fall under this.
    EXPECT_EQ(call(std::string("14:07:09Z")), fluent::Value(std::string("14:07:09Z")));
    EXPECT_EQ(call(std::string("2024-3-5")), fluent::Value(std::string("2024-3-5")));
    // The day is not compared with the length of the month, so the fields pass through as written.
    EXPECT_EQ(
        call(std::string("2023-02-31")), fluent::Value(FluentDateTime { D { 2023, 2, 31 }, std::nullopt, 1, 255 }));
    // The option changes the date style from its default 1 to 0. Option values are case-sensitive:
    // "FULL" below is not recognised and leaves the default.
    EXPECT_EQ(call(Number { 0, {} }, { { "dateStyle", std::string("full") } }),
        fluent::Value(FluentDateTime { D { 1970, 1, 1 }, T { 0, 0, 0 }, 0, 2 }));
    EXPECT_EQ(call(Number { 0, {} }, { { "dateStyle", std::string("FULL") } }),
        fluent::Value(FluentDateTime { D { 1970, 1, 1 }, T { 0, 0, 0 }, 1, 2 }));
    fluent::Value none[] = { fluent::ErrorValue {} };
    // No argument and an argument that is already an error both give an error value, so a failure
    // further in stays visible.
    EXPECT_EQ(datetime_function({}, {}), fluent::Value(fluent::ErrorValue {}));
    EXPECT_EQ(datetime_function(none, {}), fluent::Value(fluent::ErrorValue {}));
}

TEST(MessageFunctions, NumberArguments)
{
    auto call = [](fluent::Value argument) {
        fluent::Value positional[] = { std::move(argument) };
        return number_function(positional, { { "minimumFractionDigits", Number { 2, {} } } });
    };
    auto result = call(std::string("12.5"));
    // std::get throws on the wrong type, so the type is settled first.
    ASSERT_TRUE(std::holds_alternative<Number>(result));
    EXPECT_EQ(std::get<Number>(result).value, 12.5);
    EXPECT_EQ(std::get<Number>(result).options.minimum_fraction_digits, 2u);
    EXPECT_TRUE(std::holds_alternative<fluent::ErrorValue>(call(std::string("twelve"))));
    // Unlike DATETIME, NUMBER does not skip blanks around its text: the leading one here makes it
    // an error.
    EXPECT_TRUE(std::holds_alternative<fluent::ErrorValue>(call(std::string(" 12.5"))));
    EXPECT_TRUE(std::isinf(std::get<Number>(call(std::string("-Infinity"))).value));
    EXPECT_TRUE(std::holds_alternative<fluent::ErrorValue>(number_function({}, {})));
}

TEST(MessageFunctions, DatetimeInAMessageUsesTheBundleLocale)
{
    // "time" passes a literal and needs no argument, which is why it is formatted with an empty
    // set below.
    CatalogEntry entries[] = {
        { "en",
            "when = {DATETIME($t)}\nday = {DATETIME($t, timeStyle: \"none\")}\ntime = {DATETIME(\"14:07\")}\n"
            "plain = {DATETIME($t, dateStyle: \"none\", timeStyle: \"none\")}\n" },
    };
    auto table = build_bundle(entries);
    fluent::NamedValues args { { "t", Number { 1709647629, {} } } };
    EXPECT_EQ(format_from_table(table, "en", "when", args), "Mar 5, 2024, 2:07\u202FPM");
    EXPECT_EQ(format_from_table(table, "en", "day", args), "Mar 5, 2024");
    EXPECT_EQ(format_from_table(table, "en", "time", {}), "2:07\u202FPM");
    // With both styles "none" the locale has nothing to format, so the result is the plain text
    // with date and time, not an empty string.
    EXPECT_EQ(format_from_table(table, "en", "plain", args), "2024-03-05 14:07:09");
}

} // namespace
