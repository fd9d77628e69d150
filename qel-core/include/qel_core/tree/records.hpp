// The records that cross the NativeTree interface. Records whose fields are settled by the module that builds them
// (list and tree specs, window and alert specs, drop specs, drawings, toolbar items and the like) are
// only declared here: the tree passes them through by reference or shared handle and never reads them.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/image_records.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/native_handle.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_reactive/node_key.hpp"
#include "qel_spec/draw_command.hpp"
#include "qel_spec/toolbar_item.hpp"
#include "qel_spec/window_spec.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel_core::tree {

using qel_reactive::NodeKey;
using LayoutParams = layout::LayoutTraits;
using NodeLayout = layout::LayoutObject;
using NodeLayoutRef = std::shared_ptr<const layout::LayoutObject>;

// Handlers registered on a node: shared, called with each event the pump routes to the node.
using NodeHandler = qel::SharedFn<void(const NodeEventValue&)>;

using ImageResult = std::expected<ImageBytes, std::string>;

// An element's role for assistive technology, as the framework numbers it. A heading carries its level beside it.
enum class AccessibleRole : uint8_t {
    Unset = 0,
    Button = 1,
    Switch = 2,
    Slider = 3,
    TextBox = 4,
    Heading = 5,
    Image = 6,
    Meter = 7,
    Group = 8,
    Tree = 9,
    TreeItem = 10,
    Tab = 11,
    TabList = 12,
};

struct AccessibleProps {
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::string> value_text;
    std::optional<std::string> identifier;
    AccessibleRole role { AccessibleRole::Unset };
    uint8_t role_detail { 0 };
    uint8_t bits_a { 0 };
    uint8_t bits_b { 0 };
    std::optional<bool> tristate;
    friend bool operator==(const AccessibleProps&, const AccessibleProps&) = default;
};

// Merges an update into a node's record: each text the update holds replaces the record's, a non-zero role replaces
// role and role detail together, the bit sets are OR-ed in (a flag is never turned off by an update), a set tri-state
// replaces the record's.
inline void merge_accessible_props(AccessibleProps& target, const AccessibleProps& update)
{
    for (auto [to, from] :
        { std::pair { &target.label, &update.label }, std::pair { &target.description, &update.description },
            std::pair { &target.value_text, &update.value_text },
            std::pair { &target.identifier, &update.identifier } }) {
        if (*from)
            *to = *from;
    }
    if (update.role != AccessibleRole::Unset) {
        target.role = update.role;
        target.role_detail = update.role_detail;
    }
    target.bits_a |= update.bits_a;
    target.bits_b |= update.bits_b;
    if (update.tristate)
        target.tristate = update.tristate;
}

struct NodeSnapshot {
    std::optional<TextFont> text_style;
    std::optional<std::string> text;
    std::vector<std::string> options;
    double value { 0 };
    int64_t selected { -1 };
    uint8_t flag { 0 };
    bool enabled { true };
    bool focused { false };
};

struct NativeState {
    // Where the widget is in its window, when the toolkit could place it (a widget that is not mapped has no place).
    std::optional<Rect> bounds;
    bool visible { false };
    bool mapped { false };
    bool drawable { false };
    bool sensitive { false };
    std::optional<bool> active;
    std::optional<double> range_value;
    std::optional<bool> entry_visible;
    std::optional<std::string> label_text;
    // What the widget tells assistive technology: its accessible role (unset when the framework has no number for
    // it) with the heading level for a heading, its accessible label, description and value text, and its identifier
    // (the widget's name).
    AccessibleRole role { AccessibleRole::Unset };
    uint8_t role_detail { 0 };
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::string> value;
    std::optional<std::string> identifier;
    // Whether `visible` is known to say that the element is present to assistive technology; unknown when absent.
    std::optional<bool> presence_known;
};

struct IdentifiedNode {
    std::string identifier;
    AccessibleProps accessibility;
    std::string kind;
    NativeState state;
};

// A menu item's keyboard shortcut; `primary` is the platform's command key (Control here).
struct MenuShortcut {
    std::string key;
    bool primary { false };
    bool shift { false };
    bool alt { false };
    bool control { false };

