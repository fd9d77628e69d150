// The GTK tree's list and tree views over a backend that keeps the commands sent to the views: cells reused in their
// hosts, handed over by a host that moved, rebuilt for the other kind of row; row heights and their notices; ids hidden
// off screen; commands; and the cells leaving with their view.
#include "layout_passes.hpp"
#include "plain_backend.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include "qel_core/list.hpp"
#include "qel_core/tree_driver.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace qel_toolkit_gtk;
using qel_core::testing::run_fresh;
using qel_core::tree::CellContent;
using qel_core::tree::CellCreated;
using qel_core::tree::CellObtained;
using qel_core::tree::CellReused;

class ListsBackend final : public fakes::PlainBackend {
public:
    std::vector<ListUpdate> list_updates;
    std::vector<TreeUpdate> tree_updates;
    std::vector<int> released;

    void release_widget(WidgetRef widget) override { released.push_back(id_of(widget)); }

    void apply_widget_update(const WidgetRef&, std::string_view, qel::ErasedBox& value, const Animation&) override
    {
        if (auto* list = value.downcast<ListUpdate>())
            list_updates.push_back(std::move(*list));
        if (auto* tree = value.downcast<TreeUpdate>())
            tree_updates.push_back(std::move(*tree));
    }
};

struct ListsRig {
    ListsBackend* backend { nullptr };
    std::unique_ptr<GtkTree> tree;
    NodeId list;
    std::shared_ptr<qel_core::list::ListPayload> payload = std::make_shared<qel_core::list::ListPayload>();

    explicit ListsRig(bool realised = true)
    {
        auto owned = std::make_unique<ListsBackend>();
        backend = owned.get();
        WidgetRef content = owned->make();
        tree = std::make_unique<GtkTree>(std::move(owned), std::move(content), 200, 100);
        qel_core::tree::EmptyProps props;
        list = tree->build_piece("qel.list", qel::ErasedRef::of(props), nullptr, {}, realised, false, {});
        tree->attach_child(tree->main_root(), list);
        payload->hint = 30;
        payload->row_count = [] { return uint64_t(3); };
        tree->list_install(list, std::make_shared<qel_core::tree::ListSpec>(payload, nullptr, nullptr));
    }

    // Obtains the row's cell in the host and, when it is new, registers content under a fresh owner.
    NodeId bind(uint64_t key, const WidgetRef& host, bool header = false)
    {
        CellObtained obtained = tree->list_obtain_cell(list, key, host.native_handle(), header ? 1 : 0);
        if (auto* reused = std::get_if<CellReused>(&obtained))
            return reused->cell;
        NodeId cell = std::get<CellCreated>(obtained).cell;
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        tree->list_register_cell(list, key, cell,
            CellContent { owner, std::make_shared<int>(0), qel_core::tree::CellRebind([](uint64_t) {}) },
            header ? 1 : 0);
        tree->list_measure_row(list, key);
        return cell;
    }
};

uint32_t live_owners_now()
{
    return qel_reactive::runtime_tls_app().borrow()->owners.size();
}

TEST(GtkTreeLists, CellsStayInTheirHostsAreHandedOverByAMovedHostAndRebuiltForTheOtherKindOfRow)
{
    run_fresh([] {
        ListsRig rig;
        WidgetRef host_a = rig.backend->make();
        WidgetRef host_b = rig.backend->make();
        uint32_t owners_before = live_owners_now();

        NodeId first = rig.bind(1, host_a);
        EXPECT_EQ(rig.tree->node(first)->widget, host_a) << "a cell wraps the host it was built in";
        EXPECT_EQ(rig.bind(1, host_a), first);
        // The host now shows row 2: the same cell and content, told the new row; row 1 has no cell left.
        EXPECT_EQ(rig.bind(2, host_a), first);
        EXPECT_EQ(rig.tree->list_bound_row_keys(rig.list), std::vector<uint64_t> { 2 });
        EXPECT_EQ(live_owners_now(), owners_before + 1);

        // Row 2 as a header is another kind of row: its old cell and owner go, a new cell is built in the host.
        NodeId header = rig.bind(2, host_a, true);
        EXPECT_NE(header, first);
        EXPECT_FALSE(rig.tree->contains(first));
        EXPECT_EQ(live_owners_now(), owners_before + 1);

        // A row shown in another host than the one its cell lives in is built anew there.
        NodeId second = rig.bind(2, host_b);
        EXPECT_NE(second, header);
        EXPECT_FALSE(rig.tree->contains(header));
        EXPECT_EQ(rig.tree->node(second)->widget, host_b);
    });
}

