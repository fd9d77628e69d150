/*
 * Reads the current time and parses HTTP dates in their three accepted forms into Unix seconds.
 * The parser tries the forms in turn, each with a fresh cursor from the start of the text, and
 * needs the whole text to match. The fields of the matching form go to one range check, which also
 * turns the date into a day count. Text that fits no form, or a date that cannot exist, gives
 * nullopt.
 */
#include "qel_part_http/client/http_date.hpp"

#include <array>
#include <charconv>
#include <chrono>

namespace qel_part_http::client {

UnixTime UnixTime::now()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Floor rounds towards the past even before 1970, so the nanoseconds left over are never
    // negative: -0.25 s becomes -1 s and 750000000 ns.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return { seconds.count(), uint32_t(nanos.count()) };
}

namespace {

constexpr std::array<std::string_view, 12> months
    = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
constexpr std::array<std::string_view, 7> short_days = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
constexpr std::array<std::string_view, 7> long_days
    = { "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday" };

// A cursor over the text; every reader answers false on a mismatch.
struct Reader {
    std::string_view text;
    size_t at { 0 };

    bool literal(std::string_view expected)
    {
        // The cursor moves only past text that matched, so `at` never exceeds the size and substr
        // cannot throw; near the end it yields a shorter piece, which compares unequal.
        if (text.substr(at, expected.size()) != expected)
            return false;
        at += expected.size();
        return true;
    }
    // Needs exactly `count` digits. On failure the cursor stays put, but `out` may already hold
    // part of the number.
    bool digits(size_t count, int& out)
    {
        if (at + count > text.size())
            return false;
        out = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text[at + i];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        at += count;
        return true;
    }
    template<size_t N> bool one_of(const std::array<std::string_view, N>& names, int& index)
    {
        for (size_t i = 0; i < N; ++i) {
            if (text.substr(at, names[i].size()) == names[i]) {
                at += names[i].size();
                index = int(i);
                return true;
            }
        }
        return false;
    }
    bool time(int& hour, int& minute, int& second)
    {
        return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") && digits(2, second);
    }
    bool done() const { return at == text.size(); }
};

// Counts days from 1970-01-01 in the Gregorian calendar, in eras of 400 years or 146097 days. For
// 1970-01-01 the year becomes 1969, era 4, year of era 369 and day of year 306, giving 135080 days
// into the era; 4 * 146097 + 135080 - 719468 is 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // January and February count with the year before, which puts the leap day at the end of the
    // counted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

std::optional<UnixTime> assemble(int year, int month, int day, int hour, int minute, int second)
{
    // The month is zero-based here, as one_of returns it. Second 60 is let through for leap
    // seconds and rolls over: 23:59:60 gives the same value as 00:00:00 the next day.
    if (year < 1970 || year > 9999 || month < 0 || month > 11 || day < 1 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    static constexpr int lengths[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table allows 29 days in February, so day 29 needs its own test: 2000 passes, 2100 does
    // not.
    if (day > lengths[month] || (month == 1 && day == 29 && !leap))
        return std::nullopt;
    int64_t days = days_from_civil(year, unsigned(month + 1), unsigned(day));
    int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    // A leap second on the last second of 9999 lands in the year 10000.
    if (seconds >= days_from_civil(10000, 1, 1) * 86400)
        return std::nullopt;
    return UnixTime { seconds, 0 };
}

} // namespace

std::optional<UnixTime> parse_http_date(std::string_view text)
{
    int weekday, day, month, year, hour, minute, second;
    {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        Reader r { text };
        // The weekday must be a known name but isn't compared with the date. "Sunday" matches
        // "Sun" here and then fails at the comma, which leaves it to the next form.
        if (r.one_of(short_days, weekday) && r.literal(", ") && r.digits(2, day) && r.literal(" ")
            && r.one_of(months, month) && r.literal(" ") && r.digits(4, year) && r.literal(" ")
            && r.time(hour, minute, second) && r.literal(" GMT") && r.done())
            return assemble(year, month, day, hour, minute, second);
    }
    {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 70 are 19xx, the rest 20xx.
        Reader r { text };
        if (r.one_of(long_days, weekday) && r.literal(", ") && r.digits(2, day) && r.literal("-")
            && r.one_of(months, month) && r.literal("-") && r.digits(2, year) && r.literal(" ")
            && r.time(hour, minute, second) && r.literal(" GMT") && r.done())
            return assemble(year + (year >= 70 ? 1900 : 2000), month, day, hour, minute, second);
    }
    {
        // asctime: "Sun Nov  6 08:49:37 1994"
        Reader r { text };
        if (r.one_of(short_days, weekday) && r.literal(" ") && r.one_of(months, month) && r.literal(" ")) {
            // A second space means a padded one-digit day: "Nov  6" reads one digit, "Nov 16"
            // reads two.
            bool day_ok = r.literal(" ") ? r.digits(1, day) : r.digits(2, day);
            if (day_ok && r.literal(" ") && r.time(hour, minute, second) && r.literal(" ") && r.digits(4, year)
                && r.done())
                return assemble(year, month, day, hour, minute, second);
        }
    }
    return std::nullopt;
}

} // namespace qel_part_http::client
