/*
 * Builds the pieces of one sidebar row, for a list or for a tree. row_choice switches between a
 * header and an item; an item lines up an icon with an optional value indicator, the label, the
 * badge and a trailing icon. The parts are given functions that read the row's signal instead of
 * values fixed at build time, so one built row can go on to show another display row. The list
 * form also handles taps and keeps its node id in step with the row; both forms install a context
 * menu.
 */
#include "qel_pieces/nav/sidebar_rows.hpp"

#include "qel_core/nav.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/canvas.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/progress.hpp"
#include "qel_pieces/kinds/sidebar_effects.hpp"
#include "qel_pieces/nav/context.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/watch.hpp"

namespace qel_pieces::nav {

namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// List parts bring their own insets and fill the width only; Tree parts have no insets and fill
// both axes.
enum class RowForm : uint8_t {
    List,
    Tree,
};

qel_spec::TextFont text_style(qel_spec::TextStyle style)
{
    return qel_spec::TextFont { style };
}

// The children sit behind a shared pointer so that the closure can be copied although pieces can
// only be moved. Building moves them out, so a stack can be built only once.
PieceBox row_stack(std::vector<PieceBox> children, double spacing)
{
    auto shared = std::make_shared<std::vector<PieceBox>>(std::move(children));
    return nav_piece([shared, spacing](NodeId parent) {
        NodeId node = stack_container_node(parent, spacing, CrossAlignment::Center, Axis::Horizontal);
        for (PieceBox& child : *shared)
            build_piece(std::move(child), node);
        return node;
    });
}

PieceBox header_part(const SidebarRow& row, RowForm form)
{
    TextValue title = qel_core::text_from_fn(nav_label_reader(row));
    if (form == RowForm::List) {
        return box_record(label(std::move(title))
                              .font(text_style(qel_spec::TextStyle::Caption1))
                              .wrap()
                              .padding(Insets { 0, 8, 0, 8 })
                              .fill(FillAxes::Horizontal));
    }
    std::vector<PieceBox> children;
    children.push_back(
        box_record(label(std::move(title)).font(text_style(qel_spec::TextStyle::Caption1)).fill(FillAxes::Horizontal)));
    return box_record(piece_record(row_stack(std::move(children), 0)).fill(FillAxes::Both));
}

// The icon named by the row's text, in a 20 by 20 frame, in the row's colour for it. A symbol name is drawn in the
// theme's foreground colour while the row gives none; a file path ("/…") is drawn as it is. The choice is remade when
// the text turns from one kind into the other.
PieceBox icon_part(const SidebarRow& row, RowText which)
{
    auto image = [row, which](bool themed) {
        auto record = image_fn([row, which] {
            std::optional<std::string> name = row.row.with(
                [&](const NavDisplayRow& shown) { return which == RowText::Icon ? shown.icon : shown.trailing_icon; });
            // The name is read again on each call and may be absent by then, in which case an
            // empty name is passed on.
            return ImageContent::asset(name.value_or(""));
        }).tint_fn([row, which] {
            return row.row.with([&](const NavDisplayRow& shown) {
                return which == RowText::Icon ? shown.icon_color : shown.trailing_icon_color;
            });
        });
        if (themed)
            return box_record(std::move(record).symbolic().frame(20, 20));
        return box_record(std::move(record).frame(20, 20));
    };
    return box_record(conditional(nav_path_test(row, which), [image] { return image(false); }).otherwise([image] {
        return image(true);
    }));
}

// Nothing, a spinner (a record without a number) or a ring sweeping the number.
PieceBox value_indicator(const SidebarRow& row, std::optional<RowValues> values)
{
    if (!values)
        return nav_empty_page();
    RowValues records = *values;
    // Two nested choices: the outer one has no alternative, so a row without a record shows
    // nothing; the inner one picks the ring or the spinner. Headers have no record and so show
    // nothing either.
    return box_record(conditional(nav_record_test(row, records), [row, records] {
        return box_record(conditional(nav_number_test(row, records), [row, records] {
            // The icon colour is taken once, when the ring is made, and untracked, so this read
            // adds no dependency on the row.
            auto colours = qel_reactive::create_signal(ColourPair { row.row.get_untracked().icon_color, std::nullopt });
            DrawFn draw = progress_ring_draw([row] { return row.row.get().id; },
                [records] {
                    std::vector<FractionEntry> entries;
                    for (const RowValueRecord& record : records())
                        entries.push_back(
                            { record.id.value_or(""), record.number.has_value(), record.number.value_or(0) });
                    return entries;
                },
                colours);
            return box_record(piece_record(nav_piece([draw](NodeId parent) {
                return build_canvas(parent, draw, tree::LayoutParams {});
            })).frame(20, 20));
        }).otherwise([] { return box_record(activity_indicator(FlagSource::fixed(true)).frame(20, 20)); }));
    }));
}

PieceBox item_part(const SidebarRow& row, const std::optional<RowValues>& values, RowForm form)
{
    std::vector<PieceBox> children;
    // The indicator is laid over the icon inside the same condition, so a row without a leading
    // icon shows no indicator, even if it has a record.
    children.push_back(box_record(conditional(nav_presence_test(row, RowText::Icon), [row, values] {
        return box_record(
            piece_record(icon_part(row, RowText::Icon)).overlay(value_indicator(row, values), Alignment::Center));
    })));
    // The label takes the spare width, which places the badge and the trailing icon at the far end
    // of the row.
    children.push_back(box_record(label(qel_core::text_from_fn(nav_label_reader(row)))
                                      .font(text_style(qel_spec::TextStyle::Body))
                                      .fill(FillAxes::Horizontal)));
    // This label is built for every item; without a badge its reader returns an empty text.
    children.push_back(box_record(
        label(qel_core::text_from_fn(nav_badge_reader(row))).font(text_style(qel_spec::TextStyle::Caption1)).wrap()));
    children.push_back(box_record(conditional(
        nav_presence_test(row, RowText::TrailingIcon), [row] { return icon_part(row, RowText::TrailingIcon); })));
    if (form == RowForm::List) {
        return box_record(
            piece_record(row_stack(std::move(children), 8)).padding(Insets { 0, 8, 0, 8 }).fill(FillAxes::Horizontal));
    }
    return box_record(piece_record(row_stack(std::move(children), 8)).fill(FillAxes::Both));
}

// The header test is itself a condition, so the content is chosen anew if the row's signal changes
// from an item to a header or back.
PieceBox row_choice(const SidebarRow& row, const std::optional<RowValues>& values, RowForm form)
{
    return box_record(conditional(nav_header_test(row), [row, form] {
        return header_part(row, form);
    }).otherwise([row, values, form] { return item_part(row, values, form); }));
}

void install_row_menu(NodeId node, const SidebarRow& row)
{
    // The menu is looked up when the function is called, so it belongs to the row shown at that
    // moment and not to the one present at build time.
    tree::tree_set_context_menu_fn(node, [row] { return row.row.get_untracked().menu; });
}

} // namespace

