/*
 * Writes numbers in the form a locale expects and builds ICU date formatters fixed to UTC and the
 * Gregorian calendar. A number is first rounded and padded as exact decimal digits, then given to
 * ICU as plain text, so that ICU adds separators and local digits but makes no rounding decision.
 * Percent signs are attached afterwards. Small whole numbers skip ICU when a built-in table covers
 * their locale. The parsed locale, its text and the number formatters are kept in a memo that
 * hangs on the bundle and is created on first use.
 */
#include "qel_localization/number_format.hpp"

#include "formatter_memo.hpp"
#include "qel_base/ascii.hpp"
#include "qel_base/panic.hpp"
#include "small_numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace qel_localization {

std::optional<icu::Locale> parse_locale(std::string_view tag)
{
    // An empty tag counts as no locale, the same result as one that ICU can't parse.
    if (tag.empty())
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), int32_t(tag.size())), status);
    if (U_FAILURE(status) || locale.isBogus())
        return std::nullopt;
    return locale;
}

MemoUse::MemoUse(FormatterMemo& memo)
    : m_memo(memo)
{
    // A second use while the flag is set panics, instead of changing the memo under a build in
    // progress.
    if (m_memo.busy)
        qel::panic("qel-localization: a bundle's formatter memo was used while one of its formatters was being built");
    m_memo.busy = true;
}

FormatterMemo& formatter_memo(fluent::Bundle& bundle)
{
    if (!bundle.memo())
        bundle.set_memo(std::make_unique<FormatterMemo>());
    // The cast is unchecked and relies on the bundle's memo slot holding nothing but a
    // FormatterMemo.
    return static_cast<FormatterMemo&>(*bundle.memo());
}

const std::optional<icu::Locale>& memo_locale(fluent::Bundle& bundle)
{
    auto& memo = formatter_memo(bundle);
    // A separate flag is needed because a failed parse also leaves the locale empty; without it a
    // bad tag would be parsed again on each call.
    if (!memo.locale_parsed) {
        memo.locale = parse_locale(bundle.locale_id());
        memo.locale_parsed = true;
    }
    return memo.locale;
}

namespace {

std::unique_ptr<icu::DateFormat> in_utc_gregorian(std::unique_ptr<icu::DateFormat> formatter, const icu::Locale& locale)
{
    // Lets a failed factory call pass straight through, so callers needn't test for null
    // themselves.
    if (!formatter)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // getGMT returns a zone that ICU owns, while the calendar takes ownership of the one it is
    // given, hence the clone.
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), locale, status);
    if (U_FAILURE(status))
        return nullptr;
    // Dates are proleptic Gregorian: no switch to the Julian calendar before 1582.
    calendar->setGregorianChange(-8.64e18, status);
    if (U_FAILURE(status))
        return nullptr;
    // The formatter takes ownership of the calendar, so the unique_ptr has to let go of it.
    formatter->adoptCalendar(calendar.release());
    return formatter;
}

} // namespace

std::unique_ptr<icu::DateFormat> make_date_formatter(const icu::Locale& locale, const char* skeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator)
        return nullptr;
    // A skeleton names the wanted fields, not their order; the generator picks the locale's own
    // arrangement. In English "yMMMd" becomes "MMM d, y".
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status))
        return nullptr;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    return in_utc_gregorian(std::move(formatter), locale);
}

std::unique_ptr<icu::DateFormat> make_date_formatter(
    const icu::Locale& locale, icu::DateFormat::EStyle date_style, icu::DateFormat::EStyle time_style)
{
    return in_utc_gregorian(
        std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(date_style, time_style, locale)),
        locale);
}

namespace {

// A decimal held exactly: value = digits × 10^exponent, digits without leading or trailing zeros (empty for zero),
// plus the range of positions shown (high down to low; 0 is the units).
struct ExactDecimal {
    bool negative { false };
    std::string digits;
    int exponent { 0 };
    int high { 0 };
    int low { 0 };

    // Position of the leading digit. 1234.5 is held as digits "12345" with exponent -1, so its
    // magnitude is -1 + 5 - 1 = 3, the thousands.
    int magnitude() const { return digits.empty() ? 0 : exponent + int(digits.size()) - 1; }
    int last_digit() const { return digits.empty() ? 0 : exponent; }

