// Frame ticks and the appearance under a real display: a tick runs once at the widget's next frame unless taken back,
// work held for the next frame goes with it or at its own limit, a button's picture changes in one frame, and pictures
// drawn in the theme's ink follow the appearance when it turns dark or light.
#include "display_fixture.hpp"

#include "qel_core/frames.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;

std::optional<qel_core::tree::TickRegistration> tick_for(NodeId node, std::move_only_function<void()> callback)
{
    return with_tree([&](NativeTree& tree) { return tree.add_tick_callback(node, std::move(callback)); });
}

TEST(GtkWidgetFrames, ATickRunsOnceAtTheNextFrameUnlessTakenBack)
{
    run_app("ticks", [](App& app) {
        LabelProps ticking = label_props_of("Ticking");
        NodeId label = build("qel.label", qel::ErasedRef::of(ticking));
        attach(app.root(), label);
        relayout();

        int ran = 0, taken_back = 0;
        auto registration = tick_for(label, [&] { ++ran; });
        ASSERT_TRUE(registration);
        auto cancelled = tick_for(label, [&] { ++taken_back; });
        ASSERT_TRUE(cancelled);
        (*cancelled)();
        ASSERT_TRUE(spin_until([&] { return ran == 1; }));

        // Frames after it do not run it again, and the one taken back never runs.
        bool later = false;
        auto sentinel = tick_for(label, [&] { later = true; });
        ASSERT_TRUE(sentinel);
        ASSERT_TRUE(spin_until([&] { return later; }));
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(taken_back, 0);
        (*registration)(); // taking back a tick that ran changes nothing

        // A layout-only node ticks with the widget that draws it; a node that is gone gets none.
        NodeId layout_only = with_tree([&](NativeTree& tree) {
            return tree.build_piece(
                "qel.layout", qel::ErasedRef {}, qel_core::tree::plain_layout(), {}, false, false, {});
        });
        attach(app.root(), layout_only);
        bool layout_ticked = false;
        auto layout_tick = tick_for(layout_only, [&] { layout_ticked = true; });
        ASSERT_TRUE(layout_tick);
        EXPECT_TRUE(spin_until([&] { return layout_ticked; }));
        with_tree([&](NativeTree& tree) { tree.remove_node(label); });
        EXPECT_FALSE(tick_for(label, [] {}));
    });
}

// Held work rides the next frame a window draws; without one it goes at its own limit, never earlier on the limit of
// work held before it (which a frame took meanwhile): going early, outside any frame, it would draw a frame of its own.
TEST(GtkWidgetFrames, HeldWorkGoesWithTheNextFrameOrAtItsOwnLimit)
{
    run_app("next_frame_work", [](App& app) {
        GtkWidget* window = GTK_WIDGET(app.window);
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
        ASSERT_NE(clock, nullptr);
        int painted = 0;
        gulong counting = g_signal_connect(
            clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, int* count) { ++*count; }), &painted);
        spin_for(300); // the window's first frames settle

        constexpr uint32_t limit_ms = 150;
        bool first_ran = false;
        qel_core::frames::run_at_next_frame([&] { first_ran = true; }, limit_ms);
        int before = painted;
        gtk_widget_queue_draw(window);
        ASSERT_TRUE(spin_until([&] { return painted > before; }));
        EXPECT_TRUE(first_ran) << "held work goes in the frame";

        // Held two thirds of the way to the first work's limit, with nothing drawing.
        spin_for(100);
        int64_t held_at = g_get_monotonic_time();
        int64_t frame_at_hold = gdk_frame_clock_get_frame_counter(clock);
        std::optional<std::pair<int64_t, int64_t>> second; // when it ran, and in which frame
        qel_core::frames::run_at_next_frame(
            [&] {
                second = { g_get_monotonic_time(), gdk_frame_clock_get_frame_counter(clock) };
            },
            limit_ms);
        ASSERT_TRUE(spin_until([&] { return second.has_value(); }));
        if (second->second == frame_at_hold) {
            EXPECT_GE(second->first - held_at, int64_t(limit_ms) * 1000 - 1000) << "went early, outside any frame";
        }
        g_signal_handler_disconnect(clock, counting);
    });
}

