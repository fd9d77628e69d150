/*
 * Builds a navigation menu node from prepared props and wires its events back to the caller's
 * callbacks. The node is created first, because the reorder override, the toggle effect and the
 * handlers all refer to it. Several handlers are attached to the same node, and each returns early
 * unless the event is of its own kind. Reordering has two forms, a plain move and a regroup, and
 * each can arrive either as a node event or through the list override.
 */
#include "qel_pieces/nav/menu.hpp"

#include "qel_core/list.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_reactive/effect.hpp"

namespace qel_pieces::nav {

namespace {

namespace event = qel_core::tree::event;
using qel_core::tree::NodeEventValue;

// Answers the reorder list command over display positions with the same checks as the native moves.
void register_reorder(NodeId node, const NavMenuProps& props)
{
    // Without a spec or a reorder mode no override is set. A regroup reads its own spec below, yet
    // props.spec must be present for it too.
    if (!props.spec || std::holds_alternative<std::monostate>(props.reorder))
        return;
    qel_core::ReorderOverride answer;
    if (auto* move = std::get_if<NavMenuMove>(&props.reorder)) {
        answer = [move = *move, spec = props.spec](uint64_t from, uint64_t to) -> qel_core::ReorderResult {
            // The rows are flattened again on each call, so the positions are checked against the
            // current spec rather than the rows the menu was built with. Untracked reading keeps a
            // surrounding reactive computation from subscribing to the spec.
            NavRowTable table = qel_reactive::untrack([&] { return nav_flatten_rows(*spec); });
            MobilityFn mobility = [guard = move.guard](const std::optional<std::string>& id) {
                return guard(id.value_or("")) ? RowMobility::Movable : RowMobility::Fixed;
            };
            // The move callback is handed to the check instead of being called here. A failed
            // check comes back as its error text, a passed one as the value the check returned.
            auto checked = nav_reorder_check(
                table.ids, table.section_titles, mobility,
                [on_move = move.on_move](std::optional<std::string> moving, std::optional<std::string> target) {
                    on_move(moving.value_or(""), target.value_or(""));
                },
                from, to);
            if (!checked)
                return std::string(checked.error());
            return *checked;
        };
    } else {
        answer = [regroup = std::get<NavMenuRegroup>(props.reorder)](
                     uint64_t from, uint64_t to) -> qel_core::ReorderResult {
            NavRowTable table = qel_reactive::untrack([&] { return nav_flatten_rows(*regroup.spec); });
            NavMove move = nav_regroup_check(nav_model_from_spec(table), regroup.mobility, from, to);
            if (auto* refused = std::get_if<NavMoveRefused>(&move))
                return std::string(refused->text);
            // An unchanged move calls nothing and still answers with the requested position,
            // whereas the node event handler for regrouping reports it with an empty value.
            if (auto* to_move = std::get_if<NavMoveTo>(&move))
                regroup.on_regroup(std::move(*to_move));
            return to;
        };
    }
    qel_core::list::list_reorder_override_set(node, std::move(answer));
}

void send_toggle(NodeId node, bool on)
{
    qel_core::tree::send_value(
        qel_core::tree::kind_node<qel_core::tree::kinds::NavMenu>(node), qel_core::tree::NavMenuToggleValue { on }, 0);
}

} // namespace

NodeId nav_menu_build(NavMenuProps props, NodeId parent)
{
    qel_core::tree::NavMenuProps node_props;
    node_props.rows = nav_menu_rows(props.table);
    // One key is added per id, with a fallback for rows that have none, so key positions stay in
    // step with the table's ids.
    for (const auto& id : props.table.ids)
        node_props.keys.push_back(id.value_or(""));
    node_props.selected = props.selected;
    NodeId node = qel_core::tree::build_kind_named<qel_core::tree::kinds::NavMenu>(
        parent, node_props, qel_core::tree::LayoutParams {});
    // Filled before any handler is attached, so callbacks that read this cell find the node
    // already there.
    if (props.menu_node)
        *props.menu_node = node;
    register_reorder(node, props);

    if (props.on_toggle) {
        // The value last sent, by the effect or by the handler, so that neither sends it twice.
        auto last = std::make_shared<std::optional<bool>>();
        qel_reactive::create_effect(
            [node, value = props.on_toggle->value, last] {
                // This is the tracked read that makes the effect run again when the value changes.
                // The last value starts out empty and equals neither true nor false, so the first
                // run always sends; later runs that read the same value send nothing.
                bool now = value.get();
                if (*last == now)
                    return;
                *last = now;
                qel_reactive::untrack([&] { send_toggle(node, now); });
            },
            0);
        attach_node_handler(node, [node, toggle = *props.on_toggle, last](NodeEventValue& value) {
            if (!std::holds_alternative<event::NavMenuToggle>(value))
                return;
            if (!toggle.value.get_untracked())
                toggle.action();
            bool now = toggle.value.get_untracked();
            *last = now;
            send_toggle(node, now);
        });
    }
    if (props.on_command) {
        attach_node_handler(node, [command = *props.on_command](NodeEventValue& value) {
            if (std::holds_alternative<event::Named>(value))
                command(value);
        });
    }
    if (auto* move = std::get_if<NavMenuMove>(&props.reorder)) {
        attach_node_handler(node, [move = *move, ids = props.row_ids](NodeEventValue& value) {
            const auto* moved = std::get_if<event::RowMoved>(&value);
            // Both positions index the row ids captured at build time, so they are checked before
            // use. With four rows, 3 is the highest position accepted.
            if (!moved || moved->from >= ids->size() || moved->to >= ids->size())
                return;
            std::string from = (*ids)[moved->from].value_or("");
            std::string to = (*ids)[moved->to].value_or("");
            // Both ends must pass the guard: a movable row cannot be dropped onto a fixed one.
            if (move.guard(from) && move.guard(to))
                move.on_move(from, to);
        });
    } else if (auto* regroup = std::get_if<NavMenuRegroup>(&props.reorder)) {
        attach_node_handler(node, [regroup = *regroup](NodeEventValue& value) {
            const auto* asked = std::get_if<event::NavRegroup>(&value);
            if (!asked)
                return;
            // Checked against freshly flattened rows, as in the override. A valid move passes its
            // target on, an unchanged one passes an empty value, and a refused one calls nothing.
            NavRowTable table = qel_reactive::untrack([&] { return nav_flatten_rows(*regroup.spec); });
            NavMove answer = nav_regroup_check(nav_model_from_spec(table), regroup.mobility, asked->a, asked->b);
            if (auto* to = std::get_if<NavMoveTo>(&answer))
                regroup.on_regroup(std::move(*to));
            else if (std::holds_alternative<NavMoveUnchanged>(answer))
                regroup.on_regroup(std::nullopt);
        });
    }
    attach_node_handler(node,
        [ids = props.row_ids, names = props.page_names, selection = props.selection, gate = props.gate](
            NodeEventValue& value) {
            const auto* chosen = std::get_if<event::SelectIndex>(&value);
            if (!chosen || chosen->index >= ids->size())
                return;
            std::optional<std::string> id = (*ids)[chosen->index];
            std::optional<std::string_view> name;
            // The name list may be shorter than the id list; a row beyond its end is published
            // without a name. The view points into the captured list, which outlives the call.
            if (chosen->index < names->size())
                name = (*names)[chosen->index];
            qel_core::nav::publish_route(id.value_or(""), name);
            // The route is published before the selection is set, so whatever reacts to the
            // selection runs after the route is out.
            selection.set(id);
            // The gate is raised only in the stacked presentation and only if it is not already
            // up. A missing filter lets every id through.
            if (gate && *gate->presentation == NavPresentation::Stacked && !gate->gate.get_untracked()
                && (!gate->filter || (*gate->filter)(id))) {
                qel_core::tree::send_value(qel_core::tree::kind_node<qel_core::tree::kinds::Nav>(gate->nav),
                    qel_core::tree::NavNodeValue { qel_core::tree::NavNodeValue::Gated { true } }, 0);
            }
        });
    return node;
}

} // namespace qel_pieces::nav
