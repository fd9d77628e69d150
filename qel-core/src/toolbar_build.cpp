// The build of the merged window toolbar: gathers the contributions of each target, merges and orders them, gives
// items native ids, and sends the toolkit the smallest set of removes and inserts (a longest increasing run of kept
// items) plus field updates for the kept ones.
#include "core_state.hpp"
#include "qel_base/debug_quote.hpp"
#include "qel_base/log.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_reactive/effect.hpp"

#include <algorithm>
#include <set>

namespace qel_core::toolbar {

namespace kind = qel_spec::toolbar_kind;
namespace update = qel_spec::toolbar_update;
using tree::MenuEntry;

namespace {

ToolbarState& toolbar_state()
{
    return core_state_app().services.toolbar;
}

// Sort key of the merged bar, lowest first. Placements without a case of their own rank by their
// underlying enum value.
uint8_t placement_rank(ToolbarPlacement placement)
{
    switch (placement) {
    case ToolbarPlacement::LeadingFirst:
        return 0;
    case ToolbarPlacement::Leading:
        return 1;
    case ToolbarPlacement::Trailing:
        return 2;
    default:
        return uint8_t(placement);
    }
}

bool same_menu_entries(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b);

// The alternatives are compared first, which makes the std::get calls on b valid. Action ids can
// be compared because the build gives an entry at the same path the same native id each time, so
// an unchanged menu stays equal after a rebuild.
bool same_menu_entry(const MenuEntry& a, const MenuEntry& b)
{
    if (a.value.index() != b.value.index())
        return false;
    if (auto* item = std::get_if<tree::MenuItem>(&a.value)) {
        const auto& other = std::get<tree::MenuItem>(b.value);
        return item->action_id == other.action_id && menu::same_structure({ a }, { b });
    }
    if (auto* submenu = std::get_if<tree::Submenu>(&a.value)) {
        const auto& other = std::get<tree::Submenu>(b.value);
        return submenu->title == other.title && submenu->standard_kind == other.standard_kind
            && same_menu_entries(submenu->entries, other.entries);
    }
    // Entries that are neither items nor submenus count as equal once their alternative matches.
    return true;
}

bool same_menu_entries(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_menu_entry(a[i], b[i]))
            return false;
    }
    return true;
}

// Menu entries are shared values compared by identity; the build rewrites their action ids into fresh copies, so
// two copies with equal contents count as the same entries.
bool same_entries(const qel_spec::ToolbarMenuEntries& a, const qel_spec::ToolbarMenuEntries& b)
{
    if (a == b)
        return true;
    // Values that do not both hold a list of entries are equal only by identity.
    const auto* x = a.get<std::vector<MenuEntry>>();
    const auto* y = b.get<std::vector<MenuEntry>>();
    return x && y && same_menu_entries(*x, *y);
}

// Returns a copy with neutral values in the fields that need no reinsert by themselves, so a
// toggle that went from off to on keeps its shape. Menu entries are blanked too, but no update
// carries them: same_shape compares them separately.
ToolbarItem shape_of(const ToolbarItem& item)
{
    ToolbarItem shape = item;
    shape.spec.enabled = true;
    shape.spec.label.clear();
    shape.spec.tooltip.reset();
    if (auto* toggle = std::get_if<kind::Toggle>(&shape.spec.kind))
        toggle->on = false;
    else if (auto* search = std::get_if<kind::Search>(&shape.spec.kind))
        *search = {};
    else if (auto* segmented = std::get_if<kind::Segmented>(&shape.spec.kind))
        segmented->selected = 0;
    else if (auto* menu = std::get_if<kind::Menu>(&shape.spec.kind))
        menu->entries = {};
    return shape;
}

