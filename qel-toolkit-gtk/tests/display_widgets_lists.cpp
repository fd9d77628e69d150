// List and tree views under a real display: rows bound only while shown and rebound in order on reload, header rows
// that take no selection, the framework's own selection without echoes, tree keys with expansion and selection
// restored across rebuilds.
#include "display_fixture.hpp"
#include "display_pointer.hpp"
#include "qel_toolkit_gtk/lists.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

using namespace qel_toolkit_gtk::display_testing;

struct RowBinds {
    std::vector<std::pair<uint32_t, const void*>> binds; // (row, cell) in call order
    std::set<const void*> cells;
    uint32_t count { 0 };
    std::function<bool(uint32_t)> header;
};

std::shared_ptr<ListRowSource> row_source(RowBinds& rows)
{
    auto source = std::make_shared<ListRowSource>();
    source->row_count = [&rows] { return rows.count; };
    source->bind = [&rows](uint32_t row, const WidgetRef& cell) {
        rows.binds.emplace_back(row, cell.identity());
        rows.cells.insert(cell.identity());
    };
    source->height = [](const WidgetRef&) { return 30.0; };
    if (rows.header)
        source->is_header = [&rows](uint32_t row) { return rows.header(row); };
    return source;
}

struct ShownList {
    NodeId node;
    GtkWidget* outer { nullptr };
    GtkListView* view { nullptr };
};

template<typename Props> ShownList show_view(App& app, std::string_view kind, Props props)
{
    NodeId node = build(kind, qel::ErasedRef::of(props));
    attach(app.root(), node);
    relayout();
    GtkWidget* outer = app.widget(node);
    gtk_widget_set_size_request(outer, 300, 240);
    return { node, outer, list_view_inside(outer) };
}

ShownList show_list(App& app, ListNodeProps props)
{
    return show_view(app, "qel.list", std::move(props));
}

ShownList show_tree(App& app, TreeNodeProps props)
{
    return show_view(app, "qel.tree", std::move(props));
}

void send(App& app, NodeId node, std::string_view kind, auto command)
{
    qel::ErasedBox value = qel::ErasedBox::of(std::move(command));
    app.tree->backend().apply_widget_update(app.tree->node(node)->widget, kind, value, nullptr);
}

guint item_count(GtkListView* view)
{
    return g_list_model_get_n_items(G_LIST_MODEL(gtk_list_view_get_model(view)));
}

guint selected_position(GtkListView* view)
{
    return gtk_single_selection_get_selected(GTK_SINGLE_SELECTION(gtk_list_view_get_model(view)));
}

std::vector<uint64_t> selections_sent(const App& app, NodeId node)
{
    std::vector<uint64_t> out;
    for (auto& [target, payload] : app.events)
        if (auto* select = std::get_if<event::SelectIndex>(&payload); select && target == node.word())
            out.push_back(select->index);
    return out;
}

ListNodeProps fixed_rows(bool selectable = true)
{
    ListNodeProps props;
    props.row_height_tag = 0;
    props.row_height = 30;
    props.selectable = selectable;
    return props;
}

// Gives the shown list `count` rows and waits until the first of them are bound and the loop is idle.
[[nodiscard]] bool fill_rows(App& app, const ShownList& list, RowBinds& rows, uint32_t count)
{
    rows.count = count;
    app.tree->backend().store_list_source(app.tree->node(list.node)->widget, row_source(rows));
    return spin_until([&] { return item_count(list.view) == count && !rows.binds.empty(); }) && drain_idle();
}

TEST(GtkLists, AThousandRowsBindOnlyTheRowsOnScreenAndReuseTheirCells)
{
    run_app("list_thousand", [](App& app) {
        ShownList list = show_list(app, fixed_rows());
        ASSERT_TRUE(list.view);
        EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(list.outer));
        EXPECT_TRUE(has_class(GTK_WIDGET(list.view), "qel-list"));
        RowBinds rows;
        ASSERT_TRUE(fill_rows(app, list, rows, 1000));

        // GTK 4.8's list view keeps at most 200 row items around the rows in view: a bounded set of cells, not a
        // thousand, and no row far below is bound.
        size_t first_cells = rows.cells.size();
        EXPECT_GE(first_cells, 8u);
        EXPECT_LE(first_cells, 210u);
        for (auto& [row, cell] : rows.binds)
            EXPECT_LT(row, 250u);

        send(app, list.node, "qel.list", ListUpdate { ListUpdate::ScrollToRow { 900 } });
        ASSERT_TRUE(spin_until(
            [&] { return std::any_of(rows.binds.begin(), rows.binds.end(), [](auto& b) { return b.first >= 900; }); }));
        ASSERT_TRUE(drain_idle());
        EXPECT_LE(rows.cells.size(), first_cells + 10) << "cells are reused, not made per row";
        EXPECT_LT(rows.binds.size(), 600u) << "the rows scrolled past are never bound";
        // Every cell knows the row it shows now: the last row bound into it.
        std::map<const void*, uint32_t> last;
        for (auto& [row, cell] : rows.binds)
            last[cell] = row;
        for (auto& [cell, row] : last) {
            std::optional<uint64_t> shown = list_cell_position(static_cast<GtkWidget*>(const_cast<void*>(cell)));
            if (shown) {
                EXPECT_EQ(*shown, row);
            }
        }
    });
}

