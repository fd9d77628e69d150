/*
 * Turns settings rows into native toolkit rows when a RowToolkit is installed, and lays out the
 * control inside each of them. native_row_piece chooses the properties, accessory and handler by
 * row kind and packs them into a RowPiece. settings_row_piece_build later creates the tree node
 * from it, builds the accessory as its child and forwards later changes of title, subtitle and
 * enabled state. A slot key made for each build is given to both the node's properties and its
 * layout object, so the accessory width reported during placement can be matched to the row.
 */
#include "qel_piece_settings/row_piece.hpp"

#include "qel_base/panic.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_piece_settings/rows.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/label.hpp"

#include <cmath>

namespace qel_piece_settings {

namespace tree = qel_core::tree;
namespace layout = qel_core::layout;
namespace event = qel_core::tree::event;
using namespace qel_pieces;

namespace {

// Held per thread: a toolkit installed on one thread is not seen by rows built or placed on
// another, and native_row_piece returns nothing there.
thread_local std::optional<RowToolkit> s_row_toolkit;

// The accessory (the node's only child) at the row's trailing edge, 12 from the end and centred; the row's accessory
// box keeps the accessory's width plus 12 free, so the native row never draws under it.
class RowAccessoryLayout final : public layout::LayoutObject {
public:
    // Without a minimum width the accessory is measured with no width proposed, so it takes its
    // natural size. With one it is offered the space that the row leaves free.
    RowAccessoryLayout(std::optional<double> min_width, uint64_t key)
        : m_min_width(min_width)
        , m_key(key)
    { }
    layout::Size measure(
        layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::ProposedSize proposal) const override
    {
        double child_width = 0;
        double least_height = 12;
        if (!children.empty()) {
            layout::Size child = cx.measure_child(children.front(), { accessory_width(cx, proposal.width), {} });
            child_width = child.width;
            // The 12 is vertical room around the accessory, 6 above and 6 below once it is
            // centred. A row without an accessory starts from 12 alone.
            least_height = child.height + 12;
        }
        layout::Size own;
        double width = 0;
        if (proposal.width) {
            // The row itself is measured in what the accessory and its margin leave. At a proposed
            // 400 with an accessory 100 wide it gets 288, and the full 400 is reported.
            own = cx.measure_self({ std::max(*proposal.width - child_width - 12, 0.0), {} });
            width = *proposal.width;
        } else {
            own = cx.measure_self({});
            // With no proposal the width is the sum of the natural widths plus two margins of 12:
            // a row of 200 and an accessory of 100 give 324.
            width = own.width + child_width + 24;
        }
        // A height that is not a number drops out here, and the row's own height is used.
        double height = std::isnan(least_height) ? own.height : std::max(own.height, least_height);
        return { width, height };
    }
    void place(layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame bounds) const override
    {
        if (children.empty())
            return;
        // Measured again because the final bounds may differ from the width proposed in measure.
        layout::Size child = cx.measure_child(children.front(), { accessory_width(cx, bounds.width), {} });
        // The toolkit learns the space to keep free under this row's key, margin included: an
        // accessory 100 wide reports 112. Without a toolkit the child is still placed.
        if (s_row_toolkit)
            s_row_toolkit->set_accessory_width(m_key, child.width + 12);
        // In bounds of 400 by 50 an accessory of 100 by 30 lands at x 288, y 10. The lower limit
        // of 0 keeps an accessory larger than the row from starting outside it.
        cx.place_child(children.front(),
            { std::max(bounds.width - 12 - child.width, 0.0), std::max((bounds.height - child.height) * 0.5, 0.0),
                child.width, child.height });
    }
    std::optional<double> baseline(layout::LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }

private:
    // What the row leaves the accessory (its width less the row's own and the margins), at least the minimum.
    std::optional<double> accessory_width(layout::LayoutContext& cx, std::optional<double> row_width) const
    {
        if (!m_min_width)
            return std::nullopt;
        if (!row_width)
            return *m_min_width;
        // For a minimum of 160 and a row whose own width is 200, a width of 400 leaves 176 and the
        // accessory gets that. A width of 300 leaves 76, so it gets 160 instead.
        double left = *row_width - cx.measure_self({}).width - 24;
        if (std::isnan(*m_min_width))
            return left;
        return std::max(left, *m_min_width);
    }

