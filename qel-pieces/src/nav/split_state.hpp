// The split view's shared state and the steps its build, its effects, its sidebar and its pages share. Internal to
// the navigation module.
#pragma once

#include "qel_core/tree/container_records.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_pieces/kinds/nav_page.hpp"
#include "qel_pieces/nav/context.hpp"
#include "qel_pieces/nav/menu.hpp"
#include "qel_pieces/nav/split.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_pieces::nav::split_detail {

using RowIds = std::shared_ptr<std::vector<std::optional<std::string>>>;
using ContentBuilder = qel::SharedFn<PieceBox(const std::optional<std::string>& id)>;

struct SplitState {
    NavScope scope;
    std::optional<TextValue> content_title;
    qel::BorrowCell<std::optional<std::string>> selected;
    std::shared_ptr<NavPresentation> presentation;
    qel_reactive::Signal<uint8_t> presentation_signal;
    qel::BorrowCell<std::vector<NavPageEntry>> pages;
    NodeId sidebar_node {};
    RowIds row_ids;
    std::shared_ptr<std::vector<std::string>> page_names;
    qel_reactive::Signal<std::optional<std::string>> selection;
    std::shared_ptr<NavSpec> spec;
    qel_reactive::NodeKey page_owner {};
    NodeId window {};
    std::optional<qel_reactive::Signal<bool>> gate;
    std::optional<RowPredicate> page_filter;
    bool gate_enabled { false };
    bool filter_enabled { false };
    bool has_middle { false };
    std::shared_ptr<bool> middle_shown;
    std::optional<qel_reactive::Signal<bool>> middle_flag;
    std::optional<qel::SharedFn<bool(const std::string&)>> keep_unlisted;
    // The table the menu was given last, and the one the pages effect saw last.
    NavRowTable menu_table;
    std::optional<NavRowTable> pages_table;
    // Kept by the middle-column watch: whether the split view holds its node for the gated content.
    std::shared_ptr<bool> holding = std::make_shared<bool>(false);
    // With a middle column: the builder of the page of a row shown beside it.
    std::optional<ContentBuilder> content;
    // Bumped by the pages effect, so that the row values are read again for new rows.
    qel_reactive::Signal<uint64_t> revision;
    // A tab strip: its pages are tabs that carry their row's key and title.
    bool tabs { false };
    // The pages' nodes in the order they were made, which is their place among the node's children: the tab labels
    // name the pages in this order, whatever order the strip shows them in.
    std::vector<NodeId> page_nodes;
    std::optional<qel_core::tree::NavPageLabels> sent_labels;
};

std::string selection_text(const SplitState& state);
std::optional<size_t> position_of(const RowIds& ids, std::string_view id);
// A row with exactly that id (an absent id matching only the empty text).
std::optional<std::optional<std::string>> find_row_id(const RowIds& ids, std::string_view text);

// Makes the row's page the shown page, building it the first time; never writes the selection.
void select(const std::shared_ptr<SplitState>& shared, const std::string& id);
// A tab strip's labels: each page's key and title by the place its node was made in, then the page about to be made
// (its key and title), sent when they differ from the labels sent last.
void send_tab_labels(SplitState& state, const std::optional<std::pair<std::string, std::string>>& coming);
// Selects the first row when nothing is selected and there are rows.
void select_first_when_empty(SplitState& state);
bool tables_equal(const NavRowTable& a, const NavRowTable& b);
// The pages effect's work once the rows differ from the ones it saw last.
void rows_changed(const std::shared_ptr<SplitState>& shared, NavRowTable table);
// Brings the pages in line with a new presentation.
void apply_presentation(const std::shared_ptr<SplitState>& shared, NavPresentation next, bool tell_node);

NavFeatureAnswers ask_features();
SizeClasses size_classes_of(NodeId window);

// The page builder of rows shown beside the middle column, over copies of the state's shared parts.
ContentBuilder split_content_builder(
    const SplitState& state, std::optional<qel::SharedFn<PieceBox()>> middle, double middle_width);

NavMenuProps menu_props(const std::shared_ptr<SplitState>& state, const NavRowTable& table,
    std::optional<NavReorder> reorder, NavSplitProps& props);
PieceBox sidebar_tree(const std::shared_ptr<SplitState>& state, const NavRowTable& table,
    std::optional<RowValues> row_values, std::optional<qel::SharedFn<void(const std::string&, bool)>> on_toggle);
PieceBox sidebar_list(const std::shared_ptr<SplitState>& state, const NavRowTable& table, NavReorder reorder,
    std::optional<RowValues> row_values);
// Sends the menu the rows' numbers by position whenever they differ from the ones sent last.
void row_values_effect(const std::shared_ptr<SplitState>& state, RowValues values);

} // namespace qel_pieces::nav::split_detail
