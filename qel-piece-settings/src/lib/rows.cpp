#include "qel_piece_settings/rows.hpp"

#include "qel_core/present/executor.hpp"
#include "qel_core/windows.hpp"
#include "qel_part_preferences/clipboard.hpp"
#include "qel_piece_settings/controls.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings/pieces_support.hpp"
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

template<typename P> PieceBox with_id(PieceRecord<P> record, const std::optional<ElementId>& id)
{
    if (id)
        return box_record(std::move(record).element_id(*id));
    return box_record(std::move(record));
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
        if (!m_task)
            qel::panic("qel-piece-settings: a finished confirmation was polled again");
        qel::Poll<bool> answer = m_task->poll(cx);
        if (answer.is_pending())
            return qel::pending;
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

std::optional<PieceBox> native_row_piece(const ModelRef&, const Row&, uint8_t)
{
    return std::nullopt;
}

void run_action(const row_kind::Action& action, const TextValue& title)
{
    if (!action.confirm_message) {
        action.handler();
        return;
    }
    using qel_localization_ui::localized_text_new;
    using qel_localization_ui::localized_text_resolve;
    ConfirmRequest request;
    request.title = qel_core::text_get_untracked(title);
    request.message = qel_core::text_get_untracked(*action.confirm_message);
    request.confirm_label = action.confirm_label ? qel_core::text_get_untracked(*action.confirm_label)
                                                 : localized_text_resolve(localized_text_new("qel_ok"));
    request.cancel_label = localized_text_resolve(localized_text_new("qel_cancel"));
    qel_core::present::spawn_local_task(ConfirmThenRun(dialog_task_box(std::move(request)), action.handler));
}

PieceBox row_piece_build(const ModelRef& model, const Row& row, uint8_t flag)
{
    if (auto native = native_row_piece(model, row, flag))
        return std::move(*native);
    const std::optional<ElementId>& id = row.id;
    FlagSource enabled = enabled_of(row);

    return std::visit(
        [&](const auto& kind) -> PieceBox {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, row_kind::Toggle>) {
                auto control = toggle(kind.value);
                control.props.enabled = enabled;
                return row_layout(row_text_column(row), with_id(std::move(control), id));
            } else if constexpr (std::is_same_v<K, row_kind::Choice>) {
                auto control
                    = piece_record(choice_control_build(kind.options, kind.selected, kind.inline_options, row.enabled));
                return row_layout(row_text_column(row), with_id(std::move(control), id));
            } else if constexpr (std::is_same_v<K, row_kind::Slider>) {
                auto control = slider(kind.value, kind.minimum, kind.maximum);
                control.props.step = kind.step;
                control.props.enabled = enabled;
                PieceBox slider_box = with_id(std::move(control).min_width(200).max_width(200), id);
                if (!kind.formatter)
                    return row_layout(row_text_column(row), std::move(slider_box));
                auto format = *kind.formatter;
                auto value = kind.value;
                auto label_record = label(qel_core::text_from_fn([format, value] { return format(value.get()); }))
                                        .min_width(52)
                                        .max_width(52);
                std::vector<PieceBox> parts;
                parts.push_back(std::move(slider_box));
                if (id)
                    parts.push_back(box_record(
                        std::move(label_record).element_id(keyed_id(ids::pref_value, std::string(id->view())))));
                else
                    parts.push_back(box_record(std::move(label_record)));
                return row_layout(
                    row_text_column(row), stack(std::move(parts), Axis::Horizontal, 8.0, CrossAlignment::Center));
            } else if constexpr (std::is_same_v<K, row_kind::Stepper>) {
                auto buttons = stepper_row_build(kind.value, { kind.minimum, kind.maximum }, row.enabled, kind.step);
                return row_layout(row_text_column(row), stepper_row_compose(kind.value, std::move(buttons), id));
            } else if constexpr (std::is_same_v<K, row_kind::TextField>) {
                auto control = text_field(kind.text);
                control.props.placeholder = kind.placeholder;
                control.props.enabled = enabled;
                if (kind.secure) {
                    control.props.secure = FlagSource::fixed(true);
                    control.props.kind = 8;
                }
                return row_layout(row_text_column(row), with_id(std::move(control).min_width(160), id));
            } else if constexpr (std::is_same_v<K, row_kind::Action>) {
                auto title = row.title;
                auto control = button(qel_core::text_from_fn([title] { return qel_core::text_get(title); }));
                std::optional<FlagSource> busy = kind.busy;
                control.props.enabled = FlagSource::computed(
                    qel::SharedFn<bool()>([enabled, busy] { return enabled.get() && !(busy && busy->get()); }));
                control.props.press_handler
                    = qel::SharedFn<void()>([action = kind, title] { run_action(action, title); });
                PieceBox button_box = with_id(std::move(control), id);
                if (busy) {
                    std::vector<PieceBox> parts;
                    parts.push_back(box_record(conditional([busy] { return busy->get(); },
                        [] { return box_record(activity_indicator(FlagSource::fixed(true))); })));
                    parts.push_back(std::move(button_box));
                    button_box = stack(std::move(parts), Axis::Horizontal, 8.0, CrossAlignment::Center);
                }
                if (row.subtitle)
                    return row_layout(box_record(piece_record(row_text_label(*row.subtitle))), std::move(button_box));
                return button_box;
            } else if constexpr (std::is_same_v<K, row_kind::Link>) {
                auto title = row.title;
                auto control = link(qel_core::text_from_fn([title] { return qel_core::text_get(title); }), kind.target);
                PieceBox link_box = with_id(std::move(control), id);
                if (row.subtitle)
                    return row_layout(box_record(piece_record(row_text_label(*row.subtitle))), std::move(link_box));
                return link_box;
            } else if constexpr (std::is_same_v<K, row_kind::Page>) {
                std::vector<PieceBox> parts;
                parts.push_back(row_text_column(row));
                LabelProps mark = row_text_label(qel_core::text_fixed("\u203a"));
                mark.dim = true;
                parts.push_back(box_record(piece_record(std::move(mark))));
                auto title = row.title;
                PieceBuilder builder = kind.builder;
                ModelRef held = model;
                auto tappable = as_record(stack(std::move(parts), Axis::Horizontal, 12.0, CrossAlignment::Center))
                                    .on_tap([held, title, builder] {
                                        push_settings_page(held, qel_core::text_get_untracked(title), builder);
                                    });
                return with_id(std::move(tappable), id);
            } else if constexpr (std::is_same_v<K, row_kind::Value>) {
                LabelProps value = row_text_label(kind.text);
                value.dim = true;
                PieceBox value_box = with_id(piece_record(std::move(value)), id);
                if (!kind.copy)
                    return row_layout(row_text_column(row), std::move(value_box));
                auto text = kind.text;
                auto copy = button(qel_core::text_fixed("")).symbol(37).action([text] {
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
                static_assert(std::is_same_v<K, row_kind::Custom>);
                return row_attach_id(id, kind.builder());
            }
        },
        row.kind);
}

Row licences_page_row(qel_localization_ui::LocalizedText title, std::string text)
{
    return text_page_row(std::move(title), std::move(text), true);
}

Row acknowledgements_page_row(qel_localization_ui::LocalizedText title, std::string text)
{
    return text_page_row(std::move(title), std::move(text), false);
}

void push_settings_page(const ModelRef& model, std::string name, PieceBuilder builder)
{
    page_table_insert(name, builder);
    if (settings_panel_push_page(model, name, builder))
        return;
    if (!model->route_presentation) {
        qel_spec::WindowSpec spec = qel_spec::default_app_spec();
        spec.title = name;
        spec.window_key = "qel.settings." + name;
        spec.default_width = 480.0;
        spec.default_height = 560.0;
        spec.size_to_content = 1;
        qel_core::windows::open_window_from_spec(spec,
            qel_core::WindowContentBuilder([builder] { return build_piece(builder(), qel_core::tree::NodeId {}); }), 1);
        return;
    }
    model->navigation_path.update([&](NavigationPath& path) { path.push_back("page:" + name); });
}

} // namespace qel_piece_settings