NodeId nav_list_row_build(NavListRowRecord record, NodeId parent)
{
    SidebarRow row = record.row;
    std::vector<PieceBox> only;
    only.push_back(row_choice(row, record.row_values, RowForm::List));
    NodeId node = build_piece(box_record(piece_record(row_stack(std::move(only), 0))
                                             .fill(FillAxes::Both)
                                             .on_tap([row, selection = record.selection] {
                                                 // Reads the row at the time of the tap, as the
                                                 // signal may have changed since the build. Headers
                                                 // ignore taps.
                                                 NavDisplayRow shown = row.row.get_untracked();
                                                 if (shown.header)
                                                     return;
                                                 // The route is published before the selection is
                                                 // set, so code reacting to the selection runs after
                                                 // it. A row without an id publishes an empty route
                                                 // id but sets an absent selection.
                                                 qel_core::nav::publish_route(shown.id.value_or(""), shown.label);
                                                 selection.set(shown.id);
                                             })),
        parent);
    // Keeps the node's id tied to the display id: when the signal moves on to another row, the
    // node is renamed. This needs the finished node, hence its place after the build.
    qel_reactive::watch([row] { return row.row.with([](const NavDisplayRow& shown) { return shown.display_id; }); },
        [node](const std::string& display_id) { tree::tree_set_node_id(node, sidebar_row_id(display_id)); });
    install_row_menu(node, row);
    return node;
}

// Unlike the list form, this installs no tap handler and sets no node id.
NodeId nav_tree_row_build(NavTreeRowRecord record, NodeId parent)
{
    SidebarRow row = record.row;
    NodeId node = build_piece(
        box_record(piece_record(row_choice(row, record.row_values, RowForm::Tree)).fill(FillAxes::Both)), parent);
    install_row_menu(node, row);
    return node;
}

} // namespace qel_pieces::nav
