/*
 * Connects row-based list payloads to a native list that works in display positions. A payload
 * with a section key gets a map that inserts a header before each run of equal keys, so rows and
 * positions differ and must be translated in both directions; otherwise they are the same number.
 * The native side calls in through the adapter closures, commands go out through the functions
 * taking a node, and incoming events are turned back into rows. The map is a cache: it must be
 * refreshed before a lookup and marked dirty when rows change without changing their count. The
 * tree view functions at the end address items by key and need no such translation.
 */
#include "qel_core/list.hpp"

#include "core_state.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

namespace qel_core::list {

namespace {

std::shared_ptr<ListPayload> payload_of(NodeId node)
{
    std::shared_ptr<tree::ListSpec> spec = tree::tree_list_state(node);
    return spec ? spec->payload : nullptr;
}

// Gives no row for a header or a position past the end. It reads the map as it stands, so callers
// refresh first.
std::optional<uint64_t> row_at(const SectionMap& map, uint64_t position)
{
    std::optional<DisplayEntry> entry = map.entry_at(position);
    if (!entry || entry->kind != DisplayEntryKind::Row)
        return std::nullopt;
    return entry->value;
}

// Returns 0 when no section starts at the position, so it is meaningful for header positions.
uint64_t header_identity(const SectionMap& map, uint64_t position)
{
    for (const SectionStart& start : map.sections()) {
        if (start.position == position)
            return start.identity;
    }
    return 0;
}

// What a display position shows: the row (a header's first row), the cell key the tree caches its content under (the
// row id, or the section identity for a header) and whether it is a header.
struct BindTarget {
    uint64_t row;
    uint64_t key;
    bool header;
};

// Resolves a display position to what should be built there, or nothing when the position is past
// the end, as can happen if rows disappeared before the native side asked.
std::optional<BindTarget> bind_target(const ListPayload& payload, SectionMap* sections, uint64_t position)
{
    if (!sections) {
        if (position >= payload.row_count())
            return std::nullopt;
        return BindTarget { position, payload.row_id(position), false };
    }
    sections->refresh(payload);
    std::optional<DisplayEntry> entry = sections->entry_at(position);
    if (!entry)
        return std::nullopt;
    if (entry->kind == DisplayEntryKind::Row)
        return BindTarget { entry->value, payload.row_id(entry->value), false };
    // A header entry stores the first row of its section, which lets the header be built from that
    // row's data.
    return BindTarget { entry->value, header_identity(*sections, position), true };
}

// Fills a native widget for one position in three steps: obtain a cell for the key, rebind it or
// build new content, then settle reactive work and measure. A flag of 1 also withholds the cell's
// ids at the end.
void bind_row(NodeId node, const ListPayload& payload, SectionMap* sections, uint64_t position,
    const tree::NativeHandle& widget, uint8_t flag)
{
    std::optional<BindTarget> target = bind_target(payload, sections, position);
    if (!target)
        return;
    auto obtained = tree::try_tree_access([&](tree::NativeTree& tree) {
        return tree.list_obtain_cell(node, target->key, widget, target->header ? 1 : 0);
    });
    if (!obtained)
        return;
    // A node comes back when content has to be built; otherwise there is nothing to build here and
    // only the turn and the measuring remain.
    if (std::optional<NodeId> created = tree::rebind_or_new_cell(obtained, target->row)) {
        NodeId cell = *created;
        // Reactive state created while building belongs to this owner, which is handed over with
        // the cell content, so it can be disposed together with the cell.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        RowContent content;
        try {
            content = qel_reactive::with_owner(owner, [&] {
                return target->header && payload.section_key ? payload.build_header(target->row, cell)
                                                             : payload.build_row(target->row, cell);
            });
        } catch (...) {
            // Nothing will ever register the half-built content: drop it with its owner.
            qel_reactive::dispose_owner(owner);
            throw;
        }
        // The tree is entered again just for registration; no access from this function is held
        // while the payload's build callbacks run.
        tree::with_tree([&](tree::NativeTree& tree) {
            tree.list_register_cell(node, target->key, cell,
                tree::CellContent { owner, std::move(content.piece), std::move(content.rebind) },
                target->header ? 1 : 0);
        });
    }
    // Pending reactive updates must run before measuring, or the size would reflect content that
    // is not yet up to date.
    qel_reactive::run_reactive_turn();
    tree::try_tree_access([&](tree::NativeTree& tree) {
        tree.list_measure_row(node, target->key);
        if (flag == 1)
            tree.list_withhold_cell_ids(node, target->key);
    });
}

// The closures share ownership of the payload and section map, so both live as long as the
// adapter. Optional callbacks are set only when the payload supports them, so their presence tells
// the native side what the list can do.
std::shared_ptr<ListAdapter> build_adapter(
    NodeId node, std::shared_ptr<ListPayload> payload, std::shared_ptr<SectionMap> sections)
{
    auto adapter = std::make_shared<ListAdapter>();
    // In a sectioned list the count includes headers: three rows in two sections count as five.
    adapter->count = [payload, sections] {
        if (!sections)
            return payload->row_count();
        sections->refresh(*payload);
        return sections->entry_count();
    };
    // Headers answer with their section identity and rows with their row id, the same keys
    // bind_row uses for cells. A position past the end of a sectioned list answers 0.
    adapter->item_id = [payload, sections](uint64_t position) -> uint64_t {
        if (!sections)
            return payload->row_id(position);
        sections->refresh(*payload);
        std::optional<DisplayEntry> entry = sections->entry_at(position);
        if (!entry)
            return 0;
        if (entry->kind == DisplayEntryKind::Row)
            return payload->row_id(entry->value);
        return header_identity(*sections, position);
    };
    adapter->bind = [node, payload, sections](uint64_t position, tree::NativeHandle widget) {
        bind_row(node, *payload, sections.get(), position, widget, 0);
    };
    adapter->bind_withheld = [node, payload, sections](uint64_t position, tree::NativeHandle widget) {
        bind_row(node, *payload, sections.get(), position, widget, 1);
    };
    // Removal is deferred when it cannot run right away, since a release may arrive while the tree
    // is in use.
    adapter->row_released = [node](uint64_t row_id) {
        tree::run_or_defer([node, row_id] {
            tree::try_tree_access([&](tree::NativeTree& tree) { tree.list_remove_cell(node, row_id); });
        });
    };
    // Here and in the two size callbacks, the access is finished only if it was actually obtained.
    adapter->row_layout_invalidated = [node](uint64_t row_id) {
        if (tree::try_with_tree([&](tree::NativeTree& tree) { tree.list_measure_row(node, row_id); }))
            tree::finish_tree_access();
    };
    adapter->row_size_report = [node](uint64_t row_id, double size) {
        if (tree::try_with_tree([&](tree::NativeTree& tree) { tree.list_set_row_width(node, row_id, size); }))
            tree::finish_tree_access();
    };
    adapter->row_size_lookup = [node](uint64_t row_id) {
        auto size = tree::try_with_tree([&](tree::NativeTree& tree) { return tree.list_row_height(node, row_id); });
        // Zero stands for an unknown size when the tree cannot be entered.
        if (!size)
            return 0.0;
        tree::finish_tree_access();
        return *size;
    };
    if (payload->report_first_visible) {
        // Shared by all calls of the closure to suppress repeats. It starts empty, so the first
        // report goes through.
        auto last = std::make_shared<std::optional<uint64_t>>();
        adapter->first_visible = [node, payload, sections, last](uint64_t position) {
            uint64_t row = position;
            if (sections) {
                sections->refresh(*payload);
                std::optional<DisplayEntry> entry = sections->entry_at(position);
                if (!entry)
                    return;
                // A header counts as its first row, so scrolling from a header to the row below it
                // sends no second event.
                row = entry->value;
            }
            if (*last == row)
                return;
            *last = row;
            tree::deliver_native_event(
                node.word(), tree::event::Named { std::string(), first_visible_event, double(row) });
        };
    }
    if (sections) {
        adapter->is_header = [payload, sections](uint64_t position) {
            sections->refresh(*payload);
            std::optional<DisplayEntry> entry = sections->entry_at(position);
            return entry && entry->kind == DisplayEntryKind::Header;
        };
    }
    if (payload->reorder_guard) {
        // Takes and returns display positions, with -1 meaning the drop is refused. The guard
        // itself sees row numbers.
        adapter->reorder_target = [payload, sections](uint64_t from, uint64_t to) -> int64_t {
            if (!sections)
                return (*payload->reorder_guard)(from, to);
            sections->refresh(*payload);
            auto span = sections->section_of(from);
            auto from_row = row_at(*sections, from);
            if (!span || !from_row)
                return -1;
            // Keeps the drop inside the dragged row's section. With keys A, A, B the positions are
            // header 0, rows 1 and 2, header 3, row 4; dragging 1 to 4 clamps to 2, and
            // subtracting one header gives row 1.
            uint64_t clamped = std::clamp(to, span->first, span->last);
            uint64_t to_row = clamped - span->headers_before;
            int64_t answer = (*payload->reorder_guard)(*from_row, to_row);
            if (answer < 0)
                return -1;
            // The guard may answer with a different row than proposed, so its answer is checked
            // against the section again.
            std::optional<uint64_t> position = sections->position_of_row(uint64_t(answer));
            if (!position || *position < span->first || *position > span->last)
                return -1;
            return int64_t(*position);
        };
        adapter->reorder = [payload, sections](uint64_t from, uint64_t to) {
            if (!sections) {
                payload->reorder(from, to);
                return;
            }
            sections->refresh(*payload);
            auto span = sections->section_of(from);
            auto from_row = row_at(*sections, from);
            if (!span || !from_row)
                return;
            uint64_t clamped = std::clamp(to, span->first, span->last);
            payload->reorder(*from_row, clamped - span->headers_before);
            // A reorder leaves the row count unchanged, which refresh could not notice without
            // this mark.
            sections->mark_dirty();
        };
    }
    // Offered for plain lists only, where a position can be passed on as a row without
    // translation.
    if (payload->delete_guard && !sections) {
        adapter->delete_check = [payload](uint64_t row) { return (*payload->delete_guard)(row); };
        adapter->remove = [payload](uint64_t row) { payload->remove(row); };
    }
    if (payload->swipe_actions) {
        // Headers and positions past the end have no row, so they offer no actions and ignore
        // swipes.
        auto to_row = [payload, sections](uint64_t position) -> std::optional<uint64_t> {
            if (!sections)
                return position < payload->row_count() ? std::optional<uint64_t>(position) : std::nullopt;
            sections->refresh(*payload);
            return row_at(*sections, position);
        };
        adapter->swipe_actions = [payload, to_row](uint64_t position, uint8_t edge) {
            std::optional<uint64_t> row = to_row(position);
            return row ? (*payload->swipe_actions)(*row, edge) : std::vector<SwipeAction> {};
        };
        adapter->swipe = [payload, to_row](uint64_t position, uint8_t edge, uint64_t action) {
            if (std::optional<uint64_t> row = to_row(position))
                payload->swipe(*row, edge, action);
        };
    }
    return adapter;
}

} // namespace

// Mixes in the occurrence so that a key appearing in several separate runs gets a distinct
// identity for each. The multiplier is odd and the other steps are reversible, so two occurrences
// of one key cannot collide.
uint64_t section_identity(uint64_t key, uint64_t occurrence)
{
    return std::rotl(key ^ (occurrence * 0x9E3779B97F4A7C15ull), 29) ^ 0xD1B54A32D192ED03ull;
}

// Rebuilds the row and position tables in one pass over the section keys.
void SectionMap::refresh(const ListPayload& payload)
{
    uint64_t rows = payload.row_count();
    // Only the row count is compared, so a change of keys or order with the same count needs
    // mark_dirty first.
    if (!m_dirty && rows == m_row_positions.borrow()->size())
        return;
    if (!payload.section_key)
        return;
    std::vector<DisplayEntry> entries;
    // Room for about one header per four rows; more headers merely cause the vector to grow.
    entries.reserve(rows + rows / 4 + 1);
    std::vector<uint64_t> positions(rows);
    std::vector<SectionStart> sections;
    std::unordered_map<uint64_t, uint64_t> occurrences;
    std::optional<uint64_t> previous;
    for (uint64_t row = 0; row < rows; ++row) {
        uint64_t key = (*payload.section_key)(row);
        // A section is a run of equal neighbours, not a group: keys A, A, B, A make three
        // sections, with the rows at positions 1, 2, 4 and 6.
        if (!previous || *previous != key) {
            uint64_t& seen = occurrences[key];
            // The counter is read before it is raised, so the first run of a key has occurrence 0
            // and the next has 1.
            sections.push_back({ entries.size(), section_identity(key, seen) });
            ++seen;
            entries.push_back({ DisplayEntryKind::Header, row });
        }
        previous = key;
        positions[row] = entries.size();
        entries.push_back({ DisplayEntryKind::Row, row });
    }
    *m_entries.borrow_mut() = std::move(entries);
    *m_row_positions.borrow_mut() = std::move(positions);
    *m_sections.borrow_mut() = std::move(sections);
    m_dirty = false;
}

std::optional<uint64_t> SectionMap::position_of_row(uint64_t row) const
{
    auto positions = m_row_positions.borrow();
    if (row >= positions->size())
        return std::nullopt;
    return (*positions)[row];
}

std::optional<DisplayEntry> SectionMap::entry_at(uint64_t position) const
{
    auto entries = m_entries.borrow();
    if (position >= entries->size())
        return std::nullopt;
    return (*entries)[position];
}

// A header position belongs to the section it opens. Positions past the end have no section.
std::optional<SectionMap::Span> SectionMap::section_of(uint64_t position) const
{
    auto sections = m_sections.borrow();
    uint64_t total = m_entries.borrow()->size();
    if (position >= total)
        return std::nullopt;
    // Finds the first section starting after the position; the one before it contains the
    // position.
    auto after = std::upper_bound(sections->begin(), sections->end(), position,
        [](uint64_t p, const SectionStart& start) { return p < start.position; });
    if (after == sections->begin())
        return std::nullopt;
    auto it = after - 1;
    uint64_t last = after == sections->end() ? total - 1 : after->position - 1;
    // The fields are the header position, the first and last row positions, and the number of
    // headers up to and including this one. Subtracting that number from a row position gives the
    // row.
    return Span { it->position, it->position + 1, last, uint64_t(after - sections->begin()) };
}

// Payload, map and adapter are created together, so installing a new payload replaces all three
// and starts with a fresh map.
void list_set_node_payload(NodeId node, ListPayload given)
{
    auto payload = std::make_shared<ListPayload>(std::move(given));
    std::shared_ptr<SectionMap> sections = payload->section_key ? std::make_shared<SectionMap>() : nullptr;
    auto spec = std::make_shared<tree::ListSpec>();
    spec->payload = payload;
    spec->sections = sections;
    spec->adapter = build_adapter(node, payload, sections);
    // Registered before the install, so lookups by node already find the new map, or no map for a
    // plain list, when the tree takes the spec.
    register_list_state(node, sections);
    tree::tree_list_install(node, std::move(spec));
}

void register_list_state(NodeId node, std::shared_ptr<SectionMap> state)
{
    auto states = core_state_app().services.list.list_states.borrow_mut();
    // The table holds weak references, so it does not keep maps alive; entries of vanished lists
    // are swept out at each registration.
    std::erase_if(*states, [](const auto& entry) { return entry.second.expired(); });
    if (state)
        (*states)[node] = state;
    else
        states->erase(node);
}

// Null means a plain list, an unknown node or a map that has already been destroyed.
std::shared_ptr<SectionMap> list_state_for(NodeId node)
{
    auto states = core_state_app().services.list.list_states.borrow();
    auto it = states->find(node);
    return it == states->end() ? nullptr : it->second.lock();
}

std::shared_ptr<SectionMap> section_map_of(NodeId node)
{
    return list_state_for(node);
}

void list_notify_changed(NodeId node)
{
    // Marked before the tree is told, so a count or binding requested in response sees the new
    // rows.
    if (std::shared_ptr<SectionMap> map = section_map_of(node))
        map->mark_dirty();
    tree::tree_list_rows_changed(node);
}

void list_command_plain(NodeId node)
{
    std::shared_ptr<ListPayload> payload = payload_of(node);
    // An empty list has no end to scroll to, so the command is ignored.
    if (payload && payload->row_count() > 0)
        tree::tree_list_scroll_to_end(node);
}

void list_command_with_value(NodeId node, uint64_t row)
{
    std::shared_ptr<tree::ListSpec> spec = tree::tree_list_state(node);
    if (!spec || !spec->payload)
        return;
    uint64_t rows = spec->payload->row_count();
    if (rows == 0)
        return;
    // A row past the end scrolls to the last one: with three rows, 10 becomes 2. The empty case
    // must be ruled out first because rows - 1 would wrap.
    row = std::min(row, rows - 1);
    if (spec->sections) {
        spec->sections->refresh(*spec->payload);
        row = spec->sections->position_of_row(row).value_or(row);
    }
    tree::tree_list_scroll_to_row(node, row);
}

void list_select_rows(NodeId node, std::vector<uint64_t> rows)
{
    std::shared_ptr<tree::ListSpec> spec = tree::tree_list_state(node);
    if (spec && spec->sections && spec->payload) {
        // Callers select by row while the native list selects by position, so the rows are
        // converted in place.
        spec->sections->refresh(*spec->payload);
        for (uint64_t& row : rows)
            row = spec->sections->position_of_row(row).value_or(row);
    }
    tree::tree_list_set_selection(node, std::move(rows));
}

void list_command_flag(NodeId node, uint8_t flag)
{
    tree::tree_list_command_flag(node, flag);
}

// Returns nothing on success and a refusal text otherwise. The bounds are checked before the guard
// is asked, so the guard never sees an invalid row from here.
std::optional<std::string> list_delete_row_checked(NodeId node, uint64_t row)
{
    std::shared_ptr<ListPayload> payload = payload_of(node);
    if (!payload)
        return std::string(refusal::no_list);
    if (!payload->delete_guard)
        return std::string(refusal::not_deletable);
    if (row >= payload->row_count())
        return std::string(refusal::out_of_bounds);
    if (!(*payload->delete_guard)(row))
        return std::string(refusal::delete_denied);
    payload->remove(row);
    list_notify_changed(node);
    return std::nullopt;
}

// Takes rows, not positions, and returns either the row where the item ended up or a refusal text.
ReorderResult list_reorder_row_checked(NodeId node, uint64_t from, uint64_t to)
{
    // Copied out so the table is no longer borrowed when the override runs. An override replaces
    // the whole procedure, including the checks and the change notice.
    std::optional<ReorderOverride> override;
    {
        auto overrides = core_state_app().services.list.reorder_overrides.borrow();
        if (auto it = overrides->find(node); it != overrides->end())
            override = it->second;
    }
    if (override)
        return (*override)(from, to);
    std::shared_ptr<tree::ListSpec> spec = tree::tree_list_state(node);
    if (!spec || !spec->payload)
        return std::string(refusal::no_list);
    ListPayload& payload = *spec->payload;
    if (!payload.reorder_guard)
        return std::string(refusal::not_reorderable);
    uint64_t rows = payload.row_count();
    if (from >= rows || to >= rows)
        return std::string(refusal::out_of_bounds);
    std::optional<SectionMap::Span> span;
    SectionMap* sections = spec->sections.get();
    if (sections) {
        sections->refresh(payload);
        std::optional<uint64_t> from_position = sections->position_of_row(from);
        if (from_position)
            span = sections->section_of(*from_position);
        if (span) {
            // The target is clamped in positions, then turned back into a row. With keys A, A, B,
            // moving row 0 to row 2 means position 4, clamped to 2, which is row 1.
            uint64_t to_position = sections->position_of_row(to).value_or(span->last);
            to_position = std::clamp(to_position, span->first, span->last);
            to = to_position - span->headers_before;
        }
    }
    int64_t answer = (*payload.reorder_guard)(from, to);
    if (answer < 0)
        return std::string(refusal::reorder_denied);
    uint64_t target = std::min(uint64_t(answer), rows - 1);
    if (span) {
        // Position 0 is the first header and lies before any section's first row, so a row without
        // a position is refused as leaving the section.
        uint64_t position = sections->position_of_row(target).value_or(0);
        if (position < span->first || position > span->last)
            return std::string(refusal::leaves_section);
    }
    // Moving a row onto itself leaves the payload alone but still notifies and reports success.
    if (target != from)
        payload.reorder(from, target);
    list_notify_changed(node);
    return target;
}

// Performs a swipe action by its index in the offer and returns the label of the pressed action,
// or a refusal text.
std::expected<std::string, std::string> list_swipe_checked(
    NodeId node, uint64_t row, uint8_t edge, uint64_t action, std::optional<std::string_view> expected_label)
{
    std::shared_ptr<ListPayload> payload = payload_of(node);
    if (!payload)
        return std::unexpected(std::string(refusal::no_list));
    if (!payload->swipe_actions)
        return std::unexpected(std::string(refusal::no_swipe));
    if (row >= payload->row_count())
        return std::unexpected(std::string(refusal::out_of_bounds));
    // The offer is queried anew, and the optional expected label catches the case where the index
    // now refers to a different action.
    std::vector<SwipeAction> offer = (*payload->swipe_actions)(row, edge);
    if (action >= offer.size())
        return std::unexpected(std::string(refusal::no_such_action));
    const std::string& label = offer[action].label;
    if (expected_label && *expected_label != label)
        return std::unexpected(
            "the offer holds " + label + ", expected " + std::string(*expected_label) + " — not pressed");
    // The label refers to the local offer, so it stays valid even if the action changes the rows.
    payload->swipe(row, edge, action);
    return label;
}

// Returns the override that was replaced, so the caller can put it back later.
std::optional<ReorderOverride> list_reorder_override_set(NodeId node, ReorderOverride override)
{
    auto overrides = core_state_app().services.list.reorder_overrides.borrow_mut();
    // Passed as a copy because the original is still needed below when the node already has an
    // entry.
    auto [it, inserted] = overrides->try_emplace(node, override);
    if (inserted)
        return std::nullopt;
    return std::exchange(it->second, std::move(override));
}

void tree_set_view_payload(NodeId node, tree_driver::TreePayload given)
{
    auto payload = std::make_shared<tree_driver::TreePayload>(std::move(given));
    auto spec = std::make_shared<tree::TreeSpec>();
    // The driver shares the payload and must be created before the pointer is moved into the spec.
    spec->driver = tree_driver::tree_driver_new(node, payload);
    spec->payload = std::move(payload);
    tree::tree_view_install(node, std::move(spec));
}

void tree_view_command_plain(NodeId node)
{
    tree::tree_view_rows_changed(node);
}

void tree_view_command_flag(NodeId node, uint64_t item, uint8_t expanded)
{
    tree::with_tree([&](tree::NativeTree& tree) { tree.tree_view_set_expanded(node, item, expanded != 0); });
}

void tree_set_node_payload_b(NodeId node, std::vector<uint64_t> items)
{
    tree::tree_view_set_selection(node, std::move(items));
}

void tree_view_command_value(NodeId node, uint64_t item)
{
    tree::tree_view_scroll_to_key(node, item);
}

std::shared_ptr<tree_driver::TreePayload> tree_payload_of(NodeId node)
{
    std::shared_ptr<tree::TreeSpec> spec = tree::tree_view_state(node);
    return spec ? spec->payload : nullptr;
}

// The callback reports a refusal, so a true result blocks the move, the opposite sense of the
// list's delete guard. The parent and index are passed on together with the flags that say whether
// they were given.
std::optional<std::string> tree_move_checked(
    NodeId node, uint64_t item, bool has_parent, uint64_t parent, bool has_index, uint64_t index)
{
    std::shared_ptr<tree_driver::TreePayload> payload = tree_payload_of(node);
    if (!payload)
        return std::string(refusal::no_tree);
    if (!payload->move_refusal)
        return std::string(refusal::not_movable);
    if ((*payload->move_refusal)(item, has_parent, parent, has_index, index))
        return std::string(refusal::move_denied);
    payload->move_item(item, has_parent, parent, has_index, index);
    return std::nullopt;
}

// Rewrites positions in native events as rows. Without a section map the event passes unchanged,
// and an empty result tells the caller to drop it.
std::optional<tree::EventPayload> translate_list_event(NodeId node, tree::EventPayload event)
{
    std::shared_ptr<SectionMap> map = section_map_of(node);
    if (!map)
        return event;
    std::shared_ptr<ListPayload> payload = payload_of(node);
    // Refreshed first so the position is read against the current rows.
    if (payload)
        map->refresh(*payload);
    auto row_of = [&](uint64_t position) { return row_at(*map, position); };
    if (auto* select = std::get_if<tree::event::SelectIndex>(&event)) {
        std::optional<uint64_t> row = row_of(select->index);
        // Selecting or activating a header has no row to report, so the event is dropped.
        if (!row)
            return std::nullopt;
        select->index = *row;
        return event;
    }
    if (auto* activate = std::get_if<tree::event::ActivateIndex>(&event)) {
        std::optional<uint64_t> row = row_of(activate->index);
        if (!row)
            return std::nullopt;
        activate->index = *row;
        return event;
    }
    // Headers are left out of the set, which is still delivered when nothing remains, so that
    // clearing the selection gets through.
    if (auto* set = std::get_if<tree::event::SelectionSet>(&event)) {
        std::vector<uint64_t> rows;
        for (uint64_t index : set->indexes) {
            // Indices travel as signed values; a negative one is dropped.
            if (int64_t(index) < 0)
                continue;
            if (std::optional<uint64_t> row = row_of(index))
                rows.push_back(*row);
        }
        set->indexes = std::move(rows);
        return event;
    }
    // Other events pass unchanged; the first-visible event, for example, already carries a row.
    return event;
}

} // namespace qel_core::list
