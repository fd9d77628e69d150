// The single-line text field ("qel.text_field"): props, builder methods, the build and its handler. The field is
// bound both ways to a text signal. Every text change the widget reports (cut to the maximum length first, the cut
// text shown back in the field) is remembered as the widget's report, kept as pending and written to the signal; the
// text effect pushes the signal's changes back marked as coming from the widget when they are what it reported, and a
// change that did not come from the widget drops the pending edit. Activating the field writes what is pending again
// and then runs the submit handler; losing the focus writes what is pending and runs nothing. The edit handler hears
// every change the widget reports, one that leaves the signal's text as it was included.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qel_pieces {

// A view's request to select part of the text: each change of the trigger asks for a pair of character positions.
struct SelectionRequest {
    qel_reactive::NodeKey trigger;
    qel::SharedFn<std::pair<uint64_t, uint64_t>()> positions;
};

template<typename Self> struct TextFieldMethods {
    Self placeholder(LocalizedText text) &&
    {
        self().props.placeholder = localized(std::move(text));
        return std::move(self());
    }
    template<typename F> Self placeholder_fn(F text) &&
    {
        self().props.placeholder = qel_core::text_from_fn(std::move(text));
        return std::move(self());
    }
    template<typename F> Self on_submit(F handler) &&
    {
        self().props.submit_handler = qel::SharedFn<void()>(std::move(handler));
        return std::move(self());
    }
    // Told of every edit, also one the signal does not see: typing the very text the field already held (the next
    // character of a completion shown selected) changes nothing in the signal.
    template<typename F> Self on_edit(F handler) &&
    {
        self().props.edit_handler = qel::SharedFn<void(const std::string&)>(std::move(handler));
        return std::move(self());
    }
    template<typename T, typename F> Self select_on(qel_reactive::Signal<T> trigger, F positions) &&
    {
        self().props.selection_request
            = SelectionRequest { trigger.key(), qel::SharedFn<std::pair<uint64_t, uint64_t>()>(std::move(positions)) };
        return std::move(self());
    }
    Self max_length(uint32_t characters) &&
    {
        self().props.max_length = characters;
        return std::move(self());
    }
    Self secure(FlagSource secure) &&
    {
        self().props.secure = std::move(secure);
        return std::move(self());
    }
    Self read_only(FlagSource read_only) &&
    {
        self().props.read_only = std::move(read_only);
        return std::move(self());
    }
    Self input_kind(qel_core::tree::InputKind kind) &&
    {
        self().props.kind = kind;
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

struct TextFieldProps {
    std::optional<TextValue> placeholder;
    // In characters (Unicode scalar values).
    std::optional<uint32_t> max_length;
    qel_reactive::Signal<std::string> value;
    std::optional<qel::SharedFn<void()>> submit_handler;
    std::optional<qel::SharedFn<void(const std::string&)>> edit_handler;
    // Hidden characters.
    FlagSource secure = FlagSource::fixed(false);
    FlagSource read_only = FlagSource::fixed(false);
    FlagSource enabled = FlagSource::fixed(true);
    // What is typed, for the toolkit's input methods.
    qel_core::tree::InputKind kind { qel_core::tree::InputKind::FreeForm };
    // Handed to the toolkit with the entry settings; the GTK realisation does not use it.
    uint8_t extra_flag { 0 };
    std::optional<SelectionRequest> selection_request;

    template<typename Self> using record_methods = TextFieldMethods<Self>;
};

PieceRecord<TextFieldProps> text_field(qel_reactive::Signal<std::string> value);

NodeId text_field_build(TextFieldProps props, NodeId parent);
inline NodeId kind_build(TextFieldProps props, NodeId parent)
{
    return text_field_build(std::move(props), parent);
}

// The longest prefix of `text` with at most `max` characters.
std::string_view cut_to_characters(std::string_view text, uint32_t max);

// What the handler and the text effect share: the last text the widget reported that the effect has not seen yet,
// the last reported text not yet committed, and how many edits the widget has reported.
struct TextFieldCells {
    qel::BorrowCell<std::optional<std::string>> reported;
    qel::BorrowCell<std::optional<std::string>> pending;
    uint64_t edits { 0 };
};

// The body of the handler the text field build attaches to its node.
class TextFieldHandler {
public:
    // With cells of its own, shared with nothing.
    TextFieldHandler(NodeId node, const TextFieldProps& props);
    TextFieldHandler(NodeId node, const TextFieldProps& props, std::shared_ptr<TextFieldCells> cells);
    void operator()(const qel_core::tree::NodeEventValue& event);

private:
    void commit_pending();

    NodeId m_node;
    std::optional<uint32_t> m_max_length;
    qel_reactive::Signal<std::string> m_value;
    std::optional<qel::SharedFn<void()>> m_submit;
    std::optional<qel::SharedFn<void(const std::string&)>> m_edit;
    std::shared_ptr<TextFieldCells> m_cells;
};

} // namespace qel_pieces
