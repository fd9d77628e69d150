// The list and tree pieces built in a real window: their rows show through the GTK tree's row cells, a reload shows
// the changed rows, and a real pointer selects, activates and expands.
#include "display_fixture.hpp"

#include "qel_core/text_value.hpp"
#include "qel_pieces/decorator_methods.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/kinds/tree_piece.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/runtime.hpp"
#include "qel_toolkit_gtk/lists.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"

#include "qel_reactive/signal.hpp"
#include <fmt/format.h>

#include <gtest/gtest.h>

#include "display_pointer.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_pieces::CellRecord;
using qel_pieces::PieceBox;

struct Fruit {
    std::string id;
    std::string title;
    std::optional<std::string> parent;
};

// The view of a piece just built to fill the window (through a fill node), once the turn has run and the window is
// laid out.
NodeId laid_out_view(NodeId fill)
{
    NodeId view = *with_tree([&](NativeTree& tree) { return tree.first_child(fill); });
    qel_reactive::run_reactive_turn();
    relayout();
    return view;
}

// A label following the row's title.
PieceBox fruit_row(const CellRecord<Fruit>& state)
{
    auto row = state.row;
    return qel_pieces::box_record(qel_pieces::label(qel_core::text_from_fn([row] { return row.get().title; })));
}

// The texts of the mapped labels under the widget, top to bottom as GTK lists them.
void collect_labels(GtkWidget* widget, std::vector<std::string>& out)
{
    if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget))
        out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collect_labels(child, out);
}

std::vector<std::string> shown_labels(GtkWidget* view)
{
    std::vector<std::string> out;
    collect_labels(view, out);
    return out;
}

bool shows(GtkWidget* view, const std::string& text)
{
    std::vector<std::string> labels = shown_labels(view);
    return std::find(labels.begin(), labels.end(), text) != labels.end();
}

GtkWidget* label_showing(GtkWidget* widget, const std::string& text)
{
    if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) && text == gtk_label_get_text(GTK_LABEL(widget)))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = label_showing(child, text))
            return found;
    }
    return nullptr;
}

// What a view piece holds, to see it all go with the piece: the view's state, the handlers of its nodes and of the
// nodes its rows show (read off their widgets), and the view's and the rows' widgets.
class ViewHoldings {
public:
    ViewHoldings(App& app, std::shared_ptr<const void> state, std::vector<NodeId> nodes, GtkWidget* view)
        : m_app(app)
        , m_state(state)
        , m_nodes(std::move(nodes))
    {
        watch_below(view);
    }

    // Once the piece left the tree and a pass let its widgets go.
    void expect_gone()
    {
        EXPECT_TRUE(m_state.expired()) << "the view's state outlived it";
        for (NodeId node : m_nodes) {
            EXPECT_FALSE(m_app.tree->contains(node));
            EXPECT_TRUE(m_app.tree->node_handlers(node).empty()) << "a stale id still has handlers";
        }
        EXPECT_TRUE(spin_until([&] {
            return std::all_of(m_widgets.begin(), m_widgets.end(), [](const auto& watch) { return watch->gone(); });
        })) << "a widget of the view outlived it";
    }

private:
    void watch_below(GtkWidget* widget)
    {
        m_widgets.push_back(std::make_unique<Watch>(widget));
        if (std::optional<uint64_t> node = toolkit_state().widget_node_ids.get(widget))
            m_nodes.push_back(NodeId::from_word(*node));
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            watch_below(child);
    }

    App& m_app;
    std::weak_ptr<const void> m_state;
    std::vector<NodeId> m_nodes;
    std::vector<std::unique_ptr<Watch>> m_widgets;
};

void click_at(App& app, GtkWidget* widget, double x, double y, int count = 1)
{
    click_widget_at(app, widget, x, y, count);
}

void click_label(App& app, GtkWidget* view, const std::string& text, int count = 1)
{
    GtkWidget* label = label_showing(view, text);
    ASSERT_NE(label, nullptr) << text;
    click_at(app, label, 4, 8, count);
}

