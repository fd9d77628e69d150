// What the toolkit reports about a node: a target word and a payload of one of 55 kinds, in a fixed order (the order
// is the kind number). Records only: delivering and routing them is the pump's business.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_core/tree/node_id.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_core::tree {

// Data whose layout belongs to the module that consumes it (images, exports, toolbar updates). Shared, so copying an
// event never copies the bytes behind it.
using EventData = std::shared_ptr<qel::ErasedBox>;

// A presented dialog's answer: a plain answer kind, a text, or a list of texts.
struct PlainAnswer {
    // Kept as a raw byte, so the record accepts all values from 0 to 255; a reader switching on it
    // needs a branch for codes it does not know. A default-built `DialogAnswer` holds this
    // alternative with kind 0, which cannot be told from a real answer of kind 0.
    uint8_t kind { 0 };
    friend bool operator==(const PlainAnswer&, const PlainAnswer&) = default;
};
using DialogAnswer = std::variant<PlainAnswer, std::string, std::vector<std::string>>;

// Where a continuous gesture (a drag, pinch, rotation or pan) is: its start, a step, its end.
enum class GesturePhase : uint8_t {
    // A default-built gesture record has this phase, so whoever reports a later step or the end
    // has to set the phase explicitly.
    Began = 0,
    Changed = 1,
    Ended = 2,
};

// A pointer entering a node, moving over it and leaving it.
enum class HoverPhase : uint8_t {
    Enter = 0,
    Motion = 1,
    Leave = 2,
};