// A cell of the view's, with a child holding an id, as a row builder would leave it.
NodeId bind_with_id(ListsRig& rig, uint64_t key, const WidgetRef& host)
{
    NodeId cell = rig.bind(key, host);
    qel_core::tree::EmptyProps props;
    NodeId child = rig.tree->build_piece("qel.label", qel::ErasedRef::of(props), nullptr, {}, true, false, {});
    rig.tree->attach_child(cell, child);
    rig.tree->set_node_id(child, "row:" + std::to_string(key));
    return cell;
}

TEST(GtkTreeLists, ACellWhoseRowLeftOrMovedShowsItsHostsNextRowInsteadOfAnewBuiltOne)
{
    run_fresh([] {
        ListsRig rig;
        WidgetRef host_a = rig.backend->make();
        WidgetRef host_b = rig.backend->make();
        WidgetRef host_c = rig.backend->make();
        NodeId in_a = bind_with_id(rig, 1, host_a);
        NodeId in_b = bind_with_id(rig, 2, host_b);
        NodeId in_c = bind_with_id(rig, 3, host_c);
        rig.tree->list_unbind_cell(rig.list, 3);
        uint32_t owners = live_owners_now();

        // Rows 1 and 3 leave the rows. Row 1 is shown: its cell waits in its host, out of every search; row 3 is off
        // screen, so nothing would hand its cell on: it goes with its owner.
        rig.tree->list_row_departed(rig.list, 1);
        rig.tree->list_row_departed(rig.list, 3);
        EXPECT_FALSE(rig.tree->find_by_id("row:1"));
        EXPECT_TRUE(rig.tree->contains(in_a));
        EXPECT_FALSE(rig.tree->contains(in_c));
        EXPECT_EQ(live_owners_now(), owners - 1);
        EXPECT_EQ(rig.tree->list_bound_row_keys(rig.list), std::vector<uint64_t> { 2 });
        // Host a shows the new row 4 in the cell that showed row 1.
        EXPECT_EQ(rig.bind(4, host_a), in_a);

        // Rows 2 and 4 trade places: each host's cell shows the other row, none is built.
        EXPECT_EQ(rig.bind(2, host_a), in_a);
        EXPECT_EQ(rig.tree->list_bound_row_keys(rig.list), std::vector<uint64_t> { 2 });
        EXPECT_FALSE(rig.tree->find_by_id("row:2")) << "the cell in host b shows no row until its host is bound";
        EXPECT_EQ(rig.bind(4, host_b), in_b);
        std::vector<uint64_t> bound = rig.tree->list_bound_row_keys(rig.list);
        std::sort(bound.begin(), bound.end());
        EXPECT_EQ(bound, (std::vector<uint64_t> { 2, 4 }));
        EXPECT_EQ(live_owners_now(), owners - 1);

        // A host with no cell of its own still gets a new cell for a row another host shows.
        WidgetRef host_d = rig.backend->make();
        NodeId in_d = rig.bind(2, host_d);
        EXPECT_NE(in_d, in_a);
        EXPECT_FALSE(rig.tree->contains(in_a));
    });
}

