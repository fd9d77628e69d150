// Cells place children by their recorded frames under real GTK allocation; SVG paintables draw into snapshots.
#include "display_fixture.hpp"
#include "qel_base_testing/env_guard.hpp"

#include <cairo.h>

#include <fstream>

namespace {

using namespace qel_toolkit_gtk::display_testing;

// The box is empty, so its size request is its whole minimum: sized_box(30, 30) can't be allocated
// less than 30 by 30, while sized_box(0, 0) accepts any size. The returned reference is floating,
// so the first parent takes it over unless the caller sinks it before.
GtkWidget* sized_box(int width, int height)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(box, width, height);
    return box;
}

// Measures with no width given (-1). Both outputs start at -1, so a measure that left them unset
// would show up in the result. A cell has one height rather than a range, which is why minimum and
// natural must agree.
int measured_height(GtkWidget* cell)
{
    gtk_widget_queue_resize(cell); // GTK caches measurements until the widget asks again
    int minimum = -1, natural = -1;
    gtk_widget_measure(cell, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
    EXPECT_EQ(minimum, natural);
    return natural;
}

// Three children cover the three cases of a frame: one with a fractional width, one smaller than
// its child's minimum, and none at all. The same cell is then measured while its height callback
// gives negative, zero and positive answers.
TEST(GtkDisplay, CellsAllocateFramesNeverBelowAChildsMinimum)
{
    run_app("cell-frames", [](App& app) {
        GtkWidget* cell = qel_cell_new();
        GtkWidget* rounded = sized_box(0, 0);
        GtkWidget* stiff = sized_box(30, 30);
        GtkWidget* unframed = sized_box(7, 8);
        for (GtkWidget* child : { rounded, stiff, unframed })
            gtk_widget_set_parent(child, cell);
        // Only the width is requested. The height stays at -1, so that measured_height sees the
        // cell's own answer and not a size request.
        gtk_widget_set_size_request(cell, 0, -1);
        qel_fixed_put(app.shell->main_content, cell, 0, 0);

        std::vector<double> widths;
        bool inside_hook = false;
        double height_answer = -1;
        // Both callbacks capture locals of this lambda by reference, so the cell has to leave the
        // window before the lambda returns; the removal in the last line does that.
        qel_cell_install_callbacks(cell,
            std::make_shared<std::function<void(GtkWidget*, double)>>([&](GtkWidget* self, double width) {
                widths.push_back(width);
                inside_hook = qel_cell_in_width_hook(self);
                // Frames recorded by the layout the hook runs are used by this very allocation.
                qel_cell_set_frame(self, rounded, { 5, 6, 10.5, 4 });
                qel_cell_set_frame(self, stiff, { 0, 0, 2, 2 });
            }),
            std::make_shared<std::function<double(GtkWidget*)>>([&](GtkWidget*) { return height_answer; }));
        EXPECT_EQ(measured_height(cell), 0); // a negative answer falls back to the frames; none yet
        // Gives GTK time to allocate the cell at width 0. Without the wait, the list would be
        // empty only because nothing had run yet.
        spin_for(50);
        EXPECT_TRUE(widths.empty()); // a width of 0 never reaches the hook

        gtk_widget_set_size_request(cell, 200, -1);
        // The rounded child requests nothing, so a width above 0 can come only from the frame that
        // the hook records during the allocation.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(rounded) > 0; }));
        spin_for(30);
        // One entry exactly: recording frames inside the hook must not start another round of it.
        // The extra wait above leaves time for a second call to show.
        EXPECT_EQ(widths, (std::vector<double> { 200 }));
        EXPECT_TRUE(inside_hook);
        EXPECT_FALSE(qel_cell_in_width_hook(cell));
        EXPECT_EQ(gtk_widget_get_width(rounded), 11); // 10.5 rounds half away from zero
        EXPECT_EQ(gtk_widget_get_height(rounded), 4);
        // The recorded frame is 2 by 2, but the child's request of 30 wins on both axes.
        // Allocating a widget below its minimum makes GTK warn.
        EXPECT_EQ(gtk_widget_get_width(stiff), 30);
        EXPECT_EQ(gtk_widget_get_height(stiff), 30);
        // A child with no recorded frame gets its own requested size at the cell's origin, as the
        // last pair of bounds checks confirms.
        EXPECT_EQ(gtk_widget_get_width(unframed), 7);
        EXPECT_EQ(gtk_widget_get_height(unframed), 8);
        graphene_rect_t bounds;
        // Bounds are computed relative to the cell, so the origin is the frame's x and y, here 5
        // and 6.
        ASSERT_TRUE(gtk_widget_compute_bounds(rounded, cell, &bounds));
        EXPECT_FLOAT_EQ(bounds.origin.x, 5);
        EXPECT_FLOAT_EQ(bounds.origin.y, 6);
        ASSERT_TRUE(gtk_widget_compute_bounds(unframed, cell, &bounds));
        EXPECT_FLOAT_EQ(bounds.origin.x, 0);
        EXPECT_FLOAT_EQ(bounds.origin.y, 0);

        // The frames end at 6 + 4 = 10 and 0 + 2 = 2, and the larger wins. The stiff child's
        // allocated height of 30 doesn't count: only recorded frames do.
        EXPECT_EQ(measured_height(cell), 10); // the lowest frame edge: 6 + 4
        // Zero counts as no answer, just as a negative number does, and the height comes from the
        // frames again.
        height_answer = 0;
        EXPECT_EQ(measured_height(cell), 10);
        // A positive answer overrides the frames and is rounded up, 12.2 to 13, so that the last
        // fraction of a pixel isn't cut off.
        height_answer = 12.2;
        EXPECT_EQ(measured_height(cell), 13);

        // The cell gives up its reference when the child is removed. This extra one keeps the
        // widget alive long enough to read its parent.
        g_object_ref(rounded);
        cell_remove_child(cell, rounded);
        EXPECT_EQ(gtk_widget_get_parent(rounded), nullptr);
        g_object_unref(rounded);
        // Back to a negative answer, so the next height shows whether the removed child's frame
        // went with it: 10 would mean that it stayed behind.
        height_answer = -1;
        EXPECT_EQ(measured_height(cell), 2); // only the stiff child's frame is left
        qel_fixed_remove(app.shell->main_content, cell);
    });
}

TEST(GtkDisplay, WrapperCellsFillTheirContentAndReportTheirSize)
{
    run_app("cell-wrapper", [](App& app) {
        // The argument true makes a wrapper: it hides what overflows and gives its children its
        // whole area without any recorded frames.
        GtkWidget* wrapper = qel_cell_new(true);
        EXPECT_EQ(gtk_widget_get_overflow(wrapper), GTK_OVERFLOW_HIDDEN);
        GtkWidget* content = sized_box(0, 0);
        GtkWidget* large = sized_box(350, 10);
        gtk_widget_set_parent(content, wrapper);
        gtk_widget_set_parent(large, wrapper);
        std::vector<std::pair<int, int>> sizes;
        qel_cell_set_allocate_callback(
            wrapper, std::make_shared<std::function<void(int, int)>>([&](int w, int h) { sizes.emplace_back(w, h); }));
        // The large child asks for a height of 10, yet the wrapper reports 0: it doesn't pass its
        // content's wishes up to its own parent.
        EXPECT_EQ(measured_height(wrapper), 0);
        int minimum = -1, natural = -1;
        // The same holds across: the child's 350 doesn't reach the natural width, so wide content
        // can't push the layout around the wrapper apart.
        gtk_widget_measure(wrapper, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr, nullptr);
        EXPECT_EQ(natural, 0);
        gtk_widget_set_size_request(wrapper, 300, 200);
        qel_fixed_put(app.shell->main_content, wrapper, 0, 0);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(content) > 0; }));
        ASSERT_FALSE(sizes.empty());
        // Only the last report is compared, since the number of allocations before the size
        // settles is up to GTK.
        EXPECT_EQ(sizes.back(), (std::pair { 300, 200 }));
        EXPECT_EQ(gtk_widget_get_width(content), 300);
        EXPECT_EQ(gtk_widget_get_height(content), 200);
        // Each axis takes the larger of the wrapper's size and the child's minimum: the width is
        // max(300, 350) = 350 and the height max(200, 10) = 200. The 50 pixels too many are
        // clipped.
        EXPECT_EQ(gtk_widget_get_width(large), 350);
        EXPECT_EQ(gtk_widget_get_height(large), 200);
        qel_fixed_remove(app.shell->main_content, wrapper);
    });
}