// An icon-only button that turns into another (stop into reload, as a load ends) shows the new picture in its picture
// widget, drawn in one frame whether the change comes inside a frame or outside one: a new child would restyle the
// window in a tick of its own and draw a second, empty frame.
TEST(GtkWidgetFrames, AnIconOnlyButtonTurnsIntoAnotherInOneFrame)
{
    run_app("button_picture", [](App& app) {
        ButtonProps props = button_props_of("Reload");
        props.icon_name = "view-refresh-symbolic";
        props.icon_only = true;
        NodeId node = build("qel.button", qel::ErasedRef::of(props));
        attach(app.root(), node);
        relayout();
        GtkButton* button = GTK_BUTTON(app.widget(node));
        GtkWidget* picture = gtk_button_get_child(button);
        ASSERT_TRUE(GTK_IS_IMAGE(picture));

        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(app.window));
        ASSERT_NE(clock, nullptr);
        int painted = 0;
        gulong counting = g_signal_connect(
            clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, int* count) { ++*count; }), &painted);
        // The window's first frames settle: none for a while (a busy machine can draw them late).
        for (int settled = -1, tries = 0; settled != painted && tries < 30; ++tries) {
            settled = painted;
            spin_for(150);
        }

        struct Turn {
            const char* label;
            const char* icon;
            bool in_frame;
        };
        for (const Turn& turn :
            { Turn { "Stop", "process-stop-symbolic", false }, Turn { "Reload", "view-refresh-symbolic", false },
                Turn { "Stop", "process-stop-symbolic", true }, Turn { "Reload", "view-refresh-symbolic", true } }) {
            SCOPED_TRACE(std::string(turn.icon) + (turn.in_frame ? " in a frame" : " outside a frame"));
            auto change = [&app, node, turn] {
                app.tree->set_value(
                    node, qel::ErasedBox::of(ButtonValue { ButtonValue::Content { turn.label, turn.icon, true } }), 0);
            };
            int before = painted;
            if (turn.in_frame) {
                qel_core::frames::run_at_next_frame(change, 1000);
                gtk_widget_queue_draw(GTK_WIDGET(app.window));
            } else {
                change();
            }
            spin_for(300);
            EXPECT_EQ(painted - before, 1);
            GtkWidget* shown = gtk_button_get_child(button);
            EXPECT_EQ(shown, picture);
            ASSERT_TRUE(GTK_IS_IMAGE(shown));
            EXPECT_EQ(theme_icon_image_name(shown), std::optional<std::string>(turn.icon));
            EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(button)), turn.label);
        }
        g_signal_handler_disconnect(clock, counting);
    });
}

// What a widget draws now, rendered by its window's renderer, and its render nodes as text.
struct Drawn {
    std::vector<guchar> pixels;
    std::string nodes;
};

Drawn drawn_now(GtkWidget* widget)
{
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    g_object_unref(paintable);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    Drawn drawn;
    if (!node || width <= 0 || height <= 0)
        return drawn;
    GBytes* text = gsk_render_node_serialize(node);
    drawn.nodes.assign(static_cast<const char*>(g_bytes_get_data(text, nullptr)), g_bytes_get_size(text));
    g_bytes_unref(text);
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    drawn.pixels.resize(size_t(4 * width * height));
    gdk_texture_download(texture, drawn.pixels.data(), size_t(4 * width));
    g_object_unref(texture);
    return drawn;
}

