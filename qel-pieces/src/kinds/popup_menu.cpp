/*
 * Turns menu entries into a floating panel made of ordinary pieces, opens it when an anchor node
 * asks for it, and separately presents collected options through the share sheet. menu_attach ties
 * the panel together: its handler asks the model for entries, stores them with a position in a
 * shared cell, then sets two signals. The cover's content reads that cell, has menu_panel_build
 * make a panel and a backdrop, and positions both through MenuPlacementLayout. The `presented`
 * signal is also the target handed to the item actions and to the backdrop's dismissal.
 */
#include "qel_pieces/kinds/popup_menu.hpp"

#include "leaf_support.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_pieces/decorators/container_wrappers.hpp"
#include "qel_pieces/decorators/interaction.hpp"
#include "qel_pieces/decorators/layout.hpp"
#include "qel_pieces/element_id.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/cover.hpp"
#include "qel_pieces/kinds/divider.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/single_child_layouts.hpp"

#include <algorithm>

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace layout = qel_core::layout;
namespace event = qel_core::tree::event;

namespace {

constexpr Color panel_light { 0.97, 0.97, 0.97, 1.0 };
constexpr Color panel_dark { 0.22, 0.22, 0.24, 1.0 };
constexpr Color transparent { 0, 0, 0, 0 };

// The entries and position of the last request that had something to show. The event handler
// writes it and the cover's content reads it, through one shared cell.
struct MenuState {
    std::vector<MenuEntry> entries;
    double x { 0 };
    double y { 0 };
};

// Takes the record by value and hands it back, so calls can be chained with moves. Decorators are
// appended, so the order of the calls is the order in the list.
template<typename P> PieceRecord<P> decorated(PieceRecord<P> record, DecoratorBox decorator)
{
    record.decorators.push_back(std::move(decorator));
    return record;
}

// One line of the panel: the label's look and the padding and width every line shares.
PieceRecord<LabelProps> menu_line(std::string text, double indent)
{
    LabelProps props;
    props.text = qel_core::text_fixed(std::move(text));
    props.wrap = true;
    auto record = piece_record(std::move(props));
    // The indent is added to both the second and the fourth inset: a line nested once, with indent
    // 12, gets 24 in each. The padding goes into the list before the fixed width.
    record = decorated(
        std::move(record), std::make_unique<PaddingDecorator>(Insets { 5.0, indent + 12, 5.0, indent + 12 }));
    return decorated(std::move(record),
        std::make_unique<FrameDecorator>(FrameDimension::fixed(menu_panel_width), FrameDimension::absent()));
}

// An item's own id wins. Otherwise the id is built from the item's number in the panel, so it
// stays the same only while the items before it do.
std::string item_identifier(const tree::MenuItem& item, uint64_t number)
{
    if (item.id)
        return *item.id;
    std::string id = "qel_menu_item:";
    append_escaped_key(id, std::to_string(number));
    return id;
}

// Owns a finished panel until it is built. Building moves the panel out, which is why build can be
// called only on an rvalue and works once.
class PositionedMenu final : public Piece {
public:
    explicit PositionedMenu(MenuPanel panel)
        : m_panel(std::move(panel))
    { }
    NodeId build(NodeId parent) && override { return positioned_menu_build(std::move(m_panel), parent); }

private:
    MenuPanel m_panel;
};

} // namespace

