// Pieces whose effect on screen is the toolkit's to make, built in a real window: the destructive and frameless
// decorators' changes to the native widget, a registered image shown by its picture, flagged content showing and
// hiding a navigation's bar, and an opacity that fades with its animation.
#include "display_fixture.hpp"

#include "qel_core/text_value.hpp"
#include "qel_core/tree/handler_scopes.hpp"
#include "qel_pieces/decorator_methods.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/flagged_content.hpp"
#include "qel_pieces/kinds/image.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/nav/split.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

#include <adwaita.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::text_fixed;
using qel_core::tree::TransitionCurve;
using qel_core::tree::TransitionSpec;

// Reads the property by name, so the widget must be of a class that has "has-frame", such as a
// button.
bool has_frame(GtkWidget* widget)
{
    gboolean frame = FALSE;
    g_object_get(widget, "has-frame", &frame, nullptr);
    return frame;
}

// The order matters: the reactive turn carries changed signals through to the widgets, the layout
// then works with the new state, and the idle callbacks queued by either run last.
void effects_settle()
{
    qel_reactive::run_reactive_turn();
    relayout();
    drain_idle();
}

// The texture's pixel at (x, y) as 0xAARRGGBB.
uint32_t texture_pixel(GdkTexture* texture, int x, int y)
{
    int width = gdk_texture_get_width(texture);
    std::vector<uint8_t> pixels(size_t(width) * size_t(gdk_texture_get_height(texture)) * 4);
    // The rows are downloaded without padding, width × 4 bytes each, which is what the index below
    // relies on. In a texture 12 pixels wide, the pixel (9, 4) starts at byte (4 × 12 + 9) × 4 =
    // 228.
    gdk_texture_download(texture, pixels.data(), size_t(width) * 4);
    const uint8_t* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    // Cairo's ARGB32 in memory: blue, green, red, alpha.
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Lets the navigation be handed over as an owned piece. Building moves the properties out, so it
// is allowed only on an rvalue and can be done once.
class SplitPiece final : public qel_pieces::Piece {
public:
    explicit SplitPiece(qel_pieces::nav::NavSplitProps props)
        : m_props(std::move(props))
    { }
    NodeId build(NodeId parent) && override { return qel_pieces::nav::nav_split_build(std::move(m_props), parent); }

private:
    qel_pieces::nav::NavSplitProps m_props;
};

// Properties for a navigation with the entries "day" and "week", shown as a switcher and starting
// on "day". The entries are given only an id and a label; the fallback makes a view from the
// selected id, so "day" reads "The day view".
qel_pieces::nav::NavSplitProps switcher_props()
{
    namespace nav = qel_pieces::nav;
    nav::NavSplitProps props;
    props.selection = qel_reactive::create_signal<std::optional<std::string>>(std::string("day"));
    props.presentation = nav::NavPresentation::Switcher;
    props.entries.emplace_back(nav::NavGroup([] {
        std::vector<nav::NavEntry> entries;
        for (const char* id : { "day", "week" }) {
            nav::NavEntry entry;
            entry.row.id = id;
            entry.row.label = text_fixed(id);
            entries.push_back(std::move(entry));
        }
        return entries;
    }));
    props.fallback = [](const std::optional<std::string>& id) {
        return qel_pieces::box_record(qel_pieces::label(text_fixed("The " + id.value_or("") + " view")));
    };
    return props;
}

} // namespace

TEST(GtkPieceEffects, DestructiveButtonsCarryTheStyleAndFramelessOnesLoseTheFrame)
{
    run_app("piece-tweaks", [](App& app) {
        NodeId danger = qel_pieces::button(text_fixed("Delete")).destructive(true).build(app.root());
        // Calls the decorator with false, to show that the flag's value decides about the class
        // and not the call alone.
        NodeId calm = qel_pieces::button(text_fixed("Keep")).destructive(false).build(app.root());
        NodeId flat = qel_pieces::button(text_fixed("More")).frameless().build(app.root());
        relayout();
        ASSERT_TRUE(GTK_IS_BUTTON(app.widget(danger)));
        EXPECT_TRUE(has_class(app.widget(danger), "destructive-action"));
        // The destructive style and the frame are separate: this button keeps its frame, and the
        // frameless one below gets no destructive class.
        EXPECT_TRUE(has_frame(app.widget(danger)));
        EXPECT_FALSE(has_class(app.widget(calm), "destructive-action"));
        EXPECT_FALSE(has_frame(app.widget(flat)));
        EXPECT_FALSE(has_class(app.widget(flat), "destructive-action"));
    });
}