// Requires two items of the same shape, which diff_bar ensures by passing kept items only; the
// std::get calls on before rely on it. Menus have no branch, since changed entries change the
// shape and reinsert the item.
void field_updates(const ToolbarItem& now, const ToolbarItem& before, std::vector<ToolbarItemUpdate>& out)
{
    const std::string& id = now.spec.id;
    if (auto* toggle = std::get_if<kind::Toggle>(&now.spec.kind)) {
        if (toggle->on != std::get<kind::Toggle>(before.spec.kind).on)
            out.push_back({ id, update::SetOn { toggle->on } });
    } else if (auto* search = std::get_if<kind::Search>(&now.spec.kind)) {
        const auto& old = std::get<kind::Search>(before.spec.kind);
        if (search->text != old.text)
            out.push_back({ id, update::SetText { search->text } });
        if (search->list != old.list)
            out.push_back({ id, update::SetList { search->list } });
        if (search->placeholder != old.placeholder)
            out.push_back({ id, update::SetPlaceholder { search->placeholder } });
    } else if (auto* segmented = std::get_if<kind::Segmented>(&now.spec.kind)) {
        if (segmented->selected != std::get<kind::Segmented>(before.spec.kind).selected)
            out.push_back({ id, update::Select { segmented->selected } });
    }
    if (now.spec.label != before.spec.label || now.spec.tooltip != before.spec.tooltip)
        out.push_back({ id, update::SetLabel { now.spec.label, now.spec.tooltip } });
    if (now.spec.enabled != before.spec.enabled)
        out.push_back({ id, update::SetEnabled { now.spec.enabled } });
}

// Returns the id already given to this target and path, or stores a new one. Stable ids let a
// rebuilt item equal the published one, so that it can be kept.
uint64_t native_id_for(ToolbarTables& tables, NodeId target, const std::string& path)
{
    auto key = std::pair { target.word(), path };
    auto it = tables.native_ids.find(key);
    if (it != tables.native_ids.end())
        return it->second;
    uint64_t id = menu::next_shared_id();
    tables.native_ids.emplace(std::move(key), id);
    return id;
}

// An entry's path is its parent's path plus its position: in item "more", the first child of the
// third entry is "more/2/0". Positions count entries without an action too, so one inserted
// earlier shifts the paths behind it. Ids are rewritten in place, so the list must be a private
// copy; a second run over it would alias native ids to themselves.
void assign_entry_ids(ToolbarTables& tables, NodeId target, const std::string& parent, std::vector<MenuEntry>& entries,
    std::set<uint64_t>& used)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string path = parent + "/" + std::to_string(i);
        if (auto* item = std::get_if<tree::MenuItem>(&entries[i].value)) {
            if (!item->action_id)
                continue;
            uint64_t native = native_id_for(tables, target, path);
            // Set before the action id is overwritten, and again in each build, so an unchanged
            // native id leads to the newest action.
            tables.aliases[native] = item->action_id;
            item->action_id = native;
            used.insert(native);
        } else if (auto* submenu = std::get_if<tree::Submenu>(&entries[i].value)) {
            assign_entry_ids(tables, target, path, submenu->entries, used);
        }
    }
}

