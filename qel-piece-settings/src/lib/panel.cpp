/*
 * Turns a settings model into one panel node plus a child slot node for each embedded piece of
 * content. The build first walks the available sections, groups and rows, filling plain props
 * while a build context gathers slots, activations and watches; then it creates the panel node,
 * builds the slots under it, and attaches the event handler and the watches. Numeric keys tie the
 * two sides together: updates go out with a row or group key, and events come back with a key as
 * text. The newest panel of a thread is kept in a thread-local registry, which is how subpages are
 * later pushed onto it. The list of fill slots is shared by the registry, the event handler and
 * the subpage closers.
 */
#include "qel_piece_settings/panel.hpp"

#include "qel_base/panic.hpp"
#include "qel_base/thread_slot.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/windows.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_piece_settings/rows.hpp"
#include "qel_pieces/guarded_handler.hpp"
#include "qel_pieces/node_ops.hpp"
#include "qel_reactive/watch.hpp"

#include <charconv>
#include <cmath>
#include <map>

namespace qel_piece_settings {

namespace tree = qel_core::tree;
namespace layout = qel_core::layout;
namespace event = qel_core::tree::event;
using namespace qel_pieces;

namespace {

// Last key handed out on this thread. Groups, rows and slots all draw from this one counter, so a
// key identifies one item across all panels of the thread.
thread_local uint64_t s_last_key = 0;
thread_local std::optional<SlotWidths> s_slot_widths;

std::optional<SlotWidths> slot_width_source()
{
    return s_slot_widths;
}

// What is needed to reach a built panel from outside its build. The list and the map are the same
// objects the panel's event handler holds, so a slot added here is seen there.
struct CurrentPanel {
    NodeId node {};
    qel_reactive::NodeKey owner {};
    SlotList fills;
    std::shared_ptr<std::map<uint64_t, qel::SharedFn<void()>>> activations;
};

struct PanelRegistry {
    qel::BorrowCell<std::optional<CurrentPanel>> current;
    qel::BorrowCell<std::shared_ptr<PanelToolkit>> toolkit;
};

thread_local qel::ThreadSlot<PanelRegistry> registry_slot;

PanelRegistry& registry()
{
    // The slot yields null once thread-local teardown has passed it, and no registry can be made
    // at that point.
    PanelRegistry* r = registry_slot.get_or_init();
    if (!r)
        qel::panic("qel-piece-settings: the panel registry was used after the thread ended");
    return *r;
}

// Sizes a slot from its single child and the shared slot state. Because the state is shared and
// not copied, a width written there later is picked up by the next measure.
class SlotLayout final : public layout::LayoutObject {
public:
    explicit SlotLayout(SlotStateRef state)
        : m_state(std::move(state))
    { }
    layout::Size measure(
        layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::ProposedSize proposal) const override
    {
        // Hidden slots are registered without content, so they end up here with a 1 by 1 size.
        if (children.empty())
            return { 1, 1 };
        if (m_state->mode == SlotMode::Fill) {
            // A width set on the slot wins over the proposed one, and the child's own width is the
            // last resort. With a slot width of 360, a proposal of 500 and a child measured as 360
            // by 80, the result is 360 by 80. The height is left to the child.
            std::optional<double> width = m_state->width ? m_state->width : proposal.width;
            layout::Size child = cx.measure_child(children.front(), { width, std::nullopt });
            return { width.value_or(child.width), child.height };
        }
        return cx.measure_child(children.front(), {});
    }
    void place(layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame bounds) const override
    {
        if (!children.empty())
            cx.place_child(children.front(), { 0, 0, bounds.width, bounds.height });
    }
    std::optional<double> baseline(layout::LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }

private:
    SlotStateRef m_state;
};

// Lets the panel measure itself, while its slot children are sized on their own and have no
// influence on the panel's size.
class PanelLayout final : public layout::LayoutObject {
public:
    layout::Size measure(
        layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::ProposedSize proposal) const override
    {
        // The results are dropped; the children are measured without constraints here, as they are
        // again in place().
        for (NodeId child : children)
            cx.measure_child(child, {});
        layout::Size own = cx.measure_self(proposal);
        double height = own.height;
        // A proposed height acts as a cap, not a target: with 600 proposed, a panel of 900 gives
        // 600 and one of 400 stays 400. NaN means the panel reports no height of its own, and it
        // then takes the proposal; std::min would not handle that case reliably.
        if (proposal.height)
            height = std::isnan(own.height) ? *proposal.height : std::min(own.height, *proposal.height);
        return { proposal.width.value_or(own.width), height };
    }
    void place(layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame) const override
    {
        for (NodeId child : children) {
            // Each child sits at the origin with its natural size, whatever the panel's bounds
            // are, so slots overlap in this layout.
            layout::Size size = cx.measure_child(child, {});
            cx.place_child_unmirrored(child, { 0, 0, size.width, size.height });
        }
    }
    std::optional<double> baseline(layout::LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

// A slot waiting to be built. Slots are children of the panel node, which does not exist yet while
// rows are being described, so the request carries everything until then.
struct SlotRequest {
    std::optional<ElementId> label;
    SlotStateRef state;
    std::optional<PieceBox> content;
    std::optional<qel::SharedFn<void()>> handler;
};

NodeId slot_piece_build(SlotRequest request, NodeId panel)
{
    SlotProps props { request.state->key, uint8_t(request.state->mode) };
    NodeId node = tree::build_kind<SlotNodeKind>(
        panel, props, std::make_shared<SlotLayout>(request.state), tree::LayoutParams {}, 0);
    // Recorded before the content is built, so the state already leads to its node when content
    // code runs. refresh_fill_slots() relies on this to find what to lay out again.
    request.state->node = node;
    if (request.label)
        tree_set_element_id(node, request.label->view());
    if (request.content)
        build_piece(std::move(*request.content), node);
    if (request.handler) {
        attach_node_handler(node, [handler = *request.handler](tree::NodeEventValue& payload) {
            if (std::holds_alternative<event::Tap>(payload))
                handler();
        });
    }
    return node;
}

using TextTarget = qel::SharedFn<PanelUpdate(std::string)>;

// Collects what the walk over the model discovers but cannot act on before the panel node exists.
// PanelPiece::build() drains it afterwards. Flag and visibility watches are paired with the row
// key their updates must name.
struct PanelBuildContext {
    std::vector<SlotRequest> slots;
    std::vector<std::pair<qel::SharedFn<std::string()>, TextTarget>> text_watches;
    std::vector<std::pair<uint64_t, FlagSource>> flag_watches;
    std::vector<std::pair<uint64_t, FlagSource>> visibility_watches;
    std::shared_ptr<std::map<uint64_t, qel::SharedFn<void()>>> activations
        = std::make_shared<std::map<uint64_t, qel::SharedFn<void()>>>();

    // Queues a slot and returns its key at once, so the row's props can refer to a slot whose node
    // is built later.
    uint64_t register_slot(SlotMode mode, std::optional<PieceBox> content,
        std::optional<qel::SharedFn<void()>> handler = std::nullopt, std::optional<ElementId> label = std::nullopt)
    {
        auto state = std::make_shared<SlotState>();
        state->key = next_settings_key();
        state->mode = mode;
        slots.push_back({ std::move(label), state, std::move(content), std::move(handler) });
        return state->key;
    }
    void watch_text(const TextValue& text, TextTarget target)
    {
        // Fixed text is ignored: its value is already in the props and cannot change.
        if (auto* fn = std::get_if<qel_core::TextFn>(&text.value))
            text_watches.emplace_back(*fn, std::move(target));
    }
};

bool row_enabled_now(const Row& row)
{
    // A row without an enabled source counts as enabled. The untracked read keeps the surrounding
    // build from depending on the source.
    return !row.enabled || row.enabled->get_untracked();
}

// Describes one row as props and registers its slot, activation and watches in the context.
// Current values are read untracked into the result; watches cover later changes. The closures
// capture the key by value because they outlive this call.
PanelRow panel_row(const ModelRef& model, const Row& row, PanelBuildContext& cx)
{
    PanelRow out;
    out.key = next_settings_key();
    uint64_t key = out.key;
    const std::optional<ElementId>& id = row.id;
    out.sensitive = row_enabled_now(row);
    // A source that is not computed is read once above and gets no watch.
    if (row.enabled && row.enabled->is_computed())
        cx.flag_watches.emplace_back(key, *row.enabled);
    out.visible = !row.visible || row.visible->get_untracked();
    if (row.visible && row.visible->is_computed())
        cx.visibility_watches.emplace_back(key, *row.visible);
    cx.watch_text(row.title, TextTarget([key](std::string text) {
        return PanelUpdate { panel_update::RowTitle { key, std::move(text) } };
    }));
    if (row.subtitle)
        cx.watch_text(*row.subtitle, TextTarget([key](std::string text) {
            return PanelUpdate { panel_update::RowSubtitle { key, std::move(text) } };
        }));
    out.title = qel_core::text_get_untracked(row.title);
    out.subtitle = row.subtitle ? qel_core::text_get_untracked(*row.subtitle) : std::string();

    auto accessory = [&](PieceBox control) {
        out.kind = PanelRowKind::ActionWithSlot;
        out.slot = cx.register_slot(SlotMode::Natural, std::move(control));
    };
    // Rows whose whole effect is their activation get a hidden slot carrying their id, so automation finds them.
    auto proxy = [&](qel::SharedFn<void()> activation) {
        // The same activation goes into the map, for the native row, and into the hidden slot's
        // tap handler, so both routes have the same effect. Without an id no slot is needed.
        out.activatable = true;
        (*cx.activations)[key] = activation;
        if (id) {
            out.kind = PanelRowKind::ActionWithSlot;
            out.slot = cx.register_slot(SlotMode::Hidden, std::nullopt, activation, *id);
        } else {
            out.kind = PanelRowKind::Action;
        }
    };

    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, row_kind::Toggle>) {
                // The switch sits in the slot, and the row is activatable as well, so activating
                // the row itself also runs the toggle.
                accessory(toggle_control(row, kind));
                out.activatable = true;
                (*cx.activations)[key] = toggle_activation(row, kind.value);
            } else if constexpr (std::is_same_v<K, row_kind::Choice>) {
                accessory(choice_control(row, kind));
            } else if constexpr (std::is_same_v<K, row_kind::Slider>) {
                accessory(slider_control(row, kind, ControlPlace::Panel));
            } else if constexpr (std::is_same_v<K, row_kind::Stepper>) {
                accessory(stepper_control(row, kind));
            } else if constexpr (std::is_same_v<K, row_kind::TextField>) {
                accessory(text_field_control(row, kind, ControlPlace::Panel));
            } else if constexpr (std::is_same_v<K, row_kind::Action>) {
                out.error = kind.destructive;
                qel::SharedFn<void()> activation = action_activation(row, kind);
                if (!kind.busy) {
                    proxy(activation);
                    // Leaves only the visitor; the finished row is still returned below.
                    return;
                }
                accessory(busy_indicator(*kind.busy));
                out.activatable = true;
                (*cx.activations)[key] = activation;
                // The row follows "enabled and not busy" rather than the enabled source alone.
                std::erase_if(cx.flag_watches, [key](const auto& watch) { return watch.first == key; });
                // Sensitivity already reflects the enabled source, so only the busy state is
                // added: an enabled row that is busy starts insensitive. The watch that follows
                // replaces the erased one, since two watches on one key would overwrite each
                // other's updates.
                out.sensitive = out.sensitive && !kind.busy->get_untracked();
                cx.flag_watches.emplace_back(key, action_can_run(row, kind));
            } else if constexpr (std::is_same_v<K, row_kind::Link>) {
                out.icon = "adw-external-link-symbolic";
                proxy(link_activation(kind));
            } else if constexpr (std::is_same_v<K, row_kind::Page>) {
                out.icon = "go-next-symbolic";
                proxy(page_activation(model, row, kind));
            } else if constexpr (std::is_same_v<K, row_kind::Value>) {
                accessory(value_label_control(row, kind));
            } else if constexpr (std::is_same_v<K, row_kind::Note>) {
                out.kind = PanelRowKind::Caption;
                cx.watch_text(row.title, TextTarget([key](std::string text) {
                    return PanelUpdate { panel_update::CaptionText { key, std::move(text) } };
                }));
            } else {
                // A new row kind that has no branch here stops the build with an error instead of
                // being treated as custom.
                static_assert(std::is_same_v<K, row_kind::Custom>);
                out.kind = PanelRowKind::Slot;
                out.slot = cx.register_slot(SlotMode::Fill, row_attach_id(id, kind.builder()));
            }
        },
        row.kind);
    return out;
}

// Updates the stored width of one fill slot, or of all of them when no key is given, and lays them
// out again. Without a width source, or when it has no answer, the width is cleared and SlotLayout
// falls back to the proposal.
void refresh_fill_slots(const SlotList& fills, std::optional<uint64_t> key, const std::optional<SlotWidths>& widths)
{
    std::vector<SlotStateRef> chosen;
    {
        // The borrow lasts just long enough to copy the matches. Layout runs afterwards, so code
        // it triggers can change the list.
        auto list = fills->borrow();
        for (const SlotStateRef& slot : *list)
            if (!key || slot->key == *key)
                chosen.push_back(slot);
    }
    for (const SlotStateRef& slot : chosen) {
        slot->width = widths ? (*widths)(slot->key) : std::nullopt;
        // A state may outlive its node or not have one yet, so the tree is asked first.
        if (!slot->node.is_none() && tree::tree_contains(slot->node))
            tree::tree_invalidate_and_relayout(slot->node);
    }
}

class PanelPiece final : public Piece {
public:
    explicit PanelPiece(ModelRef model)
        : m_model(std::move(model))
    { }
    NodeId build(NodeId parent) && override;

private:
    ModelRef m_model;
};

NodeId PanelPiece::build(NodeId parent) &&
{
    PanelBuildContext cx;
    ShellProps props;
    for (const Section* section : m_model->available_sections()) {
        PanelPage page;
        for (const Group& group : section->groups) {
            // A group whose rows are all unavailable, or that has none, is dropped before it draws
            // a key, so no empty heading appears.
            bool any = std::any_of(
                group.rows.begin(), group.rows.end(), [](const Row& r) { return !r.available || (*r.available)(); });
            if (!any)
                continue;
            PanelGroup out;
            out.key = next_settings_key();
            uint64_t group_key = out.key;
            if (group.title) {
                cx.watch_text(*group.title, TextTarget([group_key](std::string text) {
                    return PanelUpdate { panel_update::GroupTitle { group_key, std::move(text) } };
                }));
                out.title = qel_core::text_get_untracked(*group.title);
            }
            if (group.description) {
                cx.watch_text(*group.description, TextTarget([group_key](std::string text) {
                    return PanelUpdate { panel_update::GroupDescription { group_key, std::move(text) } };
                }));
                out.description = qel_core::text_get_untracked(*group.description);
            }
            for (const Row& row : group.rows)
                if (!row.available || (*row.available)())
                    out.rows.push_back(panel_row(m_model, row, cx));
            page.groups.push_back(std::move(out));
        }
        if (section->extra)
            page.trailing_slot = cx.register_slot(SlotMode::Fill, (*section->extra)());
        page.icon = section->icon;
        page.name = section->id;
        std::string name = page.name;
        // Pages are addressed by section id, not by a numeric key, and the selection uses the same
        // id.
        cx.watch_text(section->title, TextTarget([name](std::string text) {
            return PanelUpdate { panel_update::PageTitle { name, std::move(text) } };
        }));
        page.title = qel_core::text_get_untracked(section->title);
        props.pages.push_back(std::move(page));
    }
    SlotList fills = std::make_shared<qel::BorrowCell<std::vector<SlotStateRef>>>();
    // Must run before the requests are moved into slot_piece_build() below, which would leave
    // their state pointers null. Natural and hidden slots are left out because their width never
    // comes from the width source.
    for (const SlotRequest& request : cx.slots)
        if (request.state->mode == SlotMode::Fill)
            fills->borrow_mut()->push_back(request.state);
    props.visible_page = m_model->selected_section.get_untracked();
    props.window = qel_core::windows::current_window().value_or(NodeId {});
    auto preferences = qel_core::windows::windows_find_by_key(qel_core::windows::preferences_window_key);
    // Dialog mode needs all three: no route presentation, a current window, and that window being
    // the preferences window. A missing preferences window compares unequal.
    props.dialog = !m_model->route_presentation && !props.window.is_none() && preferences == props.window;
    props.title = qel_core::text_get_untracked(m_model->title);
    // The window's title follows the language, as the pages do.
    if (props.dialog)
        cx.watch_text(m_model->title,
            TextTarget([](std::string text) { return PanelUpdate { panel_update::WindowTitle { std::move(text) } }; }));

    tree::LayoutParams params;
    params.fills_width = true;
    params.fills_height = true;
    tree::KindNode<PanelNodeKind> node
        = tree::build_kind<PanelNodeKind>(parent, props, std::make_shared<PanelLayout>(), params, 1);
    // Needs the panel node as parent, so it follows build_kind(). The requests are consumed, in
    // the order they were registered.
    for (SlotRequest& request : cx.slots)
        slot_piece_build(std::move(request), node);
    // The toolkit shows the panel in a preferences window of its own; the framework window stays unseen.
    if (props.dialog)
        qel_core::windows::windows_set_visible(props.window, false);

    {
        // Declared before the borrow so that it is destroyed after it. The old panel's closures
        // are then released with the registry free, and a destructor that reaches the registry
        // does not meet an active borrow.
        std::optional<CurrentPanel> previous;
        auto current = registry().current.borrow_mut();
        previous = std::exchange(*current, CurrentPanel { node, qel_reactive::current_owner(), fills, cx.activations });
    }

    ModelRef model = m_model;
    // Captures shared handles and not the piece, which is used up by this build while the handler
    // lives on with the node.
    attach_node_handler(node, [model, activations = cx.activations, fills](tree::NodeEventValue& payload) {
        auto* named = std::get_if<event::Named>(&payload);
        if (!named)
            return;
        if (named->name == event_row) {
            auto number = parse_event_number(named->value);
            if (!number)
                return;
            auto found = activations->find(*number);
            if (found == activations->end())
                return;
            // The copy keeps the function alive during the call, even if the activation leads to
            // this panel and its map being torn down.
            qel::SharedFn<void()> activation = found->second;
            activation();
        } else if (named->name == event_fill) {
            // The key is optional here: text that does not parse as a number, such as an empty
            // value, refreshes every fill slot. The width source is read at event time, so one
            // installed after the build is used too.
            refresh_fill_slots(fills, parse_event_number(named->value), slot_width_source());
        } else if (named->name == event_select) {
            // Reporting the page that is already selected changes nothing, which keeps this event
            // and the ShowPage update below from triggering each other in a loop.
            model->selected_section.set_if_changed(named->value);
        }
    });

    auto selected = m_model->selected_section;
    // The starting page went in through the props; this carries later selection changes to the
    // panel. Unlike the reads above, get() is tracked, which is what makes the watch rerun.
    push_later_values<std::string>(node, qel::SharedFn<std::string()>([selected] { return selected.get(); }),
        qel::SharedFn<PanelUpdate(std::string)>(
            [](std::string name) { return PanelUpdate { panel_update::ShowPage { std::move(name) } }; }));
    for (auto& [text, target] : cx.text_watches)
        push_later_values<std::string>(node, text, target);
    for (auto& [key, flag] : cx.flag_watches) {
        uint64_t row_key = key;
        push_later_values<bool>(node, qel::SharedFn<bool()>([flag] { return flag.get(); }),
            qel::SharedFn<PanelUpdate(bool)>([row_key](bool on) {
                return PanelUpdate { panel_update::Sensitive { row_key, on } };
            }));
    }
    for (auto& [key, flag] : cx.visibility_watches) {
        uint64_t row_key = key;
        push_later_values<bool>(node, qel::SharedFn<bool()>([flag] { return flag.get(); }),
            qel::SharedFn<PanelUpdate(bool)>([row_key](bool shown) {
                return PanelUpdate { panel_update::Visible { row_key, shown } };
            }));
    }
    return node;
}

} // namespace

