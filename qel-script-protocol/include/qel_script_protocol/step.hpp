// The automation steps: 62 operations, each a record whose fields are listed once, in declaration order, with their
// kinds and whether they are required. The readers, the writers and the executor all work from these lists, so an
// operation's name, fields and defaults live in one place. Records only: nothing here runs a step.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace qel_script_protocol {

// Object members in ascending byte order of their names, as every JSON value the harness builds keeps them.
using Json = nlohmann::json;

// Both coordinates are doubles and start at 0, so an absent optional Point differs from one given
// as 0, 0.
struct Point {
    double x { 0 };
    double y { 0 };
    friend bool operator==(const Point&, const Point&) = default;
};

// The enumerators have fixed numbers, as do those of ShotPolicy, so a new mode belongs at the end
// if the existing values are to stay as they are.
enum class DialogTestMode : uint8_t {
    Native = 0,
    Scripted = 1,
};

enum class ShotPolicy : uint8_t {
    Never = 0,
    OnFailure = 1,
    Always = 2,
};

// How a field's value is read and written; the error word of a wrong value follows from it.
enum class FieldKind : uint8_t {
    // The kind carries what the C++ type can't: U64, Index and MemorySize members are all stored
    // as uint64_t, and ArgMap and Json members both as Json. A field listed with the wrong one of
    // these would still compile, so check the kind as well as the member when adding a field.
    Text,
    Bool,
    Number,
    U8,
    U32,
    U64,
    Index,
    I64,
    Point,
    TextList,
    ArgMap,
    Json,
    DialogMode,
    ShotPolicy,
    MemorySize,
};

// Whether an absent value can be told from a given one depends on the member. An optional stays
// empty, while a plain member keeps its initializer and looks the same as if that value had been
// written.
enum class Need : uint8_t {
    // Absent or null: not given (the member is an optional), or the member's default.
    Optional,
    // An initializer on a required member, such as the scale of 1 in Pinch, is therefore no
    // default of the protocol; it only gives records built in code a defined value.
    Required,
};

// Ties a field's name in the protocol to a pointer to the member that holds it, so generic code
// can reach the member as step.*member. M differs from field to field, which is why the lists are
// tuples and not arrays. The name is only a view, so it must outlive the entry, as the string
// literals used here do.
template<typename S, typename M> struct Field {
    std::string_view name;
    M S::*member;
    FieldKind kind;
    Need need;
};

// Deduces both the record type and the member type from the member pointer, so the lists need no
// template arguments. A field listed without a need is optional.
template<typename S, typename M>
constexpr Field<S, M> field(std::string_view name, M S::*member, FieldKind kind, Need need = Need::Optional)
{
    return Field<S, M> { name, member, kind, need };
}

namespace step {

// Defines a whole operation without fields; the semicolon comes from the place of use. The empty
// tuple lets code that walks fields() treat it like the other records, and with no members to
// compare, two values are equal whenever they have the same type.
#define QEL_STEP_UNIT(Name, op_text)                                                                                   \
    struct Name {                                                                                                      \
        static constexpr std::string_view op = op_text;                                                                \
        static constexpr std::string_view type_name = #Name;                                                           \
        static constexpr bool unit = true;                                                                             \
        static constexpr auto fields() { return std::tuple<> {}; }                                                     \
        friend bool operator==(const Name&, const Name&) = default;                                                    \
    }

// Opens the body of an operation with fields. It already ends in a semicolon, so uses go without
// one, and each record must still declare its members and write its own fields(). The defaulted
// comparison covers the members declared after it, but a member left out of fields() is compared
// without being known to code that works from the list.
#define QEL_STEP_HEAD(Name, op_text)                                                                                   \
    static constexpr std::string_view op = op_text;                                                                    \
    static constexpr std::string_view type_name = #Name;                                                               \
    static constexpr bool unit = false;                                                                                \
    friend bool operator==(const Name&, const Name&) = default;

using K = FieldKind;
// Short names keep the field lists compact. An entry without R is optional, so leaving it off by
// mistake makes a field optional without any compile error.
constexpr Need R = Need::Required;
using Text = std::string;
using Texts = std::vector<std::string>;
using OptText = std::optional<std::string>;
using OptNumber = std::optional<double>;
using OptJson = std::optional<Json>;

QEL_STEP_UNIT(IdCatalog, "id_catalog");
QEL_STEP_UNIT(IdMounted, "id_mounted");

struct WaitFor {
    QEL_STEP_HEAD(WaitFor, "wait_for")
    Text id;
    // Empty when the step gives no timeout, so the code running it can tell "not given" from a
    // given 0. The same holds for the other optional numbers in these records.
    OptNumber timeout_secs;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &WaitFor::id, K::Text, R),
            field("timeout_secs", &WaitFor::timeout_secs, K::Number) };
    }
};

