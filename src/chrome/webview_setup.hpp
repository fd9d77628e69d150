// The web view of one tab: its props taken from the tab and the window, the handlers through which the browser core
// hears what the view reports (navigation state, load errors and finishes, new-tab requests, sign-in prompts), the
// element-hiding script with its "qelAdblock" channel, and the link context menu. Also the page agents through which
// the core asks a tab's view for script values, and the fixture web's resource registration. The element-hiding
// script runs in the view's own script world, where page scripts cannot reach its channel. The view takes the content
// rules of its page's blocking level, and its first load waits (briefly) until they exist. Never calls the toolkit.
#pragma once

#include "adblock/hiding_script.hpp"
#include "chrome/context.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_piece_webview/requests.hpp"
#include "qel_pieces/piece.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qelapp::chrome {

using qel_pieces::PieceBox;

using adblock::element_hiding_script;
using adblock::hiding_channel;

// The host half of element hiding: given the origin of the frame that sent the message (as the web view reports it,
// so a frame of another site than its page's is answered for its own site) and the message text, the answer text.
// Content blocking installs the real one; until then every message is answered with an empty answer.
using HidingAnswer = qel::SharedFn<std::optional<std::string>(std::string_view origin, std::string_view message)>;
void install_hiding_answer(HidingAnswer answer);
std::optional<std::string> answer_hiding_request(std::string_view origin, std::string_view message);

// The thread's page agents reach each tab's view through the handle its web-view piece registered; a tab without a
// view answers every request as gone. Also registers the fixture web's pages with the web view's resource scheme
// and the views' evaluator of automation scripts.
// Call before the first window's browser starts.
void install_chrome_services();
// The handle of the tab's live view, if any.
std::optional<qel_piece_webview::WebViewHandle> tab_view_handle(browser::TabId tab);

PieceBox setup_webview(const Chrome& chrome, const TabState& tab);

} // namespace qelapp::chrome
