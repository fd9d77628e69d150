/*
 * Connects tree pieces to the toolkit, settling which native tree feature to ask for and serving
 * the labels, glyphs and selection of the rows.
 */
#include "qel_pieces/kinds/tree_piece.hpp"

#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_reactive/hooks.hpp"

namespace qel_pieces::tree_detail {

// Sections count only with single selection: when both are asked for, the plain tree feature is
// returned.
qel_core::tree::Feature tree_feature(bool sections, bool multiple_selection)
{
    return sections && !multiple_selection ? qel_core::tree::Feature::TreeSections : qel_core::tree::Feature::Tree;
}

bool tree_supported_natively(qel_core::tree::Feature feature)
{
    // Any level of support other than Native counts as no.
    return qel_core::tree::tree_supports(feature) == qel_core::tree::FeatureSupport::Native;
}

NodeId create_tree_node(const qel_core::tree::TreeNodeProps& props, NodeId parent)
{
    return qel_core::tree::build_kind_named<qel_core::tree::kinds::TreeView>(
        parent, props, qel_core::tree::LayoutParams {});
}

void set_row_label(NodeId node, std::string label)
{
    qel_core::tree::AccessibleProps update;
    update.label = std::move(label);
    tree_update_accessibility(node, std::move(update));
}

std::string_view disclosure_glyph(const VisibleRow& row)
{
    // Tested first, so a row that cannot expand has no glyph whatever its expanded flag says.
    if (!row.expandable)
        return {};
    return row.expanded ? expanded_glyph : collapsed_glyph;
}

void post_list_form_selection(NodeId node, std::vector<uint64_t> rows)
{
    // The rows are moved into the posted function, as the selection is made after this call
    // returns.
    qel_reactive::post_to_main(
        [node, rows = std::move(rows)]() mutable { qel_core::list::list_select_rows(node, std::move(rows)); });
}

} // namespace qel_pieces::tree_detail