QEL_STEP_UNIT(WaitIdle, "wait_idle");

// The limit is stored in bytes, but its MemorySize kind goes with sizes written with units, such
// as 500MB. The member type alone would not show that.
struct MemoryUsage {
    QEL_STEP_HEAD(MemoryUsage, "memory_usage")
    std::optional<uint64_t> fail_if_above;
    static constexpr auto fields()
    {
        return std::tuple { field("fail_if_above", &MemoryUsage::fail_if_above, K::MemorySize) };
    }
};

struct MemoryWatch {
    QEL_STEP_HEAD(MemoryWatch, "memory_watch")
    uint64_t interval_ms { 0 };
    // Also a uint64_t, but listed as a plain U64, so it takes a number and not a size with a unit.
    static constexpr auto fields() { return std::tuple { field("interval_ms", &MemoryWatch::interval_ms, K::U64, R) }; }
};

// Only the id is required. The list can't express how edge, x and y relate to one another, so any
// combination of them can be held, and the choice between them falls to the code that runs the
// step.
struct ScrollTo {
    QEL_STEP_HEAD(ScrollTo, "scroll_to")
    Text id;
    OptText edge;
    OptNumber x;
    OptNumber y;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &ScrollTo::id, K::Text, R), field("edge", &ScrollTo::edge, K::Text),
            field("x", &ScrollTo::x, K::Number), field("y", &ScrollTo::y, K::Number) };
    }
};

struct Tap {
    QEL_STEP_HEAD(Tap, "tap")
    Text id;
    bool if_present { false };
    // Optional instead of defaulting to 1, so a repeat that was left out stays distinguishable
    // from one written as 1.
    std::optional<uint32_t> repeat;
    std::optional<Point> at;
    // A plain list, so an absent field and an empty list both end up as no modifiers. Compare the
    // optional path in ContextMenu, which keeps the two apart.
    Texts modifiers;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Tap::id, K::Text, R), field("if_present", &Tap::if_present, K::Bool),
            field("repeat", &Tap::repeat, K::U32), field("at", &Tap::at, K::Point),
            field("modifiers", &Tap::modifiers, K::TextList) };
    }
};

// The key is required here and the id is not, the reverse of most records with an id, so code must
// not assume that a step with an id field names an element.
struct Key {
    QEL_STEP_HEAD(Key, "key")
    Text key;
    OptText id;
    Texts modifiers;
    static constexpr auto fields()
    {
        return std::tuple { field("key", &Key::key, K::Text, R), field("id", &Key::id, K::Text),
            field("modifiers", &Key::modifiers, K::TextList) };
    }
};

struct Drag {
    QEL_STEP_HEAD(Drag, "drag")
    Text id;
    // Both ends are points with fractional coordinates. Reorder uses the same two field names for
    // whole-number positions, so the name alone doesn't settle the type.
    Point from;
    Point to;
    std::optional<uint32_t> steps;
    Texts modifiers;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Drag::id, K::Text, R), field("from", &Drag::from, K::Point, R),
            field("to", &Drag::to, K::Point, R), field("steps", &Drag::steps, K::U32),
            field("modifiers", &Drag::modifiers, K::TextList) };
    }
};

struct Hover {
    QEL_STEP_HEAD(Hover, "hover")
    Text id;
    std::optional<Point> at;
    // Independent of the point above: the record can hold leave set to true together with a point.
    bool leave { false };
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Hover::id, K::Text, R), field("at", &Hover::at, K::Point),
            field("leave", &Hover::leave, K::Bool) };
    }
};

