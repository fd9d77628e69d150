// The window's chrome: what its builders share beside the browser core's `Browser` — each tab's find-bar state and
// the window's sign-in request — together with the chrome's element ids, its texts and colours. The chrome reads the
// browser state through signals and acts through the browser core's operations; it never touches the toolkit, and
// builds and tests headless against the recording tree.
#pragma once

#include "browser/commands.hpp"
#include "browser/state.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/conformance.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_pieces/element_id.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_spec/symbol.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qelapp::chrome {

using browser::Browser;
using browser::Command;
using browser::KeyModifier;
using browser::KeyModifiers;
using browser::TabId;
using browser::TabState;
using qel_core::tree::PaletteRole;
using qel_pieces::Color;
using qel_reactive::Signal;

inline constexpr std::string_view log_target = "qelapp::chrome";

// The find bar of one tab: shown while `open`; `counter` is the page's last answer {current, total}.
struct FindState {
    Signal<bool> open;
    Signal<std::string> query;
    Signal<std::pair<uint32_t, uint32_t>> counter;
};

// What the window keeps of one HTTP authentication prompt.
struct SignInRequest {
    std::string host;
    std::string realm;
    uint32_t failed { 0 };
    friend bool operator==(const SignInRequest&, const SignInRequest&) = default;
};

using FindStates = std::unordered_map<browser::TabId, FindState>;

// One per window, copied by value into every closure of its chrome; every copy names the same signals.
struct Chrome {
    Browser browser;
    std::shared_ptr<FindStates> finds;
    Signal<bool> sign_in_open;
    Signal<std::optional<SignInRequest>> sign_in_request;
    // The number of the latest prompt, so that the page is built anew for each one.
    Signal<uint64_t> sign_in_number;
    // The number the window's tab strip gives its tabs' drags, so a tab dragged from another window is told apart.
    uint64_t strip { 0 };
    // The window the chrome lies in, whose size classes lay it out; none for a chrome built outside a window.
    qel_core::tree::NodeId window {};
};

// Signals under the current owner.
Chrome chrome_new(const Browser& browser);
// Creates the tab's find state under the current owner (the tab's) and forgets it when that owner goes.
FindState find_state_new(const Chrome& chrome, browser::TabId tab);
std::optional<FindState> find_state_of(const Chrome& chrome, browser::TabId tab);

// The chrome's element ids: declared ids of the browser's package.
const qel_core::conformance::Declaration& declared_id(std::string_view family);
qel_pieces::ElementId element(std::string_view family);
qel_pieces::ElementId keyed_element(std::string_view family, uint64_t key);
// A tab's ids carry its id's text.
qel_pieces::ElementId keyed_element(std::string_view family, browser::TabId tab);
// Every declaration, in the order they were first asked for (for the conformance catalog and tests).
std::vector<const qel_core::conformance::Declaration*> chrome_declarations();

// Texts of the browser's catalog, resolved in the current locale whenever read.
qel_localization_ui::LocalizedText message(std::string_view key);
qel_pieces::TextValue text(std::string_view key);
std::string resolve(std::string_view key);

// Colours: palette roles as pieces take them (tracked), and light or dark choices that follow the appearance.
Color palette(PaletteRole role);
Color by_appearance(Color light, Color dark);
// The desktop theme's icon for a built-in symbol the chrome's buttons show, so they look as the desktop's own.
std::string theme_icon(qel_spec::Symbol symbol);
inline constexpr Color icon_grey { 0.5568627450980392, 0.5568627450980392, 0.5764705882352941, 1.0 };

// Window shortcuts: the toolkit side hands every key pressed in the window (a key name as the node tree names keys,
// and the modifiers held) to the handler first; the handler answers whether it took the key. Installed by the
// program's backend; without one the window has no shortcuts.
using ShortcutHandler = qel::SharedFn<bool(std::string_view key, KeyModifiers modifiers)>;
using ShortcutInstaller = qel::SharedFn<void(ShortcutHandler handler)>;
void install_shortcut_installer(ShortcutInstaller installer);
// Hands the handler to the installer, when there is one.
void install_window_shortcuts(ShortcutHandler handler);

// Draws a control without its frame (answers whether the node had a native widget); installed by the program's
// backend, so headless the chrome's controls keep their frames.
using FrameRemover = qel::SharedFn<bool(qel_core::tree::NodeId node)>;
void install_frame_remover(FrameRemover remover);
// Asks the installed remover; false without one.
bool remove_frame(qel_core::tree::NodeId node);

// The selected tab read untracked, so actions act on the tab selected when they run.
std::optional<TabState> acting_tab(const Chrome& chrome);

} // namespace qelapp::chrome