void build_target(NodeId target)
{
    ToolbarState& state = toolbar_state();

    // Gather, under the tables' borrow only for the copy; conditions run untracked with nothing borrowed.
    std::vector<std::pair<uint64_t, std::optional<Condition>>> candidates;
    std::map<uint64_t, std::vector<ToolbarItem>> items_of;
    {
        auto tables = state.tables.borrow();
        for (const auto& [id, contribution] : tables->contributions) {
            // A target cell, when there is one, is read at build time and overrides the fixed
            // target.
            NodeId resolved = contribution.target_cell ? *contribution.target_cell : contribution.target;
            if (resolved != target)
                continue;
            candidates.emplace_back(contribution.sequence, contribution.condition);
            items_of[contribution.sequence] = contribution.items;
        }
    }
    std::vector<std::pair<uint64_t, std::vector<ToolbarItem>>> gathered;
    for (auto& [sequence, condition] : candidates) {
        bool shown = !condition || qel_reactive::untrack([&] { return (*condition)(); });
        if (shown)
            gathered.emplace_back(sequence, std::move(items_of[sequence]));
    }
    std::stable_sort(gathered.begin(), gathered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<ToolbarItem> merged;
    for (auto& [sequence, items] : gathered)
        merged.insert(merged.end(), items.begin(), items.end());
    // The sort is stable, so items of equal placement stay in sequence order. If contribution 1
    // brings a Trailing "a" and a Leading "b", and contribution 2 a Leading "c", the bar reads b,
    // c, a.
    std::stable_sort(merged.begin(), merged.end(), [](const ToolbarItem& a, const ToolbarItem& b) {
        return placement_rank(a.placement) < placement_rank(b.placement);
    });

    // This runs after the placement sort, so the first item in bar order wins, not necessarily the
    // earliest contribution. Native ids and the diff are both keyed by item id, and a second
    // holder would overwrite the first one's alias.
    std::set<std::string> seen;
    std::vector<ToolbarItem> unique;
    for (ToolbarItem& item : merged) {
        if (!seen.insert(item.spec.id).second) {
            QEL_LOG_WARN(log_target,
                "toolbar item id {} appears twice in one window's bar; only the first is shown (docs/toolbars.md: ids "
                "are unique within a bar)",
                qel::debug_quote(item.spec.id));
            continue;
        }
        unique.push_back(std::move(item));
    }
    merged = std::move(unique);

    std::vector<ToolbarItem> published;
    {
        auto tables = state.tables.borrow_mut();
        std::set<uint64_t> used;
        for (ToolbarItem& item : merged) {
            if (item.handler) {
                uint64_t native = native_id_for(*tables, target, item.spec.id);
                tables->aliases[native] = item.handler;
                item.handler = native;
                used.insert(native);
            }
            if (auto* menu = std::get_if<kind::Menu>(&item.spec.kind)) {
                if (const auto* entries = menu->entries.get<std::vector<MenuEntry>>()) {
                    // The contribution shares these entries and must keep its original action ids
                    // for the next build, so the native ids go into a copy.
                    std::vector<MenuEntry> copy = *entries;
                    assign_entry_ids(*tables, target, item.spec.id, copy, used);
                    menu->entries = qel_spec::ToolbarMenuEntries::of(std::move(copy));
                }
            }
        }
        // Ids of this target that the build did not use lose their alias but stay in native_ids,
        // so an item that comes back gets its old id.
        for (const auto& [key, native] : tables->native_ids) {
            if (key.first == target.word() && !used.contains(native))
                tables->aliases.erase(native);
        }
        if (auto it = tables->published.find(target); it != tables->published.end())
            published = it->second;
    }
    {
        // The bar is recorded before the tree is asked, and stays when it is empty.
        // build_core_toolbar also reads its targets from here, so a window whose last contribution
        // went away is still rebuilt and cleared.
        auto bars = state.bars.borrow_mut();
        auto it = std::find_if(bars->begin(), bars->end(), [&](const ToolbarBar& bar) {
            return bar.key == ToolbarKey { 0, target };
        });
        if (it != bars->end())
            it->items = merged;
        else
            bars->push_back({ { 0, target }, merged });
    }

    BarDiff diff = diff_bar(published, merged);
    if (!diff.ops.empty()) {
        auto items = std::make_shared<tree::HeaderItems>(tree::HeaderItems { std::move(diff.ops) });
        // On refusal the published list stays as it was, so the next build still sees the
        // difference and sends it again.
        if (!tree::tree_set_header_items(target, std::move(items)))
            return;
    } else if (diff.updates.empty()) {
        return;
    }
    for (const ToolbarItemUpdate& change : diff.updates)
        tree::tree_apply_toolbar_item(target, change);
    state.tables.borrow_mut()->published[target] = std::move(merged);
}

} // namespace

bool same_shape(const ToolbarItem& a, const ToolbarItem& b)
{
    if (!(shape_of(a) == shape_of(b)))
        return false;
    // Equal shapes mean that both items are menus or neither is, so y is set whenever x is.
    auto* x = std::get_if<kind::Menu>(&a.spec.kind);
    auto* y = std::get_if<kind::Menu>(&b.spec.kind);
    return !x || same_entries(x->entries, y->entries);
}

