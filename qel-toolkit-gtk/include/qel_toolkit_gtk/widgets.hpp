// Realising built-in node kinds as GTK widgets and applying their updates: labels with their fonts, colours and
// markup, buttons with styles, tints and content, list rows, pictures, the display-only and simple interactive leaves,
// the placeholder for kinds without a realisation, the container registry that places children under tab views,
// stacks, navigation views and splits, and key names. Widget callbacks report only through `toolkit_dispatch_event`.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/erased.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_toolkit_gtk/backend.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel_toolkit_gtk {

struct RendererRegistry;

// Labels.
void label_apply_style(GtkLabel* label, std::optional<TextFont> font, std::optional<std::optional<Rgba>> colour);
void label_set_text(GtkLabel* label, std::string_view text, const std::vector<qel_spec::TextRun>& runs);
// The markup the label shows when it holds attributed text; none for plain text or an unknown label.
std::optional<std::string> label_markup(GtkLabel* label);
void label_forget(GtkLabel* label);
// The span around attributed runs for a font and colour (the runs' markup goes between the brackets).
std::string label_span_open(const TextFont& font, const std::optional<Rgba>& colour);
// Size in Pango units and Pango weight of a font.
int text_font_pango_size(const TextFont& font);
int text_font_pango_weight(const TextFont& font);
GtkWidget* placeholder_label(std::string_view kind);

std::string shortcut_accel_text(const qel_core::tree::MenuShortcut& shortcut);

// Buttons.
void button_apply_style(GtkButton* button, const ButtonStyle& style);
// The icon comes from the icon theme by name, else from the image assets drawn in the button's content colour.
void button_set_content(
    GtkButton* button, std::string_view label, std::optional<std::string> icon_name, bool icon_only);
void button_set_checked(GtkButton* button, bool checked);
// A small round button: the theme's least size and padding give way to the frame it is laid out in, and its picture is
// drawn at 16 pixels (at 20 otherwise), now and whenever its content changes.
void button_make_compact(GtkButton* button);
// The lower-case rrggbb of a colour, each channel clamped and truncated.
std::string tint_hex(const Rgba& colour);

// List rows: a leading icon, title, subtitle, trailing value and checkmark, found again by position on update; the
// props last applied are kept per row.
GtkWidget* list_item_build(const ListItemProps& props);
void list_item_update(GtkWidget* row, const ListItemProps& props);
std::optional<ListItemProps> list_item_props(GtkWidget* row);
// The simpler rows of navigation menus.
struct RowIcon {
    std::string name;
    std::optional<Rgba> tint;
};
void simple_row_fill(GtkBox* box, const std::optional<RowIcon>& leading, std::string_view title,
    const std::optional<std::string>& detail, const std::optional<RowIcon>& trailing);
// Starts or stops a progress node's spinner; other widgets are left alone.
void spinner_update(GtkWidget* widget, bool active);

// Pickers (a drop-down, linked toggle buttons or radio-style check buttons) and text areas (a text view in an overlay
// with a placeholder). Updates for widgets that are not a registered picker or text area are dropped.
GtkWidget* build_picker(const PickerProps& props, uint64_t node_word);
void picker_apply(GtkWidget* widget, const PickerValue& value);
// None when the widget is not a picker; inside, the selected option's text, or none when nothing is selected.
std::optional<std::optional<std::string>> picker_selected_text(GtkWidget* widget);
GtkWidget* build_text_area(const TextAreaProps& props, uint64_t node_word);
void text_area_apply(GtkWidget* widget, const qel_core::tree::TextAreaValue& value);
void text_area_apply(GtkWidget* widget, const TextAreaUpdate& value);
// (width, height) for the layout pass; a widget that is not a registered text area measures as an empty one.
std::pair<double, double> text_area_measure(GtkWidget* widget, std::optional<double> width);

// The built-in kind code of a kind name (0 "qel.container" … 24 "qel.list_item"), 255 for others.
uint8_t native_kind_code(std::string_view kind);

// Builds the widget of a node (a new floating reference); never fails: unknown kinds give a placeholder.
GtkWidget* build_node_widget(
    const RendererRegistry& renderers, std::string_view kind, qel::ErasedRef props, uint64_t node_word);
// Applies one update to a node's widget; false when the kind takes no value of that type (the value is dropped).
bool apply_widget_update(
    const RendererRegistry& renderers, GtkWidget* widget, std::string_view kind, qel::ErasedBox& update);

// Containers: tab views, three-pane splits, view stacks and navigation views keep a record keyed by their outer
// widget; attaching a child under one places it by the container's rules instead of the generic fixed placement.
enum class ContainerKind : uint8_t {
    TabView = 0,
    ThreePane = 1,
    ViewStack = 2,
    NavigationView = 3,
};

// Set around every change the registry makes to a container, so the container's own callbacks send nothing.
using UpdatingFlag = std::shared_ptr<bool>;
// Sets the flag for the duration of a change the backend makes itself, and restores it after, whatever happens.
class UpdatingScope {
public:
    explicit UpdatingScope(UpdatingFlag flag)
        : m_flag(std::move(flag))
        , m_previous(std::exchange(*m_flag, true))
    { }
    ~UpdatingScope() { *m_flag = m_previous; }
    UpdatingScope(const UpdatingScope&) = delete;
    UpdatingScope& operator=(const UpdatingScope&) = delete;

private:
    UpdatingFlag m_flag;
    bool m_previous;
};
// The node that receives a container's selection events (0: none).
using SelectionTarget = std::shared_ptr<qel::BorrowCell<uint64_t>>;

