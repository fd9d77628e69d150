/*
 * Turns toolbar item descriptions into core toolbar items, contributes them to the bars of a host
 * and keeps them current through effects. Conversion only collects the starters of these effects;
 * they run once the contribution holds the items, so that an update has an item to reach. A fixed
 * list is converted once and then followed item by item. A computed list is produced again, under
 * a new child owner, on each run of its effect, and the owner of the run before is disposed. The
 * contribution itself lasts as long as the owner that was current when it was mounted.
 */
#include "qel_pieces/kinds/toolbar_items.hpp"

#include "qel_core/menu.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_spec/symbol.hpp"

#include <algorithm>
#include <memory>

namespace qel_pieces {

namespace core = qel_core::toolbar;
namespace kind = toolbar_item_kind;
namespace update = qel_spec::toolbar_update;
using qel_reactive::NodeKey;

namespace {

// Without a host the key carries a default node id, so all such items go under one key.
core::ToolbarKey key_of(ToolbarHost host)
{
    return { 0, host.value_or(NodeId {}) };
}

// Sends an update of one item to the bars of the host, outside any tracking.
void send(ToolbarHost host, std::string id, decltype(qel_spec::ToolbarItemUpdate::change) change)
{
    // One caller is an effect, and a signal read while the update is applied would otherwise
    // become one of its sources.
    qel_reactive::untrack([&] {
        core::toolbar_apply_item_update(key_of(host), qel_spec::ToolbarItemUpdate { std::move(id), change });
    });
}

// The bar names a built-in symbol by its name and an image asset by the asset's; a symbol index naming none is none.
std::optional<std::string> icon_text(const std::optional<Icon>& icon)
{
    if (!icon)
        return std::nullopt;
    if (auto* symbol = std::get_if<qel_spec::Symbol>(&icon->value)) {
        if (std::optional<std::string_view> name = qel_spec::symbol_name(static_cast<uint8_t>(*symbol)))
            return std::string(*name);
        return std::nullopt;
    }
    return std::get<std::string>(icon->value);
}

std::string label_text(const std::optional<TextValue>& text)
{
    return text ? qel_core::text_get_untracked(*text) : std::string();
}

// Unlike a missing label, which becomes an empty string, a missing tooltip stays missing.
std::optional<std::string> tooltip_text(const std::optional<TextValue>& text)
{
    return text ? std::optional(qel_core::text_get_untracked(*text)) : std::nullopt;
}

// The index the bar shows for a selection: within the options, 0 without any.
uint64_t clamp_selection(uint64_t index, size_t count)
{
    // The count is tested first because count - 1 would wrap around for 0. With 3 options an index
    // of 7 shows as 2.
    return count == 0 ? 0 : std::min<uint64_t>(index, count - 1);
}

// An effect that sends `make(value)` whenever the read value differs from the last one sent (or, with no last value,
// at its first run).
template<typename T, typename Read, typename Make>
std::move_only_function<void()> item_effect(
    ToolbarHost host, std::string id, Read read, Make make, std::optional<T> last)
{
    // The effect is made when the returned function is called, not here, so the caller decides
    // when it begins and under which owner.
    return [host, id = std::move(id), read = std::move(read), make = std::move(make), last]() mutable {
        qel_reactive::create_effect(
            [host, id, read, make, last]() mutable {
                T next = read();
                // The read above comes before this test, so the effect stays subscribed even when
                // there is nothing to send.
                if (last && *last == next)
                    return;
                send(host, id, make(next));
                last = next;
            },
            0);
    };
}

// Fills the spec from untracked reads and appends a starter to `effects` for a selection, a toggle
// state or a computed enabled flag. The updates they send name the item by host and id alone, so
// both are copied into them.
core::ToolbarItem convert(
    ToolbarItem item, ToolbarHost host, uint8_t scope_flag, std::vector<std::move_only_function<void()>>& effects)
{
    core::ToolbarItem out;
    out.spec.id = item.id;
    out.spec.label = label_text(item.label);
    item.label.reset();
    // The kind decides what becomes of this: buttons and menus register it as an action, choices
    // and toggles call it from their event handler, and labels and separators drop it.
    std::optional<qel::SharedFn<void()>> handler = std::move(item.handler);
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, kind::Button>) {
                out.spec.kind = qel_spec::toolbar_kind::Button {};
                if (handler)
                    out.handler = qel_core::menu::register_action_handler(*handler);
            } else if constexpr (std::is_same_v<K, kind::Choice>) {
                qel_spec::toolbar_kind::Segmented segmented;
                segmented.segments.reserve(k.options.size());
                for (ChoiceOption& option : k.options)
                    segmented.segments.push_back(
                        { qel_core::text_get_untracked(option.title), icon_text(std::move(option.icon)) });
                // Captured by the effect below, which clamps later selections against the number
                // of options converted here.
                size_t count = segmented.segments.size();
                Binding<uint64_t> selection = k.selection;
                // A binding takes two reads, one for what it refers to and one for the value in
                // it. Both are untracked here, while the effect tracks both.
                uint64_t selected = clamp_selection(selection.get_untracked()->get_untracked(), count);
                segmented.selected = selected;
                out.spec.kind = std::move(segmented);
                out.handler = core::toolbar_register_handler([selection, handler](const core::ToolbarEvent& event) {
                    auto* chosen = std::get_if<core::event::Selected>(&event);
                    if (!chosen)
                        return;
                    // Set before the handler runs, so that the handler reads the new selection.
                    // The index is stored as reported; clamping applies only to what is shown.
                    selection.get_untracked()->set(chosen->index);
                    if (handler)
                        (*handler)();
                });
                // The index is clamped as the bar stores it, so a selection beyond the options shows the last one.
                effects.push_back(item_effect<uint64_t>(
                    host, item.id, [selection, count] { return clamp_selection(selection.get()->get(), count); },
                    [](uint64_t index) { return update::Select { size_t(index) }; }, selected));
            } else if constexpr (std::is_same_v<K, kind::BoundToggle>) {
                Binding<bool> state = k.state;
                bool active = state.get_untracked()->get_untracked();
                out.spec.kind = qel_spec::toolbar_kind::Toggle { active };
                out.handler = core::toolbar_register_handler([state, handler](const core::ToolbarEvent& event) {
                    auto* toggled = std::get_if<core::event::Toggled>(&event);
                    if (!toggled)
                        return;
                    state.get_untracked()->set(toggled->on);
                    if (handler)
                        (*handler)();
                });
                // Starts from the state already in the spec, so the first run sends something only
                // if the state changed in between.
                effects.push_back(item_effect<bool>(
                    host, item.id, [state] { return state.get()->get(); }, [](bool on) { return update::SetOn { on }; },
                    active));
            } else if constexpr (std::is_same_v<K, kind::Toggle>) {
                // Unlike a bound toggle, this kind has no state to write: a toggle takes effect
                // only if the handler changes what the getter reads.
                qel::SharedFn<bool()> is_on = k.is_on;
                bool active = qel_reactive::untrack([&] { return is_on(); });
                out.spec.kind = qel_spec::toolbar_kind::Toggle { active };
                out.handler = core::toolbar_register_handler(
                    [is_on, handler, host, id = item.id](const core::ToolbarEvent& event) {
                        auto* toggled = std::get_if<core::event::Toggled>(&event);
                        if (!toggled)
                            return;
                        // The handler is called only for a real difference. If the bar reports on
                        // while the getter is already true, a handler that flips the state would
                        // turn it off.
                        if (toggled->on != qel_reactive::untrack([&] { return is_on(); }) && handler)
                            (*handler)();
                        // The bar always shows the getter's state, so a toggle the handler did not honour snaps back.
                        send(host, id, update::SetOn { qel_reactive::untrack([&] { return is_on(); }) });
                    });
                effects.push_back(item_effect<bool>(
                    host, item.id, [is_on] { return is_on(); }, [](bool on) { return update::SetOn { on }; }, active));
            } else if constexpr (std::is_same_v<K, kind::Menu>) {
                // Bound to the current owner, so the entries' actions go with the toolbar (or with the run of a
                // computed group that made them) instead of staying in the action table for good.
                std::vector<MenuEntry> entries = qel_reactive::untrack(
                    [&] { return menu_entries_from_items(std::move(k.entries), ActionRegistration::OwnerBound); });
                out.spec.kind = qel_spec::toolbar_kind::Menu { qel_spec::ToolbarMenuEntries::of(std::move(entries)) };
                if (handler)
                    out.handler = qel_core::menu::register_action_handler(*handler);
            } else if constexpr (std::is_same_v<K, kind::Label>) {
                out.spec.kind = qel_spec::toolbar_kind::Label {};
            } else {
                out.spec.kind = qel_spec::toolbar_kind::Separator {};
            }
        },
        item.kind);
    // A plain flag needs no effect. A computed one is read once for the spec and followed from
    // there.
    if (auto* computed = std::get_if<qel::SharedFn<bool()>>(&item.enabled.value)) {
        out.spec.enabled = qel_reactive::untrack([&] { return (*computed)(); });
        // Nothing sent yet, so the first run sends the value.
        effects.push_back(item_effect<bool>(
            host, item.id, [enabled = *computed] { return enabled(); },
            [](bool enabled) { return update::SetEnabled { enabled }; }, std::nullopt));
    } else {
        out.spec.enabled = std::get<bool>(item.enabled.value);
    }
    // Read once, untracked. For a fixed list with computed texts, mount_fixed adds an effect that
    // follows them.
    out.spec.tooltip = tooltip_text(item.tooltip);
    out.spec.symbol = icon_text(item.icon);
    out.presentation = { item.flag_a, item.flag_b, scope_flag };
    out.placement = item.placement;
    return out;
}

