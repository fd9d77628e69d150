// Whole numbers below 1000 in the languages of the shipped catalogs, without ICU: the counts and numbered items a
// window shows at start (its tab count, "Tab 1" to "Tab 8" in its menus) would otherwise load ICU's plural rules and
// number formats, over a megabyte of code and locale data, for "3 Tabs". Every other number, and every locale not in
// the table, goes to ICU. The answers equal ICU's CLDR data for the same locale, which the tests check number by
// number.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel_localization {

// The locale identifiers answered here, exactly as bundles carry them.
std::span<const std::string_view> small_number_locales();

// The cardinal plural category of `value` when it is a whole number from 0 to 999 and the locale is in the table.
std::optional<std::string_view> small_number_category(std::string_view locale_id, double value);

// The locale's digits for `plain`, a number's decimal text, when it is a whole number from 0 to 999 written without
// a sign or leading zeros (below 1000 no locale groups digits) and the locale is in the table.
std::optional<std::string> small_number_text(std::string_view locale_id, std::string_view plain);

} // namespace qel_localization