TEST(GtkLists, AReloadRebindsTheLiveRowsInOrder)
{
    run_app("list_reload", [](App& app) {
        ShownList list = show_list(app, fixed_rows());
        RowBinds rows;
        rows.count = 5;
        app.tree->backend().store_list_source(app.tree->node(list.node)->widget, row_source(rows));
        ASSERT_TRUE(spin_until([&] { return rows.cells.size() == 5; }));
        ASSERT_TRUE(drain_idle());

        rows.binds.clear();
        rows.count = 3;
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
        EXPECT_TRUE(rows.binds.empty()) << "the reload runs on idle, not inside the command";
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(item_count(list.view), 3u);
        std::vector<uint32_t> order;
        for (auto& [row, cell] : rows.binds)
            order.push_back(row);
        EXPECT_EQ(order, (std::vector<uint32_t> { 0, 1, 2 }));

        // The same count rebinds every live row and leaves the model as it is.
        rows.binds.clear();
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(rows.binds.size(), 3u);
        EXPECT_EQ(item_count(list.view), 3u);
    });
}

// Checked after every frame drawn: each row widget the view shows holds the row at its place (fixed 30 px rows), by
// the last bind into its cell. Counts the frames checked and the rows found wrong.
struct ShownRowsCheck {
    GtkListView* view { nullptr };
    const RowBinds* rows { nullptr };
    int frames { 0 };
    std::vector<std::string> wrong;

    static void after_paint(GdkFrameClock*, gpointer data) { static_cast<ShownRowsCheck*>(data)->check(); }

    void check()
    {
        ++frames;
        std::map<const void*, uint32_t> last;
        for (auto& [row, cell] : rows->binds)
            last[cell] = row;
        GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
        double top = gtk_adjustment_get_value(adjustment);
        double height = gtk_widget_get_height(GTK_WIDGET(view));
        for (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(view)); row;
             row = gtk_widget_get_next_sibling(row)) {
            GtkWidget* cell = gtk_widget_get_first_child(row);
            if (!cell || !rows->cells.contains(cell) || !gtk_widget_get_child_visible(row))
                continue;
            graphene_rect_t bounds;
            if (!gtk_widget_compute_bounds(row, GTK_WIDGET(view), &bounds) || bounds.size.height <= 0
                || bounds.origin.y >= height || bounds.origin.y + bounds.size.height <= 0)
                continue;
            auto place = uint32_t(std::lround((bounds.origin.y + top) / 30.0));
            auto bound = last.find(cell);
            if (bound == last.end() || bound->second != place)
                wrong.push_back(fmt::format("frame {}: the row at {} shows {}", frames, place,
                    bound == last.end() ? std::string("nothing") : std::to_string(bound->second)));
        }
    }
};

TEST(GtkLists, AReloadBindsTheRowsInViewAndTheOthersAsTheyScrollIn)
{
    run_app("list_reload_in_view", [](App& app) {
        ShownList list = show_list(app, fixed_rows());
        RowBinds rows;
        ASSERT_TRUE(fill_rows(app, list, rows, 1000));
        ShownRowsCheck shown;
        shown.view = list.view;
        shown.rows = &rows;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(list.view));
        gulong checking = g_signal_connect(clock, "after-paint", G_CALLBACK(ShownRowsCheck::after_paint), &shown);

        // A reload binds the eight rows in view (240 px of 30 px rows), not every item GTK keeps around them.
        for (uint32_t count : { 1000u, 600u }) {
            rows.binds.clear();
            rows.count = count;
            send(app, list.node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
            ASSERT_TRUE(drain_idle());
            int frames = shown.frames;
            gtk_widget_queue_draw(GTK_WIDGET(list.view));
            ASSERT_TRUE(spin_until([&] { return shown.frames > frames; }));
            EXPECT_EQ(item_count(list.view), count);
            std::set<uint32_t> bound;
            for (auto& [row, cell] : rows.binds)
                bound.insert(row);
            EXPECT_LE(bound.size(), 10u) << count;
            ASSERT_TRUE(bound.contains(0) && bound.contains(7)) << count;
            EXPECT_LT(*bound.rbegin(), 10u) << count;
        }

        // The real wheel scrolls rows into view a few at a time, a requested row far down jumps there: every frame
        // drawn shows each row in view bound to its own row.
        GtkAdjustment* adjustment = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list.view));
        pointer_at(app, GTK_WIDGET(list.view), 150, 120, "click --repeat 12 --delay 40 5");
        EXPECT_TRUE(spin_until([&] { return gtk_adjustment_get_value(adjustment) >= 60; }));
        ASSERT_TRUE(drain_idle());
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::ScrollToRow { 550 } });
        EXPECT_TRUE(spin_until([&] { return gtk_adjustment_get_value(adjustment) >= 500 * 30.0; }));
        ASSERT_TRUE(drain_idle());
        pointer_at(app, GTK_WIDGET(list.view), 150, 120, "click --repeat 12 --delay 40 4");
        EXPECT_TRUE(spin_until([&] { return gtk_adjustment_get_value(adjustment) < 549 * 30.0; }));
        ASSERT_TRUE(drain_idle());
        int frames = shown.frames;
        gtk_widget_queue_draw(GTK_WIDGET(list.view));
        EXPECT_TRUE(spin_until([&] { return shown.frames > frames; }));
        g_signal_handler_disconnect(clock, checking);
        shown.check();
        EXPECT_GT(shown.frames, 6);
        EXPECT_TRUE(shown.wrong.empty()) << fmt::format("{}", fmt::join(shown.wrong, "\n"));
    });
}

