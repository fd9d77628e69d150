// The props and value records of the built-in node kinds: the pieces fill them, the tree recognises them by type
// identity (never by a cast) and keeps a semantic copy of what they carry, and the toolkit applies them to widgets.
// Plain data: nothing here reaches the toolkit.
#pragma once

#include "qel_core/tree/node_id.hpp"
#include "qel_spec/symbol.hpp"
#include "qel_spec/text_markup.hpp"
#include "qel_spec/window_spec.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel_core::tree {

// A label's text style: the named styles keep `qel_spec::TextStyle`'s numbers (`text_style_code`); past them the font
// carries its own size, and then its own family too.
enum class TextStyleCode : uint8_t {
    CustomSize = uint8_t(qel_spec::TextStyle::Caption2) + 1,
    CustomFamily,
};

constexpr TextStyleCode text_style_code(qel_spec::TextStyle style)
{
    return TextStyleCode(uint8_t(style));
}

// A label's font: a text style, a custom size (the custom styles) and family (`CustomFamily`), flags, a weight step and
// a factor on the style's or the custom size (1 keeps it).
struct TextFont {
    TextStyleCode style { text_style_code(qel_spec::TextStyle::Body) };
    double custom_size { 0 };
    std::string custom_family;
    bool italic { false };
    bool tabular { false };
    bool monospace { false };
    std::optional<uint8_t> weight;
    double size_factor { 1.0 };
    friend bool operator==(const TextFont&, const TextFont&) = default;
    static constexpr std::string_view qel_type_name = "TextFont";
};

// Where a label's lines sit across its width.
enum class TextAlignment : uint8_t {
    Leading = 0,
    Center = 1,
    Trailing = 2,
};

struct LabelProps {
    std::string text;
    std::vector<qel_spec::TextRun> runs; // attributed text when not empty
    std::optional<TextFont> font;
    std::optional<Rgba> colour;
    TextAlignment alignment { TextAlignment::Leading };
    bool wrap { false };
    bool dim { false };
    static constexpr std::string_view qel_type_name = "LabelProps";
};

struct LabelValue {
    struct Text {
        std::string text;
    };
    struct Quad {
        uint64_t word { 0 };
        double a { 0 }, b { 0 }, c { 0 }, d { 0 };
    };
    struct Style {
        TextFont font;
    };
    struct Colour {
        std::optional<Rgba> colour;
    };
    struct Styled {
        std::string text;
        std::vector<qel_spec::TextRun> runs;
    };
    std::variant<Text, Quad, Style, Colour, Styled> change;
    static constexpr std::string_view qel_type_name = "LabelValue";
};

// A button's look; 1 has no name and, like secondary, looks plain.
enum class ButtonStyleKind : uint8_t {
    Plain = 0,
    Suggested = 2,
    Tinted = 3, // with the style's tint
    Secondary = 4,
    Flat = 5,
};

struct ButtonStyle {
    ButtonStyleKind style { ButtonStyleKind::Plain };
    Rgba tint {};
    friend bool operator==(const ButtonStyle&, const ButtonStyle&) = default;
};

struct ButtonProps {
    std::string text;
    uint8_t enabled { 1 };
    uint8_t flag { 0 }; // the checked state
    ButtonStyle style;
    std::optional<std::string> icon_name;
    bool icon_only { false };
    bool checked() const { return flag != 0; }
    static constexpr std::string_view qel_type_name = "ButtonProps";
};

struct ButtonValue {
    struct Title {
        std::string text;
    };
    struct Content {
        std::string text;
        std::optional<std::string> icon_name;
        bool icon_only { false };
    };
    struct Enabled {
        bool enabled { true };
    };
    struct Checked {
        bool checked { false };
    };
    struct Quad {
        uint64_t word { 0 };
        double a { 0 }, b { 0 }, c { 0 }, d { 0 };
    };
    struct Style {
        ButtonStyle style;
    };
    std::variant<Title, Content, Enabled, Checked, Quad, Style> change;
    static constexpr std::string_view qel_type_name = "ButtonValue";
};

struct ToggleProps {
    uint8_t on { 0 };
    uint8_t enabled { 1 };
    static constexpr std::string_view qel_type_name = "ToggleProps";
};

