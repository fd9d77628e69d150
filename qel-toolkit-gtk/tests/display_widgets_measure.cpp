// The sizes the layout pass gets for natively realised nodes, measured on real widgets.
#include "display_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>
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

} // namespace