    // The value must be finite: the text of an infinity or NaN has no exponent part to parse.
    // format_number_value tests this first.
    static ExactDecimal from_double(double value)
    {
        ExactDecimal d;
        // signbit also catches negative zero, which a comparison with 0 would miss.
        d.negative = std::signbit(value);
        char buffer[64];
        // Without a precision, to_chars writes the shortest digits that read back as the same
        // double. Rounding then works on the number as people write it: 2.675 is the digits
        // "2675", not the slightly smaller binary value behind it.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
        std::string_view text(buffer, size_t(result.ptr - buffer));
        size_t e = text.find('e');
        int exponent = 0;
        // from_chars refuses a leading plus sign, so that is stepped over; a minus sign is left
        // for it to read.
        std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
        for (char c : text.substr(0, e)) {
            if (c != '.')
                d.digits += c;
        }
        // Moves the exponent from the first digit to the last: "1.2345e+03" has five digits,
        // giving 3 - 5 + 1 = -1.
        d.exponent = exponent - int(d.digits.size()) + 1;
        d.normalise();
        d.high = std::max(d.magnitude(), 0);
        d.low = std::min(0, d.last_digit());
        return d;
    }

    void normalise()
    {
        size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) {
            digits.clear();
            exponent = 0;
            return;
        }
        // Dropping leading zeros leaves the exponent alone, while each trailing zero dropped
        // raises it by one. "0500" with exponent 0 becomes "5" with exponent 2.
        digits.erase(0, first);
        size_t last = digits.find_last_not_of('0');
        exponent += int(digits.size() - last - 1);
        digits.resize(last + 1);
    }

    void scale_by_hundred()
    {
        // Multiplying by a hundred just shifts the exponent, so no binary error creeps in: 0.07
        // gives exactly 7. Zero keeps its exponent of 0.
        if (!digits.empty())
            exponent += 2;
        high = std::max(magnitude(), 0);
        low = std::min(0, last_digit());
    }

    // Position is the last place kept and may lie above the units: 1234 rounded at position 2
    // becomes 1200. The shown range still reaches down to the units, as low is capped at 0.
    void round_half_even(int position)
    {
        int shown = position < 0 ? position : 0;
        if (digits.empty() || exponent >= position) {
            low = shown;
            return;
        }
        size_t drop = size_t(position - exponent);
        size_t n = digits.size();
        std::string kept;
        bool up = false;
        // If more places are dropped than there are digits, the value is under a tenth of the last
        // kept place and becomes zero: 0.004 at position -1 drops two places from "4".
        if (drop <= n) {
            kept = digits.substr(0, n - drop);
            char first = digits[n - drop];
            bool rest_nonzero = digits.find_first_not_of('0', n - drop + 1) != std::string::npos;
            // A tie goes to the even neighbour: 2.675 at position -2 keeps "267", whose 7 is odd,
            // and rounds up to 2.68. With nothing kept the last digit counts as even, so 0.5 at
            // position 0 gives 0, while 0.6 gives 1.
            bool last_odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
            up = first > '5' || (first == '5' && (rest_nonzero || last_odd));
        }
        if (up) {
            int i = int(kept.size()) - 1;
            // Carries through nines. 9.96 at position -1 keeps "99", which turns to "00" and gains
            // a leading 1: "100" with exponent -1, or 10. normalise then strips the zeros again.
            while (i >= 0 && kept[size_t(i)] == '9') {
                kept[size_t(i)] = '0';
                --i;
            }
            if (i < 0)
                kept.insert(kept.begin(), '1');
            else
                ++kept[size_t(i)];
        }
        digits = std::move(kept);
        exponent = position;
        normalise();
        low = shown;
    }

    void drop_trailing_zeros() { low = std::min(0, last_digit()); }

    void pad_to(int position)
    {
        // Widens the shown range and hides no digit: low stops at the last real digit if that lies
        // further down. A position above the units needs no padding.
        if (position <= 0)
            low = std::min(position, last_digit());
    }

    // Rounding can carry past high, as when 9.96 becomes 10.0, so the magnitude is considered too.
    // The 0 makes sure a units digit is written, as in "0.25".
    int top() const { return std::max({ high, magnitude(), 0 }); }

