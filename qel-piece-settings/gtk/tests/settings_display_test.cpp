// The settings panel on libadwaita under Xvfb: inline as a view stack of preferences pages with its controls placed
// into the rows, the named events both ways, the preferences window, and the About window.
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/windows.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_piece_settings/open.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings_gtk/realisation.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/shell.hpp"

#include "main_loop.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

using namespace qel_piece_settings;
using qel_core::text_fixed;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

namespace {

struct SettingsApp {
    qel_toolkit_gtk::GtkTree* tree { nullptr };
    GtkWindow* window { nullptr };
    std::vector<qel_core::tree::event::Named> named;
};

void run_settings_app(const std::string& name, std::function<void(SettingsApp&)> body)
{
    setenv("QEL_APP_ID", ("dev.brimholt.qel.test.settings." + name).c_str(), 1);
    qel_toolkit_gtk::WindowOptions options;
    options.title = "settings test " + name;
    options.width = 720;
    options.height = 560;
    SettingsApp app;
    bool ran = false;
    qel_toolkit_gtk::RendererFactory factories[] = { &gtk_impl::slot_renderer_entry, &gtk_impl::panel_renderer_entry };
    qel_toolkit_gtk::run_gtk_application(qel_toolkit_gtk::collect_renderers(factories), options,
        [&](std::shared_ptr<qel_toolkit_gtk::ShellRecord> shell, GtkWindow* window, double usable) {
            auto tree = std::make_unique<qel_toolkit_gtk::GtkTree>(qel_toolkit_gtk::make_gtk_backend(shell),
                qel_toolkit_gtk::widget_ref(shell->main_content), 720, usable);
            app.tree = tree.get();
            app.window = window;
            qel_core::tree::install_tree(std::move(tree));
            qel_toolkit_gtk::install_posters();
            gtk_impl::install_settings_realisation();
            qel_toolkit_gtk::toolkit_set_event_handler([&app](uint64_t node, qel_core::tree::EventPayload payload) {
                if (auto* named = std::get_if<qel_core::tree::event::Named>(&payload))
                    app.named.push_back(*named);
                qel_core::tree::deliver_backend_event(node, std::move(payload));
            });
            g_object_ref(window);
            qel_toolkit_gtk::post_idle_once([&, shell, window] {
                spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
                body(app);
                ran = true;
                qel_toolkit_gtk::toolkit_clear_event_handler();
                qel_core::tree::install_tree(nullptr);
                g_application_quit(G_APPLICATION(shell->application));
                g_object_unref(window);
            });
        });
    EXPECT_TRUE(ran);
}

template<typename T> T* find_widget(GtkWidget* from, GType type)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(from, type))
        return reinterpret_cast<T*>(from);
    for (GtkWidget* child = gtk_widget_get_first_child(from); child; child = gtk_widget_get_next_sibling(child))
        if (T* found = find_widget<T>(child, type))
            return found;
    return nullptr;
}

// Moves the real pointer to the point of the widget and clicks once with the first button.
void click_at(GtkWidget* widget, double x, double y)
{
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(widget) > 0; }));
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t inside = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t point;
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &inside, &point));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    // Each test's window has a title of its own, so tests running side by side click their own window.
    const char* title = gtk_window_get_title(GTK_WINDOW(native));
    // Raised first: another test's windows may lie over this one on the shared display.
    std::string command = "xdotool search --name '^" + std::string(title ? title : "")
        + "$' | head -1 | xargs -I WIN sh -c 'xdotool windowraise WIN && xdotool mousemove --window WIN "
        + std::to_string(int(point.x + dx)) + " " + std::to_string(int(point.y + dy)) + " click 1'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void settle()
{
    qel_reactive::run_reactive_turn();
    qel_core::tree::tree_run_layout();
    spin_for(100);
}

struct Fixture {
    qel_reactive::Signal<bool> notify = qel_reactive::create_signal<bool>(true);
    qel_reactive::Signal<double> tabs = qel_reactive::create_signal<double>(8);
    qel_reactive::Signal<uint64_t> engine = qel_reactive::create_signal<uint64_t>(0);
    int cleared { 0 };
};

ModelRef install_model(Fixture& f)
{
    Group behaviour;
    behaviour.title = text_fixed("Behaviour");
    behaviour.description = text_fixed("How new windows and tabs behave");
    behaviour
        = std::move(behaviour)
              .add_row(row(row_kind::Toggle { f.notify }, text_fixed("Show notifications"))
                           .with_subtitle(text_fixed("When a download finishes")))
              .add_row(row(row_kind::Stepper { f.tabs, 1, 1, 32 }, text_fixed("Tabs to restore")))
              .add_row(row(row_kind::Choice { { text_fixed("DuckDuckGo"), text_fixed("Startpage") }, f.engine, false },
                  text_fixed("Search engine")));
    Group data;
    data.title = text_fixed("Data");
    data = std::move(data)
               .add_row(row(row_kind::Action { std::nullopt, std::nullopt, std::nullopt,
                                qel::SharedFn<void()>([&f] { ++f.cleared; }) },
                   text_fixed("Clear history")))
               .add_row(row(row_kind::Note {}, text_fixed("History is kept on this computer only.")));
    Section general
        = section("general", text_fixed("General")).add_group(std::move(behaviour)).add_group(std::move(data));
    general.icon = uint8_t(11);
    Section privacy = section("privacy", text_fixed("Privacy"))
                          .add_row(row(row_kind::Link { "https://example.org/privacy" }, text_fixed("Privacy policy")));
    privacy.icon = uint8_t(45);
    AboutInfo about = about_info_new();
    about.name = text_fixed("Wayvane Test");
    about.tagline = text_fixed("A browser under test");
    about.copyright = text_fixed("© 2026 the Wayvane developers");
    about.acknowledgements = text_fixed("Ada\n\n  Grace  \r\nLinus");
    return Preferences {}
        .add_section(std::move(general))
        .add_section(std::move(privacy))
        .set_about(std::move(about))
        .install();
}