TEST(GtkDisplay, DisposingACellUnparentsEveryChild)
{
    run_app("cell-dispose", [](App&) {
        GtkWidget* cell = qel_cell_new();
        // The test's own reference keeps the cell valid after its dispose has run, so its child
        // list can still be read.
        g_object_ref_sink(cell);
        std::vector<GtkWidget*> children;
        for (int i = 0; i < 3; ++i) {
            // Each child gets a reference of the test's own as well. Without it, unparenting would
            // free the child before its parent could be checked.
            GtkWidget* child = g_object_ref_sink(sized_box(1, 1));
            gtk_widget_set_parent(child, cell);
            children.push_back(child);
        }
        // Runs dispose at once, without waiting for the last reference to go. GTK complains about
        // a widget finalized while it still has children, so a container has to unparent them
        // here.
        g_object_run_dispose(G_OBJECT(cell));
        EXPECT_EQ(gtk_widget_get_first_child(cell), nullptr);
        for (GtkWidget* child : children) {
            EXPECT_EQ(gtk_widget_get_parent(child), nullptr);
            g_object_unref(child);
        }
        g_object_unref(cell);
    });
}

TEST(GtkDisplay, SvgPaintablesDrawTintedAndSkipEmptySizes)
{
    run_app("svg-draw", [](App&) {
        qel::testing::TempDir dir;
        std::filesystem::path path = dir.path() / "square.svg";
        // The stream is a temporary that closes at the end of this statement, so the whole file is
        // on disk before the paintable is made from it.
        std::ofstream(path) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)"
                               R"(<rect x="0" y="0" width="2" height="4" fill="#0000ff"/></svg>)";
        // The rectangle is blue and the tint is half-transparent red, so any blue found in the
        // pixels later would mean that the file's own colour got through.
        GdkPaintable* paintable = svg_paintable_new(path, Rgba { 1, 0, 0, 0.5 }, std::nullopt);
        ASSERT_NE(paintable, nullptr);

        // With a width of 0 nothing may be added to the snapshot, and GTK turns an empty snapshot
        // into a null node.
        GtkSnapshot* empty = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, empty, 0, 10);
        GskRenderNode* nothing = gtk_snapshot_free_to_node(empty);
        EXPECT_EQ(nothing, nullptr);
        if (nothing)
            gsk_render_node_unref(nothing);

        // Drawn at twice its size: the left half is the blue rectangle, recoloured; the right half stays clear.
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, 8, 8);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        ASSERT_NE(node, nullptr);
        // A new cairo image surface starts fully transparent, so a pixel that nothing draws on
        // reads as 0.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        cairo_t* cr = cairo_create(surface);
        gsk_render_node_draw(node, cr);
        cairo_destroy(cr);
        // Cairo asks for a flush before the pixel memory is read directly; drawing still pending
        // would be missing otherwise.
        cairo_surface_flush(surface);
        auto pixel = [&](int x, int y) {
            // The stride is counted in bytes and may include padding, so the row is found with a
            // byte pointer and only then read as 32-bit pixels.
            const uint8_t* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
            return reinterpret_cast<const uint32_t*>(row)[x]; // premultiplied ARGB
        };
        // The image is scaled by 2, so the rectangle covers x from 0 to 4 over the full height.
        // Both points lie well inside it, away from blended edges, and 0.5 × 255 = 127.5 explains
        // the expected 128 for alpha and red.
        for (auto [x, y] : { std::pair { 1, 1 }, std::pair { 2, 6 } }) {
            uint32_t p = pixel(x, y);
            EXPECT_NEAR(int(p >> 24), 128, 2) << x << "," << y; // the rectangle's full alpha, halved
            EXPECT_NEAR(int((p >> 16) & 0xff), 128, 2); // pure red, premultiplied
            EXPECT_EQ(p & 0xffff, 0u); // no green, no blue
        }
        // At x = 6 the point is right of the rectangle: the tint must colour only what the SVG
        // draws, not the whole area.
        EXPECT_EQ(pixel(6, 3), 0u);
        cairo_surface_destroy(surface);
        gsk_render_node_unref(node);
        g_object_unref(paintable);
    });
}

} // namespace