// Flattens the entry tree into `out`, depth first, with a submenu's title followed directly by its
// entries. The counter is passed by reference so that numbering runs on through submenus: item A,
// a submenu holding B, then item C get 0, 1 and 2. Titles and dividers take no number.
void menu_panel_items(const std::vector<MenuEntry>& entries, uint64_t& counter, MenuTarget target,
    std::vector<PieceBox>& out, double indent)
{
    for (const MenuEntry& entry : entries) {
        if (auto* item = std::get_if<tree::MenuItem>(&entry.value)) {
            // The number is taken even when the item has its own id, so giving one item an id does
            // not shift the fallback ids of the others.
            uint64_t number = counter++;
            auto record = menu_line(menu_item_label(entry), indent);
            std::string identifier = item_identifier(*item, number);
            // An item needs both the enabled flag and a non-zero action id to receive an action.
            // Failing either, it is dimmed and gets none.
            if (item->enabled && item->action_id != 0) {
                record = decorated(std::move(record), std::make_unique<BackgroundDecorator>(transparent));
                record = decorated(std::move(record), std::make_unique<MenuActionDecorator>(target, item->action_id));
            } else {
                record = decorated(std::move(record), std::make_unique<OpacityDecorator>(NumberValue::fixed(0.45)));
            }
            record = decorated(std::move(record), std::make_unique<IdentifierDecorator>(std::move(identifier)));
            out.push_back(box_record(std::move(record)));
        } else if (auto* submenu = std::get_if<tree::Submenu>(&entry.value)) {
            auto record = menu_line(submenu->title, indent);
            record = decorated(std::move(record), std::make_unique<OpacityDecorator>(NumberValue::fixed(0.55)));
            out.push_back(box_record(std::move(record)));
            // Each level adds 12 to the indent, so entries two submenus deep are laid out with 24.
            menu_panel_items(submenu->entries, counter, target, out, indent + 12);
        } else {
            auto record = divider(DividerOrientation::Horizontal);
            record = decorated(std::move(record), std::make_unique<PaddingDecorator>(Insets { 4.0, 0, 4.0, 0 }));
            out.push_back(box_record(std::move(record)));
        }
    }
}

MenuPanel menu_panel_build(const std::vector<MenuEntry>& entries, MenuTarget target, double x, double y)
{
    std::vector<PieceBox> items;
    // Numbering restarts for each panel, so the same entries get the same fallback ids when the
    // menu is opened again.
    uint64_t counter = 0;
    menu_panel_items(entries, counter, target, items, 0);
    auto panel = piece_record(Column<std::vector<PieceBox>> { std::move(items), 0, CrossAlignment::Center });
    panel = decorated(std::move(panel), std::make_unique<PaddingDecorator>(Insets { 5.0, 0, 5.0, 0 }));
    // The colour is given as a function, so the appearance is looked up when the colour is
    // evaluated and not fixed while the panel is put together.
    panel = decorated(std::move(panel), std::make_unique<BackgroundDecorator>(qel::SharedFn<Color()>([] {
        return tree::is_dark_appearance() ? panel_dark : panel_light;
    })));
    panel = decorated(std::move(panel), std::make_unique<CornerRadiusDecorator>(8.0));
    auto backdrop = spacer();
    backdrop = decorated(std::move(backdrop), std::make_unique<BackgroundDecorator>(transparent));
    backdrop = decorated(std::move(backdrop), std::make_unique<DismissDecorator>(target));
    return { box_record(std::move(panel)), box_record(std::move(backdrop)), x, y };
}

NodeId positioned_menu_build(MenuPanel panel, NodeId parent)
{
    NodeId node = tree::with_tree_op_layout(parent, std::make_shared<MenuPlacementLayout>(panel.x, panel.y),
        leaf::layout_options({ .horizontally = true, .vertically = true }), 0);
    // The backdrop must be built first: MenuPlacementLayout treats child 0 as the backdrop and
    // child 1 as the panel.
    build_piece(std::move(panel.backdrop), node);
    build_piece(std::move(panel.panel), node);
    return node;
}

layout::Size MenuPlacementLayout::measure(
    layout::LayoutContext&, const std::vector<NodeId>&, layout::ProposedSize proposal) const
{
    // Takes the whole space offered, whatever the children need, so that the backdrop can cover
    // it. A side with no proposal counts as 0.
    return { proposal.width.value_or(0), proposal.height.value_or(0) };
}

void MenuPlacementLayout::place(
    layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame bounds) const
{
    if (children.empty())
        return;
    cx.place_child(children[0], { 0, 0, bounds.width, bounds.height });
    if (children.size() < 2)
        return;
    // The width is fixed and the height left open, so the panel is as tall as its lines need.
    layout::Size panel = cx.measure_child(children[1], { menu_panel_width, std::nullopt });
    double left = x;
    double top = y;
    // Shifts the panel back inside the bounds: 200 wide at x 250 in bounds 320 wide, it moves to
    // min(250, 120) = 120. A panel larger than the bounds is pinned to 0, since the max is applied
    // last. With bounds of 1 or less on either side there is nothing useful to clamp against, and
    // the requested position is used as it is.
    if (bounds.width > 1 && bounds.height > 1) {
        left = std::max(0.0, std::min(x, bounds.width - panel.width));
        top = std::max(0.0, std::min(y, bounds.height - panel.height));
    }
    cx.place_child(children[1], { left, top, panel.width, panel.height });
}