void screenshot(const std::string& name)
{
    if (const char* dir = std::getenv("QEL_SETTINGS_SHOTS")) {
        std::string command = "import -window root " + std::string(dir) + "/" + name + ".png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

} // namespace

TEST(SettingsDisplay, InlinePanelPlacesSlotsAndRoundTripsEvents)
{
    run_settings_app("inline", [](SettingsApp& app) {
        Fixture f;
        ModelRef model = install_model(f);
        auto piece = settings_panel_piece(model);
        ASSERT_TRUE(piece);
        qel_core::tree::NodeId panel = qel_pieces::build_piece(std::move(*piece), qel_core::tree::tree_main_root());
        settle();
        GtkWidget* root = GTK_WIDGET(app.window);
        auto* stack = find_widget<AdwViewStack>(root, ADW_TYPE_VIEW_STACK);
        ASSERT_TRUE(stack);
        EXPECT_TRUE(find_widget<GtkWidget>(root, ADW_TYPE_VIEW_SWITCHER));
        EXPECT_STREQ(adw_view_stack_get_visible_child_name(stack), "general");
        // The switch was moved out of the panel's fixed into its action row.
        spin_until([&] {
            settle();
            GtkWidget* sw = find_widget<GtkWidget>(root, GTK_TYPE_SWITCH);
            return sw && gtk_widget_get_ancestor(sw, ADW_TYPE_ACTION_ROW);
        });
        GtkWidget* sw = find_widget<GtkWidget>(root, GTK_TYPE_SWITCH);
        ASSERT_TRUE(sw);
        EXPECT_TRUE(gtk_widget_get_ancestor(sw, ADW_TYPE_ACTION_ROW));
        screenshot("settings-inline");

        // Clicking the toggle's row (beside its switch) flips the preference through ":row".
        GtkWidget* row = gtk_widget_get_ancestor(sw, ADW_TYPE_ACTION_ROW);
        click_at(row, 40, gtk_widget_get_height(row) / 2.0);
        EXPECT_TRUE(spin_until([&] {
            settle();
            return !f.notify.get_untracked();
        }));
        ASSERT_FALSE(app.named.empty());
        EXPECT_EQ(app.named.back().name, event_row);

        // The user's page switch arrives as ":select"; the model's own switch sends nothing back.
        app.named.clear();
        GtkWidget* switcher = find_widget<GtkWidget>(root, ADW_TYPE_VIEW_SWITCHER);
        GtkWidget* privacy_button = gtk_widget_get_last_child(switcher);
        ASSERT_TRUE(privacy_button);
        click_at(
            privacy_button, gtk_widget_get_width(privacy_button) / 2.0, gtk_widget_get_height(privacy_button) / 2.0);
        EXPECT_TRUE(spin_until([&] {
            settle();
            return model->selected_section.get_untracked() == "privacy";
        }));
        EXPECT_EQ(model->selected_section.get_untracked(), "privacy");
        ASSERT_EQ(app.named.size(), 1u);
        EXPECT_EQ(app.named[0].name, event_select);
        EXPECT_EQ(app.named[0].value, "privacy");
        model->selected_section.set("general");
        settle();
        EXPECT_STREQ(adw_view_stack_get_visible_child_name(stack), "general");
        EXPECT_EQ(app.named.size(), 1u);
        qel_core::tree::tree_remove_node_and_sync(panel);
    });
}

TEST(SettingsDisplay, PreferencesAndAboutWindows)
{
    run_settings_app("windows", [](SettingsApp&) {
        Fixture f;
        ModelRef model = install_model(f);
        EXPECT_TRUE(open_section("privacy"));
        settle();
        AdwPreferencesWindow* preferences = nullptr;
        spin_until([&] {
            GListModel* list = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
                GObject* window = G_OBJECT(g_list_model_get_item(list, i));
                g_object_unref(window);
                if (ADW_IS_PREFERENCES_WINDOW(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
                    preferences = ADW_PREFERENCES_WINDOW(window);
            }
            return preferences != nullptr;
        });
        ASSERT_TRUE(preferences);
        EXPECT_STREQ(adw_preferences_window_get_visible_page_name(preferences), "privacy");
        spin_for(300);
        screenshot("settings-window");
        // Opening again presents the same window.
        EXPECT_TRUE(open());
        settle();
        gtk_window_close(GTK_WINDOW(preferences));
        spin_for(200);

        EXPECT_TRUE(qel_core::windows::open_about());
        AdwAboutWindow* about = nullptr;
        spin_until([&] {
            GListModel* list = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
                GObject* window = G_OBJECT(g_list_model_get_item(list, i));
                g_object_unref(window);
                if (ADW_IS_ABOUT_WINDOW(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
                    about = ADW_ABOUT_WINDOW(window);
            }
            return about != nullptr;
        });
        ASSERT_TRUE(about);
        EXPECT_STREQ(adw_about_window_get_application_name(about), "Wayvane Test");
        EXPECT_STREQ(adw_about_window_get_version(about), "2.0.0 (244)");
        EXPECT_STREQ(adw_about_window_get_comments(about), "A browser under test");
        spin_for(300);
        screenshot("settings-about");
        gtk_window_close(GTK_WINDOW(about));
        spin_for(100);
    });
}