// A look at the window for a person checking the rows by eye, when asked for.
void snapshot(const char* name)
{
    if (const char* folder = std::getenv("QEL_DISPLAY_SNAPSHOTS")) {
        drain_idle();
        spin_for(100);
        std::string command = std::string("import -window root ") + folder + "/" + name + ".png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST(GtkPieceLists, AListPieceShowsItsRowsRebindsOnReloadAndReportsSelectionAndActivation)
{
    run_app("piece_list", [](App& app) {
        auto rows = qel_reactive::create_signal(std::vector<Fruit> {
            { "a", "Apple", {} }, { "b", "Banana", {} }, { "c", "Cherry", {} }, { "d", "Damson", {} } });
        std::vector<std::string> selected;
        std::vector<std::string> activated;
        NodeId list = qel_pieces::list_new(
            qel_pieces::list_source([rows] { return rows.get(); }, [](const Fruit& fruit) { return fruit.id; }),
            fruit_row)
                          .on_row_select([&](const std::string& id) { selected.push_back(id); })
                          .on_row_activate([&](const std::string& id) { activated.push_back(id); })
                          .fill(qel_pieces::FillAxes::Both)
                          .build(app.root());
        NodeId fill = list;
        list = laid_out_view(list);
        GtkWidget* view = app.widget(list);
        ASSERT_TRUE(spin_until([&] { return shows(view, "Damson"); }));
        EXPECT_EQ(shown_labels(view), (std::vector<std::string> { "Apple", "Banana", "Cherry", "Damson" }));
        // Rows are laid out inside their cells at the list's width, at least the minimum row height.
        GtkWidget* apple = label_showing(view, "Apple");
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(apple) > 0; }));
        EXPECT_GE(gtk_widget_get_height(gtk_widget_get_parent(apple)), 44);

        // A reload shows the changed title in place and the new row after the others.
        rows.set({ { "a", "Apple", {} }, { "b", "Blueberry", {} }, { "c", "Cherry", {} }, { "d", "Damson", {} },
            { "e", "Elderberry", {} } });
        qel_reactive::run_reactive_turn();
        ASSERT_TRUE(spin_until([&] { return shows(view, "Elderberry"); }));
        EXPECT_EQ(
            shown_labels(view), (std::vector<std::string> { "Apple", "Blueberry", "Cherry", "Damson", "Elderberry" }));
        snapshot("piece_list");

        click_label(app, view, "Cherry");
        ASSERT_TRUE(spin_until([&] { return !selected.empty(); }));
        EXPECT_EQ(selected.back(), "c");
        // A double click activates; on a loaded machine the two clicks can arrive too far apart to count as one, so the
        // user tries again, as a person would.
        for (int attempt = 0; attempt < 3 && activated.empty(); ++attempt) {
            click_label(app, view, "Blueberry", 2);
            spin_until([&] { return !activated.empty(); }, 3);
        }
        ASSERT_FALSE(activated.empty());
        EXPECT_EQ(activated.front(), "b");
        EXPECT_EQ(selected.back(), "b");

        // Removing the list disposes its row cells with it (the fill around it goes too).
        ASSERT_FALSE(app.tree->node_handlers(list).empty());
        ViewHoldings holdings(app, app.tree->list_state(list), { fill, list }, view);
        with_tree([&](NativeTree& tree) { tree.remove_node(fill); });
        relayout();
        holdings.expect_gone();
    });
}

// Where a widget is drawn in the coordinates of another: x, y, width, height.
std::array<double, 4> bounds_in(GtkWidget* widget, GtkWidget* within)
{
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, within, &bounds))
        return { -1, -1, -1, -1 };
    return { bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height };
}