// A cell whose host leaves the view for the other kind of row is kept: hidden from searches, not taken along by its
// row's departure, and shown again by its host's next row. Once shown, it is an ordinary cell again, and a kept cell
// whose host is torn down goes with its owner.
TEST(GtkTreeLists, AKeptCellOutlivesItsRowAndShowsItsHostsNextRowUntilItsHostGoes)
{
    run_fresh([] {
        ListsRig rig;
        WidgetRef host_a = rig.backend->make();
        WidgetRef host_b = rig.backend->make();
        NodeId in_a = bind_with_id(rig, 1, host_a);
        NodeId in_b = bind_with_id(rig, 2, host_b);
        uint32_t owners = live_owners_now();

        rig.tree->list_keep_cell(rig.list, 1);
        EXPECT_FALSE(rig.tree->find_by_id("row:1"));
        EXPECT_EQ(rig.tree->list_bound_row_keys(rig.list), std::vector<uint64_t> { 2 });
        rig.tree->list_row_departed(rig.list, 1);
        EXPECT_TRUE(rig.tree->contains(in_a));
        EXPECT_EQ(live_owners_now(), owners);

        EXPECT_EQ(rig.bind(5, host_a), in_a) << "the kept content is rebound, not built anew";
        // Shown again, the cell follows the ordinary rule: unbound off screen, its row's departure takes it.
        rig.tree->list_unbind_cell(rig.list, 5);
        rig.tree->list_row_departed(rig.list, 5);
        EXPECT_FALSE(rig.tree->contains(in_a));
        EXPECT_EQ(live_owners_now(), owners - 1);

        rig.tree->list_keep_cell(rig.list, 2);
        rig.tree->list_remove_cell(rig.list, 2);
        EXPECT_FALSE(rig.tree->contains(in_b));
        EXPECT_EQ(live_owners_now(), owners - 2);
    });
}

// A host keeps showing what a dropped cell held until the content's widgets leave it, and the tree's next layout may be
// long in coming (nothing but the list changed): they leave with the cell, also from under a node with no widget.
TEST(GtkTreeLists, ADroppedCellsContentLeavesItsHostAtOnce)
{
    struct Case {
        const char* what;
        bool wrapped;
        std::function<void(ListsRig&, const WidgetRef& host)> drop;
    };
    const Case cases[] = {
        { "the host shows a header", false, [](ListsRig& rig, const WidgetRef& host) { rig.bind(2, host, true); } },
        { "the host shows a header, content under a widgetless node", true,
            [](ListsRig& rig, const WidgetRef& host) { rig.bind(2, host, true); } },
        { "the row is shown by another host", false,
            [](ListsRig& rig, const WidgetRef&) { rig.bind(1, rig.backend->make()); } },
        { "the row is removed", true,
            [](ListsRig& rig, const WidgetRef&) { rig.tree->list_remove_cell(rig.list, 1); } },
    };
    for (const Case& c : cases) {
        run_fresh([&] {
            SCOPED_TRACE(c.what);
            ListsRig rig;
            WidgetRef host = rig.backend->make();
            NodeId cell = rig.bind(1, host);
            qel_core::tree::EmptyProps props;
            NodeId label = rig.tree->build_piece("qel.label", qel::ErasedRef::of(props), nullptr, {}, true, false, {});
            if (c.wrapped) {
                NodeId wrapper
                    = rig.tree->build_piece("qel.container", qel::ErasedRef::of(props), nullptr, {}, false, false, {});
                ASSERT_FALSE(rig.tree->node(wrapper)->widget);
                rig.tree->attach_child(cell, wrapper);
                rig.tree->attach_child(wrapper, label);
            } else {
                rig.tree->attach_child(cell, label);
            }
            rig.tree->run_layout();
            int shown = fakes::PlainBackend::id_of(rig.tree->node(label)->widget);
            ASSERT_NE(shown, 0);

            c.drop(rig, host);
            EXPECT_FALSE(rig.tree->contains(label));
            EXPECT_NE(std::find(rig.backend->released.begin(), rig.backend->released.end(), shown),
                rig.backend->released.end())
                << "the old content still sits in the host";
            EXPECT_EQ(std::count(rig.backend->released.begin(), rig.backend->released.end(), shown), 1);
            rig.tree->run_layout();
            EXPECT_EQ(std::count(rig.backend->released.begin(), rig.backend->released.end(), shown), 1)
                << "a widget released twice";
        });
    }
}