    // The Control key sets the primary modifier too (`KeyModifier::ControlKey`); a shortcut of it is a primary one.
    static MenuShortcut of(std::string_view key, KeyModifiers modifiers)
    {
        bool primary = modifiers.has(KeyModifier::Primary);
        return MenuShortcut { std::string(key), primary, modifiers.has(KeyModifier::Shift),
            modifiers.has(KeyModifier::Alt), !primary && modifiers.has(KeyModifier::Control) };
    }
};

struct MenuEntry;

// The standard menus the framework fills around the application's own.
enum class MenuKind : uint8_t {
    File = 0,
    Edit = 1,
    View = 2,
    Reserved = 3,
    Window = 4,
    Help = 5,
    NotStandard = 255,
};

// The standard items: the framework supplies their labels and default shortcuts, the toolkit realises some as its
// own actions.
enum class StandardItem : uint8_t {
    Cut = 0,
    Copy = 1,
    Paste = 2,
    SelectAll = 3,
    Undo = 4,
    Redo = 5,
    Delete = 6,
    About = 7,
    Quit = 8,
    Preferences = 9,
    Minimize = 10,
    Close = 11,
    FullScreen = 12,
    NewWindow = 13,
    CheckForUpdates = 14,
    NotStandard = 255,
};

enum class CheckState : uint8_t {
    Unchecked = 0,
    Checked = 1,
    NotCheckable = 2,
};

struct MenuItem {
    std::string label;
    std::optional<std::string> id;
    std::optional<MenuShortcut> shortcut;
    std::variant<std::monostate, qel_spec::Symbol, std::string> icon; // none, built-in symbol, image asset name
    uint64_t action_id { 0 };
    uint8_t enabled { 1 };
    CheckState checked { CheckState::NotCheckable };
    StandardItem standard_kind { StandardItem::NotStandard };
    std::vector<std::string> extra;
};

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
    MenuKind standard_kind { MenuKind::NotStandard };
};

struct MenuSeparator { };

struct MenuEntry {
    std::variant<MenuItem, Submenu, MenuSeparator> value;
};

using MenuFn = qel::SharedFn<std::vector<MenuEntry>()>;

// A tab strip's context menus, a value of its navigation node: the entries of the tab with that key, asked each time
// its menu opens.
struct NavTabMenus {
    qel::SharedFn<std::vector<MenuEntry>(const std::string& key)> entries;
    static constexpr std::string_view qel_type_name = "NavTabMenus";
};

struct WindowOpened {
    enum class Kind : uint8_t {
        Opened = 0,
        Pending = 1,
        Failed = 2,
    };
    Kind kind { Kind::Failed };
    NodeId root {};
};

// Shows another row (or tree item) in content already built for a cell, so a reused cell is not rebuilt.
using CellRebind = qel::SharedFn<void(uint64_t row)>;
// What a list or tree cell was bound to: an existing cell with its content, or a new cell node to build into.
struct CellContent {
    NodeKey owner {};
    std::shared_ptr<void> content;
    std::optional<CellRebind> rebind;
};
struct CellReused {
    std::shared_ptr<void> content;
    NodeId cell {};
    std::optional<CellRebind> rebind;
};
struct CellCreated {
    NodeId cell {};
};
using CellObtained = std::variant<CellReused, CellCreated>;

// A reused cell is shown `row` through its rebinding callable, after the answer is dropped (the callable may reach
// the tree or release the content); answers the new cell to build into, or none when the cell was reused.
inline std::optional<NodeId> rebind_or_new_cell(std::optional<CellObtained>& obtained, uint64_t row)
{
    if (auto* reused = std::get_if<CellReused>(&*obtained)) {
        std::optional<CellRebind> rebind = std::move(reused->rebind);
        obtained.reset();
        if (rebind)
            (*rebind)(row);
        return std::nullopt;
    }
    return std::get<CellCreated>(*obtained).cell;
}

struct MonitorRecord {
    Rect geometry;
    double scale { 1.0 };
    std::string connector;
    std::string model;
    std::string description;
};

struct FontFamily {
    std::string name;
    std::vector<std::string> faces;
};

