// What widgets tell assistive technology, under a real display: the framework's record reaches the widget (role only
// while the widget is outside a window), and the native state reads back what the widget was given.
#include "display_fixture.hpp"
#include "qel_toolkit_gtk/accessibility.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::tree::AccessibleProps;
using qel_core::tree::FeatureSupport;
using qel_core::tree::NativeState;

void accessibility_of(NodeId node, AccessibleProps props)
{
    with_tree([&](NativeTree& tree) { tree.set_accessibility(node, std::move(props)); });
}

NativeState native_state_of(NodeId node)
{
    auto state = with_tree([&](NativeTree& tree) { return tree.native_state(node); });
    EXPECT_TRUE(state);
    return state.value_or(NativeState {});
}

TEST(GtkWidgetAccessibility, TheRoleIsGivenOutsideAWindowAndTheTextsAlways)
{
    run_app("accessibility_roles", [](App& app) {
        // Built but not yet in the window: the heading role is taken, level 0 counting as 1.
        LabelProps heading_props = label_props_of("Downloads");
        NodeId heading = build("qel.label", qel::ErasedRef::of(heading_props));
        AccessibleProps heading_record;
        heading_record.role = qel_core::tree::AccessibleRole::Heading;
        heading_record.role_detail = 0;
        heading_record.label = "Downloads heading";
        heading_record.description = "Files saved today";
        accessibility_of(heading, heading_record);
        with_tree([&](NativeTree& tree) { tree.set_node_id(heading, "downloads_title"); });
        attach(app.root(), heading);

        // Already in the window: the role stays GTK's, the texts change.
        ButtonProps volume_props = button_props_of("Volume");
        NodeId volume = build("qel.button", qel::ErasedRef::of(volume_props));
        attach(app.root(), volume);
        relayout();
        ASSERT_TRUE(gtk_widget_get_root(app.widget(volume)));
        AccessibleProps slider_record;
        slider_record.role = qel_core::tree::AccessibleRole::Slider;
        slider_record.label = "Volume level";
        slider_record.value_text = "40 %";
        accessibility_of(volume, slider_record);

        EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(app.widget(heading))), GTK_ACCESSIBLE_ROLE_HEADING);
        NativeState heading_state = native_state_of(heading);
        EXPECT_EQ(heading_state.role, qel_core::tree::AccessibleRole::Heading);
        EXPECT_EQ(heading_state.role_detail, 1);
        EXPECT_EQ(heading_state.label, "Downloads heading");
        EXPECT_EQ(heading_state.description, "Files saved today");
        EXPECT_EQ(heading_state.identifier, "downloads_title");
        EXPECT_STREQ(gtk_widget_get_name(app.widget(heading)), "downloads_title");
        EXPECT_EQ(heading_state.label_text, "Downloads"); // what it shows is its own

        EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(app.widget(volume))), GTK_ACCESSIBLE_ROLE_BUTTON);
        NativeState volume_state = native_state_of(volume);
        EXPECT_EQ(volume_state.role, qel_core::tree::AccessibleRole::Button);
        EXPECT_EQ(volume_state.label, "Volume level");
        EXPECT_EQ(volume_state.value, "40 %");
        EXPECT_EQ(volume_state.identifier, std::nullopt); // no name of its own
        EXPECT_EQ(volume_state.presence_known, std::nullopt);

        // The audit's view: identified nodes carry the same native state.
        auto identified = with_tree([](NativeTree& tree) { return tree.identified_nodes(); });
        ASSERT_EQ(identified.size(), 1u);
        EXPECT_EQ(identified[0].identifier, "downloads_title");
        EXPECT_EQ(identified[0].accessibility.role, qel_core::tree::AccessibleRole::Heading);
        EXPECT_EQ(identified[0].state.label, "Downloads heading");
    });
}