namespace event {

// Carries no data, so any two compare equal: the alternative's place in the payload is the whole
// message. It also has to stay first, because a default-built `EventPayload` holds the first
// alternative.
struct Activate {
    friend bool operator==(const Activate&, const Activate&) = default;
};
struct TextChanged {
    // Owned text, so the event stays valid after the buffer it was filled from is gone.
    std::string text;
    friend bool operator==(const TextChanged&, const TextChanged&) = default;
};
struct Submit {
    friend bool operator==(const Submit&, const Submit&) = default;
};
struct SwitchChanged {
    // Equality compares the byte, not its truth: 1 and 2 are both non-zero, yet records holding
    // them are unequal.
    uint8_t flag { 0 };
    friend bool operator==(const SwitchChanged&, const SwitchChanged&) = default;
};
struct RangeValue {
    double value { 0 };
    friend bool operator==(const RangeValue&, const RangeValue&) = default;
};
// Same shape as `RangeValue` but a type of its own, which keeps the two apart in the payload: they
// have kinds 4 and 5. Merging them would repeat a type in the variant, and `std::get` or
// `std::holds_alternative` by that type would no longer compile.
struct RangeValueAlt {
    double value { 0 };
    friend bool operator==(const RangeValueAlt&, const RangeValueAlt&) = default;
};
struct SelectIndex {
    uint64_t index { 0 };
    friend bool operator==(const SelectIndex&, const SelectIndex&) = default;
};
struct ActivateIndex {
    uint64_t index { 0 };
    friend bool operator==(const ActivateIndex&, const ActivateIndex&) = default;
};
// The number in a name like this is the record's index in `EventPayload`, here 8, not a width in
// bits. Moving the record in the list changes its kind and makes the name wrong.
struct Flag8 {
    uint8_t flag { 0 };
    friend bool operator==(const Flag8&, const Flag8&) = default;
};
struct Flag9 {
    uint8_t flag { 0 };
    friend bool operator==(const Flag9&, const Flag9&) = default;
};
struct SelectionSet {
    // Compared element by element in order, so {1, 2} and {2, 1} are different events although
    // they select the same rows. An empty list is a valid value and differs from sending no event.
    std::vector<uint64_t> indexes;
    friend bool operator==(const SelectionSet&, const SelectionSet&) = default;
};
struct Focus {
    uint8_t gained { 0 };
    friend bool operator==(const Focus&, const Focus&) = default;
};
struct Tap {
    double x { 0 };
    double y { 0 };
    friend bool operator==(const Tap&, const Tap&) = default;
};
struct LinkActivated {
    std::string address;
    friend bool operator==(const LinkActivated&, const LinkActivated&) = default;
};
struct LongPress {
    double x { 0 };
    double y { 0 };
    friend bool operator==(const LongPress&, const LongPress&) = default;
};
struct Quad15 {
    double a { 0 }, b { 0 }, c { 0 }, d { 0 };
    friend bool operator==(const Quad15&, const Quad15&) = default;
};
// `Drag` and `Pan` have identical fields and differ only by kind, 16 and 19, so code that handles
// both has to name both types.
struct Drag {
    double x { 0 }, y { 0 }, dx { 0 }, dy { 0 };
    GesturePhase phase { GesturePhase::Began };
    friend bool operator==(const Drag&, const Drag&) = default;
};
struct Pinch {
    double centre_x { 0 }, centre_y { 0 }, scale { 0 };
    GesturePhase phase { GesturePhase::Began };
    friend bool operator==(const Pinch&, const Pinch&) = default;
};
struct Rotate {
    double centre_x { 0 }, centre_y { 0 }, angle { 0 };
    GesturePhase phase { GesturePhase::Began };
    friend bool operator==(const Rotate&, const Rotate&) = default;
};
struct Pan {
    double x { 0 }, y { 0 }, dx { 0 }, dy { 0 };
    GesturePhase phase { GesturePhase::Began };
    friend bool operator==(const Pan&, const Pan&) = default;
};
struct Hover {
    double x { 0 }, y { 0 };
    // Uses its own phase type because leaving is not the end of a gesture: `HoverPhase::Leave` and
    // `GesturePhase::Ended` share the value 2 but do not convert to each other.
    HoverPhase phase { HoverPhase::Enter };
    friend bool operator==(const Hover&, const Hover&) = default;
};
struct Pair21 {
    double a { 0 }, b { 0 };
    friend bool operator==(const Pair21&, const Pair21&) = default;
};
struct Resize {
    double width { 0 }, height { 0 };
    friend bool operator==(const Resize&, const Resize&) = default;
};
struct Back {
    uint8_t flag { 0 };
    friend bool operator==(const Back&, const Back&) = default;
};
struct Flag24 {
    uint8_t flag { 0 };
    friend bool operator==(const Flag24&, const Flag24&) = default;
};
struct Key {
    std::string name;
    // No text and empty text are different values here and compare unequal, so test for presence
    // before reading the string.
    std::optional<std::string> text;
    KeyModifiers modifiers;
    friend bool operator==(const Key&, const Key&) = default;
};
struct PairFlag26 {
    double a { 0 }, b { 0 };
    uint8_t flag { 0 };
    friend bool operator==(const PairFlag26&, const PairFlag26&) = default;
};
struct Pair27 {
    double a { 0 }, b { 0 };
    friend bool operator==(const Pair27&, const Pair27&) = default;
};
struct Text28 {
    std::string text;
    friend bool operator==(const Text28&, const Text28&) = default;
};
struct DialogResult {
    // The alternative counts in comparison: a text "a" and a list holding only "a" are unequal
    // answers.
    DialogAnswer answer;
    uint64_t dialog_id { 0 };
    friend bool operator==(const DialogResult&, const DialogResult&) = default;
};
struct CaptureReady {
    uint64_t request_id { 0 };
    // Equality compares the pointer, not the bytes: a copy of this event equals it, while a second
    // event with an identical image in another box does not. Copies also share one mutable box, so
    // a consumer that moves the content out empties it for all of them. Null until filled.
    EventData image;
    friend bool operator==(const CaptureReady&, const CaptureReady&) = default;
};
// An image export's answer: data holds an `ImageExportResult`.
struct ImageExported {
    // A failed export arrives through this same record, with the `ImageExportError` inside the
    // result, so take the box out as `ImageExportResult` and test it before using any bytes.
    EventData data;
    uint64_t request_id { 0 };
    friend bool operator==(const ImageExported&, const ImageExported&) = default;
};
struct CaptureDrawn {
    uint64_t request_id { 0 };
    EventData drawing;
    friend bool operator==(const CaptureDrawn&, const CaptureDrawn&) = default;
};
// A PDF export's answer: data holds a `PdfExportResult`.
struct PdfExported {
    // The error side is a `std::string` here, not an `ImageExportError`, so the two export answers
    // need separate downcasts although their records have the same fields.
    EventData data;
    uint64_t request_id { 0 };
    friend bool operator==(const PdfExported&, const PdfExported&) = default;
};
struct Named {
    std::string value;
    // Only a view, unlike `value`, which owns its text: it has to point at storage that outlives
    // every copy of the event, such as a string literal. Comparison is by characters, not by
    // address.
    std::string_view name; // static text
    double number { 0 };
    friend bool operator==(const Named&, const Named&) = default;
};
struct MenuAction {
    uint64_t action_id { 0 };
    friend bool operator==(const MenuAction&, const MenuAction&) = default;
};
struct ToolbarItem {
    EventData update;
    uint64_t toolbar_id { 0 };
    friend bool operator==(const ToolbarItem&, const ToolbarItem&) = default;
};
struct Text37 {
    std::string text;
    friend bool operator==(const Text37&, const Text37&) = default;
};
struct Word38 {
    uint64_t value { 0 };
    friend bool operator==(const Word38&, const Word38&) = default;
};
struct Word39 {
    uint64_t value { 0 };
    friend bool operator==(const Word39&, const Word39&) = default;
};
struct Text40 {
    std::string text;
    friend bool operator==(const Text40&, const Text40&) = default;
};
struct Lifecycle {
    LifecyclePhase phase { LifecyclePhase::WillLaunch };
    friend bool operator==(const Lifecycle&, const Lifecycle&) = default;
};
struct CloseRequest {
    friend bool operator==(const CloseRequest&, const CloseRequest&) = default;
};
struct WindowActive {
    uint8_t active { 0 };
    friend bool operator==(const WindowActive&, const WindowActive&) = default;
};
struct Flag44 {
    uint8_t flag { 0 };
    friend bool operator==(const Flag44&, const Flag44&) = default;
};
struct RowMoved {
    uint64_t from { 0 }, to { 0 };
    friend bool operator==(const RowMoved&, const RowMoved&) = default;
};
struct NavRegroup {
    // Three cases matter: absent, zero and non-zero. Absent is not equal to a flag of 0.
    std::optional<uint8_t> flag;
    uint64_t a { 0 }, b { 0 };
    friend bool operator==(const NavRegroup&, const NavRegroup&) = default;
};
struct RowDeleted {
    uint64_t index { 0 };
    friend bool operator==(const RowDeleted&, const RowDeleted&) = default;
};
struct NavMenuToggle {
    friend bool operator==(const NavMenuToggle&, const NavMenuToggle&) = default;
};
struct RowMenuItem {
    uint64_t row { 0 }, item { 0 };
    uint8_t secondary { 0 };
    friend bool operator==(const RowMenuItem&, const RowMenuItem&) = default;
};
struct Empty50 {
    friend bool operator==(const Empty50&, const Empty50&) = default;
};
struct Flag51 {
    uint8_t flag { 0 };
    friend bool operator==(const Flag51&, const Flag51&) = default;
};
struct TreeRowFlag {
    // The tree records identify a row by key, where `RowMoved`, `RowDeleted` and `RowMenuItem` use
    // plain numbers for the row; do not pass one where the other is expected.
    uint64_t key { 0 };
    uint8_t flag { 0 };
    friend bool operator==(const TreeRowFlag&, const TreeRowFlag&) = default;
};
struct TreeDrop {
    uint64_t dragged { 0 };
    // Absent is distinct from 0, which is an ordinary value, so test with `has_value()`;
    // `value_or(0)` would merge the two cases. The same holds for `position`.
    std::optional<uint64_t> new_parent;
    std::optional<uint64_t> position;
    friend bool operator==(const TreeDrop&, const TreeDrop&) = default;
};
struct TreeSelectionSet {
    std::vector<uint64_t> keys;
    friend bool operator==(const TreeSelectionSet&, const TreeSelectionSet&) = default;
};

} // namespace event