// What a control's change sets: its value (a toggle's on state) or, for any byte past 0, whether it is enabled.
enum class ValueField : uint8_t {
    Value = 0,
    Enabled = 1,
};

struct ToggleValue {
    ValueField which { ValueField::Value };
    bool value { false };
    static constexpr std::string_view qel_type_name = "ToggleValue";
};

struct SliderProps {
    double value { 0 };
    double min { 0 };
    double max { 1 };
    uint8_t enabled { 1 };
    static constexpr std::string_view qel_type_name = "SliderProps";
};

struct SliderValue {
    ValueField which { ValueField::Value };
    bool enabled { true };
    double value { 0 };
    static constexpr std::string_view qel_type_name = "SliderValue";
};

// What is typed into a text field, for the input methods: the toolkit picks its input purpose and hints by it.
enum class InputKind : uint8_t {
    FreeForm = 0,
    Name = 1,
    Email = 2,
    Url = 3,
    Phone = 4,
    Digits = 5,
    Number = 6,
    // Free form without spell checking or emoji.
    Plain = 7,
    Password = 8,
    NewPassword = 9,
    Code = 10,
    Other = 11,
};

struct TextFieldProps {
    std::string text;
    std::string placeholder;
    uint8_t enabled { 1 };
    static constexpr std::string_view qel_type_name = "TextFieldProps";
};

// The value records that automation typing builds itself.
struct TextAreaValue {
    std::string text;
};
struct TextFieldValue {
    std::string text;
    uint64_t second { 0 };
};

// The text field's changes. qel-core's `TextFieldValue` (automation typing) is accepted too, as the text variant.
struct TextFieldChange {
    struct Text {
        std::string text;
        bool keep { false };
    };
    struct Placeholder {
        std::string text;
    };
    struct Enabled {
        bool enabled { true };
    };
    struct Selection {
        uint64_t start { 0 }, end { 0 };
    };
    std::variant<Text, Placeholder, Enabled, Selection> change;
    static constexpr std::string_view qel_type_name = "TextFieldChange";
};

struct ProgressProps {
    std::optional<double> fraction; // none: indeterminate
    bool large { false };
    bool animating { true }; // indeterminate only: the indicator moves
    static constexpr std::string_view qel_type_name = "ProgressProps";
};

struct ProgressValue {
    struct Indeterminate { };
    struct Fraction {
        double value { 0 };
    };
    struct Unchanged { };
    // An indeterminate indicator starts or stops moving.
    struct Animating {
        bool animating { true };
    };
    std::variant<Indeterminate, Fraction, Unchanged, Animating> change;
    static constexpr std::string_view qel_type_name = "ProgressValue";
};

// How a picker offers its options; a byte past the last shows radio-style check buttons.
enum class PickerStyle : uint8_t {
    DropDown = 0,
    // Linked toggle buttons in a row.
    Buttons = 1,
    Radio = 2,
};

struct PickerProps {
    std::vector<std::string> options;
    uint64_t selected { 0 }; // beyond the options: nothing selected
    uint8_t enabled { 1 };
    PickerStyle style { PickerStyle::DropDown };
    static constexpr std::string_view qel_type_name = "PickerProps";
};

struct PickerValue {
    struct Options {
        std::vector<std::string> options;
    };
    struct Selected {
        uint64_t index { 0 };
    };
    struct Enabled {
        bool enabled { true };
    };
    std::variant<Options, Selected, Enabled> change;
    static constexpr std::string_view qel_type_name = "PickerValue";
};

struct TextAreaProps {
    std::string text;
    std::string placeholder; // shown while the area is empty
    uint32_t min_rows { 1 };
    uint32_t max_rows { 0 }; // 0: no maximum; otherwise at least `min_rows`
    bool editable { true };
    bool submit_on_enter { false }; // Return without Shift submits instead of breaking the line
    static constexpr std::string_view qel_type_name = "TextAreaProps";
};

// A text area's changes. qel-core's `TextAreaValue` (automation typing) is accepted too, as the text variant.
struct TextAreaUpdate {
    struct Text {
        std::string text;
    };
    struct Editable {
        bool editable { true };
    };
    std::variant<Text, Editable> change;
    static constexpr std::string_view qel_type_name = "TextAreaUpdate";
};

