// Transforms, entry settings and list rows on real widgets.
#include "display_fixture.hpp"

#include "qel_toolkit_gtk/widgets.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::tree::NodeTransform;
using qel_core::tree::TextEntrySettings;
using qel_core::tree::TransitionSpec;
using qel_spec::DrawCommand;

// Where the child's own origin lands in its fixed parent.
graphene_point_t origin_in_parent(GtkWidget* widget)
{
    // The widget must already sit in a fixed parent, because the transform is asked of that parent
    // for this one child. Mapping (0, 0) through it gives the place of the child's top left corner
    // after any turn, scale and shift.
    GskTransform* transform = qel_fixed_child_transform(gtk_widget_get_parent(widget), widget);
    graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0), out;
    gsk_transform_transform_point(transform, &zero, &out);
    return out;
}

// The frame is a copy taken when the label was first laid out. It does not follow later
// placements, so tests that place the widget again work out their expected values from the new
// numbers.
struct Placed {
    NodeId node;
    GtkWidget* widget;
    Rect frame;
};

// The order matters: the frame is dereferenced directly, so the label is attached and laid out
// before it is read.
Placed placed_label(App& app)
{
    LabelProps props = label_props_of("Turn");
    NodeId label = build("qel.label", qel::ErasedRef::of(props));
    attach(app.root(), label);
    relayout();
    return { label, app.widget(label), *app.tree->node_frame(label) };
}

TEST(GtkWidgetEffects, TransformsTurnAboutTheAnchorAndSurviveRelayout)
{
    run_app("transform", [](App& app) {
        Placed p = placed_label(app);
        // With a width of zero the half turn would leave x where it was, and the check on x below
        // could not tell a turned label from one that was only moved.
        ASSERT_GT(p.frame.width, 0);
        // Half a turn about the centre, moved 10 right: the origin ends at the far corner.
        NodeTransform half_turn { 10, 0, 1, 1, std::numbers::pi, 0.5, 0.5 };
        app.tree->set_transform(p.node, half_turn);
        graphene_point_t origin = origin_in_parent(p.widget);
        // For a frame at (0, 0) of 60 by 20, the centre is (30, 10) and the origin lies at (-30,
        // -10) from it. Half a turn takes that to (30, 10), which is (60, 20) in the parent, and
        // the shift of 10 makes it (70, 20).
        EXPECT_NEAR(origin.x, p.frame.x + 10 + p.frame.width, 0.01);
        EXPECT_NEAR(origin.y, p.frame.y + p.frame.height, 0.01);

        // A new frame keeps the transform.
        WidgetRef ref = app.tree->node(p.node)->widget;
        // The backend is called directly with a new position and the old size, so the expected
        // origin differs from the one above only by 20 and 30 taking the place of the frame's x
        // and y.
        app.tree->backend().place_widget(ref, { 20, 30, p.frame.width, p.frame.height }, nullptr);
        origin = origin_in_parent(p.widget);
        EXPECT_NEAR(origin.x, 20 + 10 + p.frame.width, 0.01);
        EXPECT_NEAR(origin.y, 30 + p.frame.height, 0.01);

        // The identity is a plain position.
        app.tree->set_transform(p.node, NodeTransform {});
        // The label stays at the 20, 30 of its last placement. Clearing the transform does not
        // bring back the frame held in p.
        origin = origin_in_parent(p.widget);
        EXPECT_NEAR(origin.x, 20, 0.01);
        EXPECT_NEAR(origin.y, 30, 0.01);
    });
}

