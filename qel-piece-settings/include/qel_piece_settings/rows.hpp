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

// The row as a native settings row when the toolkit realises rows itself (see row_piece.hpp); none for notes, custom
// rows and toolkits without native rows.
std::optional<PieceBox> native_row_piece(const ModelRef& model, const Row& row, uint8_t flag);
PieceBox row_piece_build(const ModelRef& model, const Row& row, uint8_t flag);

// Where a row's control sits decides its width: beside a text column, in a preferences panel row (exactly 180) or in
// a native page row (filling what the row leaves it).
enum class ControlPlace : uint8_t {
    Column,
    Panel,
    NativeRow,
};

// The controls of the row kinds, each enabled by the row's enabled source and carrying the row's id.
PieceBox toggle_control(const Row& row, const row_kind::Toggle& kind);
PieceBox choice_control(const Row& row, const row_kind::Choice& kind);
PieceBox slider_control(const Row& row, const row_kind::Slider& kind, ControlPlace place);
PieceBox stepper_control(const Row& row, const row_kind::Stepper& kind);
PieceBox text_field_control(const Row& row, const row_kind::TextField& kind, ControlPlace place);
// The dimmed value; tapping it copies the value when the row offers copying.
PieceBox value_label_control(const Row& row, const row_kind::Value& kind);
// A button titled as the row that runs the action activation, enabled while the action can run, in the destructive
// style when the action is; with the busy indicator before it when the action can be busy.
PieceBox action_button(const Row& row, const row_kind::Action& kind);
// An indeterminate progress shown while busy, nothing otherwise.
PieceBox busy_indicator(FlagSource busy);
// "Enabled and not busy".
FlagSource action_can_run(const Row& row, const row_kind::Action& kind);

// Flip the switch, or run the action (after a confirmation when it asks for one); nothing while the row is disabled
// (or the action busy).
qel::SharedFn<void()> toggle_activation(const Row& row, qel_reactive::Signal<bool> value);
qel::SharedFn<void()> action_activation(const Row& row, const row_kind::Action& kind);
// Push the row's page (whatever the enabled source says); open the link's address outside.
qel::SharedFn<void()> page_activation(const ModelRef& model, const Row& row, const row_kind::Page& kind);
qel::SharedFn<void()> link_activation(const row_kind::Link& kind);

// Page rows whose page shows the text alone (the licences page in a monospace font).
Row licences_page_row(qel_localization_ui::LocalizedText title, std::string text);
Row acknowledgements_page_row(qel_localization_ui::LocalizedText title, std::string text);

// Shows a named sub-page: inside the open toolkit panel, else in a window of its own ("qel.settings." + name) in the
// window presentation, else as a "page:" entry on the navigation path.
void push_settings_page(const ModelRef& model, std::string name, PieceBuilder builder);

// Runs the handler after the user confirmed (title, message, confirm label), or at once without a message.
void run_action(const row_kind::Action& action, const TextValue& title);

} // namespace qel_piece_settings