// A window whose frames follow one another (a blinking cursor's fade, software drawing slower than the frame rate)
// still shows a list's new rows in its next frame: the reload does not wait for the loop to go idle. Rows changed
// during a frame, before its layout (here by a tick callback), show in that same frame.
TEST(GtkLists, NewRowsShowInTheNextFrameWhileFramesFollowOneAnother)
{
    run_app("list_reload_busy_frames", [](App& app) {
        ShownList list = show_list(app, fixed_rows());
        RowBinds rows;
        ASSERT_TRUE(fill_rows(app, list, rows, 100));

        struct Frames {
            GtkListView* view;
            uint32_t wanted { 0 };
            int drawn { 0 };
            std::optional<int> changed_at;
            std::function<void()> in_next_tick;
        } frames { list.view, 0, 0, std::nullopt, nullptr };
        auto slow_tick = [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            auto* seen = static_cast<Frames*>(data);
            if (auto change = std::exchange(seen->in_next_tick, nullptr))
                change();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return G_SOURCE_CONTINUE;
        };
        guint ticking = gtk_widget_add_tick_callback(GTK_WIDGET(list.view), slow_tick, &frames, nullptr);
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(list.view));
        auto after_paint = +[](GdkFrameClock*, gpointer data) {
            auto* seen = static_cast<Frames*>(data);
            ++seen->drawn;
            if (!seen->changed_at && item_count(seen->view) == seen->wanted)
                seen->changed_at = seen->drawn;
        };
        gulong counting = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), &frames);
        ASSERT_TRUE(spin_until([&] { return frames.drawn >= 3; }));

        rows.count = frames.wanted = 40;
        int before = frames.drawn;
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
        bool shown = spin_until([&] { return frames.changed_at || frames.drawn >= before + 25; }, 20);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(frames.changed_at) << "no frame in " << frames.drawn - before << " showed the new rows";
        EXPECT_LE(*frames.changed_at - before, 2);

        frames.changed_at.reset();
        std::optional<int> sent_in;
        frames.in_next_tick = [&] {
            rows.count = frames.wanted = 20;
            sent_in = frames.drawn + 1;
            send(app, list.node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
        };
        shown = spin_until([&] { return frames.changed_at || (sent_in && frames.drawn >= *sent_in + 25); }, 20);
        gtk_widget_remove_tick_callback(GTK_WIDGET(list.view), ticking);
        g_signal_handler_disconnect(clock, counting);
        ASSERT_TRUE(shown && sent_in);
        ASSERT_TRUE(frames.changed_at) << "no frame showed the rows changed in a tick";
        EXPECT_EQ(*frames.changed_at, *sent_in) << "the rows changed in a frame's tick showed in a later frame";
    });
}

// Rows changed as a frame begins, while it flushes its events (a key delivered then, and read at once), show in that
// frame, laid out once: bound after the window's layout, they would have it laid out a second time.
TEST(GtkLists, RowsChangedAsAFrameBeginsShowInItLaidOutOnce)
{
    run_app("list_reload_frame_start", [](App& app) {
        ShownList list = show_list(app, fixed_rows());
        RowBinds rows;
        ASSERT_TRUE(fill_rows(app, list, rows, 100));

        struct Frame {
            App* app;
            ShownList* list;
            RowBinds* rows;
            bool change { false };
            int changed_in { -1 };
            int frame { 0 };
            int layouts { 0 };
            std::optional<std::pair<int, uint32_t>> drawn {}; // layouts and rows of the frame that made the change
        } frame { &app, &list, &rows };
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(list.view));
        auto flushed = +[](GdkFrameClock*, gpointer data) {
            auto* seen = static_cast<Frame*>(data);
            ++seen->frame;
            seen->layouts = 0;
            if (!std::exchange(seen->change, false))
                return;
            seen->changed_in = seen->frame;
            seen->rows->count = 30;
            send(*seen->app, seen->list->node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
        };
        auto laid_out = +[](GdkFrameClock*, gpointer data) { ++static_cast<Frame*>(data)->layouts; };
        auto painted = +[](GdkFrameClock*, gpointer data) {
            auto* seen = static_cast<Frame*>(data);
            if (seen->frame == seen->changed_in)
                seen->drawn = { seen->layouts, item_count(seen->list->view) };
        };
        gulong handlers[] = { g_signal_connect(clock, "flush-events", G_CALLBACK(flushed), &frame),
            g_signal_connect(clock, "layout", G_CALLBACK(laid_out), &frame),
            g_signal_connect(clock, "after-paint", G_CALLBACK(painted), &frame) };
        frame.change = true;
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
        gtk_widget_queue_draw(GTK_WIDGET(list.view));
        bool shown = spin_until([&] { return frame.drawn.has_value(); });
        for (gulong handler : handlers)
            g_signal_handler_disconnect(clock, handler);
        ASSERT_TRUE(shown) << "no frame made the change";
        EXPECT_EQ(frame.drawn->second, 30u) << "the frame that changed the rows did not show them";
        EXPECT_EQ(frame.drawn->first, 1) << "the window was laid out " << frame.drawn->first << " times in that frame";
    });
}