// Keeps a longest run of items whose old order still holds and moves the rest. With A B C D
// published and A C B D E merged, the old indexes are 0, 2, 1, 3 and none; the run is 0, 1, 3, so
// A, B and D are kept. The ops are: remove C, insert C at 1, insert E at 4. An item whose shape
// changed has no old index, so it is removed and inserted anew.
BarDiff diff_bar(const std::vector<ToolbarItem>& published, const std::vector<ToolbarItem>& merged)
{
    // Old index of each merged item: the first published item with its id, when the shape is unchanged.
    std::vector<std::optional<size_t>> old_index(merged.size());
    for (size_t j = 0; j < merged.size(); ++j) {
        auto it = std::find_if(
            published.begin(), published.end(), [&](const ToolbarItem& p) { return p.spec.id == merged[j].spec.id; });
        if (it != published.end() && same_shape(*it, merged[j]))
            old_index[j] = size_t(it - published.begin());
    }

    // Patience sorting: piles hold merged positions; each item remembers the top of the previous pile.
    std::vector<size_t> piles;
    std::vector<std::optional<size_t>> predecessor(merged.size());
    for (size_t j = 0; j < merged.size(); ++j) {
        if (!old_index[j])
            continue;
        size_t value = *old_index[j];
        // The old indexes of the pile tops increase from left to right, which the binary search
        // needs. The item goes on the first pile whose top is not smaller, or starts a new pile,
        // so the number of piles is the length of the longest run.
        auto pile = std::lower_bound(
            piles.begin(), piles.end(), value, [&](size_t top, size_t v) { return *old_index[top] < v; });
        if (pile != piles.begin())
            predecessor[j] = *(pile - 1);
        if (pile == piles.end())
            piles.push_back(j);
        else
            *pile = j;
    }
    std::vector<bool> kept(merged.size(), false);
    std::vector<bool> old_kept(published.size(), false);
    // The top of the last pile ends a longest run; the predecessors lead back to its start.
    if (!piles.empty()) {
        std::optional<size_t> at = piles.back();
        while (at) {
            kept[*at] = true;
            old_kept[*old_index[*at]] = true;
            at = predecessor[*at];
        }
    }

    BarDiff diff;
    for (size_t i = 0; i < published.size(); ++i) {
        if (!old_kept[i])
            diff.ops.push_back(op::Remove { published[i].spec.id });
    }
    // Inserts follow all removes and go in ascending position, so everything before j is already
    // in place when j is inserted and the final index can be used directly.
    for (size_t j = 0; j < merged.size(); ++j) {
        if (!kept[j])
            diff.ops.push_back(op::Insert { merged[j], j });
    }
    for (size_t j = 0; j < merged.size(); ++j) {
        if (kept[j])
            field_updates(merged[j], published[*old_index[j]], diff.updates);
    }
    return diff;
}

// A call made while a build runs, for instance from a condition, only asks for another pass; the
// outer call loops until no pass has been requested.
void build_core_toolbar()
{
    ToolbarFlags& flags = toolbar_state().flags;
    if (flags.build_running) {
        flags.rebuild_requested = true;
        return;
    }
    flags.build_running = true;
    // Runs on unwinding too; a build_running left set would turn later calls into mere requests.
    qel::ScopeGuard finish([&flags] {
        flags.build_running = false;
        flags.rebuild_requested = false;
    });
    do {
        // Cleared before the targets are gathered, so a request made during this pass is still
        // seen at its end.
        flags.rebuild_requested = false;
        flags.build_requested = false;
        std::vector<uint64_t> targets;
        {
            ToolbarState& state = toolbar_state();
            auto tables = state.tables.borrow();
            // Only the node words are copied out here, because build_target borrows the tables and
            // the bars mutably itself.
            for (const auto& [id, contribution] : tables->contributions) {
                NodeId resolved = contribution.target_cell ? *contribution.target_cell : contribution.target;
                targets.push_back(resolved.word());
            }
            for (const ToolbarBar& bar : *state.bars.borrow()) {
                if (bar.key.kind == 0)
                    targets.push_back(bar.key.node.word());
            }
        }
        // Several contributions can share a window, which must be built once per pass.
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        // The upper 32 bits are the first part of the node id and the lower 32 the second:
        // 0x0000000200000005 gives {2, 5}.
        for (uint64_t word : targets)
            build_target({ uint32_t(word >> 32), uint32_t(word) });
    } while (flags.rebuild_requested);
}

} // namespace qel_core::toolbar