TEST(GtkWidgetEffects, AnimatedTransformsReachTheirTargetAndEndAtOnceWithAnimationsOff)
{
    run_app("transform-animated", [](App& app) {
        Placed p = placed_label(app);
        // The transition is set before the transform changes, so that the change to 40 below
        // already runs under it.
        app.tree->set_transition(
            p.node, std::make_shared<TransitionSpec>(TransitionSpec { qel_core::tree::TransitionCurve::Linear, 80 }));
        // Without a turn or a scale the anchor has no effect, so the origin moves by exactly the
        // 40 given.
        NodeTransform shifted { 40, 0, 1, 1, 0, 0.5, 0.5 };
        app.tree->set_transform(p.node, shifted);
        // The move may take several frames, so the position is polled until it is within 0.01 of
        // its target. Only the end point is checked, not the steps between.
        EXPECT_TRUE(spin_until([&] { return std::abs(origin_in_parent(p.widget).x - (p.frame.x + 40)) < 0.01; }));

        GtkSettings* settings = gtk_settings_get_default();
        // This setting is shared by everything on the display, so it is turned on again at the end
        // of the test.
        g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
        NodeTransform back { 5, 0, 1, 1, 0, 0.5, 0.5 };
        app.tree->set_transform(p.node, back);
        spin_for(20);
        // The node still has its transition, so it is the setting that makes the change end at
        // once. The expected shift is 5 and not 45, since a new transform replaces the last one
        // instead of adding to it.
        EXPECT_NEAR(origin_in_parent(p.widget).x, p.frame.x + 5, 0.01);
        g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
    });
}

TEST(GtkWidgetEffects, TransformsOutsideAFixedParentChangeNothing)
{
    run_app("transform-cell", [](App& app) {
        LabelProps props = label_props_of("Free");
        NodeId label = build("qel.label", qel::ErasedRef::of(props));
        GtkWidget* widget = app.widget(label);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // A new widget starts with a floating reference, and no container takes this box. Sinking
        // it gives the test a reference of its own, which it drops once the label is out.
        g_object_ref_sink(box);
        gtk_box_append(GTK_BOX(box), widget);
        // Shift, scale and turn all differ from the identity, so if any of them were kept the
        // origin would miss 7, 8 below.
        app.tree->set_transform(label, NodeTransform { 10, 10, 2, 2, 1, 0.5, 0.5 });
        // Nothing was recorded either: placed in a fixed parent later, the label sits at its plain position.
        gtk_box_remove(GTK_BOX(box), widget);
        g_object_unref(box);
        // The label is put into the root's widget by hand, without attaching its node, and is
        // therefore taken out by hand at the end.
        qel_fixed_put(app.widget(app.root()), widget, 0, 0);
        app.tree->backend().place_widget(app.tree->node(label)->widget, { 7, 8, 30, 20 }, nullptr);
        graphene_point_t origin = origin_in_parent(widget);
        EXPECT_NEAR(origin.x, 7, 0.01);
        EXPECT_NEAR(origin.y, 8, 0.01);
        qel_fixed_remove(app.widget(app.root()), widget);
    });
}

