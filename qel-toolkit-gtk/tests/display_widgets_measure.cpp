// The sizes the layout pass gets for natively realised nodes, measured on real widgets.
#include "display_fixture.hpp"
#include "qel_toolkit_gtk/qel_label.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::layout::ProposedSize;
using qel_core::layout::Size;

Size measured_size(App& app, NodeId node, ProposedSize proposal)
{
    std::string_view kind = app.tree->node(node)->kind;
    return app.tree->backend().measure_widget(app.tree->node(node)->widget, kind, proposal);
}

// The natural size GTK gives the widget by itself.
Size natural_size_of(GtkWidget* widget)
{
    int width = 0, height = 0;
    gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
    gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, -1, nullptr, &height, nullptr, nullptr);
    return { double(width), double(height) };
}

TEST(GtkMeasure, ControlsGetUsableSizesAndViewsTakeWhatTheyAreOffered)
{
    run_app("measure", [](App& app) {
        const ProposedSize open {};
        const ProposedSize offered { 300.0, 200.0 };

        PickerProps picker_props { { "A" }, 0, 1, qel_core::tree::PickerStyle::DropDown };
        NodeId picker = build("qel.picker", qel::ErasedRef::of(picker_props));
        Size picker_natural = natural_size_of(app.widget(picker));
        Size picker_size = measured_size(app, picker, open);
        EXPECT_EQ(picker_size.width, std::max(60.0, picker_natural.width));
        EXPECT_EQ(picker_size.height, std::max(22.0, picker_natural.height));
        EXPECT_GE(picker_size.width, 60);

        TextFieldProps field_props;
        NodeId field = build("qel.text_field", qel::ErasedRef::of(field_props));
        SliderProps slider_props { 0.5, 0, 1, 1 };
        NodeId slider = build("qel.slider", qel::ErasedRef::of(slider_props));
        for (NodeId control : { field, slider }) {
            EXPECT_EQ(measured_size(app, control, open).width, 180);
            EXPECT_EQ(measured_size(app, control, offered).width, 300);
            EXPECT_EQ(
                measured_size(app, control, open).height, std::max(24.0, natural_size_of(app.widget(control)).height));
        }

        DividerProps rule_props { 0 };
        NodeId rule = build("qel.divider", qel::ErasedRef::of(rule_props));
        EXPECT_EQ(measured_size(app, rule, offered), (Size { 300, 1 }));
        EXPECT_EQ(measured_size(app, rule, open), (Size { 0, 1 }));
        DividerProps upright_props { 1 };
        NodeId upright = build("qel.divider", qel::ErasedRef::of(upright_props));
        EXPECT_EQ(measured_size(app, upright, offered), (Size { 1, 200 }));

        NavMenuProps menu_props;
        menu_props.rows.titles = { "One", "Two", "Three", "Four", "Five" };
        NodeId menu = build("qel.nav_menu", qel::ErasedRef::of(menu_props));
        EXPECT_EQ(measured_size(app, menu, open), (Size { 220, 188 }));
        EXPECT_EQ(measured_size(app, menu, offered), (Size { 300, 200 }));
        EXPECT_EQ(measured_size(app, menu, ProposedSize { 250.0, std::nullopt }), (Size { 250, 188 }));
        // A shown toggle takes its own height below the rows, so that the rows are not scrolled to make room for it.
        with_tree([&](NativeTree& tree) {
            tree.set_value(menu, qel::ErasedBox::of(qel_core::tree::NavMenuToggleValue { true }), 0);
        });
        EXPECT_GT(measured_size(app, menu, open).height, 188 + 24);
        EXPECT_EQ(measured_size(app, menu, offered), (Size { 300, 200 }));

        ProgressProps bar_props { 0.3, false, true };
        NodeId bar = build("qel.progress", qel::ErasedRef::of(bar_props));
        EXPECT_EQ(measured_size(app, bar, open).width, 180);
        EXPECT_EQ(measured_size(app, bar, offered).width, 300);
        EXPECT_GE(measured_size(app, bar, open).height, 6);
        ProgressProps spinner_props { std::nullopt, false, true };
        NodeId spinner = build("qel.progress", qel::ErasedRef::of(spinner_props));
        EXPECT_EQ(measured_size(app, spinner, offered), natural_size_of(app.widget(spinner)));

        ListItemProps item_props;
        item_props.title = "Bookmarks";
        NodeId item = build("qel.list_item", qel::ErasedRef::of(item_props));
        EXPECT_EQ(measured_size(app, item, offered).width, 300);
        EXPECT_GE(measured_size(app, item, open).height, 44);
        EXPECT_EQ(measured_size(app, item, open).width, natural_size_of(app.widget(item)).width);

        for (std::string_view kind : { "qel.canvas" }) {
            NodeId view = with_tree([&](NativeTree& tree) {
                return tree.build_piece(kind, qel::ErasedRef {}, qel_core::tree::plain_layout(), {}, true, false, {});
            });
            EXPECT_EQ(measured_size(app, view, offered), (Size { 300, 200 })) << kind;
            EXPECT_EQ(measured_size(app, view, open), (Size { 0, 0 })) << kind;
        }

        // A label keeps to its text within what it is offered, and wraps to fit.
        LabelProps label_props = label_props_of("Two words");
        label_props.wrap = true;
        NodeId label = build("qel.label", qel::ErasedRef::of(label_props));
        Size one_line = measured_size(app, label, open);
        Size narrow = measured_size(app, label, ProposedSize { one_line.width - 10, std::nullopt });
        EXPECT_LT(narrow.width, one_line.width);
        EXPECT_GT(narrow.height, one_line.height);

        // One that does not wrap keeps the height of its lines however narrow it is offered.
        std::vector<double> heights;
        for (const char* text : { "Two words", "Two\nlines" }) {
            LabelProps props = label_props_of(text);
            NodeId plain = build("qel.label", qel::ErasedRef::of(props));
            Size natural = measured_size(app, plain, open);
            Size squeezed = measured_size(app, plain, ProposedSize { natural.width / 3, std::nullopt });
            EXPECT_EQ(squeezed.height, natural.height) << text;
            heights.push_back(natural.height);
        }
        EXPECT_EQ(heights[0], one_line.height);
        EXPECT_GT(heights[1], heights[0]);
    });
}

