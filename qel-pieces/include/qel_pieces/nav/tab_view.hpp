// The document tab view on the split view: the tabs of a tab order become the split view's rows (its sidebar is the
// navigation menu, which the backend shows as a tab strip because the node carries a tab-strip spec), the selected
// tab is its selection, the strip's commands go to the tab handler, and every tab's page comes from the tab view's
// page builder. Never calls the toolkit except through tree accesses.
#pragma once

#include "qel_pieces/menus.hpp"
#include "qel_pieces/nav/document_tabs.hpp"
#include "qel_pieces/nav/split.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pieces::nav {

struct DocumentTabView {
    qel_reactive::Signal<std::vector<std::string>> tab_order;
    qel_reactive::Signal<std::optional<std::string>> selected_tab;
    qel::SharedFn<TextValue(std::string_view id)> tab_title;
    qel::SharedFn<PieceBox(std::string_view id)> tab_page;
    DocumentTabCommands commands;
    // Handed on unchanged with the tab strip.
    std::string strip_first;
    std::string strip_second;
    // Given: read tracked, the strip's bar is hidden while it answers false (the tabs' pages stay).
    std::optional<qel::SharedFn<bool()>> strip_shown;
    // Given: a tab's context menu, produced for the tab each time its menu opens.
    std::optional<qel::SharedFn<std::vector<MenuItem>(std::string_view id)>> tab_menu;
};

// The split view's record: one group yielding the tab rows, the strip (its flag set when new tabs can be asked for),
// the selection, the command handler and the tab pages; switchable views, no route entry.
NavSplitProps document_tab_split_props(DocumentTabView view);

NodeId document_tab_view_build(DocumentTabView view, NodeId parent);

} // namespace qel_pieces::nav