struct Pan {
    QEL_STEP_HEAD(Pan, "pan")
    Text id;
    // A required Point, so the initial 0, 0 is never what a step that was read successfully got by
    // leaving the field out.
    Point by;
    std::optional<uint32_t> steps;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Pan::id, K::Text, R), field("by", &Pan::by, K::Point, R),
            field("steps", &Pan::steps, K::U32) };
    }
};

struct Pinch {
    QEL_STEP_HEAD(Pinch, "pinch")
    Text id;
    // Starts at 1, which as a scale factor means no change, unlike the 0 used for the numbers in
    // the other records.
    double scale { 1 };
    std::optional<uint32_t> steps;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Pinch::id, K::Text, R), field("scale", &Pinch::scale, K::Number, R),
            field("steps", &Pinch::steps, K::U32) };
    }
};

struct Rotate {
    QEL_STEP_HEAD(Rotate, "rotate")
    Text id;
    double rotation { 0 };
    std::optional<uint32_t> steps;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Rotate::id, K::Text, R), field("rotation", &Rotate::rotation, K::Number, R),
            field("steps", &Rotate::steps, K::U32) };
    }
};

struct Submit {
    QEL_STEP_HEAD(Submit, "submit")
    Text id;
    static constexpr auto fields() { return std::tuple { field("id", &Submit::id, K::Text, R) }; }
};

// A step with nothing but an id is complete as far as the field list goes, since text, key and
// args are all optional. Any rule about giving exactly one source of text has to be enforced where
// the step is used.
struct Input {
    QEL_STEP_HEAD(Input, "input")
    Text id;
    OptText text;
    OptText key;
    // Held as Json, but the ArgMap kind marks it as a map of arguments, whereas AssertValue takes
    // a value of the Json kind.
    OptJson args;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Input::id, K::Text, R), field("text", &Input::text, K::Text),
            field("key", &Input::key, K::Text), field("args", &Input::args, K::ArgMap) };
    }
};

struct SetValue {
    QEL_STEP_HEAD(SetValue, "set_value")
    Text id;
    double value { 0 };
    static constexpr auto fields()
    {
        return std::tuple { field("id", &SetValue::id, K::Text, R), field("value", &SetValue::value, K::Number, R) };
    }
};

struct Toggle {
    QEL_STEP_HEAD(Toggle, "toggle")
    Text id;
    // Three states: true, false and not given. Code that reads it must test for presence before
    // using the value, since an optional holding false is not the same as an empty one.
    std::optional<bool> value;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Toggle::id, K::Text, R), field("value", &Toggle::value, K::Bool) };
    }
};

struct Activate {
    QEL_STEP_HEAD(Activate, "activate")
    Text id;
    // Unsigned, so no negative position can be stored here. Select has a field of the same name
    // that is signed.
    uint64_t index { 0 };
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Activate::id, K::Text, R), field("index", &Activate::index, K::Index, R) };
    }
};

struct Select {
    QEL_STEP_HEAD(Select, "select")
    Text id;
    // Signed and listed as I64, so a value such as -1 can be carried; changing it to Index would
    // lose that.
    int64_t index { 0 };
    bool if_present { false };
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Select::id, K::Text, R), field("index", &Select::index, K::I64, R),
            field("if_present", &Select::if_present, K::Bool) };
    }
};

struct Reorder {
    QEL_STEP_HEAD(Reorder, "reorder")
    Text id;
    uint64_t from { 0 };
    uint64_t to { 0 };
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Reorder::id, K::Text, R), field("from", &Reorder::from, K::Index, R),
            field("to", &Reorder::to, K::Index, R) };
    }
};

QEL_STEP_UNIT(Undo, "undo");
QEL_STEP_UNIT(Redo, "redo");

struct Expand {
    QEL_STEP_HEAD(Expand, "expand")
    Text id;
    Text row;
    // Defaults to true, so a step that gives only id and row asks for expanding, and collapsing
    // needs an explicit false.
    bool expanded { true };
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Expand::id, K::Text, R), field("row", &Expand::row, K::Text, R),
            field("expanded", &Expand::expanded, K::Bool) };
    }
};

