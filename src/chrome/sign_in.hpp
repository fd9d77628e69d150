// The HTTP sign-in page: when a server asks for a name and password, the web view's prompt waits in a per-thread
// slot while the window shows the page; Sign In answers it once with what was typed, and a page that goes away
// unanswered cancels it. The password is read only to answer the prompt: it is never logged, stored or shown, and its
// field hides what is typed. Interface thread only; never calls the toolkit.
#pragma once

#include "chrome/context.hpp"
#include "qel_piece_webview/browsing.hpp"
#include "qel_piece_webview/prompts.hpp"
#include "qel_pieces/piece.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qelapp::chrome {

using qel_pieces::PieceBox;

// Numbers the prompt (the thread's first is 1), keeps it in the slot (dropping, and so cancelling, any older one),
// records the request in the window and shows the page.
void sign_in_prompt_arrived(const Chrome& chrome, const qel_piece_webview::AuthPrompt& prompt,
    qel_piece_webview::browsing::PromptResponder responder);

// The number of the request waiting in the slot, if any.
std::optional<uint64_t> pending_sign_in_number();
// The thread's last request number (0 before the first).
uint64_t sign_in_counter();

// Answers request `number` with the name and password when it still waits, then closes the page in any case.
void submit_sign_in(uint64_t number, std::string user, std::string password, Signal<bool> open);
// Closes the page; the page's owner going away cancels its request.
void cancel_sign_in(Signal<bool> open);
// Cancels request `number` with the empty reply when it still waits; nothing otherwise.
void cancel_pending_sign_in(uint64_t number);

PieceBox build_sign_in_dialog(const Chrome& chrome);

} // namespace qelapp::chrome
