// The backend's per-thread record: the framework's event handler, the window and activity bookkeeping, flags, and
// the widget-keyed registries that widget code reads and fills. Created on first use on the interface thread; each
// field is borrowed on its own and never across a call into GTK or the framework. Reaching it after the thread's
// state was destroyed stops the program.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/registry.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::tree::Rgba;
using qel_core::tree::TextFont;

using SharedEventHandler = std::shared_ptr<EventHandler>;

// A label's inputs as last applied: the text is kept by the label itself unless it is attributed.
struct LabelTextState {
    std::optional<Rgba> colour;
    TextFont font;
    std::optional<std::string> markup_runs; // attributed text as markup, absent for plain text
};

struct ButtonContent {
    std::string label;
    std::optional<std::string> icon_name;
    bool icon_only { false };
};

// One per open window: its node and the state last reported to it.
struct WindowRecord {
    uint64_t node { ~uint64_t(0) };
    uint32_t last_state { 0 };
    bool minimise_requested { false };
};

struct WindowShellRecord {
    GtkWidget* header_bar { nullptr };
    bool header_in_view { false };
    std::optional<double> overlay_title_bar_height;
    std::vector<GtkWidget*> window_controls; // the overlay title bar's controls, owned by the window
    bool minimise_allowed { true };
    bool maximise_allowed { true };
};

struct ToolkitState {
    ToolkitState();

    qel::BorrowCell<std::optional<SharedEventHandler>> event_handler;
    WeakObject main_window;
    bool app_active { false };
    bool scroll_css_installed { false };
    bool transparent_css_installed { false };
    qel::BorrowCell<std::vector<std::pair<GtkWidget*, uint64_t>>> floating_stack;
    qel::BorrowCell<std::unordered_set<std::string>> tint_classes;

    // Enrolled registries: releasing a widget empties its entries in each.
    WidgetRegistry<uint64_t> widget_node_ids;
    WidgetRegistry<uint64_t> natively_placed;
    WidgetRegistry<std::pair<float, float>> placed_frames;
    WidgetRegistry<LabelTextState> labels;
    WidgetRegistry<Rgba> content_colours;
    WidgetRegistry<ButtonContent> button_contents;
    WidgetRegistry<bool> escape_dismissable;
    WidgetRegistry<std::shared_ptr<WindowShellRecord>> window_shells;
    WidgetRegistry<std::shared_ptr<WindowRecord>> windows;
};

// Creates the calling thread's state on first use and answers it; reaching it after it was destroyed stops the
// program.
ToolkitState& toolkit_state_init();
// The calling thread's state (created on first use, through `toolkit_state_init`).
ToolkitState& toolkit_state();
// Destroys the thread's state now (tests and orderly thread ends); later accesses stop the program.
void toolkit_state_destroy();

// The text-write flag: set around every text the framework writes into an entry, so its handler sends nothing.
bool text_write_in_progress();
class TextWriteScope {
public:
    TextWriteScope();
    ~TextWriteScope();
    TextWriteScope(const TextWriteScope&) = delete;
    TextWriteScope& operator=(const TextWriteScope&) = delete;
};

} // namespace qel_toolkit_gtk