// The predefined pointer cursors; `Default` is the inherited cursor.
enum class CursorShape : uint8_t {
    Default = 0,
    Pointer = 1,
    Text = 2,
    VerticalText = 3,
    Crosshair = 4,
    Move = 5,
    Grab = 6,
    Grabbing = 7,
    NotAllowed = 8,
    Wait = 9,
    Progress = 10,
    Help = 11,
    ContextMenu = 12,
    Copy = 13,
    Alias = 14,
    Cell = 15,
    ZoomIn = 16,
    ZoomOut = 17,
    Hidden = 18,
    ResizeNorthSouth = 19,
    ResizeEastWest = 20,
    ResizeNorthEastSouthWest = 21,
    ResizeNorthWestSouthEast = 22,
    ResizeColumn = 23,
    ResizeRow = 24,
};

// A predefined cursor, a cursor name, or none for the inherited cursor.
using Cursor = std::variant<std::monostate, CursorShape, std::string>;

struct ShareEntry {
    std::string title;
    uint64_t action_id { 0 };
    uint8_t flag { 0 };
};

// A sheet of options offered natively. Without a cancel label the toolkit names its cancel choice itself.
struct ShareSheet {
    std::string title;
    std::string text;
    std::vector<ShareEntry> entries;
    std::optional<std::string> cancel_label;
    uint8_t flag { 0 };
};

// The size a window is shown at, full screen aside.
enum class WindowState : uint8_t {
    Normal = 0,
    Maximized = 1,
    Minimized = 2,
};

// How a window is presented: its state, and full screen on top of it.
struct PresentationMode {
    WindowState mode { WindowState::Normal };
    bool full_screen { false };
};

// The curve a node's widget changes follow; the cubic ones unless named otherwise. A value without a name animates
// as `EaseInOut`.
enum class TransitionCurve : int32_t {
    Off = -1,
    Linear = 0,
    EaseIn = 1,
    EaseOut = 2,
    EaseInOut = 3,
    EaseOutBack = 4,
};

// How a node's widget changes animate: a curve and a duration.
struct TransitionSpec {
    TransitionCurve kind { TransitionCurve::Off };
    uint32_t duration_ms { 0 };
    friend bool operator==(const TransitionSpec&, const TransitionSpec&) = default;
};

// A node's visual transform inside its fixed parent: rotation in radians, the anchor a fraction of the node's size.
struct NodeTransform {
    double translate_x { 0 };
    double translate_y { 0 };
    double scale_x { 1 };
    double scale_y { 1 };
    double rotation { 0 };
    double anchor_x { 0.5 };
    double anchor_y { 0.5 };
    friend bool operator==(const NodeTransform&, const NodeTransform&) = default;
    // Identity in translation, scale and rotation; the anchor does not matter then.
    bool is_identity() const
    {
        return translate_x == 0 && translate_y == 0 && scale_x == 1 && scale_y == 1 && rotation == 0;
    }
};

// A text field's entry settings: length limit, secure (hidden characters), read only, a flag the GTK realisation
// does not use, and the input kind.
struct TextEntrySettings {
    std::optional<uint32_t> max_length;
    uint8_t secure { 0 };
    uint8_t read_only { 0 };
    uint8_t extra_flag { 0 };
    InputKind kind { InputKind::FreeForm };
    friend bool operator==(const TextEntrySettings&, const TextEntrySettings&) = default;
};

// Declared only: their fields belong to the modules that fill them.
struct ListSpec;
struct TreeSpec;
struct DropSpec; // qel_core/tree/drop_spec.hpp
using WindowSpec = qel_spec::WindowSpec;
struct AlertSpec;
struct TrayDescription;
struct ScrollTarget;
using DrawingCommands = std::vector<qel_spec::DrawCommand>;
struct AppSetting; // qel_core/tree/app_setting.hpp
struct HeaderItems;
using ToolbarItemUpdate = qel_spec::ToolbarItemUpdate;
struct FontDescription;
struct FontMetrics;
struct PdfDocument;

using ContentProvider = qel::SharedFn<EventData()>;
// Cancels a per-frame callback.
using TickRegistration = std::move_only_function<void()>;

} // namespace qel_core::tree
