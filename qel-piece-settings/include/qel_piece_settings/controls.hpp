// The stepper and choice controls of preference rows: stepping and clamping, the buttons' enabled rules, the value
// label's text, and the picker props of a choice. Builds pieces only; never calls the toolkit.
#pragma once

#include "qel_piece_settings/model.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/picker.hpp"

#include <utility>

namespace qel_piece_settings {

// max(value - step, minimum) and min(value + step, maximum) with IEEE maxNum/minNum: a NaN side yields the other.
double stepper_decremented(double value, double step, double minimum);
double stepper_incremented(double value, double step, double maximum);
// The whole part of the value (truncated toward zero, saturated, NaN as 0) in plain decimal.
std::string stepper_value_text(double value);

// The decrement ("−") and increment ("+") buttons.
std::pair<qel_pieces::ButtonProps, qel_pieces::ButtonProps> stepper_row_build(qel_reactive::Signal<double> value,
    std::pair<double, double> bounds, std::optional<FlagSource> condition, double step);
// "−", the value label and "+" in a horizontal container; with a row id the label carries it and the buttons the
// "pref_decrement" and "pref_increment" ids keyed by its text.
PieceBox stepper_row_compose(qel_reactive::Signal<double> value,
    std::pair<qel_pieces::ButtonProps, qel_pieces::ButtonProps> buttons, const std::optional<ElementId>& id);

// Options numbered 0, 1, 2, … in order; enabled while the condition (absent: always) holds.
qel_pieces::PickerProps<uint64_t> choice_control_build(std::vector<TextValue> options,
    qel_reactive::Signal<uint64_t> selection, bool inline_options, std::optional<FlagSource> condition);

} // namespace qel_piece_settings