// Encoded as PNG: a plain picture of the size given.
std::shared_ptr<const std::vector<uint8_t>> png_of_size(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0x80);
    GBytes* memory = g_bytes_new(pixels.data(), pixels.size());
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, memory, size_t(width) * 4);
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(png, &size));
    auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    g_bytes_unref(png);
    g_object_unref(texture);
    g_bytes_unref(memory);
    return bytes;
}

// A picture asks for its natural size within what it is offered, keeping its aspect where only a width is offered:
// it is drawn into the size it is given by its content fit, so asking for more only pushes what holds it apart.
TEST(GtkMeasure, APictureKeepsWithinWhatItIsOffered)
{
    run_app("measure", [](App& app) {
        ImageProps props;
        props.source = png_of_size(480, 240);
        NodeId picture = build("qel.image", qel::ErasedRef::of(props));
        ASSERT_TRUE(GTK_IS_PICTURE(app.widget(picture)));
        struct Case {
            ProposedSize offer;
            Size size;
        };
        const Case cases[] = {
            { {}, { 480, 240 } },
            { { 300.0, std::nullopt }, { 300, 150 } },
            { { 300.0, 140.0 }, { 300, 140 } },
            { { std::nullopt, 100.0 }, { 480, 100 } },
            { { 300.0, 0.0 }, { 300, 0 } },
            { { 600.0, 400.0 }, { 480, 240 } },
        };
        for (const Case& c : cases) {
            Size size = measured_size(app, picture, c.offer);
            EXPECT_EQ(size, c.size) << size.width << " x " << size.height << " offered " << c.offer.width.value_or(-1)
                                    << " x " << c.offer.height.value_or(-1);
        }
    });
}

} // namespace