using TextPairs = std::vector<std::pair<std::optional<TextValue>, std::optional<TextValue>>>;
using ResolvedTexts = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Tracked when called from an effect, unlike label_text and tooltip_text. An item without texts
// still gets an entry, so positions in the result match positions in the list of items.
ResolvedTexts resolve_texts(const TextPairs& pairs)
{
    ResolvedTexts out;
    out.reserve(pairs.size());
    for (const auto& [label, tooltip] : pairs)
        out.emplace_back(label ? qel_core::text_get(*label) : std::string(),
            tooltip ? std::optional(qel_core::text_get(*tooltip)) : std::nullopt);
    return out;
}

// Tells whether a fixed list needs the relabelling effect at all.
bool is_computed(const std::optional<TextValue>& text)
{
    return text && std::holds_alternative<qel_core::TextFn>(text->value);
}

uint64_t mount_fixed(
    std::vector<ToolbarItem> items, ToolbarHost host, uint8_t scope_flag, std::optional<core::Condition> context)
{
    // The text sources are copied here because the items are moved into the conversion below,
    // while the effect goes on reading the sources.
    TextPairs pairs;
    pairs.reserve(items.size());
    bool any_computed = false;
    for (const ToolbarItem& item : items) {
        any_computed = any_computed || is_computed(item.label) || is_computed(item.tooltip);
        pairs.emplace_back(item.label, item.tooltip);
    }
    ConvertedItems converted = toolbar_build_items(std::move(items), host, scope_flag);
    uint64_t id = core::add_toolbar_contribution(key_of(host), std::move(converted.items), std::move(context));
    // Must follow the adding of the contribution: a computed enabled flag is sent at the first
    // run, and needs its item in place.
    start_item_effects(converted);
    if (any_computed) {
        // The baseline for the effect, whose first run subscribes to the texts but relabels
        // nothing if they are still the same.
        ResolvedTexts previous = qel_reactive::untrack([&] { return resolve_texts(pairs); });
        qel_reactive::create_effect(
            [pairs = std::move(pairs), previous = std::move(previous), id]() mutable {
                ResolvedTexts next = resolve_texts(pairs);
                if (next == previous)
                    return;
                // One changed text sends the texts of the whole list.
                qel_reactive::untrack([&] { core::relabel_toolbar_items(id, next); });
                previous = std::move(next);
            },
            0);
    }
    return id;
}