// The row is a text here, while DeleteRow and SwipeRow name theirs by number. Parent and index are
// optional, so an index left out can be told from index 0.
struct TreeMove {
    QEL_STEP_HEAD(TreeMove, "tree_move")
    Text id;
    Text row;
    OptText parent;
    std::optional<uint64_t> index;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &TreeMove::id, K::Text, R), field("row", &TreeMove::row, K::Text, R),
            field("parent", &TreeMove::parent, K::Text), field("index", &TreeMove::index, K::Index) };
    }
};

struct DeleteRow {
    QEL_STEP_HEAD(DeleteRow, "delete_row")
    Text id;
    uint64_t row { 0 };
    static constexpr auto fields()
    {
        return std::tuple { field("id", &DeleteRow::id, K::Text, R), field("row", &DeleteRow::row, K::Index, R) };
    }
};

struct SwipeRow {
    QEL_STEP_HEAD(SwipeRow, "swipe_row")
    Text id;
    uint64_t row { 0 };
    OptText edge;
    // Optional in the list but not an optional member: a step without it gets 0, exactly as if 0
    // had been written. An absent label or key, by contrast, stays visibly absent.
    uint64_t action { 0 };
    OptText label;
    OptText key;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &SwipeRow::id, K::Text, R), field("row", &SwipeRow::row, K::Index, R),
            field("edge", &SwipeRow::edge, K::Text), field("action", &SwipeRow::action, K::Index),
            field("label", &SwipeRow::label, K::Text), field("key", &SwipeRow::key, K::Text) };
    }
};

struct WebEval {
    QEL_STEP_HEAD(WebEval, "web_eval")
    Text id;
    Text script;
    OptText contains;
    OptText text;
    // One of the fields that step_own_timeout reports as the step's own retry budget, so renaming
    // it or changing its type affects that function as well.
    OptNumber timeout_secs;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &WebEval::id, K::Text, R), field("script", &WebEval::script, K::Text, R),
            field("contains", &WebEval::contains, K::Text), field("text", &WebEval::text, K::Text),
            field("timeout_secs", &WebEval::timeout_secs, K::Number) };
    }
};

// The item can be named in four ways (item_id, item, key or path), all optional, and the record
// doesn't check how many are given. Of these only item_id counts among the element ids the step
// refers to.
struct ContextMenu {
    QEL_STEP_HEAD(ContextMenu, "context_menu")
    Text id;
    bool if_present { false };
    OptText item_id;
    OptText item;
    OptText key;
    std::optional<Texts> path;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &ContextMenu::id, K::Text, R),
            field("if_present", &ContextMenu::if_present, K::Bool), field("item_id", &ContextMenu::item_id, K::Text),
            field("item", &ContextMenu::item, K::Text), field("key", &ContextMenu::key, K::Text),
            field("path", &ContextMenu::path, K::TextList) };
    }
};

// Nothing is required, yet this is no unit operation: unit is false and the fields are still
// listed, so a step without any values has to pass through the same field handling as a full one.
struct Menu {
    QEL_STEP_HEAD(Menu, "menu")
    OptText id;
    OptText item;
    OptText key;
    std::optional<Texts> path;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Menu::id, K::Text), field("item", &Menu::item, K::Text),
            field("key", &Menu::key, K::Text), field("path", &Menu::path, K::TextList) };
    }
};

// Has no id field; the item takes that role and is reported after the others as an element id the
// step names.
struct Toolbar {
    QEL_STEP_HEAD(Toolbar, "toolbar")
    Text item;
    OptText text;
    OptText key;
    OptJson args;
    std::optional<bool> on;
    std::optional<uint64_t> index;
    bool submit { false };
    static constexpr auto fields()
    {
        return std::tuple { field("item", &Toolbar::item, K::Text, R), field("text", &Toolbar::text, K::Text),
            field("key", &Toolbar::key, K::Text), field("args", &Toolbar::args, K::ArgMap),
            field("on", &Toolbar::on, K::Bool), field("index", &Toolbar::index, K::Index),
            field("submit", &Toolbar::submit, K::Bool) };
    }
};

struct AssertVisible {
    QEL_STEP_HEAD(AssertVisible, "assert_visible")
    Text id;
    static constexpr auto fields() { return std::tuple { field("id", &AssertVisible::id, K::Text, R) }; }
};