// The frames a view's clock draws, and whether one is under way (from before its paint to after it).
struct FrameWatch {
    GdkFrameClock* clock;
    int frames { 0 };
    bool in_frame { false };
    gulong handlers[2] {};

    explicit FrameWatch(GtkListView* view)
        : clock(gtk_widget_get_frame_clock(GTK_WIDGET(view)))
    {
        auto begins = +[](GdkFrameClock*, gpointer data) { static_cast<FrameWatch*>(data)->in_frame = true; };
        auto ends = +[](GdkFrameClock*, gpointer data) {
            auto* watch = static_cast<FrameWatch*>(data);
            watch->in_frame = false;
            ++watch->frames;
        };
        handlers[0] = g_signal_connect(clock, "before-paint", G_CALLBACK(begins), this);
        handlers[1] = g_signal_connect(clock, "after-paint", G_CALLBACK(ends), this);
    }
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;
    ~FrameWatch()
    {
        for (gulong handler : handlers)
            if (handler)
                g_signal_handler_disconnect(clock, handler);
    }
};

// Reloads the list's rows and waits for the frame that draws them.
void reload_through_a_frame(App& app, const ShownList& list, const FrameWatch& watch)
{
    int before = watch.frames;
    send(app, list.node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
    EXPECT_TRUE(drain_idle());
    gtk_widget_queue_draw(GTK_WIDGET(list.view));
    EXPECT_TRUE(spin_until([&] { return watch.frames > before; }));
}

// Rows bound around a reload, each with whether a frame was under way, and the height each cell's content was laid
// out at as of its last bind (`height` of its row; a cell never bound answers `height` of none).
struct FrameBinds {
    RowBinds rows;
    std::function<double(std::optional<uint32_t>)> height;
    std::map<const void*, double> heights;
    std::optional<FrameWatch> watch;
    std::vector<std::pair<uint32_t, bool>> binds;

    std::shared_ptr<ListRowSource> source()
    {
        std::shared_ptr<ListRowSource> source = row_source(rows);
        source->bind = [this](uint32_t row, const WidgetRef& cell) {
            rows.binds.emplace_back(row, cell.identity());
            rows.cells.insert(cell.identity());
            heights[cell.identity()] = height(row);
            binds.emplace_back(row, watch && watch->in_frame);
        };
        source->height = [this](const WidgetRef& cell) {
            auto shown = heights.find(cell.identity());
            return shown != heights.end() ? shown->second : height(std::nullopt);
        };
        return source;
    }

    // The rows bound since the last `binds.clear()`: before a frame began, and within one.
    std::pair<std::set<uint32_t>, std::set<uint32_t>> before_and_in_frame() const
    {
        std::set<uint32_t> before_frame, in_a_frame;
        for (auto& [row, during] : binds)
            (during ? in_a_frame : before_frame).insert(row);
        return { before_frame, in_a_frame };
    }
};

// A reload rebinds every row in view. A cell that keeps its height is not measured again in the frame that follows; a
// cell whose new row is taller is, and shows at its new height in that frame.
TEST(GtkLists, ARebindMeasuresACellAgainOnlyWhenItsHeightChanged)
{
    run_app("list_rebind_heights", [](App& app) {
        ListNodeProps props;
        ShownList list = show_list(app, props);
        RowBinds rows;
        // The row each cell shows and the height its content was laid out at, as of its last bind.
        std::map<const void*, std::pair<uint32_t, double>> shows;
        std::set<uint32_t> tall;
        int measured = 0;
        std::shared_ptr<ListRowSource> source = row_source(rows);
        source->bind = [&](uint32_t row, const WidgetRef& cell) {
            rows.binds.emplace_back(row, cell.identity());
            rows.cells.insert(cell.identity());
            shows[cell.identity()] = { row, tall.contains(row) ? 60.0 : 30.0 };
        };
        // Counted in frames only: the reload's own binds ask for heights too, and its frame may come at once.
        std::optional<FrameWatch> watch;
        source->height = [&](const WidgetRef& cell) {
            measured += watch && watch->in_frame ? 1 : 0;
            auto shown = shows.find(cell.identity());
            return shown != shows.end() ? shown->second.second : 30.0;
        };
        rows.count = 20;
        app.tree->backend().store_list_source(app.tree->node(list.node)->widget, source);
        ASSERT_TRUE(spin_until([&] { return item_count(list.view) == 20 && rows.cells.size() >= 5; }) && drain_idle());

        watch.emplace(list.view);
        // Reloads the same rows, and answers how often GTK measured a cell in the frame after the reload.
        auto reload = [&] {
            measured = 0;
            reload_through_a_frame(app, list, *watch);
            return measured;
        };
        auto cell_of = [&](uint32_t row) -> GtkWidget* {
            for (auto& [cell, shown] : shows)
                if (shown.first == row)
                    return GTK_WIDGET(const_cast<void*>(cell));
            return nullptr;
        };

        EXPECT_EQ(reload(), 0) << "cells that kept their height were measured again";
        tall = { 1 };
        EXPECT_GT(reload(), 0);
        ASSERT_NE(cell_of(1), nullptr);
        EXPECT_EQ(gtk_widget_get_height(cell_of(1)), 60);
        EXPECT_EQ(gtk_widget_get_height(cell_of(2)), 30);
    });
}

// Rows that grow shorter in a reload bring the rows below them into view. Those are bound by the reload itself, with
// the rows above, before the frame begins, not by the frame's layout, which the user would wait for; rows that stay
// below the view still wait.
TEST(GtkLists, RowsThatAReloadBringsIntoViewAreBoundBeforeItsFrame)
{
    run_app("list_reload_flow", [](App& app) {
        ListNodeProps props;
        ShownList list = show_list(app, props);
        FrameBinds bound;
        RowBinds& rows = bound.rows;
        double height = 60;
        bound.height = [&](std::optional<uint32_t>) { return height; };
        rows.count = 60;
        app.tree->backend().store_list_source(app.tree->node(list.node)->widget, bound.source());
        ASSERT_TRUE(spin_until([&] { return item_count(list.view) == 60 && rows.cells.size() >= 4; }) && drain_idle());

        bound.watch.emplace(list.view);

        // About 250 px of view: five rows of 60 px, then thirteen of 20 px.
        bound.binds.clear();
        height = 20;
        reload_through_a_frame(app, list, *bound.watch);
        EXPECT_TRUE(drain_idle());
        auto [before_frame, in_a_frame] = bound.before_and_in_frame();
        for (uint32_t row = 0; row < 12; ++row)
            EXPECT_TRUE(before_frame.contains(row)) << "row " << row << " was not bound before the frame";
        EXPECT_TRUE(in_a_frame.empty()) << fmt::format("bound in the frame: {}", fmt::join(in_a_frame, " "));
        EXPECT_LT(*before_frame.rbegin(), 14u) << "rows far below the view were bound";
        const void* last_in_view = nullptr;
        for (auto& [row, cell] : rows.binds)
            if (row == 11)
                last_in_view = cell;
        ASSERT_NE(last_in_view, nullptr);
        EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(const_cast<void*>(last_in_view))), 20);
    });
}

