// The address bar: the entry where the user reads and types the selected tab's address, the pieces around it that
// follow the editing state and the load (the site indicator, the clear, stop or reload button, the narrow layout's
// resting address, page menu and Cancel), and the load-progress line laid over the capsule. All state is the
// browser core's; the bar's handlers and effects only call its operations. Never calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_pieces/piece.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qelapp::chrome {

using qel_pieces::PieceBox;

// The selected tab's address in short display form; empty with no tab or a blank tab. Tracked.
std::string selected_tab_display_url(const Browser& browser);
// The engine's name as the placeholder and the suggestions show it. Tracked.
std::string search_engine_display_name();
// "Search { $engine } or enter address" with the current engine. Tracked.
std::string address_placeholder_text();
// The text the narrow layout shows while not editing: the display address, else the placeholder. Tracked.
std::string address_resting_text(const Browser& browser);
// The selected tab has a page whose scheme is https, about or data, shown without a certificate the engine did not
// verify. Tracked.
bool selected_page_is_secure(const Browser& browser);
// The selected tab shows a page under a certificate the engine did not verify (the user visited it anyway). Tracked.
bool selected_page_is_untrusted(const Browser& browser);

// What the trailing button of an address field shows.
enum class TrailingButton : uint8_t {
    None = 0,
    Clear = 1,
    Stop = 2,
    Reload = 3,
};
TrailingButton trailing_button_state(const Browser& browser);

// The entry's key handler: arrows move the suggestion highlight, Escape closes the suggestions, then the edit. Any
// other key, and any key name that differs in case, does nothing; modifiers are not looked at.
void address_key_pressed(const Browser& browser, const qel_core::tree::event::Key& key);

// The share of the width the progress line fills: the selected tab's progress clamped to 0..1 while it loads; none
// (nothing drawn) with no tab or no load. Tracked.
std::optional<double> progress_line_fraction(const Browser& browser);

// The address entry, with its two effects (the text follows the page while not editing; the focus begins and ends
// the edit), its key and focus handlers and the submit.
PieceBox build_address_entry(const Chrome& chrome);
// The load-progress line across the width, shown while the selected tab loads. (The GTK backend does not realise
// canvases yet, so the line is the toolkit's progress bar rather than a drawn bar.)
PieceBox build_progress_line(const Chrome& chrome);
// The leading site indicator and the trailing button, each rebuilt when its key changes.
PieceBox build_site_indicator(const Chrome& chrome);
PieceBox build_trailing_button(const Chrome& chrome);
// The full toolbar's address field: indicator, entry and trailing button in a rounded capsule under the progress
// line, at most 820 wide and centred.
PieceBox build_address_field(const Chrome& chrome);
// The narrow layout's address bar.
PieceBox build_bottom_address_bar(const Chrome& chrome);

} // namespace qelapp::chrome