// Has the same single field as AssertVisible and AssertHidden. They are separate types so that the
// variant, and with it the op name, tells the three checks apart.
struct AssertMissing {
    QEL_STEP_HEAD(AssertMissing, "assert_missing")
    Text id;
    static constexpr auto fields() { return std::tuple { field("id", &AssertMissing::id, K::Text, R) }; }
};

struct AssertHidden {
    QEL_STEP_HEAD(AssertHidden, "assert_hidden")
    Text id;
    static constexpr auto fields() { return std::tuple { field("id", &AssertHidden::id, K::Text, R) }; }
};

struct AssertText {
    QEL_STEP_HEAD(AssertText, "assert_text")
    Text id;
    OptText text;
    OptText key;
    OptJson args;
    OptNumber timeout_secs;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &AssertText::id, K::Text, R), field("text", &AssertText::text, K::Text),
            field("key", &AssertText::key, K::Text), field("args", &AssertText::args, K::ArgMap),
            field("timeout_secs", &AssertText::timeout_secs, K::Number) };
    }
};

// The expected value may be any JSON type, which is why the member is Json and not a number or
// text. In a record built in code it starts as null.
struct AssertValue {
    QEL_STEP_HEAD(AssertValue, "assert_value")
    Text id;
    Json value;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &AssertValue::id, K::Text, R),
            field("value", &AssertValue::value, K::Json, R) };
    }
};

struct AssertFrame {
    QEL_STEP_HEAD(AssertFrame, "assert_frame")
    Text id;
    OptNumber width;
    OptNumber height;
    OptNumber x;
    OptNumber y;
    OptText relative_to;
    // A fractional number, while SamplePixel has a tolerance of its own that is a whole number
    // from 0 to 255.
    OptNumber tolerance;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &AssertFrame::id, K::Text, R), field("width", &AssertFrame::width, K::Number),
            field("height", &AssertFrame::height, K::Number), field("x", &AssertFrame::x, K::Number),
            field("y", &AssertFrame::y, K::Number), field("relative_to", &AssertFrame::relative_to, K::Text),
            field("tolerance", &AssertFrame::tolerance, K::Number) };
    }
};

struct SamplePixel {
    QEL_STEP_HEAD(SamplePixel, "sample_pixel")
    Text id;
    double x { 0 };
    double y { 0 };
    Text color;
    // Listed as U8 to match the member: 255 fits and 256 doesn't.
    std::optional<uint8_t> tolerance;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &SamplePixel::id, K::Text, R), field("x", &SamplePixel::x, K::Number, R),
            field("y", &SamplePixel::y, K::Number, R), field("color", &SamplePixel::color, K::Text, R),
            field("tolerance", &SamplePixel::tolerance, K::U8) };
    }
};

struct AssertOpenedUrl {
    QEL_STEP_HEAD(AssertOpenedUrl, "assert_opened_url")
    Text url;
    static constexpr auto fields() { return std::tuple { field("url", &AssertOpenedUrl::url, K::Text, R) }; }
};

struct AssertAnnounced {
    QEL_STEP_HEAD(AssertAnnounced, "assert_announced")
    Text text;
    static constexpr auto fields() { return std::tuple { field("text", &AssertAnnounced::text, K::Text, R) }; }
};

// Every property besides the id is optional, and the three flags are optional booleans: an empty
// one carries no expectation, while false expects the property to be off.
struct AssertNative {
    QEL_STEP_HEAD(AssertNative, "assert_native")
    Text id;
    OptText text;
    OptNumber number;
    std::optional<bool> checked;
    std::optional<bool> enabled;
    std::optional<bool> visible;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &AssertNative::id, K::Text, R), field("text", &AssertNative::text, K::Text),
            field("number", &AssertNative::number, K::Number), field("checked", &AssertNative::checked, K::Bool),
            field("enabled", &AssertNative::enabled, K::Bool), field("visible", &AssertNative::visible, K::Bool) };
    }
};

// Without the field the list is empty, so a step that gives nothing and one that gives an empty
// list are the same.
struct AssertNoPlaceholders {
    QEL_STEP_HEAD(AssertNoPlaceholders, "assert_no_placeholders")
    Texts allow;
    static constexpr auto fields() { return std::tuple { field("allow", &AssertNoPlaceholders::allow, K::TextList) }; }
};