// The contribution is added empty and filled by the effect, so its id stays the same through all
// replacements. `group_owner` is handed back because the caller has to dispose it if its own owner
// is already gone.
uint64_t mount_computed(qel::SharedFn<std::vector<ToolbarItem>()> produce, ToolbarHost host, uint8_t scope_flag,
    std::optional<core::Condition> context, NodeKey& group_owner)
{
    uint64_t id = core::add_toolbar_contribution(key_of(host), {}, std::move(context));
    // The owner of the last run's items, disposed once the next run's items exist.
    auto last_run = std::make_shared<std::optional<NodeKey>>();
    group_owner = qel_reactive::create_child_owner();
    qel_reactive::with_owner(group_owner, [&] {
        qel_reactive::create_effect(
            [produce = std::move(produce), host, scope_flag, id, last_run, group_owner]() {
                // Read for its tracking alone: a change of locale produces the items again, with
                // their texts resolved anew.
                qel_localization::current_locale().get();
                // A child of the group, so disposing the group also ends the latest run.
                NodeKey run = qel_reactive::create_child_owner_of(group_owner);
                ConvertedItems converted
                    = qel_reactive::with_owner(run, [&] { return toolbar_build_items(produce(), host, scope_flag); });
                if (std::optional<NodeKey> previous = std::exchange(*last_run, run))
                    qel_reactive::dispose_owner(*previous);
                // Untracked, so that nothing read during the replacement can run this effect
                // again.
                qel_reactive::untrack([&] { core::replace_toolbar_items(id, std::move(converted.items)); });
                // After the replacement, since the first updates are meant for the new items, and
                // under the run's owner, so that these effects end with the items they serve.
                qel_reactive::with_owner(run, [&] { start_item_effects(converted); });
            },
            1);
    });
    return id;
}

} // namespace