// The variant's index is the kind number.
using EventPayload = std::variant<event::Activate, event::TextChanged, event::Submit, event::SwitchChanged,
    event::RangeValue, event::RangeValueAlt, event::SelectIndex, event::ActivateIndex, event::Flag8, event::Flag9,
    event::SelectionSet, event::Focus, event::Tap, event::LinkActivated, event::LongPress, event::Quad15, event::Drag,
    event::Pinch, event::Rotate, event::Pan, event::Hover, event::Pair21, event::Resize, event::Back, event::Flag24,
    event::Key, event::PairFlag26, event::Pair27, event::Text28, event::DialogResult, event::CaptureReady,
    event::ImageExported, event::CaptureDrawn, event::PdfExported, event::Named, event::MenuAction, event::ToolbarItem,
    event::Text37, event::Word38, event::Word39, event::Text40, event::Lifecycle, event::CloseRequest,
    event::WindowActive, event::Flag44, event::RowMoved, event::NavRegroup, event::RowDeleted, event::NavMenuToggle,
    event::RowMenuItem, event::Empty50, event::Flag51, event::TreeRowFlag, event::TreeDrop, event::TreeSelectionSet>;

// Checks the count alone. Adding or dropping a record stops the build, but swapping two, say
// `Text28` and `Text37`, still gives 55 and silently exchanges their kind numbers.
static_assert(std::variant_size_v<EventPayload> == 55);

// The value handed to a node's handlers.
using NodeEventValue = EventPayload;

// The number follows from the position in the variant, with no table to maintain: a `Key` gives 25
// and a `TreeSelectionSet` 54, the highest.
inline uint8_t event_kind(const EventPayload& payload)
{
    // The narrowing loses nothing for indexes 0 to 54. A payload left valueless by an exception
    // during assignment has index `std::variant_npos`, which becomes 255 and matches no kind.
    return uint8_t(payload.index());
}

// Default-built, it is not an empty event: the target is `no_target`, but the payload is already
// an `Activate`, kind 0. Set both fields before handing it on.
struct NativeEvent {
    uint64_t target { no_target };
    EventPayload payload;
};

// The gesture kind whose enabled node receives an event of this payload, if it is a gesture.
std::optional<GestureKind> gesture_of(const EventPayload& payload);

} // namespace qel_core::tree