// Adds a popup to `anchor` and returns the node of the conditional host that mounts its cover
// under `parent`. The handler and the cover share the cell and the signals by capture, which keeps
// the cell alive as long as either needs it.
NodeId menu_attach(NodeId parent, NodeId anchor, MenuModel model)
{
    auto opened = qel_reactive::create_signal(false);
    MenuTarget presented = qel_reactive::create_signal(std::optional<std::string>());
    auto state = std::make_shared<qel::BorrowCell<MenuState>>();
    attach_node_handler(anchor, [model, state, opened, presented](tree::NodeEventValue& payload) {
        auto* request = std::get_if<event::Quad15>(&payload);
        if (!request)
            return;
        std::vector<MenuEntry> entries = model(request->a, request->b);
        // With no entries the handler stops before touching the cell or the signals, so an empty
        // menu never opens.
        if (entries.empty())
            return;
        *state->borrow_mut() = MenuState { std::move(entries), request->c, request->d };
        // The cell is filled before either signal changes, because the cover's content reads it to
        // build the panel. Setting `presented` first could show the previous entries.
        opened.set(true);
        presented.set(std::string("menu"));
    });

    CoverPiece cover;
    cover.frame = qel::SharedFn<CoverFrame(std::string_view)>([](std::string_view) { return CoverFrame {}; });
    cover.presented = cover_presentation(presented);
    cover.content = [state, presented](std::string_view) -> PieceBox {
        // The state is copied inside a short scope so that the borrow has ended before the panel
        // is built, and no borrow is held while other code runs.
        MenuState shown;
        {
            auto current = state->borrow();
            shown = *current;
        }
        return std::make_unique<PositionedMenu>(menu_panel_build(shown.entries, presented, shown.x, shown.y));
    };
    // Once opened the cover stays mounted; its presentation follows `presented`.
    ConditionalProps host { [opened] { return opened.get(); },
        [cover = std::move(cover)]() -> PieceBox { return box_record(piece_record(CoverPiece(cover))); },
        std::nullopt };
    return kind_build(std::move(host), parent);
}

MenuModel menu_model_for_specs(MenuItemsSource items, FlagSource enabled)
{
    qel_core::tree::MenuFn provider = menu_items_provider(std::move(items), std::move(enabled));
    // Untracked, so that asking for the entries does not subscribe the caller to the signals the
    // provider reads. The position is ignored: the entries are the same wherever the menu is asked
    // for.
    return [provider](double, double) { return qel_reactive::untrack([&] { return provider(); }); };
}

// Puts the button and the popup's host under one wrapper. The button has to be the first child,
// because first_child_layout gives the wrapper's frame to that child and an empty frame to the
// rest. One provider serves both the button's native menu and the attached popup. The node
// returned is the button's, not the wrapper's.
NodeId menu_button_build(MenuButtonProps props, NodeId parent)
{
    NodeId wrapper = tree::with_tree_op_layout(parent, first_child_layout(), tree::LayoutParams {}, 0);
    NodeId node = button_build(std::move(props.button), wrapper);
    qel_core::tree::MenuFn provider = menu_items_provider(std::move(props.items), std::move(props.menu_enabled));
    tree::with_tree([&](tree::NativeTree& native) { native.set_button_menu(node, provider); });
    menu_attach(
        wrapper, node, [provider](double, double) { return qel_reactive::untrack([&] { return provider(); }); });
    tree::tree_copy_layout_flag(wrapper, node);
    return node;
}

OptionSheet OptionSheet::option(TextValue label, qel::SharedFn<void()> action, uint8_t value) &&
{
    options.push_back({ std::move(label), std::move(action), value });
    return std::move(*this);
}

OptionSheet OptionSheet::cancel(std::string label) &&
{
    cancel_label = std::move(label);
    return std::move(*this);
}

// Labels are resolved to text here, at the time of presenting, and each action is moved into its
// entry. The sheet is used up by the call, hence the rvalue qualifier.
uint32_t OptionSheet::present() &&
{
    std::vector<tree::ShareSheetEntry> entries;
    for (SheetOption& option : options)
        entries.push_back({ qel_core::text_get(option.label), option.value, std::move(option.action) });
    return tree::present_share_sheet(title, message, std::move(entries), std::nullopt, cancel_label, flag);
}

} // namespace qel_pieces
