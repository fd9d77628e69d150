/*
 * Turns localized texts into computed ones and keeps a receiver up to date with a computed text.
 */
#include "qel_pieces/texts.hpp"

#include "qel_reactive/effect.hpp"

namespace qel_pieces {

TextValue localized(LocalizedText text)
{
    return qel_core::text_from_fn(
        [text = std::move(text)] { return qel_localization_ui::localized_text_resolve(text); });
}

void text_bind(TextValue text, TextSend send)
{
    auto* computed = std::get_if<qel_core::TextFn>(&text.value);
    // A fixed text cannot change, so it needs no effect and nothing is sent.
    if (!computed)
        return;
    qel_core::TextFn fn = std::move(*computed);
    // Read untracked, so the caller does not depend on the text. This first value is only the
    // baseline and is not sent, so the receiver must already show it.
    std::string last = qel_reactive::untrack([&] { return fn(); });
    qel_reactive::create_effect(
        [fn = std::move(fn), send = std::move(send), last = std::move(last)]() mutable {
            std::string next = fn();
            if (next == last)
                return;
            // Whatever the receiver reads must not become a dependency of this effect; only the
            // text function's own reads should rerun it.
            qel_reactive::untrack([&] { send(next); });
            last = std::move(next);
        },
        0);
}

} // namespace qel_pieces
