#include "qel_pieces/texts.hpp"

#include "qel_core/tree/ops.hpp"
#include "qel_reactive/effect.hpp"

namespace qel_pieces {

TextValue localized(LocalizedText text)
{
    return qel_core::text_from_fn(
        [text = std::move(text)] { return qel_localization_ui::localized_text_resolve(text); });
}

void text_bind(TextValue text, NodeId node, TextUpdate update, uint8_t relayout)
{
    auto* computed = std::get_if<qel_core::TextFn>(&text.value);
    if (!computed)
        return;
    qel_core::TextFn fn = std::move(*computed);
    std::string last = qel_reactive::untrack([&] { return fn(); });
    qel_reactive::create_effect(
        [fn = std::move(fn), node, update = std::move(update), relayout, last = std::move(last)]() mutable {
            std::string next = fn();
            if (next == last)
                return;
            qel_reactive::untrack([&] { qel_core::tree::tree_set_value(node, update(next), relayout); });
            last = std::move(next);
        },
        0);
}

} // namespace qel_pieces