    char digit_at(int position) const
    {
        // Places outside the stored digits read as zero. This supplies the zeros stripped by
        // normalise as well as any padding on either side.
        if (digits.empty() || position < exponent || position > magnitude())
            return '0';
        return digits[size_t(magnitude() - position)];
    }

    std::string plain() const
    {
        std::string out;
        if (negative)
            out += '-';
        for (int p = top(); p >= 0; --p)
            out += digit_at(p);
        if (low < 0) {
            out += '.';
            for (int p = -1; p >= low; --p)
                out += digit_at(p);
        }
        return out;
    }
};

bool contains_arabic_indic_digit(std::string_view text)
{
    // U+0660 to U+0669 are D9 A0 to D9 A9 in UTF-8.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (uint8_t(text[i]) == 0xD9 && uint8_t(text[i + 1]) >= 0xA0 && uint8_t(text[i + 1]) <= 0xA9)
            return true;
    }
    return false;
}

} // namespace

const std::string& bundle_locale_text(fluent::Bundle& bundle)
{
    auto& memo = formatter_memo(bundle);
    // Built once per bundle from the parsed locale, as language, script, country and lower-case
    // variants joined by hyphens. If the tag didn't parse, the bundle's identifier is used as it
    // stands.
    if (!memo.locale_text) {
        const auto& locale = memo_locale(bundle);
        std::string text;
        if (locale) {
            text = locale->getLanguage();
            for (std::string_view part :
                { std::string_view(locale->getScript()), std::string_view(locale->getCountry()) }) {
                if (!part.empty()) {
                    text += '-';
                    text += part;
                }
            }
            std::string variants = locale->getVariant();
            if (!variants.empty()) {
                std::transform(variants.begin(), variants.end(), variants.begin(),
                    [](char c) { return c == '_' ? '-' : qel::ascii_lower(c); });
                text += '-';
                text += variants;
            }
        } else {
            text = bundle.locale_id();
        }
        memo.locale_text = std::move(text);
    }
    return *memo.locale_text;
}

PercentAffixes percent_affixes(std::string_view locale_text, std::string_view formatted)
{
    const std::string percent = "%";
    // Tested before the language, because the sign has to match the digits that were really
    // written.
    if (contains_arabic_indic_digit(formatted))
        return { "", "\u066A" };
    size_t end = locale_text.find_first_of("-_");
    std::string_view language = locale_text.substr(0, end);
    std::string_view region;
    if (end != std::string_view::npos) {
        std::string_view rest = locale_text.substr(end + 1);
        region = rest.substr(0, rest.find_first_of("-_"));
        // Just a two-character second subtag counts as a region. With a script there, as in
        // "zh-Hant-TW", the region stays empty.
        if (region.size() != 2)
            region = {};
    }
    if (language.size() != 2)
        return { "", percent };
    // The spaces in these affixes are non-breaking, so a line can't break between number and sign.
    // French takes the narrow one, except in Switzerland, where none is added.
    if (language == "fr")
        return { "", region == "CH" ? percent : "\u202F%" };
    if (language == "de")
        return { "", region == "CH" || region == "LI" ? percent : "\u00A0%" };
    for (std::string_view spaced : { "es", "ca", "sv", "nb", "nn", "no", "da", "fi", "ru", "cs", "sk" }) {
        if (language == spaced)
            return { "", "\u00A0%" };
    }
    if (language == "tr")
        return { percent, "" };
    if (language == "eu")
        return { "%\u00A0", "" };
    return { "", percent };
}

