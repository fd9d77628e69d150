// The row cells a native tree keeps for each list and tree view, keyed by row key, and the rules every tree applies
// to them alike: recording and replacing a row's cell, reusing it, unbinding it, hiding the ids of rows off screen,
// the width and fixed height a row is laid out at, and when a height change is worth telling the view. Bookkeeping
// only, over the caller's node access: never calls the toolkit, never builds, removes or lays out nodes itself.
#pragma once

#include "qel_core/tree/records.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qel_core::tree {

// A view tells its widget of a row's new height only past this change.
inline constexpr double row_height_notice = 0.25;

struct ViewCell {
    NodeId cell {};
    NodeKey owner {};
    std::shared_ptr<void> content;
    std::optional<CellRebind> rebind;
    std::optional<double> assigned_width;
    // Trees only: a height the widget imposes; the row is then not measured.
    std::optional<double> fixed_height;
    std::optional<double> laid_out_width;
    std::optional<double> height;
    // Tree cells stay bound: their heights stay readable while off screen.
    bool bound { true };
    bool header { false };
    bool ids_withheld { false };
};

inline ViewCell registered_view_cell(NodeId cell, CellContent content, bool header)
{
    ViewCell fresh;
    fresh.cell = cell;
    fresh.owner = content.owner;
    fresh.content = std::move(content.content);
    fresh.rebind = std::move(content.rebind);
    fresh.header = header;
    return fresh;
}

inline bool row_height_worth_telling(std::optional<double> previous, double height)
{
    return previous && std::abs(height - *previous) > row_height_notice;
}

// A section header row is measured; other rows take the height the widget imposed, else the spec's fixed height.
inline std::optional<double> row_fixed_height(const ViewCell& cell, std::optional<double> spec_height)
{
    if (cell.fixed_height)
        return cell.fixed_height;
    return cell.header ? std::nullopt : spec_height;
}

// The width a row is laid out at: the one its view assigned, else the view's frame width, else the first root's.
template<typename RootWidth>
double row_layout_width(const ViewCell& cell, std::optional<double> view_width, RootWidth&& root_width)
{
    if (cell.assigned_width)
        return *cell.assigned_width;
    return view_width ? *view_width : root_width();
}

// Notes the width a row is laid out at; true when it differs from the last one, so the subtree is measured again.
inline bool row_width_changed(ViewCell& cell, double width)
{
    bool changed = !cell.laid_out_width || *cell.laid_out_width != width;
    cell.laid_out_width = width;
    return changed;
}

// Visits the live nodes of the subtree under `root` depth first; `node_of` answers null for a stale id.
template<typename NodeOf, typename Visit> void for_each_live_in_subtree(NodeId root, NodeOf&& node_of, Visit&& visit)
{
    std::vector<NodeId> stack { root };
    while (!stack.empty()) {
        auto* n = node_of(stack.back());
        stack.pop_back();
        if (!n)
            continue;
        visit(*n);
        stack.insert(stack.end(), n->children.begin(), n->children.end());
    }
}

// Ids inside a row off screen are stashed, so no search finds a row that is not shown; an older stash is dropped.
template<typename NodeOf> void stash_subtree_ids(NodeId cell, NodeOf&& node_of)
{
    for_each_live_in_subtree(cell, node_of, [](auto& n) {
        if (n.id)
            n.stashed_id = std::exchange(n.id, std::nullopt);
    });
}

// A stashed id comes back unless the node was given a new one meanwhile.
template<typename NodeOf> void restore_subtree_ids(NodeId cell, NodeOf&& node_of)
{
    for_each_live_in_subtree(cell, node_of, [](auto& n) {
        if (auto stashed = std::exchange(n.stashed_id, std::nullopt); stashed && !n.id)
            n.id = std::move(stashed);
    });
}

// One view's cells by row key. `Cell` is `ViewCell` or a record that extends it.
template<typename Cell = ViewCell, typename Map = std::unordered_map<uint64_t, Cell>> class ViewCells {
public:
    Cell* find(uint64_t key)
    {
        auto it = m_cells.find(key);
        return it == m_cells.end() ? nullptr : &it->second;
    }
    const Cell* find(uint64_t key) const
    {
        auto it = m_cells.find(key);
        return it == m_cells.end() ? nullptr : &it->second;
    }
    Cell* find_bound(uint64_t key)
    {
        Cell* cell = find(key);
        return cell && cell->bound ? cell : nullptr;
    }
    size_t size() const { return m_cells.size(); }

    std::optional<Cell> take(uint64_t key)
    {
        auto taken = m_cells.extract(key);
        if (taken.empty())
            return std::nullopt;
        return std::optional<Cell>(std::move(taken.mapped()));
    }
    std::vector<Cell> take_all()
    {
        std::vector<Cell> cells;
        for (auto& [key, cell] : m_cells)
            cells.push_back(std::move(cell));
        m_cells.clear();
        return cells;
    }

    // Records the row's cell. Another cell it replaces is answered for the caller to drop, without the owner when
    // both share it (the owner lives on with the new cell).
    std::optional<Cell> put(uint64_t key, Cell cell)
    {
        auto [it, inserted] = m_cells.try_emplace(key);
        Cell old = std::exchange(it->second, std::move(cell));
        if (inserted || old.cell == it->second.cell)
            return std::nullopt;
        if (old.owner == it->second.owner)
            old.owner = {};
        return old;
    }

    // The row is shown again by its cell: bound, its ids back unless withheld. Answers what the caller hands back.
    template<typename NodeOf> CellReused reuse(Cell& cell, NodeOf&& node_of)
    {
        cell.bound = true;
        if (!cell.ids_withheld)
            restore_subtree_ids(cell.cell, node_of);
        return CellReused { cell.content, cell.cell, cell.rebind };
    }

    std::vector<uint64_t> bound_keys() const
    {
        std::vector<uint64_t> keys;
        for (const auto& [key, cell] : m_cells) {
            if (cell.bound)
                keys.push_back(key);
        }
        return keys;
    }
    double height(uint64_t key) const
    {
        const Cell* cell = find(key);
        return cell && cell->bound && cell->height ? *cell->height : 0.0;
    }
    void assign_width(uint64_t key, double width)
    {
        if (Cell* cell = find(key))
            cell->assigned_width = width;
    }
    // A list row off screen: unbound, its height forgotten, its ids hidden.
    template<typename NodeOf> void unbind(uint64_t key, NodeOf&& node_of)
    {
        if (Cell* cell = find(key)) {
            cell->bound = false;
            cell->height.reset();
            stash_subtree_ids(cell->cell, node_of);
        }
    }
    // The row's ids stay hidden, also when it is shown again.
    template<typename NodeOf> void withhold_ids(uint64_t key, NodeOf&& node_of)
    {
        if (Cell* cell = find(key)) {
            cell->ids_withheld = true;
            stash_subtree_ids(cell->cell, node_of);
        }
    }
    // A tree row off screen keeps its height and binding; only its ids are hidden.
    template<typename NodeOf> void hide_ids(uint64_t key, NodeOf&& node_of)
    {
        if (Cell* cell = find(key))
            stash_subtree_ids(cell->cell, node_of);
    }
    // A tree row given a height by its widget: true when it changed, so the subtree is measured again.
    bool impose_height(uint64_t key, double width, double height)
    {
        Cell* cell = find(key);
        if (!cell)
            return false;
        bool changed = cell->fixed_height != height;
        cell->fixed_height = height;
        cell->assigned_width = width;
        return changed;
    }

    auto begin() { return m_cells.begin(); }
    auto end() { return m_cells.end(); }

private:
    Map m_cells;
};

} // namespace qel_core::tree
