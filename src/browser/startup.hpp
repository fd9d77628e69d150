// Start-up of a window's browser: its `Browser` with its first tabs (the tab it is opened for, the restored session,
// the tab on `WAYVANE_START_URL`, or the home page) and the effects that keep the window in order for the rest of the
// run (bars hidden while scrolling, the bookkeeping of a tab switch, the live-tab limit, the user agent, and the
// stored session, which is the oldest open window's). Interface thread only, under the window's root owner.
#pragma once

#include "browser/state.hpp"
#include "qel_core/tree/records.hpp"
#include "wayvane_model/tabs.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qelapp::browser {

inline constexpr int64_t day_ms = 86'400'000;
inline constexpr uint32_t bars_change_gap_ms = 350;
// The bars hide and come back with this animation.
inline constexpr qel_core::tree::TransitionCurve bars_animation_kind = qel_core::tree::TransitionCurve::EaseOut;
inline constexpr uint32_t bars_animation_ms = 220;

// `first_tab`, when given, is the window's one tab: a tab moved into a window of its own.
Browser browser_start(std::optional<NewTab> first_tab = std::nullopt);

// The `Browser` of every window started and still open, oldest first.
std::vector<Browser> every_browser();

// The window's session as it would be saved; reads are tracked.
wayvane_model::Session session_from_browser(const Browser& browser);

} // namespace qelapp::browser
