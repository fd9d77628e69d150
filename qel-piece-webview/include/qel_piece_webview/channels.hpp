// The channel events through which a realised view reports to its piece: the channel names with their codes, the
// writers that build the events, the navigation-state line (its writing, its reading and the posting rule that sends
// a line only when it changed) and the metrics record. The event record is the tree's named event.
#pragma once

#include "qel_core/tree/native_event.hpp"
#include "qel_piece_webview/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qel_piece_webview {

using ChannelEvent = qel_core::tree::event::Named;

namespace channel {
inline constexpr std::string_view eval = "webview:eval";
inline constexpr std::string_view url = "webview:url";
inline constexpr std::string_view link = "webview:link";
inline constexpr std::string_view new_tab = "webview:new-tab";
inline constexpr std::string_view window_refused = "webview:window-refused";
inline constexpr std::string_view state = "webview:state";
inline constexpr std::string_view message = "webview:message";
inline constexpr std::string_view rules = "webview:rules";
inline constexpr std::string_view notice = "webview:notice";
inline constexpr std::string_view prompt = "webview:prompt";
inline constexpr std::string_view blocked_loads = "webview:blocked-loads";
inline constexpr std::string_view metrics = "webview:metrics";
} // namespace channel

// The codes the piece's dispatch keys on; 1 and more are evaluation request ids.
namespace code {
inline constexpr double url = 0;
inline constexpr double link = -1;
inline constexpr double new_tab = -4;
inline constexpr double state = -5;
inline constexpr double metrics = -6;
inline constexpr double blocked_loads = -7;
inline constexpr double message = -8;
inline constexpr double rules = -9;
inline constexpr double media = -10;
inline constexpr double prompt = -11;
inline constexpr double notice = -12;
inline constexpr double window_refused = -13;
} // namespace code

ChannelEvent eval_reply_event(uint64_t request_id, std::string text);
ChannelEvent url_change_event(std::string address);
ChannelEvent link_refused_event(std::string address);
ChannelEvent new_tab_request_post(std::string_view address, bool background);
// A new window the page asked for and was refused (no gesture of the user left for it), with its address.
ChannelEvent window_refused_event(std::string address);
ChannelEvent post_script_message(const content::MessageReport& report);
ChannelEvent post_content_rules_error(std::string_view id, std::string_view message);
ChannelEvent state_event(std::string line);
ChannelEvent notice_event(const content::Notice& notice);
ChannelEvent prompt_event(const content::PromptReport& report);
// One request the view refused under a content rule or that its resource scheme refused for the content blocker.
ChannelEvent blocked_load_event(const content::BlockedLoad& load);
// A metrics record as `decode_metrics_report` reads it.
ChannelEvent metrics_event(std::string record);

// Loading, back, forward as "0"/"1", the progress with two decimals (clamped to 0..1; 1 when not loading), address
// and title, separated by U+001F.
std::string write_navigation_state_line(const content::NavigationState& state);
// None when the line has fewer than two separators, a first field that is not three bytes, or a progress that is not
// a finite number. The title is everything after the third separator.
std::optional<content::NavigationState> decode_navigation_state(std::string_view line);

// The last line posted for one view: a new line is posted only when it differs.
class NavigationStateCell {
public:
    // The event to post, or none when the line equals the last one.
    std::optional<ChannelEvent> next(const content::NavigationState& state);
    const std::string& last() const { return m_last; }

private:
    std::string m_last;
};

// The page's scroll metrics, in CSS pixels, and whether the user's own input (wheel, touch, key, button) came shortly
// before they changed.
struct MetricsReport {
    double scroll_position { 0 };
    double content_height { 0 };
    double viewport_height { 0 };
    bool after_input { false };
    friend bool operator==(const MetricsReport&, const MetricsReport&) = default;
};
std::optional<MetricsReport> decode_metrics_report(std::string_view text);

} // namespace qel_piece_webview