struct CloseWindow {
    QEL_STEP_HEAD(CloseWindow, "close_window")
    OptText window;
    static constexpr auto fields() { return std::tuple { field("window", &CloseWindow::window, K::Text) }; }
};

struct Screenshot {
    QEL_STEP_HEAD(Screenshot, "screenshot")
    Text name;
    OptText window;
    // On unless the step says otherwise; only an explicit false turns it off.
    bool in_process { true };
    static constexpr auto fields()
    {
        return std::tuple { field("name", &Screenshot::name, K::Text, R), field("window", &Screenshot::window, K::Text),
            field("in_process", &Screenshot::in_process, K::Bool) };
    }
};

// The duration belongs to the step's work and is not a retry budget, so step_own_timeout leaves it
// out.
struct Pause {
    QEL_STEP_HEAD(Pause, "pause")
    double secs { 0 };
    static constexpr auto fields() { return std::tuple { field("secs", &Pause::secs, K::Number, R) }; }
};

struct DeepLink {
    QEL_STEP_HEAD(DeepLink, "deep_link")
    Text url;
    static constexpr auto fields() { return std::tuple { field("url", &DeepLink::url, K::Text, R) }; }
};

struct OpenUrl {
    QEL_STEP_HEAD(OpenUrl, "open_url")
    Text url;
    static constexpr auto fields() { return std::tuple { field("url", &OpenUrl::url, K::Text, R) }; }
};

struct Navigate {
    QEL_STEP_HEAD(Navigate, "navigate")
    Text route;
    static constexpr auto fields() { return std::tuple { field("route", &Navigate::route, K::Text, R) }; }
};

struct NavBack {
    QEL_STEP_HEAD(NavBack, "nav_back")
    bool native { false };
    static constexpr auto fields() { return std::tuple { field("native", &NavBack::native, K::Bool) }; }
};

struct AssertRoute {
    QEL_STEP_HEAD(AssertRoute, "assert_route")
    Text route;
    static constexpr auto fields() { return std::tuple { field("route", &AssertRoute::route, K::Text, R) }; }
};

struct DialogMode {
    QEL_STEP_HEAD(DialogMode, "dialog_mode")
    DialogTestMode mode { DialogTestMode::Native };
    static constexpr auto fields() { return std::tuple { field("mode", &DialogMode::mode, K::DialogMode, R) }; }
};

QEL_STEP_UNIT(AssertNotPresented, "assert_not_presented");

// Not the plain opposite of AssertNotPresented, which takes no fields: this one can also carry a
// title, and leaving it out gives an empty optional and not an empty text.
struct AssertPresented {
    QEL_STEP_HEAD(AssertPresented, "assert_presented")
    OptText title;
    static constexpr auto fields() { return std::tuple { field("title", &AssertPresented::title, K::Text) }; }
};

// All fields may be absent. The button is an optional signed number, so button 0 is a real answer
// and must be told from no button by testing for presence, not by comparing with 0.
struct Respond {
    QEL_STEP_HEAD(Respond, "respond")
    std::optional<int64_t> button;
    OptText text;
    OptText path;
    bool dismiss { false };
    static constexpr auto fields()
    {
        return std::tuple { field("button", &Respond::button, K::I64), field("text", &Respond::text, K::Text),
            field("path", &Respond::path, K::Text), field("dismiss", &Respond::dismiss, K::Bool) };
    }
};

struct A11yAudit {
    QEL_STEP_HEAD(A11yAudit, "a11y_audit")
    OptText id;
    static constexpr auto fields() { return std::tuple { field("id", &A11yAudit::id, K::Text) }; }
};

QEL_STEP_UNIT(Tests, "tests");

struct RunTests {
    QEL_STEP_HEAD(RunTests, "run_tests")
    Texts filter;
    // Keeps shots for failures unless the step names another policy. It is a plain member, so code
    // can't see whether the policy was given or defaulted.
    ShotPolicy shots { ShotPolicy::OnFailure };
    OptNumber timeout_secs;
    // Separate from timeout_secs above, which alone is the step's retry budget.
    OptNumber case_timeout_secs;
    static constexpr auto fields()
    {
        return std::tuple { field("filter", &RunTests::filter, K::TextList),
            field("shots", &RunTests::shots, K::ShotPolicy), field("timeout_secs", &RunTests::timeout_secs, K::Number),
            field("case_timeout_secs", &RunTests::case_timeout_secs, K::Number) };
    }
};

