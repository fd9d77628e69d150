// Counts the layout passes a tree without a display runs, from outside it: a root of its own, which every pass that
// runs arranges, while a pass with nothing requested returns before the roots.
#pragma once

#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace qel_toolkit_gtk::fakes {

class LayoutPasses {
public:
    // Adding the root requests a pass: run one before counting.
    explicit LayoutPasses(GtkTree& tree)
        : m_tree(tree)
        , m_layout(std::make_shared<Arranged>())
    {
        qel_core::tree::EmptyProps props;
        m_root = tree.build_piece("qel.layout", qel::ErasedRef::of(props), m_layout, {}, false, false, {});
        tree.add_root(m_root, 1, 1);
    }

    int count() const { return m_layout->times; }
    // Runs the layout and answers whether a pass ran: whether one had been requested.
    bool due()
    {
        int before = count();
        m_tree.run_layout();
        return count() > before;
    }

private:
    struct Arranged final : qel_core::layout::LayoutObject {
        mutable int times { 0 };
        qel_core::layout::Size measure(
            qel_core::layout::LayoutContext&, const std::vector<NodeId>&, qel_core::layout::ProposedSize) const override
        {
            return {};
        }
        void place(
            qel_core::layout::LayoutContext&, const std::vector<NodeId>&, qel_core::layout::NodeFrame) const override
        {
            ++times;
        }
        std::optional<double> baseline(
            qel_core::layout::LayoutContext&, const std::vector<NodeId>&, double, double) const override
        {
            return std::nullopt;
        }
    };

    GtkTree& m_tree;
    std::shared_ptr<Arranged> m_layout;
    NodeId m_root;
};

} // namespace qel_toolkit_gtk::fakes