// A row of a title and a mark shown later, 60 wide: a title too long for the row gives way to the mark and is cut with
// an ellipsis, both within the row, before the mark shows and once it does; the mark is placed after the title when
// it shows, in a row laid out before.
TEST(GtkPieceLists, ARowsLongTitleGivesWayToWhatStandsBesideItAndAChildShownLaterIsPlaced)
{
    run_app("piece_list_row_parts", [](App& app) {
        const std::string title = "A title that runs on and on, far longer than any row of this list is wide";
        auto rows = qel_reactive::create_signal(std::vector<Fruit> { { "a", "Apple", {} }, { "b", title, {} } });
        auto marked = qel_reactive::create_signal(false);
        NodeId list = qel_pieces::list_new(
            qel_pieces::list_source([rows] { return rows.get(); }, [](const Fruit& fruit) { return fruit.id; }),
            [marked](const CellRecord<Fruit>& state) {
                auto row = state.row;
                std::vector<PieceBox> parts;
                parts.push_back(qel_pieces::box_record(
                    qel_pieces::label(qel_core::text_from_fn([row] { return row.get().title; }))));
                parts.push_back(qel_pieces::box_record(qel_pieces::conditional([marked] { return marked.get(); },
                    [] {
                        return qel_pieces::box_record(qel_pieces::label(qel_core::text_fixed("Mark")).frame(60, 20));
                    })));
                return qel_pieces::box_record(qel_pieces::arranged(std::move(parts), qel_pieces::Arrangement::Row, 4));
            })
                          .fill(qel_pieces::FillAxes::Both)
                          .build(app.root());
        list = laid_out_view(list);
        GtkWidget* view = app.widget(list);
        ASSERT_TRUE(spin_until([&] { return shows(view, title); }));
        GtkWidget* long_title = label_showing(view, title);
        // The row's cell, which the row's content is laid out in.
        GtkWidget* cell = long_title;
        while (cell && !qel_toolkit_gtk::is_qel_cell(cell))
            cell = gtk_widget_get_parent(cell);
        ASSERT_TRUE(cell);
        auto title_cut_within_row = [&] {
            auto [x, y, width, height] = bounds_in(long_title, cell);
            return x >= 0 && width > 0 && x + width <= gtk_widget_get_width(cell) + 0.5
                && pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(long_title)));
        };
        EXPECT_TRUE(spin_until(title_cut_within_row, 5))
            << "title at x " << bounds_in(long_title, cell)[0] << ", " << bounds_in(long_title, cell)[2]
            << " wide, in a row " << gtk_widget_get_width(cell) << " wide";
        EXPECT_LE(bounds_in(cell, view)[0] + gtk_widget_get_width(cell), gtk_widget_get_width(view) + 0.5);

        // The mark shows in every row, laid out already: in the long title's row after the title, which gives way.
        marked.set(true);
        qel_reactive::run_reactive_turn();
        // As the application's loop does at the end of each turn.
        relayout();
        GtkWidget* mark = nullptr;
        auto mark_placed = [&] {
            mark = label_showing(cell, "Mark");
            if (!mark || gtk_widget_get_width(mark) != 60)
                return false;
            auto [tx, ty, tw, th] = bounds_in(long_title, cell);
            auto [mx, my, mw, mh] = bounds_in(mark, cell);
            return mx >= tx + tw + 4 - 0.5 && mx + mw <= gtk_widget_get_width(cell) + 0.5;
        };
        EXPECT_TRUE(spin_until(mark_placed, 5))
            << "mark " << (mark ? bounds_in(mark, cell)[0] : -1) << " " << (mark ? bounds_in(mark, cell)[2] : -1)
            << " wide, after a title ending at " << bounds_in(long_title, cell)[0] + bounds_in(long_title, cell)[2]
            << " in a row " << gtk_widget_get_width(cell) << " wide";
        EXPECT_TRUE(title_cut_within_row());
        snapshot("piece_list_row_parts");
    });
}

// What the test sees of the window's frames around a change of rows.
struct FrameWatch {
    GtkWidget* view { nullptr };
    std::string shown_text;
    bool armed { false };
    bool frame_ended { false };
    bool changed { false };
    bool timer_fired { false };
    // The frames begun, and when the latest began, on the monotonic clock.
    int frames_begun { 0 };
    int64_t frame_began_us { 0 };
    // The frame that showed the latest change's rows, counted as `frames_begun`.
    int shown_frame { -1 };
    // Of the first frame begun after the change: whether the timer had fired by then and whether it showed the rows.
    std::optional<bool> timer_before_frame;
    std::optional<bool> rows_shown;
};