namespace {

TEST(GtkDisplay, ActivatingALinkInALabelSendsOneEventAndStopsGtk)
{
    run_app("label-link", [](App& app) {
        LabelProps props = label_props_of("see the docs");
        NodeId node = build("qel.label", qel::ErasedRef::of(props));
        attach(app.root(), node);
        GtkWidget* label = app.widget(node);
        ASSERT_TRUE(GTK_IS_LABEL(label));
        gboolean handled = FALSE;
        // Emits the signal that GTK itself sends when a link is activated. The emission stops at
        // the first handler that returns TRUE, and that value ends up in handled.
        g_signal_emit_by_name(label, "activate-link", "https://example.test/docs", &handled);
        EXPECT_TRUE(handled); // GTK's own handler, which would open the link, does not run
        // Collects the addresses of the link events sent to this node only, in the order of their
        // arrival.
        auto links = [&] {
            std::vector<std::string> out;
            for (auto& [target, payload] : app.events)
                if (auto* link = std::get_if<event::LinkActivated>(&payload); link && target == node.word())
                    out.push_back(link->address);
            return out;
        };
        spin_until([&] { return !links().empty(); });
        // The first wait ends as soon as an event is there. This one leaves time for a duplicate,
        // which the comparison with a one-element list would catch.
        spin_for(20);
        EXPECT_EQ(links(), (std::vector<std::string> { "https://example.test/docs" }));
    });
}

} // namespace