TEST(GtkPieceEffects, ARegisteredImageShowsTheTextureKeptUnderItsHandle)
{
    run_app("piece-registered-image", [](App& app) {
        using namespace qel_spec;
        // A 12 × 8 image kept under handle 61: red on the left half, blue on the right.
        qel_core::tree::DrawingCommands drawing {
            draw::Fill { geometry::Rect { { 0, 0, 6, 8 } }, paint::Solid { { 1, 0, 0, 1 } } },
            draw::Fill { geometry::Rect { { 6, 0, 6, 8 } }, paint::Solid { { 0, 0, 1, 1 } } },
        };
        with_tree([&](NativeTree& tree) { tree.render_to_image(1, 61, drawing, { 12, 8 }, 1); });
        ASSERT_TRUE(with_tree([](NativeTree& tree) { return tree.decoded_image_info(61); }));

        // The handle is read through a signal, so the same picture can be switched to another
        // handle later in the test.
        auto handle = qel_reactive::create_signal<uint64_t>(61);
        NodeId node = qel_pieces::image_fn([handle] { return qel_pieces::ImageContent::registered(handle.get()); })
                          .frame(120, 80)
                          .build(app.root());
        effects_settle();
        GtkWidget* picture = nullptr;
        // The node returned may belong to a decorator around the image, so this follows the first
        // children down until a node's widget is a GtkPicture. A node without children yields the
        // empty id, which ends the loop.
        with_tree([&](NativeTree& tree) {
            for (NodeId at = node; at.is_some() && !picture; at = tree.first_child(at).value_or(NodeId {}))
                if (GtkWidget* widget = app.widget(at); widget && GTK_IS_PICTURE(widget))
                    picture = widget;
        });
        ASSERT_TRUE(picture);
        GdkPaintable* shown = gtk_picture_get_paintable(GTK_PICTURE(picture));
        ASSERT_TRUE(shown && GDK_IS_TEXTURE(shown));
        // The texture keeps the image's own 12 × 8 size; the 120 × 80 frame applies to the widget
        // only.
        EXPECT_EQ(gdk_texture_get_width(GDK_TEXTURE(shown)), 12);
        EXPECT_EQ(gdk_texture_get_height(GDK_TEXTURE(shown)), 8);
        // Column 2 lies in the red half (0 to 5) and column 9 in the blue half (6 to 11). Both are
        // well away from the edge between them, and both must be fully opaque.
        EXPECT_EQ(texture_pixel(GDK_TEXTURE(shown), 2, 4), 0xFFFF0000u);
        EXPECT_EQ(texture_pixel(GDK_TEXTURE(shown), 9, 4), 0xFF0000FFu);

        // A handle with no image kept under it shows nothing, not the picture shown before.
        handle.set(62);
        effects_settle();
        EXPECT_EQ(gtk_picture_get_paintable(GTK_PICTURE(picture)), nullptr);
        // The image was kept in the tree by this test, so the test also releases it.
        with_tree([](NativeTree& tree) { tree.release_decoded_image(61); });
    });
}

TEST(GtkPieceEffects, FlaggedContentShowsAndHidesTheNavigationsBar)
{
    run_app("piece-flagged", [](App& app) {
        // Starts as false, so the first check covers a bar that is hidden from the moment it is
        // built.
        auto shown = qel_reactive::create_signal(false);
        NodeId nav = qel_pieces::flagged_content_build(
            { std::make_unique<SplitPiece>(switcher_props()), [shown] { return shown.get(); }, false }, app.root());
        effects_settle();
        // The checks depend on the native structure: the navigation's widget is a box, and the
        // switcher bar is its first child.
        GtkWidget* box = app.widget(nav);
        ASSERT_TRUE(box && GTK_IS_BOX(box));
        GtkWidget* bar = gtk_widget_get_first_child(box);
        ASSERT_TRUE(bar && ADW_IS_VIEW_SWITCHER(bar));
        EXPECT_FALSE(gtk_widget_get_visible(bar));

        shown.set(true);
        effects_settle();
        EXPECT_TRUE(gtk_widget_get_visible(bar));
        // The visible flag changes at once, but a widget gets its height only when GTK allocates
        // it in a later frame, so this part has to wait.
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(bar) && gtk_widget_get_height(bar) > 0; }));

        shown.set(false);
        effects_settle();
        EXPECT_FALSE(gtk_widget_get_visible(bar));
        // Hiding a widget also unmaps it straight away, so no waiting is needed in this direction.
        EXPECT_FALSE(gtk_widget_get_mapped(bar));
    });
}