// A list's new rows are drawn at once, not at the frame clock's next slot a refresh interval after the frame before:
// rows changed just after a frame, and rows changed more than half an interval after that hurried frame.
TEST(GtkPieceLists, RowsChangedBetweenFramesAreDrawnAtOnceNotAtTheClocksNextSlot)
{
    run_app("piece_list_frames", [](App& app) {
        auto rows = qel_reactive::create_signal(std::vector<Fruit> { { "a", "Apple", {} }, { "b", "Banana", {} } });
        NodeId list = qel_pieces::list_new(
            qel_pieces::list_source([rows] { return rows.get(); }, [](const Fruit& fruit) { return fruit.id; }),
            fruit_row)
                          .fill(qel_pieces::FillAxes::Both)
                          .build(app.root());
        list = laid_out_view(list);
        GtkWidget* view = app.widget(list);
        ASSERT_TRUE(spin_until([&] { return shows(view, "Banana"); }));

        // Frames follow one another, as while a text cursor blinks: each is due a refresh interval after the one
        // before. A low-priority timer due well before the clock's next slot tells whether the rows' frame waited for
        // it.
        guint ticking = gtk_widget_add_tick_callback(
            view, [](GtkWidget*, GdkFrameClock*, gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
        GdkFrameClock* clock = gtk_widget_get_frame_clock(view);
        ASSERT_NE(clock, nullptr);
        gint64 interval = 0;
        gdk_frame_clock_get_refresh_info(clock, 0, &interval, nullptr);
        if (interval <= 0)
            interval = 1000000 / 60;
        FrameWatch watch;
        watch.view = view;
        auto before_paint = +[](GdkFrameClock*, gpointer data) {
            auto* seen = static_cast<FrameWatch*>(data);
            ++seen->frames_begun;
            seen->frame_began_us = g_get_monotonic_time();
            if (seen->changed && !seen->timer_before_frame)
                seen->timer_before_frame = seen->timer_fired;
        };
        auto after_paint = +[](GdkFrameClock*, gpointer data) {
            auto* seen = static_cast<FrameWatch*>(data);
            if (seen->changed && !seen->rows_shown) {
                seen->rows_shown = shows(seen->view, seen->shown_text);
                seen->shown_frame = seen->frames_begun;
            }
            if (seen->armed)
                seen->frame_ended = true;
        };
        gulong before = g_signal_connect(clock, "before-paint", G_CALLBACK(before_paint), &watch);
        gulong after = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), &watch);
        // Changes the second row's name and watches the first frame after it; answers how long after the frame that
        // showed the previous change the change came, or none when a frame began since that one.
        auto change = [&](const std::string& name) {
            std::optional<int64_t> since_frame_us;
            if (watch.frames_begun == watch.shown_frame)
                since_frame_us = g_get_monotonic_time() - watch.frame_began_us;
            watch.shown_text = name;
            watch.timer_fired = false;
            watch.timer_before_frame.reset();
            watch.rows_shown.reset();
            rows.set({ { "a", "Apple", {} }, { "b", name, {} } });
            qel_reactive::run_reactive_turn();
            g_timeout_add_full(
                G_PRIORITY_LOW, 5,
                [](gpointer data) {
                    static_cast<FrameWatch*>(data)->timer_fired = true;
                    return gboolean(G_SOURCE_REMOVE);
                },
                &watch, nullptr);
            watch.changed = true;
            EXPECT_TRUE(spin_until([&] { return watch.rows_shown.has_value() && watch.timer_fired; }));
            EXPECT_TRUE(watch.rows_shown.value_or(false));
            watch.changed = false;
            return since_frame_us;
        };
        // A few frames first, so that the clock keeps its pace; the rows change just after one of them, with most of
        // an interval to its next slot.
        spin_for(100);
        watch.armed = true;
        ASSERT_TRUE(spin_until([&] { return watch.frame_ended; }));
        change("Blueberry");
        EXPECT_FALSE(watch.timer_before_frame.value_or(true)) << "just after a frame";

        // Well past half an interval after that hurried frame began, and before its slot.
        int64_t hurried_began_us = watch.frame_began_us;
        while (g_get_monotonic_time() - hurried_began_us < interval * 6 / 10)
            g_main_context_iteration(nullptr, FALSE);
        std::optional<int64_t> since = change("Cherry");
        if (since && *since < interval) {
            EXPECT_FALSE(watch.timer_before_frame.value_or(true)) << *since << " us after a hurried frame";
        }

        g_signal_handler_disconnect(clock, before);
        g_signal_handler_disconnect(clock, after);
        gtk_widget_remove_tick_callback(view, ticking);
    });
}

struct SectionedFruit {
    std::string id;
    std::string title;
    uint64_t section { 0 };
};