TEST(GtkWidgetEffects, EntrySettingsSetPurposeHintsVisibilityAndLength)
{
    run_app("entry-settings", [](App& app) {
        TextFieldProps props;
        NodeId field = build("qel.text_field", qel::ErasedRef::of(props));
        attach(app.root(), field);
        GtkWidget* widget = app.widget(field);
        GtkEntry* entry = GTK_ENTRY(widget);
        // One group of settings with the state the GTK entry must show after it is applied.
        struct Case {
            TextEntrySettings settings;
            GtkInputPurpose purpose;
            unsigned hints;
            bool visible;
            bool editable;
            int max_length;
        };
        // A limit of 100000 is cut to 65535, the most a GtkEntry takes, and no limit becomes 0,
        // which GTK reads as unlimited. In the first two rows the hidden text decides the purpose:
        // Digits gives a PIN, while Email gives a password and not an email purpose.
        const Case cases[] = {
            { { 100000u, 1, 0, 0, qel_core::tree::InputKind::Digits }, GTK_INPUT_PURPOSE_PIN, 3074, false, true,
                65535 },
            { { std::nullopt, 1, 1, 0, qel_core::tree::InputKind::Email }, GTK_INPUT_PURPOSE_PASSWORD, 3074, false,
                false, 0 },
            { { 12u, 0, 0, 0, qel_core::tree::InputKind::Name }, GTK_INPUT_PURPOSE_NAME, 34, true, true, 12 },
            { { std::nullopt, 0, 0, 0, qel_core::tree::InputKind::Url }, GTK_INPUT_PURPOSE_URL, 1034, true, true, 0 },
            { { std::nullopt, 0, 0, 0, qel_core::tree::InputKind::Other }, GTK_INPUT_PURPOSE_FREE_FORM, 0, true, true,
                0 },
        };
        // All cases run on the same entry in order, so each must also undo the one before. The
        // third row has to turn visibility and editing back on after the second, and the fourth
        // has to lift the limit of 12.
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.settings.kind));
            app.tree->configure_text_entry(field, c.settings);
            EXPECT_EQ(app.widget(field), widget); // never rebuilt
            EXPECT_EQ(gtk_entry_get_input_purpose(entry), c.purpose);
            // The hints are compared as one whole set of bits, so an extra hint fails the check
            // just as a missing one does.
            EXPECT_EQ(unsigned(gtk_entry_get_input_hints(entry)), c.hints);
            EXPECT_EQ(bool(gtk_entry_get_visibility(entry)), c.visible);
            EXPECT_EQ(bool(gtk_editable_get_editable(GTK_EDITABLE(widget))), c.editable);
            EXPECT_EQ(gtk_entry_get_max_length(entry), c.max_length);
        }
    });
}

// Borrowed pointers to the parts of a row, good only while the row keeps these same widgets.
struct RowParts {
    GtkWidget* leading;
    GtkWidget* title;
    GtkWidget* subtitle;
    GtkWidget* value;
    GtkWidget* check;
};

// Finds the parts by position: the leading widget, a column with the title above the subtitle,
// then the value and the check. This needs empty parts to stay in the row as hidden children; were
// one left out, the parts after it would be taken for the wrong ones.
RowParts parts_of(GtkWidget* row)
{
    GtkWidget* leading = gtk_widget_get_first_child(row);
    GtkWidget* column = gtk_widget_get_next_sibling(leading);
    GtkWidget* title = gtk_widget_get_first_child(column);
    GtkWidget* value = gtk_widget_get_next_sibling(column);
    return { leading, title, gtk_widget_get_next_sibling(title), value, gtk_widget_get_next_sibling(value) };
}

TEST(GtkWidgetEffects, ListItemsShowOnlyTheirNonEmptyPartsAndFollowUpdates)
{
    run_app("list-item", [](App& app) {
        ListItemProps props;
        props.title = "Downloads";
        props.value = "3";
        NodeId item = build("qel.list_item", qel::ErasedRef::of(props));
        attach(app.root(), item);
        GtkWidget* row = app.widget(item);
        ASSERT_TRUE(GTK_IS_BOX(row));
        EXPECT_EQ(gtk_widget_get_margin_top(row), 8);
        // The parts are looked up once and read again after the update, so the update must change
        // these widgets in place.
        RowParts parts = parts_of(row);
        EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(parts.title)), "Downloads");
        EXPECT_FALSE(gtk_widget_get_visible(parts.subtitle));
        EXPECT_TRUE(gtk_widget_get_visible(parts.value));
        EXPECT_FALSE(gtk_widget_get_visible(parts.check));
        EXPECT_FALSE(gtk_widget_get_visible(parts.leading));
        EXPECT_TRUE(has_class(parts.subtitle, "caption"));
        EXPECT_TRUE(has_class(parts.value, "numeric"));

        // The new props replace the old ones whole. No value is given here, so the "3" shown
        // before must disappear and not linger.
        ListItemProps next;
        next.title = "Downloads";
        next.subtitle = "Today";
        next.checked = true;
        next.icon = qel_spec::Symbol::Remove;
        app.tree->set_value(item, qel::ErasedBox::of(next), 0);
        EXPECT_TRUE(gtk_widget_get_visible(parts.subtitle));
        EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(parts.subtitle)), "Today");
        EXPECT_FALSE(gtk_widget_get_visible(parts.value));
        EXPECT_TRUE(gtk_widget_get_visible(parts.check));
        // Comparing the whole props also covers the icon, which the checks on single parts above
        // leave out.
        EXPECT_EQ(list_item_props(row), next);

        // Without its props the row is an unreported placeholder.
        qel_core::tree::EmptyProps none;
        NodeId bare = build("qel.list_item", qel::ErasedRef::of(none));
        EXPECT_TRUE(GTK_IS_LABEL(app.widget(bare)));
    });
}

