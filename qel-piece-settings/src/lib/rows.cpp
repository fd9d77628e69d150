/*
 * Composes the visible piece for each kind of settings row and holds the handlers that run when a
 * row is used. row_piece_build is the way in: it settles visibility, offers the row to
 * native_row_piece, and otherwise sets a text column beside a control. The control functions are
 * shared by both routes, with ControlPlace choosing widths and styling. The activation functions
 * return handlers that copy what they need and read the current state when they run, so they do
 * not depend on the Row they were made from. Actions may pass through a confirmation first, and
 * pages go through push_settings_page, which finds a place to show them.
 */
#include "qel_piece_settings/rows.hpp"

#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/windows.hpp"
#include "qel_part_preferences/clipboard.hpp"
#include "qel_piece_settings/controls.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_piece_settings/row_piece.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/dialog_tasks.hpp"
#include "qel_pieces/kinds/progress.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/kinds/slider.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_pieces/kinds/toggle.hpp"
#include "qel_pieces/texts.hpp"

namespace qel_piece_settings {

using namespace qel_pieces;
using qel_spec::TextStyle;

namespace {

FlagSource enabled_of(const Row& row)
{
    return row.enabled.value_or(FlagSource::fixed(true));
}

// The id is set while the record still has its own type; boxing comes last.
template<typename P> PieceBox with_id(PieceRecord<P> record, const std::optional<ElementId>& id)
{
    if (id)
        return box_record(std::move(record).element_id(*id));
    return box_record(std::move(record));
}

TextValue title_text(const Row& row)
{
    // The title is copied into a function and read when the text is evaluated, so the label does
    // not refer back to the row and can follow a title that changes.
    return qel_core::text_from_fn([title = row.title] { return qel_core::text_get(title); });
}

LabelProps dim_label(TextValue text)
{
    LabelProps props = row_text_label(std::move(text));
    props.font = TextStyle::Footnote;
    props.dim = true;
    return props;
}

// Polls the confirmation and runs the handler once when the user confirmed.
class ConfirmThenRun final : public qel::Future<void> {
public:
    ConfirmThenRun(DialogTaskBox<bool> task, qel::SharedFn<void()> handler)
        : m_task(std::move(task))
        , m_handler(std::move(handler))
    { }
    qel::Poll<void> poll(qel::Context& cx) override
    {
        // The task is dropped once it has answered, so an empty task means this future already
        // finished. Polling it again is a programming error and panics.
        if (!m_task)
            qel::panic("qel-piece-settings: a finished confirmation was polled again");
        qel::Poll<bool> answer = m_task->poll(cx);
        if (answer.is_pending())
            return qel::pending;
        // The dialog's task is released before the handler runs. The handler therefore never runs
        // while that task is still held, and it runs at most once.
        m_task.reset();
        if (answer.take())
            m_handler();
        return qel::ready;
    }

private:
    DialogTaskBox<bool> m_task;
    qel::SharedFn<void()> m_handler;
};

PieceBox text_page(std::string text, bool monospace)
{
    LabelProps props = row_text_label(qel_core::text_fixed(std::move(text)));
    props.monospace = monospace;
    auto padded = piece_record(std::move(props)).padding(16);
    return box_record(scroll(box_record(std::move(padded))));
}

Row text_page_row(qel_localization_ui::LocalizedText title, std::string text, bool monospace)
{
    // The builder may be copied and called more than once. Its copies share one string, and each
    // call makes its own copy of the text for the page it builds.
    auto shared = std::make_shared<const std::string>(std::move(text));
    PieceBuilder builder([shared, monospace] { return text_page(*shared, monospace); });
    return row(row_kind::Page { std::move(builder) }, localized(std::move(title)));
}

} // namespace

LabelProps row_text_label(TextValue text)
{
    LabelProps props;
    props.text = std::move(text);
    props.font = TextStyle::Body;
    props.wrap = true;
    return props;
}

PieceBox row_text_column(const Row& row)
{
    auto title = piece_record(row_text_label(row.title));
    if (!row.subtitle)
        return box_record(std::move(title));
    std::vector<PieceBox> parts;
    parts.push_back(box_record(std::move(title)));
    parts.push_back(box_record(piece_record(dim_label(*row.subtitle))));
    return stack(std::move(parts), Axis::Vertical, 2.0);
}

PieceBox row_layout(PieceBox text_column, PieceBox control)
{
    std::vector<PieceBox> parts;
    // The cap of 360 makes a long title or subtitle wrap instead of pushing the control ever
    // further away.
    parts.push_back(box_record(as_record(std::move(text_column)).max_width(360)));
    parts.push_back(std::move(control));
    return stack(std::move(parts), Axis::Horizontal, 12.0, CrossAlignment::Center);
}

PieceBox row_attach_id(const std::optional<ElementId>& id, PieceBox piece)
{
    if (!id)
        return piece;
    return box_record(as_record(std::move(piece)).element_id(*id));
}

// Runs the handler directly when the action needs no confirmation. Otherwise the call only starts
// the dialog and returns before the user has answered; the handler then runs from the spawned
// task.
void run_action(const row_kind::Action& action, const TextValue& title)
{
    if (!action.confirm_message) {
        action.handler();
        return;
    }
    using qel_localization_ui::localized_text_new;
    using qel_localization_ui::localized_text_resolve;
    ConfirmRequest request;
    // The dialog takes plain strings read at this moment, so a text that changes while it is open
    // does not alter it.
    request.title = qel_core::text_get_untracked(title);
    request.message = qel_core::text_get_untracked(*action.confirm_message);
    // Without a label of its own the confirm button falls back to the localized standard one; the
    // cancel label is always the standard one.
    request.confirm_label = action.confirm_label ? qel_core::text_get_untracked(*action.confirm_label)
                                                 : localized_text_resolve(localized_text_new("qel_ok"));
    request.cancel_label = localized_text_resolve(localized_text_new("qel_cancel"));
    request.destructive = action.destructive;
    // The task holds its own copy of the handler, so the action passed in does not have to outlive
    // this call.
    qel_core::present::spawn_local_task(ConfirmThenRun(dialog_task_box(std::move(request)), action.handler));
}

PieceBox toggle_control(const Row& row, const row_kind::Toggle& kind)
{
    auto control = toggle(kind.value);
    control.props.enabled = enabled_of(row);
    return with_id(std::move(control), row.id);
}

PieceBox choice_control(const Row& row, const row_kind::Choice& kind)
{
    return with_id(
        piece_record(choice_control_build(kind.options, kind.selected, kind.inline_options, row.enabled)), row.id);
}

PieceBox slider_control(const Row& row, const row_kind::Slider& kind, ControlPlace place)
{
    auto control = slider(kind.value, kind.minimum, kind.maximum);
    control.props.step = kind.step;
    control.props.enabled = enabled_of(row);
    // The fixed width is 180 in the panel and 200 in a column. A native row does not use it: there
    // the slider fills the free width and never goes below 140.
    double fixed = place == ControlPlace::Panel ? 180 : 200;
    PieceBox slider_box = place == ControlPlace::NativeRow
        ? with_id(std::move(control).fill(FillAxes::Horizontal).min_width(140), row.id)
        : with_id(std::move(control).min_width(fixed).max_width(fixed), row.id);
    if (!kind.formatter)
        return slider_box;
    auto format = *kind.formatter;
    auto value = kind.value;
    // The label reads the signal inside its text function, so the shown value follows the slider.
    // Both the formatter and the signal are copied in.
    auto text = label(qel_core::text_from_fn([format, value] { return format(value.get()); }));
    // A column keeps the label's plain style. Panel and native row use dim text with digits of
    // equal width, so the number does not jitter while dragging; the panel also aligns it to the
    // trailing edge.
    if (place != ControlPlace::Column) {
        text.props.tabular_digits = true;
        text.props.dim = true;
        text.props.wrap = place == ControlPlace::NativeRow;
        text.props.alignment = place == ControlPlace::Panel ? TextAlignment::Trailing : TextAlignment::Leading;
    }
    // The value label gets an id derived from the row's, because the row's own id is already on
    // the slider. A row without an id leaves both unmarked.
    std::optional<ElementId> value_id;
    if (row.id)
        value_id = keyed_id(ids::pref_value, std::string(row.id->view()));
    std::vector<PieceBox> parts;
    parts.push_back(std::move(slider_box));
    // Outside a native row the label is exactly 52 wide, so going from a short value to a longer
    // one does not move the slider.
    if (place == ControlPlace::NativeRow)
        parts.push_back(with_id(std::move(text), value_id));
    else
        parts.push_back(with_id(std::move(text).min_width(52).max_width(52), value_id));
    PieceBox both = stack(std::move(parts), Axis::Horizontal, 8.0, CrossAlignment::Center);
    // The slider can only fill the width its stack has, so the stack must be told to fill as well.
    if (place == ControlPlace::NativeRow)
        return box_record(as_record(std::move(both)).fill(FillAxes::Horizontal));
    return both;
}

PieceBox stepper_control(const Row& row, const row_kind::Stepper& kind)
{
    auto buttons = stepper_row_build(kind.value, { kind.minimum, kind.maximum }, row.enabled, kind.step);
    return stepper_row_compose(kind.value, std::move(buttons), row.id);
}

PieceBox text_field_control(const Row& row, const row_kind::TextField& kind, ControlPlace place)
{
    auto control = text_field(kind.text);
    control.props.placeholder = kind.placeholder;
    control.props.enabled = enabled_of(row);
    // A secure field sets both the secure flag and the password input kind; the two are separate
    // properties of the control.
    if (kind.secure) {
        control.props.secure = FlagSource::fixed(true);
        control.props.kind = qel_core::tree::InputKind::Password;
    }
    // A column field is at least 160 wide and a panel field exactly 180. In a native row it
    // stretches from 160, which matches the minimum that row asks for its accessory.
    switch (place) {
    case ControlPlace::Column:
        return with_id(std::move(control).min_width(160), row.id);
    case ControlPlace::Panel:
        return with_id(std::move(control).min_width(180).max_width(180), row.id);
    case ControlPlace::NativeRow:
        break;
    }
    return with_id(std::move(control).fill(FillAxes::Horizontal).min_width(160), row.id);
}

PieceBox value_label_control(const Row& row, const row_kind::Value& kind)
{
    LabelProps value = row_text_label(kind.text);
    value.dim = true;
    auto record = piece_record(std::move(value));
    if (!kind.copy)
        return with_id(std::move(record), row.id);
    // The value itself is the tap target for copying. The text is read when tapped, so the
    // clipboard gets the current value and not the one from build time.
    return with_id(std::move(record).on_tap([text = kind.text] {
        qel_part_preferences::copy_text_to_clipboard(qel_core::text_get_untracked(text));
    }),
        row.id);
}

PieceBox busy_indicator(FlagSource busy)
{
    // The indicator exists only while the flag is true, since the conditional builds its content
    // on demand. The indicator's own flag can therefore be fixed to true.
    return box_record(conditional([busy] { return busy.get(); },
        [] { return box_record(activity_indicator(FlagSource::fixed(true)).min_width(1).min_height(1)); }));
}

FlagSource action_can_run(const Row& row, const row_kind::Action& kind)
{
    // With neither a busy nor an enabled source nothing can change, so a fixed flag is enough.
    if (!kind.busy && !row.enabled)
        return FlagSource::fixed(true);
    FlagSource enabled = enabled_of(row);
    std::optional<FlagSource> busy = kind.busy;
    // An action can run when it is enabled and not busy: enabled with a busy flag of true gives
    // false, and a missing busy flag counts as not busy.
    return FlagSource::computed(
        qel::SharedFn<bool()>([enabled, busy] { return enabled.get() && !(busy && busy->get()); }));
}

PieceBox action_button(const Row& row, const row_kind::Action& kind)
{
    auto title = row.title;
    auto control = button(qel_core::text_from_fn([title] { return qel_core::text_get(title); }));
    control.props.enabled = action_can_run(row, kind);
    control.props.press_handler = action_activation(row, kind);
    PieceBox button_box = with_id(std::move(control).destructive(kind.destructive), row.id);
    // Actions that never report being busy need no stack. For the others the indicator stands
    // before the button, and the row's id stays on the button alone.
    if (!kind.busy)
        return button_box;
    std::vector<PieceBox> parts;
    parts.push_back(busy_indicator(*kind.busy));
    parts.push_back(std::move(button_box));
    return stack(std::move(parts), Axis::Horizontal, 8.0, CrossAlignment::Center);
}

// Flips the value when the row itself is activated. The enabled state is checked at that moment
// because a native row reports activation separately from its toggle control, whose own enabled
// flag does not cover this path.
qel::SharedFn<void()> toggle_activation(const Row& row, qel_reactive::Signal<bool> value)
{
    return qel::SharedFn<void()>([condition = row.enabled, value] {
        if (condition && !condition->get_untracked())
            return;
        value.set(!value.get_untracked());
    });
}

qel::SharedFn<void()> action_activation(const Row& row, const row_kind::Action& kind)
{
    // The action, title and condition are copied so that the handler can outlive the row. Enabled
    // and busy are read untracked on each call, so a press that arrives after the state changed
    // does nothing.
    return qel::SharedFn<void()>([condition = row.enabled, action = kind, title = row.title] {
        if (condition && !condition->get_untracked())
            return;
        if (action.busy && action.busy->get_untracked())
            return;
        run_action(action, title);
    });
}

qel::SharedFn<void()> page_activation(const ModelRef& model, const Row& row, const row_kind::Page& kind)
{
    // The title is resolved on activation, so the page is named in the language in use at that
    // time.
    return qel::SharedFn<void()>([model, title = row.title, builder = kind.builder] {
        push_settings_page(model, qel_core::text_get_untracked(title), builder);
    });
}

qel::SharedFn<void()> link_activation(const row_kind::Link& kind)
{
    return qel::SharedFn<void()>([target = kind.target] { qel_core::tree::open_url_externally(target); });
}

// The order of the checks matters: changing visibility first, then fixed visibility, then the
// native row, and last the composed one. The flag is passed on unchanged to native_row_piece and
// to the nested build.
PieceBox row_piece_build(const ModelRef& model, const Row& row, uint8_t flag)
{
    // A row shown only at times is built each time it shows.
    if (row.visible && row.visible->is_computed()) {
        // The copy has its visibility removed before it is built inside the conditional. With it
        // left in, the nested call would take this same branch again without end.
        Row always = row;
        always.visible.reset();
        return box_record(conditional([shown = *row.visible] { return shown.get(); },
            [model, always, flag] { return row_piece_build(model, always, flag); }));
    }
    // A fixed visibility cannot change, so one untracked read settles it and a hidden row becomes
    // an empty stack.
    if (row.visible && !row.visible->get_untracked())
        return empty_piece();
    // Notes and custom rows get no native piece even with a toolkit installed, so they are handled
    // by the visit below in either case.
    if (auto native = native_row_piece(model, row, flag))
        return std::move(*native);
    const std::optional<ElementId>& id = row.id;

    return std::visit(
        [&](const auto& kind) -> PieceBox {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, row_kind::Toggle>) {
                return row_layout(row_text_column(row), toggle_control(row, kind));
            } else if constexpr (std::is_same_v<K, row_kind::Choice>) {
                return row_layout(row_text_column(row), choice_control(row, kind));
            } else if constexpr (std::is_same_v<K, row_kind::Slider>) {
                return row_layout(row_text_column(row), slider_control(row, kind, ControlPlace::Column));
            } else if constexpr (std::is_same_v<K, row_kind::Stepper>) {
                return row_layout(row_text_column(row), stepper_control(row, kind));
            } else if constexpr (std::is_same_v<K, row_kind::TextField>) {
                return row_layout(row_text_column(row), text_field_control(row, kind, ControlPlace::Column));
            } else if constexpr (std::is_same_v<K, row_kind::Action>) {
                PieceBox control = action_button(row, kind);
                // The title is on the button, so only the subtitle is shown beside it. Without a
                // subtitle the button stands alone, with no text column.
                if (row.subtitle)
                    return row_layout(box_record(piece_record(row_text_label(*row.subtitle))), std::move(control));
                return control;
            } else if constexpr (std::is_same_v<K, row_kind::Link>) {
                PieceBox link_box = with_id(link(title_text(row), kind.target), id);
                if (row.subtitle)
                    return row_layout(box_record(piece_record(row_text_label(*row.subtitle))), std::move(link_box));
                return link_box;
            } else if constexpr (std::is_same_v<K, row_kind::Page>) {
                std::vector<PieceBox> parts;
                parts.push_back(row_text_column(row));
                LabelProps mark = row_text_label(qel_core::text_fixed("\u203a"));
                mark.dim = true;
                parts.push_back(box_record(piece_record(std::move(mark))));
                // The tap handler is on the whole stack, so the text and the mark both open the
                // page, and the id goes on that same stack.
                auto tappable = as_record(stack(std::move(parts), Axis::Horizontal, 12.0, CrossAlignment::Center))
                                    .on_tap(page_activation(model, row, kind));
                return with_id(std::move(tappable), id);
            } else if constexpr (std::is_same_v<K, row_kind::Value>) {
                // Built here and not through value_label_control, because this layout has a
                // separate copy button and the value itself is not tappable. The id stays on the
                // value.
                LabelProps value = row_text_label(kind.text);
                value.dim = true;
                PieceBox value_box = with_id(piece_record(std::move(value)), id);
                if (!kind.copy)
                    return row_layout(row_text_column(row), std::move(value_box));
                auto text = kind.text;
                auto copy = button(qel_core::text_fixed("")).symbol(qel_spec::Symbol::Copy).action([text] {
                    qel_part_preferences::copy_text_to_clipboard(qel_core::text_get_untracked(text));
                });
                std::vector<PieceBox> parts;
                parts.push_back(std::move(value_box));
                parts.push_back(box_record(std::move(copy)));
                return row_layout(
                    row_text_column(row), stack(std::move(parts), Axis::Horizontal, 4.0, CrossAlignment::Center));
            } else if constexpr (std::is_same_v<K, row_kind::Note>) {
                return with_id(piece_record(dim_label(row.title)), id);
            } else {
                // A row kind added to the variant without a branch above fails to compile here and
                // is not mistaken for a custom row.
                static_assert(std::is_same_v<K, row_kind::Custom>);
                return row_attach_id(id, kind.builder());
            }
        },
        row.kind);
}