// The rows under headings "Section <n>", laid out in the app's window, counting the rows and headings it builds.
NodeId sectioned_fruit_list(
    App& app, qel_reactive::Signal<std::vector<SectionedFruit>> rows, int& rows_built, int& headings_built)
{
    NodeId list = qel_pieces::list_new(
        qel_pieces::list_source([rows] { return rows.get(); }, [](const SectionedFruit& fruit) { return fruit.id; }),
        [&rows_built](const CellRecord<SectionedFruit>& state) {
            ++rows_built;
            auto row = state.row;
            return qel_pieces::box_record(qel_pieces::label(qel_core::text_from_fn([row] { return row.get().title; })));
        })
                      .sections(
                          [rows](uint64_t index) {
                              std::vector<SectionedFruit> now = rows.get_untracked();
                              return index < now.size() ? now[index].section : uint64_t(0);
                          },
                          [&headings_built](const qel_pieces::SectionHeaderContext& header) {
                              ++headings_built;
                              auto key = header.section_key;
                              return qel_pieces::box_record(qel_pieces::label(
                                  qel_core::text_from_fn([key] { return "Section " + std::to_string(key.get()); })));
                          })
                      .fill(qel_pieces::FillAxes::Both)
                      .build(app.root());
    return laid_out_view(list);
}

// A filter that moves a section's start turns the positions between into headers and back, each time in the same
// items: each shows its own kind's content for its new row, nothing of the other kind's, and after the first time a
// row's content is rebound rather than built, with no owner left behind.
TEST(GtkPieceLists, PositionsThatTurnIntoSectionHeadersAndBackShowTheirOwnKindAndStopBuilding)
{
    run_app("piece_list_kinds", [](App& app) {
        const std::vector<SectionedFruit> whole { { "a", "Apple", 0 }, { "b", "Banana", 0 }, { "c", "Cherry", 1 },
            { "d", "Damson", 1 } };
        const std::vector<SectionedFruit> filtered { { "a", "Apple", 0 }, { "c", "Cherry", 1 }, { "d", "Damson", 1 },
            { "e", "Elderberry", 1 } };
        const std::vector<std::string> whole_shown { "Section 0", "Apple", "Banana", "Section 1", "Cherry", "Damson" };
        const std::vector<std::string> filtered_shown { "Section 0", "Apple", "Section 1", "Cherry", "Damson",
            "Elderberry" };
        auto rows = qel_reactive::create_signal(whole);
        int rows_built = 0, headings_built = 0;
        NodeId list = sectioned_fruit_list(app, rows, rows_built, headings_built);
        GtkWidget* view = app.widget(list);
        ASSERT_TRUE(spin_until([&] { return shown_labels(view) == whole_shown; }))
            << fmt::format("{}", fmt::join(shown_labels(view), ", "));

        int rows_then = 0;
        size_t owners_then = 0;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            rows.set(filtered);
            qel_reactive::run_reactive_turn();
            ASSERT_TRUE(spin_until([&] { return shown_labels(view) == filtered_shown; }))
                << fmt::format("{}", fmt::join(shown_labels(view), ", "));
            rows.set(whole);
            qel_reactive::run_reactive_turn();
            ASSERT_TRUE(spin_until([&] { return shown_labels(view) == whole_shown; }))
                << fmt::format("{}", fmt::join(shown_labels(view), ", "));
            drain_idle();
            size_t owners = qel_reactive::runtime_tls_app().borrow()->owners.size();
            if (round == 0) {
                rows_then = rows_built;
                owners_then = owners;
            } else {
                EXPECT_EQ(rows_built, rows_then) << "a row's content built again for a position it showed before";
                EXPECT_EQ(owners, owners_then) << "owners left behind by content kept for a change of kind";
            }
        }
    });
}

