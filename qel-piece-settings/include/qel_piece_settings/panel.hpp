// The settings panel and slot pieces: the whole settings surface as one "qel-piece-settings.panel" node whose props
// describe pages, groups and rows, with the rows' controls and content blocks as "qel-piece-settings.slot" child
// nodes that the toolkit moves into its rows. Also the panel's event contract (the named events ":row", ":fill" and
// ":select") and the hook through which the toolkit shows pushed sub-pages. Builds nodes; never calls the toolkit.
#pragma once

#include "qel_core/tree/kind_shape.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_piece_settings/model.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qel_piece_settings {

using qel_core::tree::NodeId;

inline constexpr std::string_view panel_kind = "qel-piece-settings.panel";
inline constexpr std::string_view slot_kind = "qel-piece-settings.slot";
inline constexpr std::string_view event_activate = "qel-piece-settings:activate";
inline constexpr std::string_view event_select = "qel-piece-settings:select";
inline constexpr std::string_view event_row = "qel-piece-settings:row";
inline constexpr std::string_view event_fill = "qel-piece-settings:fill";

// Row, group and slot keys of this thread: unique, from 1.
uint64_t next_settings_key();

enum class SlotMode : uint8_t {
    Natural = 0,
    Fill = 1,
    Hidden = 2,
};

struct SlotProps {
    uint64_t key { 0 };
    uint8_t presentation { 0 }; // a SlotMode
    static constexpr std::string_view qel_type_name = "SlotProps";
};

struct SlotState {
    uint64_t key { 0 };
    std::optional<double> width;
    NodeId node {};
    SlotMode mode { SlotMode::Natural };
};
using SlotStateRef = std::shared_ptr<SlotState>;
using SlotList = std::shared_ptr<qel::BorrowCell<std::vector<SlotStateRef>>>;

enum class PanelRowKind : uint8_t {
    Action = 0,
    ActionWithSlot = 1,
    Slot = 2,
    Caption = 3,
};

struct PanelRow {
    PanelRowKind kind { PanelRowKind::Action };
    uint64_t slot { 0 }; // ActionWithSlot and Slot
    std::string title;
    std::string subtitle;
    uint64_t key { 0 };
    std::optional<std::string> icon;
    bool activatable { false };
    bool error { false };
    bool sensitive { true };
    bool visible { true };
};

struct PanelGroup {
    std::string title;
    std::string description;
    std::vector<PanelRow> rows;
    uint64_t key { 0 };
};

struct PanelPage {
    std::optional<uint64_t> trailing_slot;
    std::string name;
    std::string title;
    std::vector<PanelGroup> groups;
    SectionIcon icon;
};

struct ShellProps {
    std::vector<PanelPage> pages;
    std::string visible_page;
    NodeId window {}; // the framework window that shows the panel, none when unknown
    // Shown in a preferences window of its own (the panel is the preferences window's content), titled so.
    bool dialog { false };
    std::string title;
    static constexpr std::string_view qel_type_name = "ShellProps";
};

namespace panel_update {
struct ShowPage {
    std::string name;
};
struct PageTitle {
    std::string name;
    std::string title;
};
struct GroupTitle {
    uint64_t key;
    std::string title;
};
struct GroupDescription {
    uint64_t key;
    std::string text;
};
struct RowTitle {
    uint64_t key;
    std::string title;
};
struct RowSubtitle {
    uint64_t key;
    std::string text;
};
struct Sensitive {
    uint64_t key;
    bool sensitive;
};
struct CaptionText {
    uint64_t key;
    std::string text;
};
struct Visible {
    uint64_t key;
    bool visible;
};
// The title of the preferences window the panel is shown in (a dialog panel only).
struct WindowTitle {
    std::string title;
};
} // namespace panel_update

struct PanelUpdate {
    std::variant<panel_update::ShowPage, panel_update::PageTitle, panel_update::GroupTitle,
        panel_update::GroupDescription, panel_update::RowTitle, panel_update::RowSubtitle, panel_update::Sensitive,
        panel_update::CaptionText, panel_update::Visible, panel_update::WindowTitle>
        change;
    static constexpr std::string_view qel_type_name = "PanelUpdate";
};

// The node kinds of the panel (built with its `ShellProps`, changed by `PanelUpdate`s) and of its slots (built with
// their `SlotProps`, never changed).
struct PanelNodeKind : qel_core::tree::KindShape<ShellProps, PanelUpdate> {
    static constexpr std::string_view name = panel_kind;
};
struct SlotNodeKind : qel_core::tree::KindShape<SlotProps> {
    static constexpr std::string_view name = slot_kind;
};

// An unsigned 64-bit decimal: an optional "+", then digits only, no overflow.
std::optional<uint64_t> parse_event_number(std::string_view text);

// The toolkit side of pushed sub-pages, installed by the realisation.
class PanelToolkit {
public:
    virtual ~PanelToolkit() = default;
    // Whether the realised panel of that node is shown in a preferences window that can stack sub-pages.
    virtual bool can_push_subpage(NodeId panel) = 0;
    // Shows a sub-page titled `title` whose content is the slot `key`; `released` runs once when it left for good.
    virtual void push_subpage(NodeId panel, std::string title, uint64_t key, qel::SharedFn<void()> released) = 0;
};
void install_panel_toolkit(std::shared_ptr<PanelToolkit> toolkit);

// The width the toolkit recorded for a slot, read when a fill event refreshes the slot; installed by the realisation.
using SlotWidths = qel::SharedFn<std::optional<double>(uint64_t key)>;
void install_slot_width_source(std::optional<SlotWidths> widths);

// The panel piece over the model's available sections (none when no section is available); the selected section is
// made one of them first.
std::optional<PieceBox> settings_panel_piece(const ModelRef& model);
// Offers a named page to the panel that is shown; true when it was pushed as a sub-page there.
bool settings_panel_push_page(const ModelRef& model, const std::string& name, const PieceBuilder& builder);

// What the last built panel registered (tests and diagnostics).
struct PanelDebug {
    NodeId node {};
    size_t activations { 0 };
    size_t fill_slots { 0 };
};
std::optional<PanelDebug> current_panel_debug();

} // namespace qel_piece_settings