TEST(GtkWidgetEffects, IconOnlyButtonsShowTheirLabelAsTooltip)
{
    run_app("button-content", [](App& app) {
        ButtonProps props = button_props_of("Reload");
        props.icon_name = "view-refresh-symbolic";
        props.icon_only = true;
        NodeId node = build("qel.button", qel::ErasedRef::of(props));
        GtkWidget* button = app.widget(node);
        EXPECT_TRUE(GTK_IS_IMAGE(gtk_button_get_child(GTK_BUTTON(button))));
        // The label text is not visible on an icon-only button, so the tooltip is where the user
        // can still read it.
        EXPECT_STREQ(gtk_widget_get_tooltip_text(button), "Reload");

        // With the last field false the label shows beside the icon, so the child becomes a box
        // and the tooltip must go.
        app.tree->set_value(node,
            qel::ErasedBox::of(ButtonValue { ButtonValue::Content { "Reload", "view-refresh-symbolic", false } }), 0);
        GtkWidget* child = gtk_button_get_child(GTK_BUTTON(button));
        ASSERT_TRUE(GTK_IS_BOX(child));
        EXPECT_TRUE(GTK_IS_IMAGE(gtk_widget_get_first_child(child)));
        EXPECT_TRUE(GTK_IS_LABEL(gtk_widget_get_last_child(child)));
        EXPECT_EQ(gtk_widget_get_tooltip_text(button), nullptr);

        // The same content again, as a label that read something changed asks for, keeps the child shown.
        app.tree->set_value(node,
            qel::ErasedBox::of(ButtonValue { ButtonValue::Content { "Reload", "view-refresh-symbolic", false } }), 0);
        // The pointers are compared, so a new box with equal content would fail.
        EXPECT_EQ(gtk_button_get_child(GTK_BUTTON(button)), child);

        // An icon neither the theme nor the assets know leaves a plain label.
        app.tree->set_value(
            node, qel::ErasedBox::of(ButtonValue { ButtonValue::Content { "Odd", "no-such-icon-anywhere", true } }), 0);
        // GTK returns this text only for a button whose label was set directly, not for one with a
        // child of its own. The label wins here even though the content asks for the icon alone.
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Odd");
    });
}

TEST(GtkWidgetEffects, SimpleRowsAppendOnlyTheGivenParts)
{
    run_app("simple-row", [](App&) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        g_object_ref_sink(box);
        // The parts given as nullopt add no widget at all, unlike a list item, which keeps its
        // empty parts hidden. The title must therefore be the first child and the detail the last.
        simple_row_fill(GTK_BOX(box), std::nullopt, "History", std::string("12"), std::nullopt);
        GtkWidget* title = gtk_widget_get_first_child(box);
        ASSERT_TRUE(GTK_IS_LABEL(title));
        EXPECT_STREQ(gtk_label_get_label(GTK_LABEL(title)), "History");
        // The expanding title takes the spare width, which pushes the detail to the end of the
        // row.
        EXPECT_TRUE(gtk_widget_get_hexpand(title));
        GtkWidget* detail = gtk_widget_get_next_sibling(title);
        ASSERT_TRUE(GTK_IS_LABEL(detail));
        EXPECT_TRUE(has_class(detail, "numeric"));
        EXPECT_EQ(gtk_widget_get_halign(detail), GTK_ALIGN_END);
        EXPECT_EQ(gtk_widget_get_next_sibling(detail), nullptr);
        g_object_unref(box);
    });
}