    std::optional<double> m_min_width;
    uint64_t m_key;
};

class RowPieceBox final : public Piece {
public:
    explicit RowPieceBox(RowPiece piece)
        : m_piece(std::move(piece))
    { }
    NodeId build(NodeId parent) && override { return settings_row_piece_build(std::move(m_piece), parent); }

private:
    RowPiece m_piece;
};

// Takes a snapshot of the row's texts and enabled state with untracked reads, so building a row
// does not subscribe the caller to them. Changes after that reach the node through
// settings_row_piece_build. A row without an enabled source counts as enabled.
RowProps props_of(const Row& row, bool activatable, std::optional<std::string> icon = std::nullopt)
{
    RowProps props;
    props.title = qel_core::text_get_untracked(row.title);
    props.subtitle = row.subtitle ? qel_core::text_get_untracked(*row.subtitle) : std::string();
    props.icon = std::move(icon);
    props.activatable = activatable;
    props.sensitive = !row.enabled || row.enabled->get_untracked();
    return props;
}

PieceBox item_row(const Row& row, RowProps props, std::optional<PieceBox> accessory, bool wide,
    std::optional<qel::SharedFn<void()>> handler = std::nullopt)
{
    RowPiece piece;
    piece.enabled = row.enabled;
    // Wide is meant for sliders and text fields, which stretch into the free space. The other
    // accessories keep their natural width.
    if (wide)
        piece.accessory_min_width = 160;
    piece.props = std::move(props);
    piece.title = row.title;
    piece.subtitle = row.subtitle;
    piece.accessory = std::move(accessory);
    piece.handler = std::move(handler);
    return box_row_piece(std::move(piece));
}

// A row whose title is the caption (the subtitle), the control beside it.
PieceBox caption_row(const Row& row, const TextValue& caption, PieceBox accessory)
{
    RowPiece piece;
    piece.enabled = row.enabled;
    piece.props.title = qel_core::text_get_untracked(caption);
    piece.props.caption_only = true;
    piece.props.sensitive = !row.enabled || row.enabled->get_untracked();
    // The caption is also the live title source, so later updates follow the subtitle and not the
    // row's title. No handler is set, which leaves activation to the control.
    piece.title = caption;
    piece.accessory = std::move(accessory);
    return box_row_piece(std::move(piece));
}

} // namespace

NodeId settings_row_piece_build(RowPiece piece, NodeId parent)
{
    // The key must be in the properties before the node is built, because build_kind receives them
    // together with the layout object that uses the same key.
    uint64_t key = next_settings_key();
    piece.props.slot_key = key;
    tree::LayoutParams params;
    params.fills_width = true;
    tree::KindNode<RowNodeKind> node = tree::build_kind<RowNodeKind>(
        parent, piece.props, std::make_shared<RowAccessoryLayout>(piece.accessory_min_width, key), params, 0);
    // Building it with the row node as parent is what makes the accessory the first child that
    // RowAccessoryLayout measures and places.
    if (piece.accessory)
        build_piece(std::move(*piece.accessory), node);
    // Only a text given as a function can change later; a fixed one is already in the properties
    // and needs no subscription.
    if (auto* title = std::get_if<qel_core::TextFn>(&piece.title.value))
        push_later_values<std::string>(node, *title, qel::SharedFn<RowUpdate(std::string)>([](std::string text) {
            return RowUpdate { row_update::Title { std::move(text) } };
        }));
    if (piece.subtitle)
        if (auto* subtitle = std::get_if<qel_core::TextFn>(&piece.subtitle->value))
            push_later_values<std::string>(node, *subtitle, qel::SharedFn<RowUpdate(std::string)>([](std::string text) {
                return RowUpdate { row_update::Subtitle { std::move(text) } };
            }));
    // The same holds for the enabled state: a fixed flag is covered by the snapshot. The source is
    // copied into the closure because the piece ends with this call.
    if (piece.enabled && piece.enabled->is_computed()) {
        FlagSource enabled = *piece.enabled;
        push_later_values<bool>(node, qel::SharedFn<bool()>([enabled] { return enabled.get(); }),
            qel::SharedFn<RowUpdate(bool)>([](bool on) { return RowUpdate { row_update::Sensitive { on } }; }));
    }
    if (piece.handler) {
        attach_node_handler(node, [handler = *piece.handler](tree::NodeEventValue& payload) {
            // Activation can arrive as a tap or as the named activate event, and both run the same
            // handler. Other events are ignored.
            auto* named = std::get_if<event::Named>(&payload);
            if (std::holds_alternative<event::Tap>(payload) || (named && named->name == event_activate))
                handler();
        });
    }
    return node;
}

PieceBox box_row_piece(RowPiece piece)
{
    return std::make_unique<RowPieceBox>(std::move(piece));
}

void install_row_toolkit(std::optional<RowToolkit> toolkit)
{
    s_row_toolkit = std::move(toolkit);
}

bool native_rows_installed()
{
    return s_row_toolkit.has_value();
}

std::optional<PieceBox> native_row_piece(const ModelRef& model, const Row& row, uint8_t)
{
    // An empty result tells row_piece_build to compose the row from ordinary pieces instead.
    if (!s_row_toolkit)
        return std::nullopt;
    return std::visit(
        [&](const auto& kind) -> std::optional<PieceBox> {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, row_kind::Toggle>) {
                // The whole row can be activated and flips the same signal that the toggle in the
                // accessory shows, so the two stay in agreement.
                return item_row(
                    row, props_of(row, true), toggle_control(row, kind), false, toggle_activation(row, kind.value));
            } else if constexpr (std::is_same_v<K, row_kind::Choice>) {
                return item_row(row, props_of(row, false), choice_control(row, kind), false);
            } else if constexpr (std::is_same_v<K, row_kind::Slider>) {
                return item_row(row, props_of(row, false), slider_control(row, kind, ControlPlace::NativeRow), true);
            } else if constexpr (std::is_same_v<K, row_kind::Stepper>) {
                return item_row(row, props_of(row, false), stepper_control(row, kind), false);
            } else if constexpr (std::is_same_v<K, row_kind::TextField>) {
                return item_row(
                    row, props_of(row, false), text_field_control(row, kind, ControlPlace::NativeRow), true);
            } else if constexpr (std::is_same_v<K, row_kind::Action>) {
                // The button already carries the title, so a subtitle takes over as the row's
                // text. Without one, the title appears both on the row and on the button.
                if (row.subtitle)
                    return caption_row(row, *row.subtitle, action_button(row, kind));
                return item_row(row, props_of(row, false), action_button(row, kind), false);
            } else if constexpr (std::is_same_v<K, row_kind::Link>) {
                // With a subtitle the link itself is the control and gets the row's id. Otherwise
                // the whole row opens the target and the id goes on the row.
                if (row.subtitle) {
                    auto title = row.title;
                    PieceBox shown = box_record(
                        link(qel_core::text_from_fn([title] { return qel_core::text_get(title); }), kind.target));
                    return caption_row(row, *row.subtitle, row_attach_id(row.id, std::move(shown)));
                }
                return row_attach_id(row.id,
                    item_row(row, props_of(row, true, "adw-external-link-symbolic"), std::nullopt, false,
                        link_activation(kind)));
            } else if constexpr (std::is_same_v<K, row_kind::Page>) {
                // Page rows have no accessory control that could carry the id, so the row itself
                // takes it. The control functions used for most other kinds attach it to the
                // control.
                return row_attach_id(row.id,
                    item_row(row, props_of(row, true, "go-next-symbolic"), std::nullopt, false,
                        page_activation(model, row, kind)));
            } else if constexpr (std::is_same_v<K, row_kind::Value>) {
                return item_row(row, props_of(row, false), value_label_control(row, kind), false);
            } else {
                // Notes and custom rows are laid out by the page itself.
                return std::nullopt;
            }
        },
        row.kind);
}

} // namespace qel_piece_settings
