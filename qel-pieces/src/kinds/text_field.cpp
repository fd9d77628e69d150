#include "qel_pieces/kinds/text_field.hpp"

#include "qel_base/utf8.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/ops.hpp"

namespace qel_pieces {

namespace event = qel_core::tree::event;

PieceRecord<TextFieldProps> text_field(qel_reactive::Signal<std::string> value)
{
    TextFieldProps props;
    props.value = value;
    return piece_record(std::move(props));
}

std::string_view cut_to_characters(std::string_view text, uint32_t max)
{
    size_t at = 0;
    for (uint32_t count = 0; count < max && at < text.size(); ++count)
        at += qel::utf8::decode_step(text.substr(at)).length;
    return text.substr(0, at);
}

TextFieldHandler::TextFieldHandler(NodeId node, const TextFieldProps& props)
    : m_node(node)
    , m_max_length(props.max_length)
    , m_value(props.value)
    , m_submit(props.submit_handler)
    , m_cells(std::make_shared<Cells>())
{ }

void TextFieldHandler::operator()(const qel_core::tree::NodeEventValue& value)
{
    if (auto* changed = std::get_if<event::TextChanged>(&value)) {
        std::string text = changed->text;
        if (m_max_length) {
            std::string_view kept = cut_to_characters(text, *m_max_length);
            if (kept.size() < text.size()) {
                text = std::string(kept);
                qel_core::tree::tree_set_value(m_node,
                    qel::ErasedBox::of(
                        qel_core::tree::TextFieldChange { qel_core::tree::TextFieldChange::Text { text } }),
                    0);
            }
        }
        m_cells->last = text;
        m_cells->pending = text;
        m_value.set(std::move(text));
    } else if (std::holds_alternative<event::Submit>(value)) {
        if (std::optional<std::string> pending = std::exchange(m_cells->pending, std::nullopt))
            m_value.set(std::move(*pending));
        if (m_submit)
            (*m_submit)();
    } else if (auto* focus = std::get_if<event::Focus>(&value); focus && focus->gained == 0) {
        if (std::optional<std::string> pending = std::exchange(m_cells->pending, std::nullopt))
            m_value.set(std::move(*pending));
    }
}

} // namespace qel_pieces