// The backend's label measures text on one line as GTK's own label does, to the pixel, laid out or not, whatever fonts
// draw it, and measures again once its text, attributes or style change.
TEST(GtkMeasure, TheBackendsLabelMeasuresAsGtksOwnLabel)
{
    run_app("label_sizes", [](App&) {
        struct Sizes {
            int values[8];
            bool operator==(const Sizes&) const = default;
        };
        auto sizes_of = [](GtkWidget* label) {
            Sizes s {};
            gtk_widget_measure(label, GTK_ORIENTATION_HORIZONTAL, -1, &s.values[0], &s.values[1], nullptr, nullptr);
            gtk_widget_measure(
                label, GTK_ORIENTATION_VERTICAL, -1, &s.values[2], &s.values[3], &s.values[4], &s.values[5]);
            gtk_widget_measure(label, GTK_ORIENTATION_VERTICAL, 40, &s.values[6], &s.values[7], nullptr, nullptr);
            return s;
        };
        const std::vector<const char*> texts = { "", "a", "W", "\u2026", " lead", "Hello world",
            "\u00dcn\u00efc\u00f6d\u00e9 t\u00ebxt with accents", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8",
            "\u65e5\u672c and English", " \u65e5\u672c after a space", "\uff21\uff22\uff23 full width",
            "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
            "\u05e2\u05d1\u05e8\u05d9\u05ea and English", "emoji \U0001F600\U0001F389 mixed", "a\u0301\u0301\u0301",
            "\u200b\u200b\u200b\u200b\u200b\u200b\u200b\u200b\u200b\u200bwide text after", "tab\there",
            "https://example.com/a/very/long/path/that/goes/on/and/on?query=1", "two\nlines", "para\u2029graph" };
        const std::vector<const char*> classes
            = { "", "title-1", "caption", "heading", "dim-label", "monospace", "qel-test-serif" };
        // A font without the midline ellipsis that Pango ends a text starting with a wide character with: it draws
        // "..." there instead, wider than the ellipsis of other texts.
        GtkCssProvider* serif = gtk_css_provider_new();
        gtk_css_provider_load_from_data(serif, ".qel-test-serif { font-family: \"DejaVu Serif\"; }", -1);
        gtk_style_context_add_provider_for_display(
            gdk_display_get_default(), GTK_STYLE_PROVIDER(serif), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

        GtkWidget* window = gtk_window_new();
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_window_set_child(GTK_WINDOW(window), column);
        std::vector<std::pair<GtkWidget*, GtkWidget*>> pairs;
        for (const char* css : classes) {
            GtkWidget* ours = qel_label_new("");
            GtkWidget* theirs = gtk_label_new("");
            for (GtkWidget* label : { ours, theirs }) {
                gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
                gtk_label_set_xalign(GTK_LABEL(label), 0);
                if (*css)
                    gtk_widget_add_css_class(label, css);
                gtk_box_append(GTK_BOX(column), label);
            }
            pairs.emplace_back(ours, theirs);
        }
        auto compare_all = [&](const char* when) {
            for (size_t c = 0; c < pairs.size(); ++c) {
                for (const char* text : texts) {
                    gtk_label_set_text(GTK_LABEL(pairs[c].first), text);
                    gtk_label_set_text(GTK_LABEL(pairs[c].second), text);
                    EXPECT_EQ(sizes_of(pairs[c].first), sizes_of(pairs[c].second))
                        << when << ", class \"" << classes[c] << "\", text \"" << text << "\"";
                }
            }
        };
        compare_all("never laid out");
        gtk_window_set_default_size(GTK_WINDOW(window), 120, -1);
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(pairs[0].first) > 1; }));
        // Laid out at a width, a label measures from its own layout at that width.
        compare_all("laid out 120 wide");

        auto [ours, theirs] = pairs[0];
        for (GtkWidget* label : { ours, theirs })
            gtk_label_set_text(GTK_LABEL(label), "Measured again");
        Sizes plain = sizes_of(ours);
        for (GtkWidget* label : { ours, theirs })
            gtk_widget_add_css_class(label, "title-1");
        // The style changes with the next frame.
        EXPECT_TRUE(spin_until([&] { return sizes_of(theirs).values[1] > plain.values[1]; }));
        EXPECT_EQ(sizes_of(ours), sizes_of(theirs)) << "a larger style";
        PangoAttrList* bold = pango_attr_list_new();
        pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        for (GtkWidget* label : { ours, theirs })
            gtk_label_set_attributes(GTK_LABEL(label), bold);
        pango_attr_list_unref(bold);
        EXPECT_EQ(sizes_of(ours), sizes_of(theirs)) << "bold attributes";

        // A larger text scale (the desktop's font resolution) widens every text, ellipsis included, in the same styles.
        GtkSettings* settings = gtk_settings_get_default();
        int dpi = 0;
        g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
        Sizes before = sizes_of(pairs[1].second);
        g_object_set(settings, "gtk-xft-dpi", (dpi > 0 ? dpi : 96 * 1024) * 3 / 2, nullptr);
        EXPECT_TRUE(spin_until([&] { return sizes_of(pairs[1].second).values[1] > before.values[1]; }));
        compare_all("at a larger text scale");
        g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);

        gtk_window_destroy(GTK_WINDOW(window));
        gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(serif));
        g_object_unref(serif);
    });
}

