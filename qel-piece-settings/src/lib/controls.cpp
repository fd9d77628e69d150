/*
 * Builds the property records for numeric steppers and choice pickers, and lays a stepper out as a
 * row. stepper_row_build returns two button records that write to a value signal, and
 * stepper_row_compose sets them on either side of a label that reads the same signal. The buttons
 * and the label have no other link, so a change to the signal from elsewhere moves all three.
 */
#include "qel_piece_settings/controls.hpp"

#include "qel_base/saturating_cast.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_pieces/kinds/label.hpp"

#include <cmath>

namespace qel_piece_settings {

// Clamps at the lower bound, so a step that overshoots still lands on it: 2 minus 5 with a minimum
// of 0 gives 0. A NaN value also yields the minimum, since fmax returns its other argument.
double stepper_decremented(double value, double step, double minimum)
{
    return std::fmax(value - step, minimum);
}

// Mirrors stepper_decremented at the upper bound: 8 plus 5 with a maximum of 10 gives 10.
double stepper_incremented(double value, double step, double maximum)
{
    return std::fmin(value + step, maximum);
}

// Cuts the fraction towards zero for display while the signal keeps it: 2.9 shows as 2 and -2.9 as
// -2.
std::string stepper_value_text(double value)
{
    return std::to_string(qel::saturating_cast<int64_t>(std::trunc(value)));
}

namespace {

// An absent condition counts as true, so controls without one stay enabled.
bool condition_holds(const std::optional<FlagSource>& condition)
{
    return !condition || condition->get();
}

} // namespace

std::pair<qel_pieces::ButtonProps, qel_pieces::ButtonProps> stepper_row_build(qel_reactive::Signal<double> value,
    std::pair<double, double> bounds, std::optional<FlagSource> condition, double step)
{
    auto [minimum, maximum] = bounds;
    qel_pieces::ButtonProps decrement;
    decrement.label = qel_core::text_fixed("\u2212");
    // The value is read at press time, so repeated presses add up instead of restarting from the
    // value at build time.
    decrement.press_handler = qel::SharedFn<void()>(
        [value, step, minimum] { value.set(stepper_decremented(value.get_untracked(), step, minimum)); });
    // The strict comparison turns the button off at the bound itself. With a minimum of 0, a value
    // of 0.5 still allows a press, which the clamp lands on 0.
    decrement.enabled = FlagSource::computed(qel::SharedFn<bool()>(
        [condition, value, minimum] { return condition_holds(condition) && value.get() > minimum; }));

    qel_pieces::ButtonProps increment;
    increment.label = qel_core::text_fixed("+");
    increment.press_handler = qel::SharedFn<void()>(
        [value, step, maximum] { value.set(stepper_incremented(value.get_untracked(), step, maximum)); });
    increment.enabled = FlagSource::computed(qel::SharedFn<bool()>(
        [condition, value, maximum] { return condition_holds(condition) && value.get() < maximum; }));
    return { std::move(decrement), std::move(increment) };
}

PieceBox stepper_row_compose(qel_reactive::Signal<double> value,
    std::pair<qel_pieces::ButtonProps, qel_pieces::ButtonProps> buttons, const std::optional<ElementId>& id)
{
    auto label = qel_pieces::label(qel_core::text_from_fn([value] { return stepper_value_text(value.get()); }));
    label.props.tabular_digits = true;
    auto decrement = qel_pieces::piece_record(std::move(buttons.first));
    auto increment = qel_pieces::piece_record(std::move(buttons.second));
    std::vector<PieceBox> parts;
    if (id) {
        // The button ids take their key from the label's id, which ties the three together and
        // keeps rows with different ids apart.
        std::string key(id->view());
        parts.push_back(
            qel_pieces::box_record(std::move(decrement).element_id(qel_pieces::keyed_id(ids::pref_decrement, key))));
        parts.push_back(qel_pieces::box_record(std::move(label).element_id(*id)));
        parts.push_back(
            qel_pieces::box_record(std::move(increment).element_id(qel_pieces::keyed_id(ids::pref_increment, key))));
    } else {
        parts.push_back(qel_pieces::box_record(std::move(decrement)));
        parts.push_back(qel_pieces::box_record(std::move(label)));
        parts.push_back(qel_pieces::box_record(std::move(increment)));
    }
    return stack(std::move(parts), Axis::Horizontal, 8.0, CrossAlignment::Center);
}

qel_pieces::PickerProps<uint64_t> choice_control_build(std::vector<TextValue> options,
    qel_reactive::Signal<uint64_t> selection, bool inline_options, std::optional<FlagSource> condition)
{
    qel_pieces::PickerProps<uint64_t> props;
    // Each option's value is its zero-based position, so the selection signal holds an index and
    // reordering the options changes what a stored selection means. Texts are resolved on each
    // call.
    props.options = qel::SharedFn<qel_pieces::PickerOptions<uint64_t>()>([options = std::move(options)] {
        qel_pieces::PickerOptions<uint64_t> out;
        for (size_t i = 0; i < options.size(); ++i)
            out.push_back({ uint64_t(i), qel_core::text_get(options[i]) });
        return out;
    });
    props.selection = selection;
    props.enabled = FlagSource::computed(qel::SharedFn<bool()>([condition] { return condition_holds(condition); }));
    if (inline_options)
        props.style = qel_pieces::PickerStyle::Buttons;
    return props;
}

} // namespace qel_piece_settings
