// Small rules that the library, the history views and the chrome share: which page loads become history visits,
// the clear-history choices, date groups, a tab's progress value and byte-count texts.
// Pure: callers pass the current time (milliseconds since the Unix epoch) and the local offset from UTC in seconds.
#pragma once

#include "wayvane_model/tab_privacy.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wayvane_model {

struct PageVisit {
    std::string url; // the canonical page address
    std::optional<std::string> title;
    bool typed = false;
    friend bool operator==(const PageVisit&, const PageVisit&) = default;
};

enum class VisitSource : uint8_t {
    Link,
    Typed,
};

std::optional<PageVisit> visit_for_page(
    std::string_view url, std::string_view title, VisitSource source, TabPrivacy privacy);
bool page_is_recordable(std::string_view url, TabPrivacy privacy);

// The clear-history command's choices. The library computes each one's cut-off from the local calendar in the time
// zone (library::history_range_cutoff): a fixed offset would move yesterday's midnight by an hour across a
// daylight-saving change.
enum class ClearRange : uint8_t {
    LastHour = 0,
    Today = 1,
    TodayAndYesterday = 2,
    All = 3,
};

struct DateGroup {
    struct Today {
        friend bool operator==(const Today&, const Today&) = default;
    };
    struct Yesterday {
        friend bool operator==(const Yesterday&, const Yesterday&) = default;
    };
    struct Weekday {
        uint8_t weekday; // 0 Monday to 6 Sunday
        friend bool operator==(const Weekday&, const Weekday&) = default;
    };
    struct Date {
        int64_t local_date; // whole local days since 1 January 1970
        friend bool operator==(const Date&, const Date&) = default;
    };

    std::variant<Today, Yesterday, Weekday, Date> value;

    friend bool operator==(const DateGroup&, const DateGroup&) = default;
};

DateGroup date_group(int64_t time, int64_t now, int64_t offset_seconds);

struct LoadState {
    bool loading = false;
    double progress = 0.0;
    friend bool operator==(const LoadState&, const LoadState&) = default;
};

LoadState load_progress_value(bool was_loading, bool loading, double previous, double reported);

std::string format_byte_size(uint64_t bytes);

} // namespace wayvane_model