// A heading that turns into a row takes a cell not laid out in that row yet: the rows below it follow it down by their
// own heights, not by the heading's, and those in view are bound before the frame.
TEST(GtkLists, RowsBelowAHeadingThatTurnsIntoARowAreBoundBeforeTheFrame)
{
    run_app("list_reload_flow_kinds", [](App& app) {
        ListNodeProps props;
        ShownList list = show_list(app, props);
        FrameBinds bound;
        RowBinds& rows = bound.rows;
        uint32_t heading = 1;
        // A tall heading, short rows.
        bound.height = [&](std::optional<uint32_t> row) { return row == heading ? 150.0 : 20.0; };
        std::shared_ptr<ListRowSource> source = bound.source();
        source->is_header = [&](uint32_t row) { return row == heading; };
        source->keep = [](const WidgetRef&) {};
        rows.count = 60;
        app.tree->backend().store_list_source(app.tree->node(list.node)->widget, source);
        ASSERT_TRUE(spin_until([&] { return item_count(list.view) == 60 && !rows.binds.empty(); }) && drain_idle());
        bound.watch.emplace(list.view);
        int view_height = gtk_widget_get_height(GTK_WIDGET(list.view));
        ASSERT_GT(view_height, 150);

        // The heading moves out of the rows in view: the row in its place is 20 px high, and every row is.
        bound.binds.clear();
        heading = 59;
        reload_through_a_frame(app, list, *bound.watch);
        EXPECT_TRUE(drain_idle());
        auto [before_frame, in_a_frame] = bound.before_and_in_frame();
        EXPECT_TRUE(in_a_frame.empty()) << fmt::format("bound in the frame: {}", fmt::join(in_a_frame, " "));
        uint32_t shown = uint32_t(view_height / 21);
        for (uint32_t row = 0; row < shown; ++row)
            EXPECT_TRUE(before_frame.contains(row)) << "row " << row << " was not bound before the frame";
    });
}