// A shown widget takes a new id as its name once the loop is idle after the frame (a name restyles the widget), and
// reads it back at once; one not shown takes it at once.
TEST(GtkWidgetAccessibility, AShownWidgetsNewNameWaitsForTheFrameButReadsBackAtOnce)
{
    run_app("accessibility_names", [](App& app) {
        LabelProps shown_props = label_props_of("Row");
        NodeId shown = build("qel.label", qel::ErasedRef::of(shown_props));
        attach(app.root(), shown);
        relayout();
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(app.widget(shown)); }));
        LabelProps hidden_props = label_props_of("Not shown");
        NodeId hidden = build("qel.label", qel::ErasedRef::of(hidden_props));

        for (const char* id : { "history_row:1", "history_row:2" }) {
            with_tree([&](NativeTree& tree) {
                tree.set_node_id(shown, id);
                tree.set_node_id(hidden, id);
            });
            EXPECT_STREQ(gtk_widget_get_name(app.widget(hidden)), id);
            EXPECT_STRNE(gtk_widget_get_name(app.widget(shown)), id) << "named before the frame";
            ASSERT_TRUE(drain_idle());
            EXPECT_STREQ(gtk_widget_get_name(app.widget(shown)), id);
        }
        // Read back before the loop goes idle, the state has the new name.
        with_tree([&](NativeTree& tree) { tree.set_node_id(shown, "history_row:3"); });
        EXPECT_EQ(native_state_of(shown).identifier, "history_row:3");
        EXPECT_STREQ(gtk_widget_get_name(app.widget(shown)), "history_row:3");
        EXPECT_EQ(with_tree([](NativeTree& tree) { return tree.find_by_id("history_row:3"); }), shown);
    });
}

TEST(GtkWidgetAccessibility, TheFrameworksLabelOutlivesTheButtonsTextAndADerivedLabelFollowsIt)
{
    run_app("accessibility_labels", [](App& app) {
        ButtonProps go_props = button_props_of("Go");
        NodeId go = build("qel.button", qel::ErasedRef::of(go_props));
        ButtonProps plain_props = button_props_of("Open");
        NodeId plain = build("qel.button", qel::ErasedRef::of(plain_props));
        attach(app.root(), go);
        attach(app.root(), plain);
        relayout();
        // Without a record the label is what the button shows.
        EXPECT_EQ(native_state_of(go).label, "Go");

        AccessibleProps record;
        record.label = "Go to the typed address";
        accessibility_of(go, record);
        for (NodeId button : { go, plain })
            with_tree([&](NativeTree& tree) {
                tree.set_value(button, qel::ErasedBox::of(ButtonValue { ButtonValue::Title { "Run" } }), 0);
            });
        NativeState go_state = native_state_of(go);
        EXPECT_EQ(go_state.label, "Go to the typed address");
        EXPECT_EQ(go_state.label_text, "Run");
        // A button without one is labelled by its new text, not its first.
        EXPECT_EQ(native_state_of(plain).label, "Run");

        // A record update without a label keeps the label; flags and the selection are kept on the widget.
        AccessibleProps hidden;
        hidden.bits_a = 1;
        hidden.tristate = true;
        accessibility_of(go, hidden);
        AccessibleProps kept = accessible_record(app.widget(go));
        EXPECT_EQ(kept.label, "Go to the typed address");
        EXPECT_EQ(kept.bits_a, 1);
        EXPECT_EQ(kept.tristate, true);
    });
}

TEST(GtkWidgetAccessibility, AnnouncementsNeedTheToolkitsAnnouncementCall)
{
    run_app("accessibility_announce", [](App& app) {
        bool callable = dlsym(RTLD_DEFAULT, "gtk_accessible_announce") != nullptr;
        FeatureSupport support = with_tree([](NativeTree& tree) { return tree.announce_supported(); });
        EXPECT_EQ(support, callable ? FeatureSupport::Native : FeatureSupport::None);
        // Without it (GTK 4.8) the text is dropped quietly; a text holding NUL is never spoken.
        with_tree(
            [](NativeTree& tree) { tree.announce("Download finished", qel_core::tree::AnnouncePriority::Normal); });
        accessible_announce(
            app.shell->main_content, std::string_view("a\0b", 3), qel_core::tree::AnnouncePriority::Urgent);
        accessible_announce(nullptr, "no content", qel_core::tree::AnnouncePriority::Normal);
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(app.window)));
    });
}

} // namespace