struct Focus {
    QEL_STEP_HEAD(Focus, "focus")
    Text id;
    // Left empty when not given, so whoever runs the step decides what absence means; the record
    // doesn't turn it into true.
    std::optional<bool> focused;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &Focus::id, K::Text, R), field("focused", &Focus::focused, K::Bool) };
    }
};

struct AssertFocused {
    QEL_STEP_HEAD(AssertFocused, "assert_focused")
    Text id;
    std::optional<bool> focused;
    static constexpr auto fields()
    {
        return std::tuple { field("id", &AssertFocused::id, K::Text, R),
            field("focused", &AssertFocused::focused, K::Bool) };
    }
};

struct ExpectExit {
    // A time limit under another name: it isn't among the fields step_own_timeout looks at, so
    // code that needs it must read this record directly.
    QEL_STEP_HEAD(ExpectExit, "expect_exit")
    OptNumber within;
    static constexpr auto fields() { return std::tuple { field("within", &ExpectExit::within, K::Number) }; }
};

// Width and height are texts here, while Resize uses numbers for fields of the same names. Only
// the width is required.
struct SizeClass {
    QEL_STEP_HEAD(SizeClass, "size_class")
    Text width;
    OptText height;
    static constexpr auto fields()
    {
        return std::tuple { field("width", &SizeClass::width, K::Text, R),
            field("height", &SizeClass::height, K::Text) };
    }
};

struct Resize {
    QEL_STEP_HEAD(Resize, "resize")
    OptNumber width;
    OptNumber height;
    // May be set without any size, since width and height are optional; the list doesn't exclude
    // giving all three.
    bool restore { false };
    static constexpr auto fields()
    {
        return std::tuple { field("width", &Resize::width, K::Number), field("height", &Resize::height, K::Number),
            field("restore", &Resize::restore, K::Bool) };
    }
};

#undef QEL_STEP_UNIT
#undef QEL_STEP_HEAD

} // namespace step

// The variant's index is the operation's position 0 to 61.
using Step = std::variant<step::IdCatalog, step::IdMounted, step::WaitFor, step::WaitIdle, step::MemoryUsage,
    step::MemoryWatch, step::ScrollTo, step::Tap, step::Key, step::Drag, step::Hover, step::Pan, step::Pinch,
    step::Rotate, step::Submit, step::Input, step::SetValue, step::Toggle, step::Activate, step::Select, step::Reorder,
    step::Undo, step::Redo, step::Expand, step::TreeMove, step::DeleteRow, step::SwipeRow, step::WebEval,
    step::ContextMenu, step::Menu, step::Toolbar, step::AssertVisible, step::AssertMissing, step::AssertHidden,
    step::AssertText, step::AssertValue, step::AssertFrame, step::SamplePixel, step::AssertOpenedUrl,
    step::AssertAnnounced, step::AssertNative, step::AssertNoPlaceholders, step::CloseWindow, step::Screenshot,
    step::Pause, step::DeepLink, step::OpenUrl, step::Navigate, step::NavBack, step::AssertRoute, step::DialogMode,
    step::AssertNotPresented, step::AssertPresented, step::Respond, step::A11yAudit, step::Tests, step::RunTests,
    step::Focus, step::AssertFocused, step::ExpectExit, step::SizeClass, step::Resize>;

inline constexpr size_t step_op_count = std::variant_size_v<Step>;
// Stops the build when an operation is added or removed without adjusting the number. It doesn't
// notice a changed order, although moving a type or inserting one in the middle shifts the
// positions of those after it.
static_assert(step_op_count == 62);

// The op name of the step's operation ("tap", "wait_idle", …).
std::string_view op_name(const Step& step);
// Positions are the variant's indexes, counted from 0: 0 is "id_catalog" and 7 is "tap". Valid
// ones are below step_op_count.
std::string_view op_name_at(size_t position);
// The operation's own retry budget in seconds: the `timeout_secs` of wait_for, web_eval, assert_text and run_tests.
std::optional<double> step_own_timeout(const Step& step);

} // namespace qel_script_protocol