struct TabRecord {
    GtkWidget* tab_bar { nullptr };
    GtkWidget* tab_view { nullptr }; // AdwTabView
    GtkWidget* accessory { nullptr }; // a GtkBox above the tab bar
    SelectionTarget selection_target { std::make_shared<qel::BorrowCell<uint64_t>>(0) };
    qel::BorrowCell<std::vector<std::string>> keys;
    qel::BorrowCell<std::vector<std::string>> titles;
    // The tabs' context menus: the view's menu model, filled with the entries of a tab as its menu opens.
    std::optional<qel_core::tree::NavTabMenus> menus;
    GObjectPtr<GMenu> menu_model;
    GObjectPtr<GSimpleActionGroup> menu_actions;
};

struct SplitRecord {
    GtkWidget* outer { nullptr }; // GtkPaned
    GtkWidget* inner { nullptr }; // GtkPaned
    std::array<GtkWidget*, 3> panes {}; // QelCells: outer start, inner start, inner end
    bool middle_shown { true };
    int remembered_outer { 240 }; // the outer divider's position as the user left it
    int remembered_inner { 0 };
    bool sidebar_hidden { false }; // by the node
    bool sidebar_collapsed { false }; // for lack of room
    bool stacked { false }; // one pane at a time: the sidebar, or the detail while the content is shown
    bool content_shown { false };
};

struct StackLabels {
    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> icons;
};

struct StackRecord {
    GtkWidget* stack { nullptr }; // AdwViewStack
    GtkWidget* switcher { nullptr }; // AdwViewSwitcher
    std::shared_ptr<qel::BorrowCell<StackLabels>> labels { std::make_shared<qel::BorrowCell<StackLabels>>() };
    SelectionTarget selection_target { std::make_shared<qel::BorrowCell<uint64_t>>(0) };
};

// libadwaita 1.2 has no navigation view: an AdwLeaflet stands in, each pushed page appended and made visible.
struct NavigationRecord {
    GtkWidget* view { nullptr }; // AdwLeaflet
};

using ContainerPayload = std::variant<std::shared_ptr<TabRecord>, std::shared_ptr<SplitRecord>,
    std::shared_ptr<StackRecord>, std::shared_ptr<NavigationRecord>>;

struct ContainerChild {
    GObjectPtr<GtkWidget> child;
    uint64_t node { 0 };
    GObjectPtr<GtkWidget> page; // navigation pages only
};

struct ContainerRecord {
    ContainerPayload payload;
    std::vector<ContainerChild> children;
    UpdatingFlag updating { std::make_shared<bool>(false) };
    uint8_t pane_sizes { 0 };
    ContainerKind kind() const { return ContainerKind(payload.index()); }
};

// Inserts (or replaces) the container's record; answers true when one was replaced (its children are released).
bool register_container(GtkWidget* outer, ContainerPayload payload, UpdatingFlag updating, uint8_t pane_sizes = 0);
void unregister_container(GtkWidget* outer);
// The number of children in the container's list, or none when it is not registered.
std::optional<size_t> container_child_count(GtkWidget* outer);
std::shared_ptr<SplitRecord> container_pane_split(GtkWidget* widget);
bool container_is_stack_like(GtkWidget* widget);
bool container_attach_child(GtkWidget* parent, GtkWidget* child, uint64_t native_index);
bool container_detach_child(GtkWidget* parent, GtkWidget* child);
// Applies a node's titles, icons and keys to the nearest tab view or view stack at or above `start`.
void refresh_container_metadata(GtkWidget* start, uint64_t selection_target, std::vector<std::string> titles,
    std::vector<std::optional<std::string>> icons, std::vector<std::string> keys);

// The page title a node asks for, and the slot of a three-pane child (0, 1 or 2).
std::optional<std::string> set_widget_title(GtkWidget* widget, std::string title);
void forget_widget_title(GtkWidget* widget);
bool widget_node_known(GtkWidget* widget);
void set_pane_slot(GtkWidget* widget, uint8_t slot);
// The slot set for the widget, or 255 when none is.
uint8_t pane_slot_of(GtkWidget* widget);
// The nodes of a three-pane container's children in one slot, in attach order.
std::vector<uint64_t> container_slot_nodes(GtkWidget* outer, uint8_t slot);

// The widget children of `widget` are placed into: a scrolled window's content (inside its viewport), else itself.
GtkWidget* unwrap_scrolled_child(GtkWidget* widget);
GtkScrolledWindow* scrolled_window_of(GtkWidget* widget);
// A wrapper cell's allocate hook that reports the node's size: at every allocation, or only when it changed.
void install_size_report(GtkWidget* cell, uint64_t node);
void install_size_report_on_change(GtkWidget* cell, uint64_t node);

// Key names of key events.
struct KeyDescription {
    std::string key;
    std::optional<std::string> text;
    qel_core::tree::KeyModifiers modifiers;
    friend bool operator==(const KeyDescription&, const KeyDescription&) = default;
};
// The modifier bits every key handler reads from an event's state.
inline constexpr guint key_state_mask = 0x1c001f0f;
qel_core::tree::KeyModifiers key_modifiers(GdkModifierType state);
// The keys a text field hands to its node: "Escape", "ArrowUp", "ArrowDown" (keypad arrows too); none for others.
std::optional<std::string> text_field_key_name(guint keyval);
std::optional<KeyDescription> key_event_from_gdk(guint keyval, GdkModifierType state);
std::optional<std::string> navigation_key_from_gdk(guint keyval, GdkModifierType state);

} // namespace qel_toolkit_gtk