TEST(GtkLists, SelectionsFromTheFrameworkAreQuietAndHeaderRowsTakeNone)
{
    run_app("list_selection", [](App& app) {
        ShownList list = show_list(app, fixed_rows());
        RowBinds rows;
        rows.count = 6;
        rows.header = [](uint32_t row) { return row % 3 == 0; };
        app.tree->backend().store_list_source(app.tree->node(list.node)->widget, row_source(rows));
        ASSERT_TRUE(spin_until([&] { return rows.cells.size() == 6; }));
        ASSERT_TRUE(drain_idle());
        GtkSelectionModel* selection = gtk_list_view_get_model(list.view);

        // The user's selection is reported.
        gtk_selection_model_select_item(selection, 1, TRUE);
        EXPECT_EQ(selections_sent(app, list.node), (std::vector<uint64_t> { 1 }));
        EXPECT_EQ(list_remembered_row(list.outer), 1u);

        // A header row takes no selection: the selection goes back and nothing is reported.
        gtk_selection_model_select_item(selection, 3, TRUE);
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(selected_position(list.view), 1u);
        EXPECT_EQ(selections_sent(app, list.node), (std::vector<uint64_t> { 1 }));

        // The framework's own selections send nothing; one beyond the rows selects nothing.
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::Selection { { 4 } } });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(selected_position(list.view), 4u);
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::Selection { { 7 } } });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(selected_position(list.view), GTK_INVALID_LIST_POSITION);
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::Selection { { uint64_t(1) << 40 } } });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(selected_position(list.view), GTK_INVALID_LIST_POSITION);
        EXPECT_EQ(selections_sent(app, list.node), (std::vector<uint64_t> { 1 }));

        // A reload keeps the remembered row while the rows still have it.
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::Selection { { 5 } } });
        ASSERT_TRUE(drain_idle());
        rows.count = 4;
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(selected_position(list.view), GTK_INVALID_LIST_POSITION);
        rows.count = 6;
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::RowsChanged {} });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(selected_position(list.view), 5u);
        EXPECT_EQ(selections_sent(app, list.node), (std::vector<uint64_t> { 1 }));

        // Activation reports the row.
        gtk_widget_activate_action(GTK_WIDGET(list.view), "list.activate-item", "u", 2u);
        auto activated = std::find_if(app.events.begin(), app.events.end(),
            [](auto& e) { return std::holds_alternative<event::ActivateIndex>(e.second); });
        ASSERT_NE(activated, app.events.end());
        EXPECT_EQ(std::get<event::ActivateIndex>(activated->second).index, 2u);
    });
}

TEST(GtkLists, ListsWithoutSelectionOrWithSeparatorsAndPinnedRowsAreBuiltSo)
{
    run_app("list_kinds", [](App& app) {
        ListNodeProps plain = fixed_rows(false);
        plain.separators = true;
        ShownList list = show_list(app, plain);
        EXPECT_TRUE(GTK_IS_NO_SELECTION(gtk_list_view_get_model(list.view)));
        EXPECT_TRUE(has_class(GTK_WIDGET(list.view), "qel-separators"));
        {
            // The line under each row is one colour on every side (only the bottom has a width): sides of different
            // colours are drawn through a gradient mesh, ten times the cost of a plain fill for the same pixels.
            RowBinds separated;
            ASSERT_TRUE(fill_rows(app, list, separated, 3));
            ASSERT_TRUE(spin_until(
                [&] { return gtk_widget_get_height(gtk_widget_get_first_child(GTK_WIDGET(list.view))) > 0; }));
            GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(list.view));
            GdkPaintable* paintable = gtk_widget_paintable_new(row);
            GtkSnapshot* snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(row), gtk_widget_get_height(row));
            GskRenderNode* drawn = gtk_snapshot_free_to_node(snapshot);
            std::vector<GskRenderNode*> borders;
            std::function<void(GskRenderNode*)> walk = [&](GskRenderNode* node) {
                if (!node)
                    return;
                switch (gsk_render_node_get_node_type(node)) {
                case GSK_BORDER_NODE:
                    borders.push_back(node);
                    break;
                case GSK_CONTAINER_NODE:
                    for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
                        walk(gsk_container_node_get_child(node, i));
                    break;
                case GSK_TRANSFORM_NODE:
                    walk(gsk_transform_node_get_child(node));
                    break;
                case GSK_CLIP_NODE:
                    walk(gsk_clip_node_get_child(node));
                    break;
                default:
                    break;
                }
            };
            walk(drawn);
            ASSERT_EQ(borders.size(), 1u);
            const float* widths = gsk_border_node_get_widths(borders[0]);
            EXPECT_EQ(widths[2], 1.0f);
            EXPECT_EQ(widths[0] + widths[1] + widths[3], 0.0f);
            const GdkRGBA* colors = gsk_border_node_get_colors(borders[0]);
            for (int side = 0; side < 3; ++side)
                EXPECT_TRUE(gdk_rgba_equal(&colors[side], &colors[3])) << "side " << side;
            gsk_render_node_unref(drawn);
            g_object_unref(paintable);
        }

        ListNodeProps sectioned = fixed_rows();
        sectioned.sectioned = true;
        ShownList pinned = show_list(app, sectioned);
        EXPECT_TRUE(GTK_IS_OVERLAY(pinned.outer));
        ASSERT_TRUE(list_pinned_cell(pinned.outer));
        EXPECT_TRUE(pinned.view);

        // A sectioned list pins the header of the rows at its top once they scroll under it.
        RowBinds rows;
        rows.count = 200;
        rows.header = [](uint32_t row) { return row % 10 == 0; };
        app.tree->backend().store_list_source(app.tree->node(pinned.node)->widget, row_source(rows));
        ASSERT_TRUE(spin_until([&] { return item_count(pinned.view) == 200; }));
        send(app, pinned.node, "qel.list", ListUpdate { ListUpdate::ScrollToRow { 55 } });
        GtkWidget* cell = list_pinned_cell(pinned.outer);
        ASSERT_TRUE(spin_until([&] {
            return std::any_of(rows.binds.begin(), rows.binds.end(),
                [&](auto& b) { return b.second == cell && b.first % 10 == 0 && b.first > 0; });
        })) << "the pinned cell shows the header above the top row";
    });
}