TEST(GtkTreeLists, AnIdInsideARowCellIsFoundThroughItsViewInTheMainWindow)
{
    run_fresh([] {
        ListsRig rig;
        qel_core::tree::EmptyProps props;
        auto build = [&](std::string_view kind) {
            return rig.tree->build_piece(kind, qel::ErasedRef::of(props), nullptr, {}, true, false, {});
        };
        // Another window holds a node of the same id, made before the row.
        NodeId other_window = build("qel.container");
        rig.tree->add_root(other_window, 100, 100);
        NodeId elsewhere = build("qel.label");
        rig.tree->attach_child(other_window, elsewhere);
        rig.tree->set_node_id(elsewhere, "row:1");

        WidgetRef host = rig.backend->make();
        NodeId cell = rig.bind(1, host);
        NodeId inside = build("qel.label");
        rig.tree->attach_child(cell, inside);
        rig.tree->set_node_id(inside, "row:1");
        EXPECT_EQ(rig.tree->find_by_id("row:1"), inside) << "the main window's row comes first";
        // A row off screen hides its ids.
        rig.tree->list_unbind_cell(rig.list, 1);
        EXPECT_EQ(rig.tree->find_by_id("row:1"), elsewhere);
    });
}

TEST(GtkTreeLists, AHostsRowKeyLivesOnTheHostAndCountsOnlyForTheSpecThatPutItThere)
{
    run_fresh([] {
        ListsRig rig;
        WidgetRef host_a = rig.backend->make();
        WidgetRef host_b = rig.backend->make();
        auto key_on = [](const WidgetRef& host) { return host.as<fakes::PlainWidget>()->row_host_key; };

        NodeId first = rig.bind(1, host_a);
        ASSERT_TRUE(key_on(host_a));
        EXPECT_EQ(key_on(host_a)->row, 1u);

        // A key some other table left on a host is not this view's: the host gets a cell of its own, and row 1 keeps
        // its cell where it is instead of being carried over.
        host_b.as<fakes::PlainWidget>()->row_host_key = RowHostKey { key_on(host_a)->table + 1000, 1 };
        NodeId second = rig.bind(2, host_b);
        EXPECT_NE(second, first);
        EXPECT_TRUE(rig.tree->contains(first));
        std::vector<uint64_t> bound = rig.tree->list_bound_row_keys(rig.list);
        std::sort(bound.begin(), bound.end());
        EXPECT_EQ(bound, (std::vector<uint64_t> { 1, 2 }));

        // A new spec drops the cells with the keys they put on their hosts.
        rig.tree->list_install(rig.list, std::make_shared<qel_core::tree::ListSpec>(rig.payload, nullptr, nullptr));
        EXPECT_FALSE(key_on(host_a));
        EXPECT_FALSE(key_on(host_b));
        EXPECT_NE(rig.bind(1, host_a), first);
    });
}