Row licences_page_row(qel_localization_ui::LocalizedText title, std::string text)
{
    // Licence text is shown in a monospaced font, which keeps text aligned with spaces in place;
    // acknowledgements use the normal one.
    return text_page_row(std::move(title), std::move(text), true);
}

Row acknowledgements_page_row(qel_localization_ui::LocalizedText title, std::string text)
{
    return text_page_row(std::move(title), std::move(text), false);
}

// Shows a page in the first place that fits: the settings panel, a window of its own, or the
// model's navigation path. The name is all that identifies the page in the table, the window key
// and the path, so pages need distinct titles.
void push_settings_page(const ModelRef& model, std::string name, PieceBuilder builder)
{
    // This comes before the three routes because the navigation path carries only the name. The
    // builder has to be registered by the time the path changes.
    page_table_insert(name, builder);
    // A true result means the panel has taken the page, and nothing more is opened.
    if (settings_panel_push_page(model, name, builder))
        return;
    if (!model->route_presentation) {
        qel_spec::WindowSpec spec = qel_spec::default_app_spec();
        spec.title = name;
        // The key is made from the page name: a page called Licences gets the key
        // qel.settings.Licences.
        spec.window_key = "qel.settings." + name;
        spec.default_width = 480.0;
        spec.default_height = 560.0;
        spec.size_to_content = 1;
        // The content closure keeps its own copy of the builder, so the window does not depend on
        // this call's arguments. The page is built under an empty parent id as the window's root.
        qel_core::windows::open_window_from_spec(spec,
            qel_core::WindowContentBuilder([builder] { return build_piece(builder(), qel_core::tree::NodeId {}); }), 1);
        return;
    }
    // The entry carries a prefix that marks it as a page, so Licences is pushed as page:Licences.
    model->navigation_path.update([&](NavigationPath& path) { path.push_back("page:" + name); });
}

} // namespace qel_piece_settings