// A piece faded out to nothing takes no pointer, so what shows beneath it gets the click, and is hidden from
// assistive technologies; shown again, it takes both back.
TEST(GtkPieceEffects, APieceFadedOutTakesNoPointer)
{
    run_app("piece-faded-pointer", [](App& app) {
        auto level = qel_reactive::create_signal(1.0);
        NodeId node
            = qel_pieces::label(text_fixed("Faded")).opacity_fn([level] { return level.get(); }).build(app.root());
        effects_settle();
        GtkWidget* widget = app.widget(node);
        ASSERT_TRUE(widget);
        // Asks GTK which widget a pointer over the middle of the piece would hit. Picking starts
        // at the window, so the middle is first converted to the window's coordinates. A hit on a
        // descendant counts as a hit on the piece.
        auto picked_at_middle = [&] {
            GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(widget));
            graphene_point_t inside = GRAPHENE_POINT_INIT(
                float(gtk_widget_get_width(widget)) / 2, float(gtk_widget_get_height(widget)) / 2);
            graphene_point_t middle;
            if (!gtk_widget_compute_point(widget, window, &inside, &middle))
                return false;
            // The default flags skip widgets that cannot be targeted by the pointer, which is how
            // a piece that takes no input drops out of the result.
            GtkWidget* picked = gtk_widget_pick(window, middle.x, middle.y, GTK_PICK_DEFAULT);
            return picked && (picked == widget || gtk_widget_is_ancestor(picked, widget));
        };
        // Goes to zero from full and from partial opacity, and comes back to each of them, so both
        // directions are covered twice. Only zero itself counts as gone: at 0.3 the piece still
        // takes the pointer.
        for (double shown : { 0.0, 0.3, 0.0, 1.0 }) {
            SCOPED_TRACE(shown);
            level.set(shown);
            effects_settle();
            EXPECT_EQ(picked_at_middle(), shown > 0.0);
            // Answers null when the state matches, otherwise a newly allocated description of the
            // difference, which the caller frees.
            char* mismatch
                = gtk_test_accessible_check_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, shown == 0.0);
            EXPECT_EQ(mismatch, nullptr) << (mismatch ? mismatch : "");
            g_free(mismatch);
        }
    });
}

TEST(GtkPieceEffects, AnOpacityFadesWithItsAnimationAndAPlainChangeStopsTheFade)
{
    run_app("piece-fade", [](App& app) {
        auto level = qel_reactive::create_signal(1.0);
        NodeId node
            = qel_pieces::label(text_fixed("Fading")).opacity_fn([level] { return level.get(); }).build(app.root());
        effects_settle();
        GtkWidget* widget = app.widget(node);
        ASSERT_TRUE(widget);
        EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(widget), 1.0);

        // Animated, the widget passes through the values between the ends before it reaches the new one.
        qel_core::tree::run_animated_change(TransitionSpec { TransitionCurve::Linear, 1500 }, [&] { level.set(0.0); });
        // At a linear pace, falling from 1 to 0 in 1500 ms, the opacity needs 150 ms to reach 0.9.
        // This read follows the change directly, so it must still be above that.
        EXPECT_GT(gtk_widget_get_opacity(widget), 0.9); // not at once
        // The values between 0.9 and 0.1 last from about 150 ms to 1350 ms, which leaves the
        // polling some 1200 ms to see one of them.
        EXPECT_TRUE(spin_until([&] {
            double now = gtk_widget_get_opacity(widget);
            return now > 0.1 && now < 0.9;
        }));

        // A change without an animation cancels the fade: the value shows at once and stays.
        level.set(0.6);
        // Runs only the reactive turn and not the main loop, so the new opacity must already be
        // set by the turn itself, with no frame in between.
        qel_reactive::run_reactive_turn();
        EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(widget), 0.6);
        // Waits longer than the 1500 ms of the first fade. Had that fade gone on, it would have
        // moved the opacity away from 0.6 by now.
        spin_for(1700);
        EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(widget), 0.6);

        // A fade runs to its end from where the widget is.
        qel_core::tree::run_animated_change(TransitionSpec { TransitionCurve::EaseOut, 200 }, [&] { level.set(0.2); });
        // The comparison is exact on purpose: the fade has to finish on the target value itself,
        // 0.2, and not merely close to it.
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_opacity(widget) == 0.2; }));
    });
}
