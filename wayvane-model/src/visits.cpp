#include "wayvane_model/visits.hpp"

#include "text.hpp"
#include "wayvane_model/address.hpp"

#include "qel_base/number_text.hpp"
#include <algorithm>
#include <cmath>

namespace wayvane_model {

namespace {

constexpr int64_t s_day = 86'400'000;

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t local_date(int64_t time, int64_t offset_seconds)
{
    return floor_div(time + offset_seconds * 1000, s_day);
}

} // namespace

std::optional<PageVisit> visit_for_page(
    std::string_view url, std::string_view title, VisitSource source, TabPrivacy privacy)
{
    if (privacy == TabPrivacy::Private)
        return std::nullopt;
    auto canonical = history_page_url(url);
    if (!canonical)
        return std::nullopt;
    auto trimmed = text::trim(title);
    return PageVisit {
        std::move(*canonical),
        trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed),
        source == VisitSource::Typed,
    };
}

bool page_is_recordable(std::string_view url, TabPrivacy privacy)
{
    return privacy == TabPrivacy::Normal && history_page_url(url).has_value();
}

DateGroup date_group(int64_t time, int64_t now, int64_t offset_seconds)
{
    int64_t day = local_date(time, offset_seconds);
    int64_t today = local_date(now, offset_seconds);
    if (day >= today)
        return { DateGroup::Today {} };
    int64_t age = today - day;
    if (age == 1)
        return { DateGroup::Yesterday {} };
    if (age <= 6)
        return { DateGroup::Weekday { uint8_t(((day + 3) % 7 + 7) % 7) } };
    return { DateGroup::Date { day } };
}

LoadState load_progress_value(bool was_loading, bool loading, double previous, double reported)
{
    double clamped = std::isfinite(reported) ? std::clamp(reported, 0.0, 1.0) : 0.0;
    if (!loading)
        return { false, was_loading ? 1.0 : previous };
    if (was_loading)
        return { true, std::isnan(previous) ? clamped : std::max(previous, clamped) };
    return { true, std::max(clamped, 0.1) };
}

std::string format_byte_size(uint64_t bytes)
{
    if (bytes < 1000)
        return qel::format_integer(bytes) + " bytes";
    static constexpr std::string_view s_units[] = { "KB", "MB", "GB", "TB" };
    double value = double(bytes) / 1000.0;
    size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(s_units)) {
        value /= 1000.0;
        ++unit;
    }
    int digits = value < 9.95 ? 1 : 0;
    return qel::format_fixed(value, digits) + " " + std::string(s_units[unit]);
}

} // namespace wayvane_model