ToolbarItem toolbar_item(std::string_view id, ToolbarItemKind kind)
{
    ToolbarItem item;
    item.id = std::string(id);
    item.kind = std::move(kind);
    return item;
}

ToolbarItem toolbar_item_new(std::string_view id, std::string_view label)
{
    return toolbar_item(id, kind::Button {}).with_label(qel_core::text_fixed(std::string(label)));
}

ToolbarItem sidebar_toggle_item(qel_core::tree::NodeId split_view)
{
    // Resolved to a plain string when the item is made, so an item kept across a change of locale
    // keeps its text.
    std::string label = qel_reactive::untrack([] {
        return qel_localization_ui::localized_text_resolve(
            qel_localization_ui::localized_text_new("qel_toggle_sidebar"));
    });
    // First in the bar's leading group, beside the sidebar it shows and hides.
    return toolbar_item_new("qel::sidebar_toggle", label)
        .with_icon(Icon::symbol(qel_spec::Symbol::Sidebar))
        .with_placement(qel_core::toolbar::ToolbarPlacement::LeadingFirst)
        .on_activate([split_view] { qel_core::tree::tree_toggle_sidebar(split_view); });
}

// The effects are collected but not started. The caller passes the result to start_item_effects
// once the items are in a contribution; until then later state changes are not followed.
ConvertedItems toolbar_build_items(std::vector<ToolbarItem> items, ToolbarHost host, uint8_t scope_flag)
{
    ConvertedItems converted;
    converted.items.reserve(items.size());
    for (ToolbarItem& item : items)
        converted.items.push_back(convert(std::move(item), host, scope_flag, converted.effects));
    return converted;
}

void start_item_effects(ConvertedItems& converted)
{
    for (auto& start : converted.effects)
        start();
    // Cleared so that a second call does not start the same effects twice.
    converted.effects.clear();
}

uint64_t toolbar_mount_items(ToolbarHost host, ToolbarItems items)
{
    // Remembered now and tested at the end, since producing the items runs the application's
    // functions in between.
    NodeKey owner = qel_reactive::current_owner();
    std::optional<core::Condition> context = core::toolbar_build_context();
    uint8_t scope_flag = core::innermost_toolbar_scope_flag();
    std::optional<NodeKey> group_owner;
    uint64_t id = 0;
    if (auto* fixed = std::get_if<std::vector<ToolbarItem>>(&items)) {
        id = mount_fixed(std::move(*fixed), host, scope_flag, context);
    } else {
        NodeKey made {};
        id = mount_computed(std::get<1>(std::move(items)), host, scope_flag, context, made);
        group_owner = made;
    }
    if (context) {
        qel_reactive::create_effect(
            [context = *context] {
                // The result is dropped: the call only makes the effect depend on what the
                // condition reads, so that a change there asks for another build.
                context();
                core::request_toolbar_build();
            },
            1);
    }
    if (qel_reactive::owner_is_alive(owner)) {
        qel_reactive::add_owner_cleanup(owner, [id] { core::remove_toolbar_contribution(id); });
    } else {
        // Nothing would ever remove a toolbar whose owner is already gone, so it goes now, with what it made.
        if (group_owner)
            qel_reactive::dispose_owner(*group_owner);
        core::remove_toolbar_contribution(id);
    }
    // Returned even when the contribution has just been removed.
    return id;
}

ActionItem action_item(TextValue label, qel_spec::Symbol symbol)
{
    ActionItem item;
    item.label = std::move(label);
    item.symbol = symbol;
    return item;
}

} // namespace qel_pieces