// A symbolic theme icon shows as a picture already in its image's colours: the pixels GTK's own image of the icon draws
// in every colour it takes, with no colour-matrix node to recolour it in each frame.
TEST(GtkWidgetFrames, ASymbolicThemeIconDrawsAsGtksOwnInItsImagesColours)
{
    run_app("symbolic_icon", [](App&) {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
            "image.qel-ink-red { color: rgb(200,30,30); } image.qel-ink-blue { color: rgba(20,120,220,0.6); }", -1);
        gtk_style_context_add_provider_for_display(
            gdk_display_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        for (const char* name : { "window-close-symbolic", "view-refresh-symbolic" }) {
            SCOPED_TRACE(name);
            GtkWidget* window = gtk_window_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            GtkWidget* gtks = gtk_image_new_from_icon_name(name);
            gtk_image_set_pixel_size(GTK_IMAGE(gtks), 20);
            GtkWidget* ours = theme_icon_image(name, 20);
            gtk_box_append(GTK_BOX(box), gtks);
            gtk_box_append(GTK_BOX(box), ours);
            gtk_window_set_child(GTK_WINDOW(window), box);
            gtk_window_present(GTK_WINDOW(window));
            ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(ours) && gtk_widget_get_width(ours) > 0; }));
            EXPECT_EQ(theme_icon_image_name(ours), std::optional<std::string>(name));
            for (const char* ink : { "qel-ink-red", "qel-ink-blue", "" }) {
                SCOPED_TRACE(*ink ? ink : "the theme's colour");
                for (GtkWidget* image : { gtks, ours }) {
                    gtk_widget_remove_css_class(image, "qel-ink-red");
                    gtk_widget_remove_css_class(image, "qel-ink-blue");
                    if (*ink)
                        gtk_widget_add_css_class(image, ink);
                }
                spin_for(50);
                Drawn expected = drawn_now(gtks);
                Drawn drawn = drawn_now(ours);
                ASSERT_FALSE(expected.pixels.empty());
                EXPECT_NE(expected.nodes.find("color-matrix"), std::string::npos);
                EXPECT_EQ(drawn.nodes.find("color-matrix"), std::string::npos) << drawn.nodes;
                EXPECT_NE(drawn.nodes.find("texture"), std::string::npos);
                EXPECT_TRUE(std::any_of(drawn.pixels.begin(), drawn.pixels.end(), [](guchar c) { return c != 0; }));
                EXPECT_EQ(drawn.pixels, expected.pixels);
            }
            gtk_window_destroy(GTK_WINDOW(window));
        }
        gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css));
        g_object_unref(css);
    });
}

// The red, green and blue of a picture's first pixel, drawn as it shows now.
std::array<int, 3> first_pixel(GtkWidget* picture)
{
    GdkPaintable* paintable = gtk_picture_get_paintable(GTK_PICTURE(picture));
    if (!paintable || !GDK_IS_TEXTURE(paintable))
        return { -1, -1, -1 };
    GdkTexture* texture = GDK_TEXTURE(paintable);
    std::vector<guchar> pixels(size_t(4 * gdk_texture_get_width(texture) * gdk_texture_get_height(texture)));
    gdk_texture_download(texture, pixels.data(), size_t(4 * gdk_texture_get_width(texture)));
    // Downloads are in the cairo order: blue, green, red, alpha on little-endian machines.
    return { pixels[2], pixels[1], pixels[0] };
}

TEST(GtkWidgetFrames, PicturesInTheThemeInkFollowTheAppearance)
{
    run_app("theme_ink", [](App& app) {
        char* made = g_dir_make_tmp("qel-ink-XXXXXX", nullptr);
        ASSERT_TRUE(made);
        std::filesystem::path root = made;
        g_free(made);
        GdkPixbuf* dot = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 2);
        gdk_pixbuf_fill(dot, 0x3366CCFF);
        ASSERT_TRUE(gdk_pixbuf_save(dot, (root / "dot.png").c_str(), "png", nullptr, nullptr));
        g_object_unref(dot);
        setenv("QEL_IMAGE_ROOT", root.c_str(), 1);
        AdwStyleManager* style = adw_style_manager_get_default();
        adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_FORCE_LIGHT);

        ImageProps themed;
        themed.source = std::string("dot");
        themed.theme_tint = true;
        ImageProps own = themed;
        own.tint = qel_core::tree::Rgba { 1, 0, 0, 1 };
        NodeId themed_node = build("qel.image", qel::ErasedRef::of(themed));
        NodeId own_node = build("qel.image", qel::ErasedRef::of(own));
        attach(app.root(), themed_node);
        attach(app.root(), own_node);
        relayout();

        EXPECT_EQ(first_pixel(app.widget(themed_node)), (std::array<int, 3> { 26, 26, 26 }));
        EXPECT_EQ(first_pixel(app.widget(own_node)), (std::array<int, 3> { 255, 0, 0 }));
        adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_FORCE_DARK);
        EXPECT_EQ(first_pixel(app.widget(themed_node)), (std::array<int, 3> { 255, 255, 255 }));
        EXPECT_EQ(first_pixel(app.widget(own_node)), (std::array<int, 3> { 255, 0, 0 }));
        adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_FORCE_LIGHT);
        EXPECT_EQ(first_pixel(app.widget(themed_node)), (std::array<int, 3> { 26, 26, 26 }));

        adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_DEFAULT);
        unsetenv("QEL_IMAGE_ROOT");
        std::filesystem::remove_all(root);
    });
}

} // namespace