TEST(GtkTreeLists, RowHeightsAreToldBeyondAQuarterAndUnboundRowsHideTheirIds)
{
    run_fresh([] {
        ListsRig rig;
        WidgetRef host = rig.backend->make();
        NodeId cell = rig.bind(1, host);
        EXPECT_EQ(rig.tree->list_row_height(rig.list, 1), 30.0);
        EXPECT_TRUE(rig.backend->list_updates.empty()) << "the first layout tells nothing";

        rig.tree->list_set_row_width(rig.list, 1, 120);
        EXPECT_EQ(rig.tree->node(cell)->frame->width, 120);
        struct Step {
            double height;
            size_t notices;
        };
        for (Step step : { Step { 30.25, 0 }, Step { 30.51, 1 }, Step { 30.51, 1 } }) {
            rig.payload->hint = step.height;
            rig.tree->list_measure_row(rig.list, 1);
            EXPECT_EQ(rig.backend->list_updates.size(), step.notices) << step.height;
        }
        auto* notice = std::get_if<ListUpdate::RowHeight>(&rig.backend->list_updates.back().change);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->row_host, host);
        EXPECT_EQ(notice->height, 30.51);

        // A child with an id inside the cell: hidden while the row is off screen, back when it shows again, and kept
        // hidden after a withhold.
        qel_core::tree::EmptyProps props;
        NodeId child = rig.tree->build_piece("qel.label", qel::ErasedRef::of(props), nullptr, {}, true, false, {});
        rig.tree->attach_child(cell, child);
        rig.tree->set_node_id(child, "row:one");
        rig.tree->list_unbind_cell(rig.list, 1);
        EXPECT_EQ(rig.tree->list_row_height(rig.list, 1), 0.0);
        EXPECT_TRUE(rig.tree->list_bound_row_keys(rig.list).empty());
        EXPECT_FALSE(rig.tree->node(child)->id);
        rig.bind(1, host);
        EXPECT_EQ(rig.tree->node(child)->id, "row:one");
        rig.tree->list_withhold_cell_ids(rig.list, 1);
        rig.tree->list_unbind_cell(rig.list, 1);
        rig.bind(1, host);
        EXPECT_FALSE(rig.tree->node(child)->id);
    });
}

TEST(GtkTreeLists, AChangeInsideARowCellRemeasuresTheRowWithoutAPassOverTheWindows)
{
    run_fresh([] {
        ListsRig rig;
        WidgetRef host = rig.backend->make();
        NodeId cell = bind_with_id(rig, 1, host);
        NodeId child = rig.tree->node(cell)->children.front();
        qel_core::tree::EmptyProps props;
        NodeId loose = rig.tree->build_piece("qel.label", qel::ErasedRef::of(props), nullptr, {}, true, false, {});
        fakes::LayoutPasses passes(*rig.tree);
        rig.tree->list_measure_row(rig.list, 1);
        rig.tree->run_layout();
        ASSERT_FALSE(passes.due());

        // The view lays its rows out itself, and a subtree not attached yet is laid out once it is.
        rig.tree->invalidate(child);
        EXPECT_TRUE(rig.tree->node(cell)->needs_measure) << "the row is measured again when its view lays it out";
        rig.tree->invalidate(loose);
        EXPECT_FALSE(passes.due()) << "a row's change arranged every window";

        struct Case {
            const char* what;
            std::function<void()> change;
        };
        const Case cases[] = {
            { "a change under a window", [&] { rig.tree->invalidate(rig.list); } },
            { "a subtree attached to a window", [&] { rig.tree->attach_child(rig.tree->main_root(), loose); } },
            { "a node that is gone", [&] { rig.tree->invalidate(NodeId::null()); } },
        };
        for (const Case& c : cases) {
            rig.tree->run_layout();
            c.change();
            EXPECT_TRUE(passes.due()) << c.what;
        }
    });
}

