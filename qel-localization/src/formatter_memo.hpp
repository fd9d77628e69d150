// The per-bundle memo of ICU formatters that number and date formatting share.
#pragma once

#include "qel_localization/fluent/bundle.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>

namespace qel_localization {

// A locale tag parsed strictly: the whole tag must be well formed (ICU would otherwise drop the bad tail).
std::optional<icu::Locale> parse_locale(std::string_view tag);

struct FormatterMemo final : fluent::Bundle::Memo {
    bool busy { false };
    bool locale_parsed { false };
    std::optional<icu::Locale> locale;
    std::optional<std::string> locale_text;
    // By grouping, fraction digits shown and zero-filled integer width (0 for the number's own): a formatter derived
    // for one call would load the locale's data again on every call.
    std::map<std::tuple<bool, int, int>, icu::number::LocalizedNumberFormatter> numbers;
    std::map<uint16_t, std::unique_ptr<icu::DateFormat>> dates; // by (date style + 1, time style + 1)
};

FormatterMemo& formatter_memo(fluent::Bundle& bundle);
const std::optional<icu::Locale>& memo_locale(fluent::Bundle& bundle);

// Date formatters in UTC on the proleptic Gregorian calendar; null when ICU refuses. A skeleton names fields for the
// locale's best pattern; the styles take the locale's own date and time patterns (kNone leaves one out).
std::unique_ptr<icu::DateFormat> make_date_formatter(const icu::Locale& locale, const char* skeleton);
std::unique_ptr<icu::DateFormat> make_date_formatter(
    const icu::Locale& locale, icu::DateFormat::EStyle date_style, icu::DateFormat::EStyle time_style);

// Uses the memo for the duration of a build; re-entering it is a programming error.
class MemoUse {
public:
    explicit MemoUse(FormatterMemo& memo);
    ~MemoUse() { m_memo.busy = false; }
    MemoUse(const MemoUse&) = delete;
    MemoUse& operator=(const MemoUse&) = delete;

private:
    FormatterMemo& m_memo;
};

} // namespace qel_localization
