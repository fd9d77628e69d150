// The web view's download requests as the browser's downloads: the request confirmed with the user, its prompt
// answered through the piece's responder, its events taken from the piece and cancelling done by the piece.
// Interface thread only.
#pragma once

#include "qel_piece_webview/browsing.hpp"
#include "qel_piece_webview/prompts.hpp"
#include "qel_reactive/signal.hpp"
#include "wayvane_model/library_section.hpp"
#include "wayvane_model/tab_privacy.hpp"

#include <cstdint>

namespace qelapp::downloads {

// Asks the user about the request; accepting it shows the Downloads pane through `library_pane_choice`. A private
// tab's download is never stored.
void download_requested(const qel_piece_webview::DownloadPrompt& prompt,
    qel_piece_webview::browsing::PromptResponder responder,
    qel_reactive::Signal<wayvane_model::LibrarySection> library_pane_choice, wayvane_model::TabPrivacy privacy);

} // namespace qelapp::downloads