TEST(GtkTreeLists, NewRowsOfAListWithSectionsRecountItsDisplayPositions)
{
    run_fresh([] {
        ListsRig rig;
        auto section_keys = std::make_shared<std::vector<uint64_t>>(std::vector<uint64_t> { 1, 1, 1 });
        rig.payload->section_key = [section_keys](uint64_t row) { return (*section_keys)[row]; };
        auto sections = std::make_shared<qel_core::list::SectionMap>();
        rig.tree->list_install(rig.list, std::make_shared<qel_core::tree::ListSpec>(rig.payload, sections, nullptr));
        auto scrolled_to = [&](uint64_t row) {
            rig.tree->list_scroll_to_row(rig.list, row);
            return std::get<ListUpdate::ScrollToRow>(rig.backend->list_updates.back().change).position;
        };
        // One section: its header, then rows 0 to 2.
        EXPECT_EQ(scrolled_to(2), 3u);
        // Row 2 moves to a section of its own; the row count stays 3, so only the rows-changed mark tells.
        *section_keys = { 1, 1, 2 };
        rig.tree->list_set_rows(rig.list, qel::ErasedBox::of(std::vector<uint64_t> { 0, 1, 2 }));
        EXPECT_TRUE(std::holds_alternative<ListUpdate::RowsChanged>(rig.backend->list_updates.back().change))
            << "a list with sections reloads as on rows changed";
        EXPECT_EQ(scrolled_to(2), 4u);
        *section_keys = { 1, 2, 3 };
        rig.tree->list_rows_changed(rig.list);
        EXPECT_EQ(scrolled_to(2), 5u);
    });
}

TEST(GtkTreeLists, CommandsReachLiveViewsOnlyAndCellsLeaveWithTheirView)
{
    run_fresh([] {
        ListsRig rig;
        rig.tree->list_scroll_to_row(rig.list, 100);
        rig.tree->list_set_selection(rig.list, { 1 });
        rig.tree->list_rows_changed(rig.list);
        ASSERT_EQ(rig.backend->list_updates.size(), 3u);
        EXPECT_EQ(std::get<ListUpdate::ScrollToRow>(rig.backend->list_updates[0].change).position, 2u);
        EXPECT_EQ(std::get<ListUpdate::Selection>(rig.backend->list_updates[1].change).positions,
            std::vector<uint64_t> { 1 });
        EXPECT_TRUE(std::holds_alternative<ListUpdate::RowsChanged>(rig.backend->list_updates[2].change));
        rig.payload->row_count = [] { return uint64_t(0); };
        rig.tree->list_scroll_to_row(rig.list, 0);
        EXPECT_EQ(rig.backend->list_updates.size(), 3u) << "an empty list scrolls nowhere";

        // A view without a widget is sent nothing.
        ListsRig hidden(false);
        hidden.tree->list_rows_changed(hidden.list);
        EXPECT_TRUE(hidden.backend->list_updates.empty());

        // Trees: the commands go through unchanged.
        qel_core::tree::EmptyProps props;
        NodeId outline = rig.tree->build_piece("qel.tree", qel::ErasedRef::of(props), nullptr, {}, true, false, {});
        rig.tree->tree_view_install(outline, std::make_shared<qel_core::tree::TreeSpec>());
        rig.tree->tree_view_set_expanded(outline, 7, true);
        ASSERT_EQ(rig.backend->tree_updates.size(), 1u);
        auto expanded = std::get<TreeUpdate::SetExpanded>(rig.backend->tree_updates[0].change);
        EXPECT_EQ(expanded.key, 7u);
        EXPECT_TRUE(expanded.expanded);

        // Removing the list takes its cells, their owners and its state.
        uint32_t owners = live_owners_now();
        std::weak_ptr<qel_core::tree::ListSpec> spec = rig.tree->list_state(rig.list);
        ASSERT_FALSE(spec.expired());
        NodeId cells[] = { rig.bind(1, rig.backend->make()), rig.bind(2, rig.backend->make()) };
        rig.tree->remove_node(rig.list);
        for (NodeId gone : { rig.list, cells[0], cells[1] })
            EXPECT_FALSE(rig.tree->contains(gone));
        EXPECT_TRUE(rig.tree->contains(outline));
        EXPECT_EQ(live_owners_now(), owners);
        EXPECT_EQ(rig.tree->list_state(rig.list), nullptr);
        EXPECT_TRUE(spec.expired()) << "the list's state outlived it";
    });
}

} // namespace