struct MenuEntry; // complete in records.hpp, which code that copies or destroys menu rows includes

// The rows of a "qel.nav_menu", one per title. The other lists give each row's parts by the same index and may be
// shorter: a missing element is absent (an empty menu for `menus`).
struct NavMenuRows {
    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> leading_icons;
    std::vector<std::optional<Rgba>> leading_tints;
    std::vector<std::optional<std::string>> values;
    std::vector<std::optional<std::string>> trailing_icons;
    std::vector<std::optional<Rgba>> trailing_tints;
    std::vector<std::optional<std::string>> headers; // the section header shown above the row
    std::vector<std::vector<MenuEntry>> menus; // each row's context menu
};

struct NavMenuProps {
    NavMenuRows rows;
    std::vector<std::string> keys; // the rows' keys
    std::optional<uint64_t> selected;
    static constexpr std::string_view qel_type_name = "NavMenuProps";
};

struct NavMenuValue {
    // New rows: only the listed rows changed (updated in place where they can be), or, with no list, all of them.
    struct Rows {
        std::optional<std::vector<uint64_t>> changed;
        NavMenuRows rows;
        std::vector<std::string> keys;
        std::optional<uint64_t> selected;
    };
    struct Selection {
        std::optional<uint64_t> index;
    };
    std::variant<Rows, Selection> change;
    static constexpr std::string_view qel_type_name = "NavMenuValue";
};

// The state of a navigation menu's toggle, which the menu shows once it has been given one; the user's press comes back
// as `event::NavMenuToggle`, and the owner of the state answers with the state that holds afterwards.
struct NavMenuToggleValue {
    bool on { false };
    friend bool operator==(const NavMenuToggleValue&, const NavMenuToggleValue&) = default;
    static constexpr std::string_view qel_type_name = "NavMenuToggleValue";
};

// Numbers shown with a navigation menu's rows: per listed row its position and an optional number (without one the
// row shows a spinner, with one a ring sweeping it). Rows not listed show nothing.
struct NavMenuRowValues {
    std::vector<std::pair<uint64_t, std::optional<double>>> values;
    friend bool operator==(const NavMenuRowValues&, const NavMenuRowValues&) = default;
    static constexpr std::string_view qel_type_name = "NavMenuRowValues";
};

// The tab strip a "qel.nav" node is shown with (a tab view): two texts handed on unchanged, and whether the strip
// offers a new-tab button.
struct NavTabStrip {
    std::string first;
    std::string second;
    uint8_t flag { 0 };
    bool offers_new_tab() const { return flag != 0; }
    friend bool operator==(const NavTabStrip&, const NavTabStrip&) = default;
};

// Where a navigation's search field is shown: 1 the window's toolbar, 2 inline in the navigation node.
enum class NavSearchMode : uint8_t {
    Toolbar = 1,
    Inline = 2,
};

// A navigation's search field resolved once into plain values for the node's props.
struct NavSearchSnapshot {
    std::string query;
    std::string placeholder;
    std::vector<std::string> scopes;
    std::vector<std::string> suggestions;
    uint64_t selected_scope { 0 };
    uint8_t flag_a { 0 };
    uint8_t flag_b { 0 };
    NavSearchMode mode { NavSearchMode::Toolbar };
    friend bool operator==(const NavSearchSnapshot&, const NavSearchSnapshot&) = default;
};

// What an inline search field receives on the navigation node.
struct SearchUpdate {
    struct Text {
        std::string text;
    };
    struct Scope {
        uint64_t index { 0 };
    };
    struct Suggestions {
        std::vector<std::string> list;
    };
    std::variant<Text, Scope, Suggestions> change;
    static constexpr std::string_view qel_type_name = "SearchUpdate";
};

// How a navigation shows its pages: side by side, one page at a time, or as switchable views.
enum class NavPresentation : uint8_t {
    Split = 0,
    Stacked = 1,
    Switcher = 2,
    // Shown and handled as `Switcher`; the policy chooses it for medium widths.
    SwitcherMedium = 3,
};

constexpr bool is_switcher(NavPresentation presentation)
{
    return presentation == NavPresentation::Switcher || presentation == NavPresentation::SwitcherMedium;
}

