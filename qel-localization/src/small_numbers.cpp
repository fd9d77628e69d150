/*
 * Answers two questions about whole numbers from 0 to 999 without calling ICU: their plural
 * category and their written digits. Both look the locale up in one sorted table and return
 * nullopt for a number or locale it doesn't cover, so a caller needs a general path as well.
 * Identifiers must match exactly: "en" is found, "en-US" is not.
 */
#include "small_numbers.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qel_localization {

namespace {

// CLDR's cardinal rules, reduced to whole numbers below 1000 (the rules for "many" at multiples of a million in
// French, Italian, Portuguese and Spanish lie above).
enum class Rules : uint8_t {
    Other, // id, ja, ko, zh: a single form
    One, // de, en, es, it: 1
    ZeroOrOne, // fr, hi, pt: 0 and 1
    EastSlavic, // ru
    Arabic,
};

struct SmallNumberLocale {
    std::string_view id;
    Rules rules;
    bool arabic_indic_digits;
};

// Sorted by identifier.
constexpr std::array<SmallNumberLocale, 14> s_locales { {
    { "ar", Rules::Arabic, true },
    { "de", Rules::One, false },
    { "en", Rules::One, false },
    { "es", Rules::One, false },
    { "fr", Rules::ZeroOrOne, false },
    { "hi", Rules::ZeroOrOne, false },
    { "id", Rules::Other, false },
    { "it", Rules::One, false },
    { "ja", Rules::Other, false },
    { "ko", Rules::Other, false },
    { "pt-BR", Rules::ZeroOrOne, false },
    { "ru", Rules::EastSlavic, false },
    { "zh", Rules::Other, false },
    { "zh-CN", Rules::Other, false },
} };
// find_locale uses a binary search, so an entry out of order could go unfound; this stops the
// build instead.
static_assert(std::is_sorted(s_locales.begin(), s_locales.end(),
    [](const SmallNumberLocale& a, const SmallNumberLocale& b) { return a.id < b.id; }));

// A constant copy of the identifiers, so small_number_locales can return a span that stays valid
// for the whole program.
constexpr auto s_ids = [] {
    std::array<std::string_view, s_locales.size()> ids;
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = s_locales[i].id;
    return ids;
}();

const SmallNumberLocale* find_locale(std::string_view id)
{
    auto it = std::lower_bound(s_locales.begin(), s_locales.end(), id,
        [](const SmallNumberLocale& locale, std::string_view wanted) { return locale.id < wanted; });
    // lower_bound gives the first entry not less than the wanted one, which may be a different
    // locale or the end, hence both tests.
    return it != s_locales.end() && it->id == id ? &*it : nullptr;
}

std::string_view cardinal_category(Rules rules, unsigned n)
{
    switch (rules) {
    case Rules::Other:
        return "other";
    case Rules::One:
        return n == 1 ? "one" : "other";
    case Rules::ZeroOrOne:
        return n <= 1 ? "one" : "other";
    case Rules::EastSlavic: {
        // The last digit decides, except in the teens: 21 is "one" and 22 "few", but 11 and 12 are
        // "many".
        unsigned units = n % 10;
        unsigned tens = n % 100;
        if (units == 1 && tens != 11)
            return "one";
        if (units >= 2 && units <= 4 && (tens < 12 || tens > 14))
            return "few";
        return "many";
    }
    case Rules::Arabic: {
        // From 3 on the last two digits decide: 103 is "few" and 111 "many", while 100 to 102 fall
        // through to "other".
        unsigned tens = n % 100;
        if (n <= 2)
            return n == 0 ? "zero" : n == 1 ? "one" : "two";
        if (tens >= 3 && tens <= 10)
            return "few";
        if (tens >= 11)
            return "many";
        return "other";
    }
    }
    return "other";
}

} // namespace

std::span<const std::string_view> small_number_locales()
{
    return s_ids;
}

std::optional<std::string_view> small_number_category(std::string_view locale_id, double value)
{
    // The negated range also turns NaN away, which fails both comparisons. Negative zero passes
    // the range, so signbit rejects it, and floor rejects fractions.
    if (!(value >= 0 && value < 1000) || std::signbit(value) || value != std::floor(value))
        return std::nullopt;
    const SmallNumberLocale* locale = find_locale(locale_id);
    if (!locale)
        return std::nullopt;
    return cardinal_category(locale->rules, unsigned(value));
}

std::optional<std::string> small_number_text(std::string_view locale_id, std::string_view plain)
{
    // A sign, a decimal point or a leading zero is refused, so "-5", "1.5" and "007" go to the
    // caller's general path, while "0" is accepted.
    if (plain.empty() || plain.size() > 3 || (plain.size() > 1 && plain[0] == '0')
        || !std::all_of(plain.begin(), plain.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const SmallNumberLocale* locale = find_locale(locale_id);
    if (!locale)
        return std::nullopt;
    if (!locale->arabic_indic_digits)
        return std::string(plain);
    std::string text;
    // U+0660 to U+0669 are D9 A0 to D9 A9 in UTF-8.
    for (char c : plain) {
        text += '\xD9';
        // The second byte counts up from A0: '5' gives A5, which makes U+0665.
        text += char(0xA0 + (c - '0'));
    }
    return text;
}

} // namespace qel_localization
