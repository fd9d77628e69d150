// Texts of piece properties: a localized message becomes a computed text that resolves it in the current locale each
// time it is asked for (so an effect that reads it follows a change of locale), and a computed text bound to a
// node's property is sent again only when its result changes. The message is captured as it was when the text was
// made; arguments added to a copy later do not reach it.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/text_value.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_localization_ui/localized_text.hpp"

#include <string>

namespace qel_pieces {

using qel_core::TextValue;
using qel_core::tree::NodeId;
using qel_localization_ui::LocalizedText;

TextValue localized(LocalizedText text);

// Sends one text property of a node as the node's kind takes it.
using TextSend = qel::SharedFn<void(std::string text)>;

// Keeps a node's property showing the text. A fixed text was given to the node when it was created, so nothing is
// done; a computed one is resolved now (untracked) and then by an effect of the current owner, which sends (untracked)
// only when the result differs from the last one sent.
void text_bind(TextValue text, TextSend send);

} // namespace qel_pieces