// Filters whose headings move among the positions in view, in both directions, and whose headings give way to
// others: once every position has shown both kinds, a heading's content goes with it or is rebound for the heading
// that takes its place, never built again.
TEST(GtkPieceLists, HeadingsThatMoveOrGiveWayAmongTheRowsInViewAreRebuiltNoMore)
{
    run_app("piece_list_headings", [](App& app) {
        const std::vector<std::vector<SectionedFruit>> answers {
            { { "a", "Apple", 0 }, { "b", "Banana", 0 }, { "c", "Cherry", 1 }, { "d", "Damson", 1 },
                { "e", "Elderberry", 1 } },
            { { "a", "Apple", 0 }, { "b", "Banana", 0 }, { "f", "Fig", 0 }, { "g", "Grape", 0 }, { "c", "Cherry", 1 } },
            { { "a", "Apple", 0 }, { "h", "Hazel", 2 }, { "i", "Ice plum", 2 }, { "j", "Jujube", 2 },
                { "k", "Kiwi", 2 } },
            { { "a", "Apple", 0 }, { "b", "Banana", 0 }, { "f", "Fig", 0 }, { "l", "Lime", 3 }, { "m", "Mango", 3 } },
        };
        auto shown_of = [](const std::vector<SectionedFruit>& rows) {
            std::vector<std::string> shown;
            std::optional<uint64_t> section;
            for (const auto& row : rows) {
                if (section != row.section)
                    shown.push_back("Section " + std::to_string(row.section));
                section = row.section;
                shown.push_back(row.title);
            }
            return shown;
        };
        auto rows = qel_reactive::create_signal(answers.front());
        int rows_built = 0, headings_built = 0;
        NodeId list = sectioned_fruit_list(app, rows, rows_built, headings_built);
        GtkWidget* view = app.widget(list);
        ASSERT_TRUE(spin_until([&] { return shown_labels(view) == shown_of(answers.front()); }));
        int headings_then = 0;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            for (size_t at = 1; at <= answers.size(); ++at) {
                const auto& answer = answers[at % answers.size()];
                rows.set(answer);
                qel_reactive::run_reactive_turn();
                ASSERT_TRUE(spin_until([&] { return shown_labels(view) == shown_of(answer); }))
                    << fmt::format("{}", fmt::join(shown_labels(view), ", "));
            }
            drain_idle();
            if (round == 0)
                headings_then = headings_built;
            else
                EXPECT_EQ(headings_built, headings_then) << "a heading's content built again";
        }
    });
}

// The texts of the mapped labels that lie in the list's viewport, top to bottom.
std::vector<std::string> labels_in_viewport(GtkWidget* outer)
{
    GtkWidget* view = GTK_WIDGET(qel_toolkit_gtk::list_view_inside(outer));
    std::vector<std::string> out;
    std::vector<std::pair<double, std::string>> placed;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        graphene_rect_t bounds;
        if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) && gtk_widget_compute_bounds(widget, view, &bounds)
            && bounds.origin.y + bounds.size.height > 0 && bounds.origin.y < gtk_widget_get_height(view))
            placed.emplace_back(bounds.origin.y, gtk_label_get_text(GTK_LABEL(widget)));
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(view);
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [y, text] : placed)
        out.push_back(std::move(text));
    return out;
}

// Rows out of view wait for it with the content they showed. A filter that takes their rows away while they wait (a
// reload left them waiting, the next replaces every row) leaves that content to them: scrolled into view, they show
// the new rows in it, rebound rather than built, and nothing of the rows that left.
TEST(GtkPieceLists, RowsWaitingOutOfViewKeepTheirContentThroughAFilterAndShowTheNewRowsInIt)
{
    run_app("piece_list_waiting", [](App& app) {
        auto rows_named = [](const std::string& id, const std::string& title) {
            std::vector<Fruit> rows;
            for (int i = 0; i < 40; ++i)
                rows.push_back({ id + std::to_string(i), title + " " + std::to_string(i), {} });
            return rows;
        };
        auto rows = qel_reactive::create_signal(rows_named("a", "a"));
        int rows_built = 0;
        NodeId list = qel_pieces::list_new(
            qel_pieces::list_source([rows] { return rows.get(); }, [](const Fruit& fruit) { return fruit.id; }),
            [&](const CellRecord<Fruit>& state) {
                ++rows_built;
                return fruit_row(state);
            })
                          .fill(qel_pieces::FillAxes::Both)
                          .build(app.root());
        list = laid_out_view(list);
        GtkWidget* outer = app.widget(list);
        GtkAdjustment* adjustment
            = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(qel_toolkit_gtk::list_view_inside(outer)));
        auto in_view = [&](bool last) {
            std::vector<std::string> labels = labels_in_viewport(outer);
            return labels.empty() ? std::string() : last ? labels.back() : labels.front();
        };
        auto scroll = [&](bool to_end, const std::string& shown) {
            gtk_adjustment_set_value(adjustment,
                to_end ? gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment) : 0);
            EXPECT_TRUE(spin_until([&] { return in_view(to_end) == shown; })) << in_view(to_end);
            EXPECT_TRUE(drain_idle());
        };
        auto show_rows = [&](std::vector<Fruit> shown) {
            std::string first = shown.front().title;
            rows.set(std::move(shown));
            qel_reactive::run_reactive_turn();
            EXPECT_TRUE(spin_until([&] { return in_view(false) == first; })) << in_view(false);
            EXPECT_TRUE(drain_idle());
        };
        ASSERT_TRUE(spin_until([&] { return in_view(false) == "a 0"; }));
        // The last rows are shown once, and left out of view.
        scroll(true, "a 39");
        scroll(false, "a 0");

        size_t owners_then = 0;
        for (const auto& [before, after] : { std::pair { "a", "b" }, std::pair { "b", "c" }, std::pair { "c", "d" } }) {
            SCOPED_TRACE(after);
            show_rows(rows_named(before, std::string(before) + "'"));
            show_rows(rows_named(after, after));
            int built_before = rows_built;
            scroll(true, std::string(after) + " 39");
            for (const std::string& label : labels_in_viewport(outer))
                EXPECT_EQ(label.substr(0, 2), std::string(after) + " ") << "a row that left still shows";
            EXPECT_EQ(rows_built, built_before) << "a waiting row's content built again";
            scroll(false, std::string(after) + " 0");
            size_t owners = qel_reactive::runtime_tls_app().borrow()->owners.size();
            if (owners_then == 0)
                owners_then = owners;
            else
                EXPECT_EQ(owners, owners_then) << "owners left behind by content kept while waiting";
        }
    });
}