// A "qel.nav" node: a split view (sidebar page, optional middle page, content pages) or a page stack (root page and
// pages pushed over it).
struct NavNodeProps {
    bool has_middle { false };
    double middle_width { 300 };
    std::string title;
    std::optional<NavTabStrip> tabs;
    // Present when the navigation declares a search field.
    std::optional<NavSearchSnapshot> search;
    bool automatic { false };
    bool sidebar_toggle { false };
    bool middle_shown { true };
    NavPresentation presentation { NavPresentation::Stacked };
    static constexpr std::string_view qel_type_name = "NavNodeProps";
};

// What a "qel.nav" node receives after its build. Pages arrive as "qel.nav_page" children; these values say what to do
// with them.
struct NavNodeValue {
    // Pops the top pushed page (a page the framework removes; pops the node made itself are not echoed).
    struct Pop { };
    // The last child page was pushed: its title and whether the row titles its page.
    struct Pushed {
        std::string title;
        bool flag { false };
    };
    // Switchable views: show the page at this position among the content pages.
    struct Show {
        uint64_t index { 0 };
        bool relayout { false };
    };
    // The navigation's title.
    struct Title {
        std::string text;
    };
    // The content held back behind the middle column (shown as a page) is open or closed.
    struct Gated {
        bool open { false };
    };
    struct Middle {
        bool shown { true };
    };
    struct Presentation {
        NavPresentation presentation { NavPresentation::Split };
    };
    // The content pages in their new order, each given by its former position.
    struct Reorder {
        std::vector<uint64_t> former;
    };
    // A tab strip's bar is shown or hidden (its pages stay).
    struct TabBar {
        bool shown { true };
    };
    std::variant<Pop, Pushed, Show, Title, Gated, Middle, Presentation, Reorder, TabBar> change;
    static constexpr std::string_view qel_type_name = "NavNodeValue";
};

// Which of a navigation's pages a "qel.nav_page" is: the split view's sidebar or middle page, or any other page (of
// a page stack, of a single-page navigation, or pushed by a gated route).
enum class NavPageRole : uint8_t {
    Sidebar = 0,
    Middle = 1,
    Page = 2,
};

// A "qel.nav_page" node: every page a navigation shows.
struct NavPageProps {
    std::string title;
    NavPageRole role { NavPageRole::Page };
    static constexpr std::string_view qel_type_name = "NavPageProps";
};

// What a "qel.nav" node receives when holds on it begin (1) or end (0): while held it refuses to pop its top page.
struct NavHoldValue {
    uint8_t held { 0 };
    static constexpr std::string_view qel_type_name = "NavHoldValue";
};

struct DividerProps {
    uint8_t vertical { 0 };
    static constexpr std::string_view qel_type_name = "DividerProps";
};

struct ScrollProps {
    uint8_t horizontal { 0 };
    static constexpr std::string_view qel_type_name = "ScrollProps";
};

// The change of a "qel.container": a new surface colour (applied with radius 0 and no clipping).
struct ContainerSurface {
    std::optional<Rgba> colour;
    static constexpr std::string_view qel_type_name = "ContainerSurface";
};

// A request to a node's native widget that the piece layer cannot make itself: a style class to add, or the frame to
// drop where the widget has one. Applied whatever the node's kind; a node without a widget ignores it.
struct WidgetTweak {
    std::optional<std::string> add_style_class;
    std::optional<bool> has_frame;
    std::optional<bool> focus_on_click;
    friend bool operator==(const WidgetTweak&, const WidgetTweak&) = default;
    static constexpr std::string_view qel_type_name = "WidgetTweak";
};

// How an image takes the node's room; a byte past the last is drawn as `Fit`.
enum class ContentFit : uint8_t {
    Fit = 0, // inside the node, keeping the aspect
    Fill = 1, // covering the node, keeping the aspect, cropped
    Stretch = 2, // to the node's size
};

// An image the toolkit keeps in its image table under the handle (decoded or drawn there before, as the drawing
// command `Image` takes them).
struct RegisteredImage {
    uint64_t handle { 0 };
    friend bool operator==(const RegisteredImage&, const RegisteredImage&) = default;
};