// The backend's label draws exactly as GTK's own does: laid out at a width its text fits or not (cut at its end), with
// a new text, and narrowed below its text and widened again. A text on one line from the left that fits keeps the lines
// it was measured with, at no width, rather than being laid out again at the width given.
TEST(GtkMeasure, TheBackendsLabelDrawsAsGtksOwnLabel)
{
    run_app("label_drawn", [](App&) {
        auto drawn = [](GtkWidget* label) {
            GdkPaintable* paintable = gtk_widget_paintable_new(label);
            GtkSnapshot* snapshot = gtk_snapshot_new();
            gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(label), gtk_widget_get_height(label));
            GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
            std::string text;
            if (node) {
                GBytes* bytes = gsk_render_node_serialize(node);
                text.assign(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes));
                g_bytes_unref(bytes);
                gsk_render_node_unref(node);
            }
            g_object_unref(paintable);
            return text;
        };
        struct Case {
            const char* text;
            float xalign;
            GtkJustification justify;
            bool kept;
        };
        const std::vector<Case> cases = {
            { "Short title", 0, GTK_JUSTIFY_LEFT, true },
            { "https://www.example.org/a/page", 0, GTK_JUSTIFY_LEFT, true },
            { "\u00dcn\u00efc\u00f6d\u00e9 with emoji \U0001F600", 0, GTK_JUSTIFY_LEFT, true },
            { "Centred", 0.5f, GTK_JUSTIFY_CENTER, false },
            { "W", 0.5f, GTK_JUSTIFY_LEFT, true },
            { "At the end", 1, GTK_JUSTIFY_RIGHT, false },
            { "\u05e2\u05d1\u05e8\u05d9\u05ea right to left", 0, GTK_JUSTIFY_LEFT, false },
            { "\u0645\u0631\u062d\u0628\u0627", 1, GTK_JUSTIFY_LEFT, false },
            { "A title much too long to fit the width it is given here", 0, GTK_JUSTIFY_LEFT, false },
        };
        GtkWidget* window = gtk_window_new();
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_window_set_child(GTK_WINDOW(window), column);
        std::vector<std::pair<GtkWidget*, GtkWidget*>> pairs;
        for (const Case& c : cases) {
            GtkWidget* ours = qel_label_new(c.text);
            GtkWidget* theirs = gtk_label_new(c.text);
            for (GtkWidget* label : { ours, theirs }) {
                gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
                gtk_label_set_xalign(GTK_LABEL(label), c.xalign);
                gtk_label_set_justify(GTK_LABEL(label), c.justify);
                gtk_box_append(GTK_BOX(column), label);
            }
            pairs.emplace_back(ours, theirs);
        }
        gtk_window_set_default_size(GTK_WINDOW(window), 240, -1);
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(pairs[0].first) > 1; }));
        ASSERT_TRUE(drain_idle());
        auto compare_all = [&](const char* when) {
            for (size_t i = 0; i < pairs.size(); ++i) {
                auto [ours, theirs] = pairs[i];
                EXPECT_EQ(gtk_widget_get_width(ours), gtk_widget_get_width(theirs)) << when << ": " << cases[i].text;
                EXPECT_EQ(drawn(ours), drawn(theirs)) << when << ": " << cases[i].text;
                int width = pango_layout_get_width(gtk_label_get_layout(GTK_LABEL(ours)));
                EXPECT_EQ(width == -1, cases[i].kept) << when << ": " << cases[i].text << ", laid out " << width;
            }
        };
        compare_all("first shown");
        // A new text comes in a new layout at the width the label has: each is measured and drawn again, the same way.
        for (size_t i = 0; i < pairs.size(); ++i) {
            const char* next = cases[(i + 1) % cases.size()].text;
            gtk_label_set_text(GTK_LABEL(pairs[i].first), next);
            gtk_label_set_text(GTK_LABEL(pairs[i].second), next);
        }
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(pairs[0].first) > 1; }));
        ASSERT_TRUE(drain_idle());
        for (size_t i = 0; i < pairs.size(); ++i)
            EXPECT_EQ(drawn(pairs[i].first), drawn(pairs[i].second)) << "a new text: " << i;
        // Narrowed below its text, the label is cut as GTK's is; widened again, it shows the whole text.
        for (int width : { 60, 220 }) {
            gtk_window_set_default_size(GTK_WINDOW(window), width, -1);
            gtk_widget_queue_resize(window);
            ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(pairs[0].first) == width; })) << width;
            ASSERT_TRUE(drain_idle());
            for (size_t i = 0; i < pairs.size(); ++i)
                EXPECT_EQ(drawn(pairs[i].first), drawn(pairs[i].second)) << width << " wide: " << i;
        }
        gtk_window_destroy(GTK_WINDOW(window));
    });
}
