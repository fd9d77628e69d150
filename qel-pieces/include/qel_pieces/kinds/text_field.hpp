// The text field's props and builder methods ("qel.text_field"), and the handler its build attaches: every text
// change (cut to the maximum length first, the cut text shown back in the field) is written to the bound value and
// kept as pending; a submit writes what is pending and then runs the submit handler; losing the focus writes what is
// pending and runs nothing.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/native_event.hpp"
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
    template<typename T, typename F> Self select_on(qel_reactive::Signal<T> trigger, F positions) &&
    {
        self().props.selection_request
            = SelectionRequest { trigger.key(), qel::SharedFn<std::pair<uint64_t, uint64_t>()>(std::move(positions)) };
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
    uint8_t secure { 0 };
    FlagSource enabled = FlagSource::fixed(true);
    std::optional<SelectionRequest> selection_request;

    template<typename Self> using record_methods = TextFieldMethods<Self>;
};

PieceRecord<TextFieldProps> text_field(qel_reactive::Signal<std::string> value);

// The longest prefix of `text` with at most `max` characters.
std::string_view cut_to_characters(std::string_view text, uint32_t max);

// The body of the handler the text field build attaches to its node.
class TextFieldHandler {
public:
    TextFieldHandler(NodeId node, const TextFieldProps& props);
    void operator()(const qel_core::tree::NodeEventValue& event);

private:
    struct Cells {
        std::string last;
        std::optional<std::string> pending;
    };
    NodeId m_node;
    std::optional<uint32_t> m_max_length;
    qel_reactive::Signal<std::string> m_value;
    std::optional<qel::SharedFn<void()>> m_submit;
    std::shared_ptr<Cells> m_cells;
};

} // namespace qel_pieces