TEST(GtkPieceLists, ATreePieceShowsItsRootsExpandsUnderThePointerAndReportsSelection)
{
    run_app("piece_tree", [](App& app) {
        auto rows = qel_reactive::create_signal(
            std::vector<Fruit> { { "stone", "Stone fruit", {} }, { "plum", "Plum", "stone" },
                { "peach", "Peach", "stone" }, { "citrus", "Citrus", {} }, { "lemon", "Lemon", "citrus" } });
        std::vector<std::vector<std::string>> selections;
        NodeId node = qel_pieces::tree_new(
            qel_pieces::tree_source([rows] { return rows.get(); }, [](const Fruit& fruit) { return fruit.id; },
                [](const Fruit& fruit) { return fruit.parent; }),
            fruit_row)
                          .on_selection_change([&](const std::vector<std::string>& ids) { selections.push_back(ids); })
                          .fill(qel_pieces::FillAxes::Both)
                          .build(app.root());
        NodeId fill = node;
        node = laid_out_view(node);
        GtkWidget* view = app.widget(node);
        ASSERT_TRUE(spin_until([&] { return shows(view, "Citrus"); }));
        EXPECT_EQ(shown_labels(view), (std::vector<std::string> { "Stone fruit", "Citrus" }));

        // The expander arrow sits before the row's content.
        GtkWidget* stone = label_showing(view, "Stone fruit");
        GtkWidget* expander = gtk_widget_get_ancestor(stone, GTK_TYPE_TREE_EXPANDER);
        ASSERT_NE(expander, nullptr);
        GtkTreeListRow* tree_row = gtk_tree_expander_get_list_row(GTK_TREE_EXPANDER(expander));
        ASSERT_NE(tree_row, nullptr);
        EXPECT_TRUE(gtk_tree_list_row_is_expandable(tree_row));
        click_at(app, expander, 8, 8);
        ASSERT_TRUE(spin_until([&] { return shows(view, "Peach"); }));
        EXPECT_EQ(shown_labels(view), (std::vector<std::string> { "Stone fruit", "Plum", "Peach", "Citrus" }));

        click_label(app, view, "Peach");
        ASSERT_TRUE(spin_until([&] { return !selections.empty(); }));
        EXPECT_EQ(selections.back(), std::vector<std::string> { "peach" });

        // A reload shows a renamed row where it was.
        rows.set({ { "stone", "Stone fruit", {} }, { "plum", "Greengage", "stone" }, { "peach", "Peach", "stone" },
            { "citrus", "Citrus", {} }, { "lemon", "Lemon", "citrus" } });
        qel_reactive::run_reactive_turn();
        ASSERT_TRUE(spin_until([&] { return shows(view, "Greengage"); }));
        EXPECT_EQ(shown_labels(view), (std::vector<std::string> { "Stone fruit", "Greengage", "Peach", "Citrus" }));
        snapshot("piece_tree");

        ASSERT_FALSE(app.tree->node_handlers(node).empty());
        ViewHoldings holdings(app, app.tree->tree_view_state(node), { fill, node }, view);
        with_tree([&](NativeTree& tree) { tree.remove_node(fill); });
        relayout();
        holdings.expect_gone();
    });
}

} // namespace