std::optional<std::string> format_number_value(const fluent::Value& value, fluent::Bundle& bundle)
{
    const auto* number = std::get_if<fluent::Number>(&value);
    if (!number)
        return std::nullopt;
    if (!std::isfinite(number->value))
        return fluent::default_number_text(*number);

    const auto& options = number->options;
    bool percent = options.style == fluent::NumberStyle::Percent;
    ExactDecimal decimal = ExactDecimal::from_double(number->value);
    // Scaled before rounding, so the digit options apply to the percentage: 0.256 becomes 25.6
    // and, with no fraction digits by default, 26.
    if (percent)
        decimal.scale_by_hundred();
    int magnitude = decimal.magnitude();
    // If either significant-digit option is set, the fraction options are ignored.
    if (options.minimum_significant_digits || options.maximum_significant_digits) {
        if (auto x = options.maximum_significant_digits)
            decimal.round_half_even(magnitude - int(std::max<uint32_t>(*x, 1u)) + 1);
        // Counts down from the leading digit: 1.5 with a minimum of 4 pads to position 0 - 4 + 1 =
        // -3 and shows "1.500". The cap of 1000 bounds the length of the text.
        if (auto n = options.minimum_significant_digits)
            decimal.pad_to(magnitude - int(std::min<uint32_t>(std::max<uint32_t>(*n, 1u), 1000u)) + 1);
    } else {
        uint32_t min_fraction = options.minimum_fraction_digits.value_or(0);
        // Without a maximum, a percentage shows no more than its minimum, and other numbers up to
        // three places, or more if the minimum asks for it.
        uint32_t max_fraction = options.maximum_fraction_digits ? *options.maximum_fraction_digits
            : percent                                           ? min_fraction
                                                                : std::max(min_fraction, 3u);
        // The order matters: rounding sets low to the maximum, dropping zeros pulls it back to the
        // last real digit, and padding restores the minimum. 1.5 with a minimum of 2 goes from
        // "1.500" to "1.5" to "1.50".
        decimal.round_half_even(-int(std::min(max_fraction, 20u)));
        decimal.drop_trailing_zeros();
        decimal.pad_to(-int(std::min(min_fraction, 20u)));
    }
    // A minimum of 3 sets high to 2, so 5 is written "005". Longer numbers keep their digits,
    // since the magnitude wins.
    if (auto k = options.minimum_integer_digits; k && *k != 0)
        decimal.high = std::max(int(std::min(*k, 21u)) - 1, decimal.magnitude());

    std::string plain = decimal.plain();
    int fraction = decimal.low < 0 ? -decimal.low : 0;
    // The locale's own integer digits need no zero fill; sharing their formatter keeps the memo small.
    int width = decimal.top() > std::max(decimal.magnitude(), 0) ? decimal.top() + 1 : 0;
    // Fractions and zero fill need ICU, and percentages take the longer path to get their sign. A
    // number or locale outside the small table gives nullopt and carries on below.
    if (!percent && fraction == 0 && width == 0) {
        if (std::optional<std::string> small = small_number_text(bundle.locale_id(), plain))
            return small;
    }
    std::string text;
    auto& memo = formatter_memo(bundle);
    // Holds the settings that shape a formatter, not the value, so 1.5 and 2.5 share one. The
    // locale can stay out of it, as a memo belongs to a single bundle.
    auto key = std::tuple(options.use_grouping, fraction, width);
    auto slot = memo.numbers.find(key);
    if (slot == memo.numbers.end()) {
        // If the locale didn't parse, slot stays at the end and the text is written without ICU
        // further down.
        if (const auto& locale = memo_locale(bundle)) {
            MemoUse use(memo);
            // Odd option sets must not grow the memo without end.
            if (memo.numbers.size() >= 256)
                memo.numbers.clear();
            // An equal minimum and maximum make ICU print exactly the fraction digits in plain,
            // neither trimming zeros nor rounding again.
            auto formatter = icu::number::NumberFormatter::withLocale(*locale)
                                 .grouping(options.use_grouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF)
                                 .precision(icu::number::Precision::minMaxFraction(fraction, fraction));
            if (width)
                formatter = std::move(formatter).integerWidth(icu::number::IntegerWidth::zeroFillTo(width));
            slot = memo.numbers.emplace(key, std::move(formatter)).first;
        }
    }
    bool formatted = false;
    if (slot != memo.numbers.end()) {
        UErrorCode status = U_ZERO_ERROR;
        // Passes decimal text instead of a double, so the digits settled above reach ICU
        // unchanged.
        auto result = slot->second.formatDecimal(icu::StringPiece(plain.data(), int32_t(plain.size())), status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString unicode = result.toString(status);
            if (U_SUCCESS(status)) {
                unicode.toUTF8String(text);
                formatted = true;
            }
        }
    }
    if (!formatted) {
        // Without a formatter, a percentage is still written scaled: "50%", never "0.5%".
        text = percent ? plain : fluent::default_number_text(*number);
    }
    if (!percent)
        return text;
    // Chosen from the finished text, because the sign depends on which digits ICU produced.
    auto affixes = percent_affixes(bundle_locale_text(bundle), text);
    return affixes.prefix + text + affixes.suffix;
}

} // namespace qel_localization
