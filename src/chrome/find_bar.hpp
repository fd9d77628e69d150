// Find in page: the find bar shown under the page while the selected tab's find flag is set, and the script that the
// browser evaluates in the page to mark, count and scroll to the matches. Each call is the whole script followed by
// one method call; its answer {current, total} lands in the tab's find counter. Never calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_pieces/piece.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qelapp::chrome {

using qel_pieces::PieceBox;

// One expression that evaluates to the page's `window.__wayvaneFind`, created once per document.
extern const std::string_view find_in_page_script;

std::string find_search_call(std::string_view query);
std::string find_next_call();
std::string find_previous_call();
std::string find_clear_call();

// (current, total) of a reply: each a non-negative integer member that fits 32 bits, else 0.
std::pair<uint32_t, uint32_t> find_reply_counts(std::string_view json);

// Starts a step through the matches (the next or previous call) in the tab's page; its answer is written into the
// tab's find counter (a failure leaves it). A step that finds no marks searches the page for the query afresh.
void find_step(const TabState& tab, const FindState& find, std::string call);
// Closes the bar: flag off, query empty, marks removed, the keyboard back with the page.
void close_find_bar(const TabState& tab, const FindState& find);
// The find field's keys: ArrowUp previous, ArrowDown next, Escape closes the bar.
void find_key_pressed(const TabState& tab, const FindState& find, const qel_core::tree::event::Key& key);
// The counter's text: empty while the query is empty, "n of m", or "Not found". Tracked.
std::string find_count_text(const FindState& find);

// The find bar of the tab selected when it is built; an empty piece with no selected tab.
PieceBox build_find_bar(const Chrome& chrome);

} // namespace qelapp::chrome