uint64_t next_settings_key()
{
    // Incremented before use, so the first key on a thread is 1.
    return ++s_last_key;
}

// Reads a decimal key with at most one leading plus sign: "42" and "+42" give 42, while "", "+",
// "-1", "++4" and "12a" give nothing.
std::optional<uint64_t> parse_event_number(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With digits alone left, overflow is what can still fail: 18446744073709551615 is accepted
    // and one more is refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void install_panel_toolkit(std::shared_ptr<PanelToolkit> toolkit)
{
    // Outlives the borrow below, so the old toolkit is destroyed after the cell is free again.
    // Installing null is allowed and makes settings_panel_push_page() return false.
    std::shared_ptr<PanelToolkit> previous;
    auto slot = registry().toolkit.borrow_mut();
    previous = std::exchange(*slot, std::move(toolkit));
}

// Replaces the source for this thread, or removes it when empty. Widths already stored in slots
// stay until the next fill event.
void install_slot_width_source(std::optional<SlotWidths> widths)
{
    s_slot_widths = std::move(widths);
}

// Gives nothing when no section is available. Otherwise it makes sure the selection names a
// visible section, falling back to the first available one, before the panel reads it as its
// starting page.
std::optional<PieceBox> settings_panel_piece(const ModelRef& model)
{
    auto sections = model->available_sections();
    if (sections.empty())
        return std::nullopt;
    std::string selected = model->selected_section.get_untracked();
    if (!model->visible_section(selected))
        model->selected_section.set(sections.front()->id);
    return std::make_unique<PanelPiece>(model);
}

// Shows built content as a subpage of the thread's current panel. All refusals come before
// anything is created, so a false result leaves the panel as it was.
bool settings_panel_push_page(const ModelRef& model, const std::string& name, const PieceBuilder& builder)
{
    if (model->route_presentation)
        return false;
    // Both values are copied out and the borrows end with each statement, so the builder and the
    // toolkit can use the registry themselves.
    std::optional<CurrentPanel> current = *registry().current.borrow();
    std::shared_ptr<PanelToolkit> toolkit = *registry().toolkit.borrow();
    // The registry keeps a panel after it has left the tree, so both its node and its reactive
    // owner are checked for being alive.
    if (!current || !toolkit || !tree::tree_contains(current->node) || !qel_reactive::owner_is_alive(current->owner))
        return false;
    if (!toolkit->can_push_subpage(current->node))
        return false;
    auto state = std::make_shared<SlotState>();
    state->key = next_settings_key();
    state->mode = SlotMode::Fill;
    // Joining the shared list makes the panel's fill events reach this slot as well, though it was
    // not there at build time.
    current->fills->borrow_mut()->push_back(state);
    // Reactive work started by the builder belongs to this child owner, so it can be ended with
    // the subpage alone and still ends with the panel.
    qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(current->owner);
    qel_reactive::with_owner(owner, [&] {
        slot_piece_build(SlotRequest { std::nullopt, state, builder(), std::nullopt }, current->node);
    });
    // Brings the new slot to the native side before the toolkit receives its key.
    tree::tree_sync_native();
    SlotList fills = current->fills;
    toolkit->push_subpage(current->node, name, state->key, qel::SharedFn<void()>([owner, fills, state] {
        // Reactive work stops first, so no effect runs against a slot being removed. The node is
        // removed last, and only if it is still in the tree, since the panel may have gone before
        // the subpage closes.
        qel_reactive::dispose_owner(owner);
        std::erase(*fills->borrow_mut(), state);
        if (!state->node.is_none() && tree::tree_contains(state->node))
            tree::tree_remove_node_and_sync(state->node);
    }));
    return true;
}

// Reports on the panel built last on this thread, without checking that it is still in the tree.
// The fill count includes open subpages, and the activation count covers rows that can be
// activated.
std::optional<PanelDebug> current_panel_debug()
{
    std::optional<CurrentPanel> current = *registry().current.borrow();
    if (!current)
        return std::nullopt;
    return PanelDebug { current->node, current->activations->size(), current->fills->borrow()->size() };
}

} // namespace qel_piece_settings