TEST(GtkWidgetEffects, CanvasesPaintTheirLatestDrawingAndPicturesShowInlineImages)
{
    run_app("canvas-drawing", [](App& app) {
        GtkWidget* canvas = gtk_drawing_area_new();
        gtk_widget_set_size_request(canvas, 40, 40);
        qel_fixed_put(app.widget(app.root()), canvas, 0, 0);
        WidgetRef ref = widget_ref(canvas);
        auto fill = [](qel_spec::Color colour) {
            using namespace qel_spec;
            return DrawCommand { draw::Fill { geometry::Rect { { 0, 0, 40, 40 } }, paint::Solid { colour } } };
        };
        app.tree->backend().set_widget_drawing(ref, { fill({ 0, 0, 1, 1 }) }, 40, 40);
        // The second drawing follows at once, before the canvas has been waited for, and the
        // centre pixel read below must show this one.
        app.tree->backend().set_widget_drawing(ref, { fill({ 1, 0, 0, 1 }) }, 40, 40);
        // The capture needs a canvas that is on screen and has its full size, so both are waited
        // for first.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(canvas) && gtk_widget_get_width(canvas) >= 40; }));
        auto png = app.tree->backend().capture_widget(ref);
        ASSERT_TRUE(png.has_value()) << png.error();
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png->data(), png->size(), nullptr));
        // The loader must be closed before its picture is complete. The pixbuf belongs to the
        // loader, which is therefore released only after the last pixel is read.
        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_NE(pixbuf, nullptr);
        // The pixel at column 20 of row 20 is the middle of the 40 by 40 canvas. Rows may be
        // padded, so the step between them is the rowstride and not the width times the channels.
        const guint8* centre = gdk_pixbuf_get_pixels(pixbuf) + 20 * gdk_pixbuf_get_rowstride(pixbuf)
            + 20 * gdk_pixbuf_get_n_channels(pixbuf);
        EXPECT_EQ(centre[0], 255);
        EXPECT_EQ(centre[1], 0);
        EXPECT_EQ(centre[2], 0);
        g_object_unref(loader);

        // The same bytes as an inline image source of a picture that covers its box.
        ImageProps image;
        image.source = std::make_shared<const std::vector<uint8_t>>(*png);
        image.fit = qel_core::tree::ContentFit::Fill;
        NodeId picture = build("qel.image", qel::ErasedRef::of(image));
        GtkWidget* widget = app.widget(picture);
        ASSERT_TRUE(GTK_IS_PICTURE(widget));
        // The names cross over here: Fill becomes GTK's COVER, which keeps the proportions and
        // crops, while Stretch below becomes GTK's FILL, which distorts.
        EXPECT_EQ(gtk_picture_get_content_fit(GTK_PICTURE(widget)), GTK_CONTENT_FIT_COVER);
        GdkPaintable* paintable = gtk_picture_get_paintable(GTK_PICTURE(widget));
        ASSERT_NE(paintable, nullptr);
        EXPECT_EQ(gdk_paintable_get_intrinsic_width(paintable), 40);
        image.fit = qel_core::tree::ContentFit::Stretch;
        app.tree->set_value(picture, qel::ErasedBox::of(image), 0);
        EXPECT_EQ(gtk_picture_get_content_fit(GTK_PICTURE(widget)), GTK_CONTENT_FIT_FILL);
        qel_fixed_remove(app.widget(app.root()), canvas);
    });
}

} // namespace