// What a "qel.image" shows: an image asset name, inline encoded bytes, or a registered image.
using ImageSourceValue = std::variant<std::string, std::shared_ptr<const std::vector<uint8_t>>, RegisteredImage>;

// A "qel.image": its source, drawn in the tint (or the theme's ink with the theme flag) when the asset is a vector or
// symbolic image. Also its update: a new source.
struct ImageProps {
    ImageSourceValue source;
    std::optional<Rgba> tint;
    bool theme_tint { false };
    ContentFit fit { ContentFit::Fit };
    static constexpr std::string_view qel_type_name = "ImageProps";
};

// A "qel.list_item" row: leading icon (none, built-in symbol or image asset name) with an optional tint, title,
// subtitle and trailing value (each hidden when empty) and a checkmark.
struct ListItemProps {
    std::optional<Rgba> tint;
    std::string title;
    std::string subtitle;
    std::string value;
    std::variant<std::monostate, qel_spec::Symbol, std::string> icon;
    bool checked { false };
    friend bool operator==(const ListItemProps&, const ListItemProps&) = default;
    static constexpr std::string_view qel_type_name = "ListItemProps";
};

// A "qel.list" node: rows of a fixed height (tag 0) or of their natural height (any other tag), and what the list
// offers. Section headers are rows of the list; a sectioned list pins the header of the rows at its top.
struct ListNodeProps {
    uint64_t row_height_tag { 1 };
    double row_height { 0 };
    std::string reorder_label;
    bool activatable { false };
    bool selectable { false };
    uint8_t native_flag_a { 0 };
    bool deletable { false };
    bool reorderable { false };
    bool swipeable { false };
    bool mode_flag { false };
    bool sectioned { false };
    uint8_t native_flag_b { 0 };
    bool separators { false };
    static constexpr std::string_view qel_type_name = "ListNodeProps";
};

// A "qel.tree" node: row height and indentation (tag 0 fixed, other tags natural), whether expandable roots are
// section headers, whether rows take a selection, a flag the native tree reads (on GTK: several rows may be selected)
// and whether rows move.
struct TreeNodeProps {
    uint64_t row_height_tag { 1 };
    double row_height { 0 };
    uint64_t indent_tag { 1 };
    double indent { 0 };
    uint8_t sections { 0 };
    uint8_t selectable { 0 };
    uint8_t native_flag { 0 };
    uint8_t movable { 0 };
    bool multiple_selection() const { return native_flag != 0; }
    static constexpr std::string_view qel_type_name = "TreeNodeProps";
};

// The props of every "qel.layout" node.
struct EmptyProps { };

// How a container's surface is drawn: as a card, in the window's background, or plain (any other byte).
enum class SurfaceStyle : uint8_t {
    Card = 0,
    Background = 1,
    None = 0xFF,
};

// The props of a "qel.container" node as the sheet builds them.
struct ContainerProps {
    std::optional<Rgba> background;
    double radius { 0 };
    bool clip { false };
    SurfaceStyle style { SurfaceStyle::None };
    static constexpr std::string_view qel_type_name = "ContainerProps";
};

// How a window shows its title: a header bar, a title bar over the content, or none (any byte past 1).
enum class TitleBarStyle : uint8_t {
    HeaderBar = 0,
    Overlay = 1,
    None = 2,
};

using qel_spec::WindowMaterial;

// How a window opens: as an application window, or as a dialog over the active window, built when its root first gets
// content or at once. The window table hands its auxiliary byte over as this; any other non-zero value is a `Dialog`.
enum class WindowStyle : uint8_t {
    Application = 0,
    Dialog = 1,
    DialogBuiltAtOnce = 2,
};

// What a window root asks of the toolkit when it opens: title, content size and whether it stays hidden. The toolkit's
// tree makes it from the window's `WindowSpec` (`window_options_from_spec`).
struct WindowOptions {
    std::string title;
    double width { 480 };
    double height { 640 };
    std::optional<std::pair<double, double>> min_size;
    bool hidden { false };
    bool resizable { true };
    bool decorated { true };
    TitleBarStyle title_bar_style { TitleBarStyle::HeaderBar };
    WindowMaterial material { WindowMaterial::Standard };
};

} // namespace qel_core::tree