// Where the row's item starts in the list's outer widget, once the row is bound and laid out.
std::optional<double> row_top(const RowBinds& rows, uint32_t row, GtkWidget* outer)
{
    for (auto it = rows.binds.rbegin(); it != rows.binds.rend(); ++it) {
        if (it->first != row)
            continue;
        auto* cell = static_cast<GtkWidget*>(const_cast<void*>(it->second));
        GtkWidget* item = gtk_widget_get_parent(cell);
        graphene_rect_t bounds;
        if (!item || !gtk_widget_get_mapped(cell) || !gtk_widget_compute_bounds(item, outer, &bounds))
            return std::nullopt;
        return bounds.origin.y;
    }
    return std::nullopt;
}

TEST(GtkLists, ARequestedRowLandsJustBelowThePinnedSectionHeader)
{
    run_app("list_pinned_scroll", [](App& app) {
        ListNodeProps sectioned = fixed_rows();
        sectioned.sectioned = true;
        ShownList list = show_list(app, sectioned);
        RowBinds rows;
        rows.count = 200;
        rows.header = [](uint32_t row) { return row % 10 == 0; };
        app.tree->backend().store_list_source(app.tree->node(list.node)->widget, row_source(rows));
        ASSERT_TRUE(spin_until([&] { return item_count(list.view) == 200; }));
        GtkWidget* pinned = list_pinned_cell(list.outer);
        // Rows asked for from above and from below: each ends with its top at the pinned header's bottom edge.
        for (uint32_t row : { 155u, 55u, 57u, 123u }) {
            send(app, list.node, "qel.list", ListUpdate { ListUpdate::ScrollToRow { row } });
            double header = 0;
            ASSERT_TRUE(spin_until([&] {
                header = gtk_widget_get_height(pinned);
                std::optional<double> top = row_top(rows, row, list.outer);
                return header > 20 && top && std::fabs(*top - header) < 1.5;
            })) << row
                << " starts at " << row_top(rows, row, list.outer).value_or(-1) << ", the header ends at " << header;
        }
        // A header asked for is its own pin: it goes to the top.
        send(app, list.node, "qel.list", ListUpdate { ListUpdate::ScrollToRow { 90 } });
        ASSERT_TRUE(spin_until([&] {
            std::optional<double> top = row_top(rows, 90, list.outer);
            return top && std::fabs(*top) < 1.5;
        })) << row_top(rows, 90, list.outer).value_or(-1);
    });
}

// Trees: roots 1 and 2; 1 has children 10 and 11; 10 has child 100.
struct TreeRows {
    std::map<std::optional<uint64_t>, std::vector<uint64_t>> children { { std::nullopt, { 1, 2 } }, { 1, { 10, 11 } },
        { 10, { 100 } } };
    std::vector<uint64_t> bound;
};

std::shared_ptr<TreeRowSource> tree_source(TreeRows& rows)
{
    auto source = std::make_shared<TreeRowSource>();
    source->child_count = [&rows](std::optional<uint64_t> parent) -> uint64_t {
        auto it = rows.children.find(parent);
        return it == rows.children.end() ? 0 : it->second.size();
    };
    source->child_key
        = [&rows](std::optional<uint64_t> parent, uint64_t index) { return rows.children.at(parent).at(index); };
    source->bind = [&rows](uint64_t key, const WidgetRef&) { rows.bound.push_back(key); };
    source->height = [](const WidgetRef&) { return 28.0; };
    return source;
}

std::vector<uint64_t> shown_keys(GtkListView* view)
{
    std::vector<uint64_t> keys;
    GListModel* model = G_LIST_MODEL(gtk_list_view_get_model(view));
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
        auto* row = static_cast<GtkTreeListRow*>(g_list_model_get_item(model, i));
        auto* item = static_cast<GtkStringObject*>(gtk_tree_list_row_get_item(row));
        keys.push_back(tree_row_key_from_text(gtk_string_object_get_string(item)).value_or(~uint64_t(0)));
        g_object_unref(item);
        g_object_unref(row);
    }
    return keys;
}

size_t events_for(const App& app, NodeId node, size_t kind)
{
    return size_t(std::count_if(app.events.begin(), app.events.end(),
        [&](auto& e) { return e.first == node.word() && e.second.index() == kind; }));
}

