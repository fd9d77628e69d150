// Preference rows as pieces built from the framework's generic pieces (a text column beside the row's control), the
// licences and acknowledgements page rows, and the pushing of a named settings page. Builds pieces; the toolkit is
// reached only through the node tree.
#pragma once

#include "qel_localization_ui/localized_text.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_pieces/kinds/label.hpp"

namespace qel_piece_settings {

qel_pieces::LabelProps row_text_label(TextValue text);
PieceBox row_text_column(const Row& row);
PieceBox row_layout(PieceBox text_column, PieceBox control);
PieceBox row_attach_id(const std::optional<ElementId>& id, PieceBox piece);

// The toolkit's own realisation of a single row, when it takes the row; this toolkit takes none.
std::optional<PieceBox> native_row_piece(const ModelRef& model, const Row& row, uint8_t flag);
PieceBox row_piece_build(const ModelRef& model, const Row& row, uint8_t flag);

// Page rows whose page shows the text alone (the licences page in a monospace font).
Row licences_page_row(qel_localization_ui::LocalizedText title, std::string text);
Row acknowledgements_page_row(qel_localization_ui::LocalizedText title, std::string text);

// Shows a named sub-page: inside the open toolkit panel, else in a window of its own ("qel.settings." + name) in the
// window presentation, else as a "page:" entry on the navigation path.
void push_settings_page(const ModelRef& model, std::string name, PieceBuilder builder);

// Runs the handler after the user confirmed (title, message, confirm label), or at once without a message.
void run_action(const row_kind::Action& action, const TextValue& title);

} // namespace qel_piece_settings