TEST(GtkTrees, ExpansionAndSelectionAreRestoredAcrossRebuildsWithoutEchoes)
{
    run_app("tree", [](App& app) {
        TreeNodeProps props;
        props.selectable = 1;
        auto [node, outer, view] = show_tree(app, props);
        ASSERT_TRUE(view);
        TreeRows rows;
        app.tree->backend().store_tree_source(app.tree->node(node)->widget, tree_source(rows));
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(shown_keys(view), (std::vector<uint64_t> { 1, 2 }));
        GtkBitset* untouched = gtk_selection_model_get_selection(gtk_list_view_get_model(view));
        EXPECT_TRUE(gtk_bitset_is_empty(untouched)) << "a tree selects nothing of itself";
        gtk_bitset_unref(untouched);

        // A parent restored with a child that is expanded too opens the whole chain in one pass, quietly.
        send(app, node, "qel.tree", TreeUpdate { TreeUpdate::SetExpanded { 10, true } });
        send(app, node, "qel.tree", TreeUpdate { TreeUpdate::SetExpanded { 1, true } });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(shown_keys(view), (std::vector<uint64_t> { 1, 10, 100, 11, 2 }));
        send(app, node, "qel.tree", TreeUpdate { TreeUpdate::SetSelection { { 11 } } });
        ASSERT_TRUE(drain_idle());
        size_t bound_before = rows.bound.size();
        send(app, node, "qel.tree", TreeUpdate { TreeUpdate::Refresh {} });
        ASSERT_TRUE(drain_idle());
        ASSERT_TRUE(spin_until([&] { return rows.bound.size() >= bound_before + 5; })) << "the new rows are bound";
        EXPECT_EQ(shown_keys(view), (std::vector<uint64_t> { 1, 10, 100, 11, 2 }));
        GtkSelectionModel* selection = gtk_list_view_get_model(view);
        EXPECT_TRUE(gtk_selection_model_is_selected(selection, 3));
        EXPECT_EQ(events_for(app, node, 52), 0u);
        EXPECT_EQ(events_for(app, node, 54), 0u);

        // The user's changes are reported, by key.
        auto* first = static_cast<GtkTreeListRow*>(g_list_model_get_item(G_LIST_MODEL(selection), 0));
        gtk_tree_list_row_set_expanded(first, FALSE);
        g_object_unref(first);
        ASSERT_EQ(events_for(app, node, 52), 1u);
        auto flag = std::find_if(app.events.rbegin(), app.events.rend(),
            [](auto& e) { return std::holds_alternative<event::TreeRowFlag>(e.second); });
        EXPECT_EQ(std::get<event::TreeRowFlag>(flag->second), (event::TreeRowFlag { 1, 0 }));
        EXPECT_EQ(tree_expanded_keys(outer), (std::vector<uint64_t> { 10 }));
        EXPECT_EQ(shown_keys(view), (std::vector<uint64_t> { 1, 2 }));
        gtk_selection_model_select_item(selection, 1, TRUE);
        auto selected = std::find_if(app.events.rbegin(), app.events.rend(),
            [](auto& e) { return std::holds_alternative<event::TreeSelectionSet>(e.second); });
        ASSERT_NE(selected, app.events.rend());
        EXPECT_EQ(std::get<event::TreeSelectionSet>(selected->second).keys, (std::vector<uint64_t> { 2 }));
        EXPECT_FALSE(rows.bound.empty());
    });
}

// A button inside a tree row pressed the instant the pointer arrives (as a touchscreen tap comes) acts, and the row's
// menu does not open a while later; a press held on a row opens that row's menu.
TEST(GtkTrees, AButtonInARowPressedTheInstantThePointerArrivesOpensNoRowMenu)
{
    run_app("tree_row_button", [](App& app) {
        auto [node, outer, view] = show_tree(app, TreeNodeProps {});
        ASSERT_TRUE(view);
        TreeRows rows;
        std::vector<uint64_t> asked;
        int pressed = 0;
        std::shared_ptr<TreeRowSource> source = tree_source(rows);
        source->bind = [&](uint64_t, const WidgetRef& cell) {
            auto* widget = static_cast<GtkWidget*>(const_cast<void*>(cell.identity()));
            if (gtk_widget_get_first_child(widget))
                return;
            GtkWidget* button = gtk_button_new_with_label("Remove");
            g_signal_connect_swapped(button, "clicked", G_CALLBACK(+[](int* count) { ++*count; }), &pressed);
            gtk_widget_set_halign(button, GTK_ALIGN_END);
            gtk_widget_set_parent(button, widget);
        };
        source->context_menu = [&](uint64_t key) {
            asked.push_back(key);
            qel_core::tree::MenuItem item;
            item.label = "Open";
            item.action_id = 71;
            return std::vector<qel_core::tree::MenuEntry> { { item } };
        };
        app.tree->backend().store_tree_source(app.tree->node(node)->widget, source);
        ASSERT_TRUE(drain_idle());
        GtkWidget* button = widget_below(GTK_WIDGET(view), [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
        ASSERT_TRUE(button);
        auto open_menu = [&] {
            return widget_below(
                GTK_WIDGET(view), [](GtkWidget* w) { return GTK_IS_POPOVER(w) && gtk_widget_get_mapped(w); });
        };

        pointer_at(app, button, gtk_widget_get_width(button) / 2.0, gtk_widget_get_height(button) / 2.0, "click 1");
        ASSERT_TRUE(spin_until([&] { return pressed == 1; }));
        spin_for(1500); // well past the long-press time
        EXPECT_TRUE(asked.empty()) << "a row's menu was asked for after its button was pressed";
        EXPECT_FALSE(open_menu()) << "a menu opened on the tree";

        pointer_at(app, GTK_WIDGET(view), 120, 14, "sleep 0.1");
        ASSERT_TRUE(run_xdotool_beside(" mousedown 1 sleep 1 mouseup 1"));
        ASSERT_TRUE(spin_until([&] { return open_menu() != nullptr; })) << "a long press opened no menu";
        EXPECT_EQ(asked, (std::vector<uint64_t> { 1 }));
        EXPECT_EQ(pressed, 1);
        // The open menu holds the pointer and keys; the tests after this one need them.
        gtk_popover_popdown(GTK_POPOVER(open_menu()));
        EXPECT_TRUE(spin_until([&] { return open_menu() == nullptr; }));
    });
}

} // namespace
