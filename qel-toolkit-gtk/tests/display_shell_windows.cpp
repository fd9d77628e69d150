// The window shell under a real display: windows from window descriptions, frameless and transparent windows,
// cursors, focus, drag regions, the settled-state report and the launcher entry on the session bus.
#include "display_fixture.hpp"

#include "qel_core/app/open_requests.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/named_icons.hpp"
#include "qel_toolkit_gtk/windows.hpp"

#include <fstream>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <string_view>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::tree::WindowOpened;

// The position of the state report in the event variant, compared with index() further down. The
// same alternative is read back as Flag44, so the number has to follow the variant's order.
constexpr size_t window_state_kind = 44;

// Climbs from the node's widget to its toplevel, and gives null when the widget sits in no window
// or its root is not a GtkWindow. The pointer is borrowed, so callers must not unref it.
GtkWindow* window_of(App& app, NodeId root)
{
    GtkRoot* native = gtk_widget_get_root(app.widget(root));
    return native && GTK_IS_WINDOW(native) ? GTK_WINDOW(native) : nullptr;
}

guint controller_count(GtkWidget* widget)
{
    // The list model belongs to the caller, hence the unref below. It also lists controllers that
    // GTK installs for itself, so the tests compare two counts and never rely on an absolute one.
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    guint count = g_list_model_get_n_items(controllers);
    g_object_unref(controllers);
    return count;
}

// Opens three windows through the tree from descriptions that differ in a few fields, then reads
// each result back from GTK. The first window stays open throughout because it is the baseline for
// the frameless one.
TEST(GtkShellDisplay, WindowDescriptionsOpenWindowsWithTheirTitleSizeAndFlags)
{
    run_app("spec_windows", [](App& app) {
        qel_spec::WindowSpec spec;
        spec.title = "Described";
        spec.default_width = 333;
        spec.default_height = 222;
        spec.resizable = 0;
        WindowOpened opened = with_tree(
            [&](NativeTree& tree) { return tree.open_window(spec, qel_core::tree::WindowStyle::Application); });
        // The root is used only after the kind has been checked, since window_of looks the node's
        // widget up straight away.
        ASSERT_EQ(opened.kind, WindowOpened::Kind::Opened);
        GtkWindow* window = window_of(app, opened.root);
        ASSERT_TRUE(window);
        EXPECT_STREQ(gtk_window_get_title(window), "Described");
        int width = 0, height = 0;
        gtk_window_get_default_size(window, &width, &height);
        EXPECT_EQ(std::pair(width, height), std::pair(333, 222));
        EXPECT_FALSE(gtk_window_get_resizable(window));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
        // The frame is a result of layout, so a pass has to run before node_frame is asked for it.
        relayout();
        std::optional<Rect> laid_out = app.tree->node_frame(opened.root);
        ASSERT_TRUE(laid_out) << "the window's root is not laid out";
        // The described width reaches the root in full: 333 asked for, 333 laid out, with nothing
        // taken off at the sides.
        EXPECT_EQ(laid_out->width, 333);

        // A hidden window is built and registered, not presented.
        qel_spec::WindowSpec hidden_spec;
        hidden_spec.title = "Hidden";
        hidden_spec.start_hidden = 1;
        WindowOpened hidden = with_tree(
            [&](NativeTree& tree) { return tree.open_window(hidden_spec, qel_core::tree::WindowStyle::Application); });
        ASSERT_EQ(hidden.kind, WindowOpened::Kind::Opened);
        // The content already hangs in its window although nothing was shown, so the climb from
        // node to window works for a hidden window too.
        GtkWindow* hidden_window = window_of(app, hidden.root);
        ASSERT_TRUE(hidden_window);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(hidden_window)));
        // Two entries are the described window and the hidden one; the application's main window
        // is not counted in this list.
        EXPECT_EQ(app.shell->windows.size(), 2u);

        // Frameless windows take the resize edges; a transparent one its style class.
        qel_spec::WindowSpec frameless_spec;
        frameless_spec.decorated = 0;
        frameless_spec.background_style = qel_spec::WindowMaterial::Transparent;
        WindowOpened frameless = with_tree([&](NativeTree& tree) {
            return tree.open_window(frameless_spec, qel_core::tree::WindowStyle::Application);
        });
        GtkWindow* frameless_window = window_of(app, frameless.root);
        ASSERT_TRUE(frameless_window);
        EXPECT_FALSE(gtk_window_get_decorated(frameless_window));
        EXPECT_TRUE(has_class(GTK_WIDGET(frameless_window), "qel-transparent"));
        EXPECT_FALSE(has_class(GTK_WIDGET(window), "qel-transparent"));
        // Both windows came through the same call, so whatever GTK adds by itself cancels out, and
        // the difference of 2 is what the frameless description brings.
        EXPECT_EQ(controller_count(GTK_WIDGET(frameless_window)), controller_count(GTK_WIDGET(window)) + 2);

        for (NodeId node : { opened.root, hidden.root, frameless.root })
            with_tree([&](NativeTree& tree) { tree.close_window(node); });
    });
}

// Reads the size explicitly requested, not a measured one. An axis without a request reads as -1,
// which is how a cleared minimum shows up.
std::pair<int, int> size_request(GtkWindow* window)
{
    int width = 0, height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(window), &width, &height);
    return { width, height };
}

TEST(GtkShellDisplay, WindowUpdatesChangeSizesButtonsAndVisibility)
{
    run_app("window_updates", [](App& app) {
        using namespace qel_toolkit_gtk::window_update;
        // Pins the button layout so the strings compared below do not depend on the desktop's
        // setting. The colon separates the left side from the right, and it is set before the
        // header bars are built.
        g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "menu:minimize,maximize,close", nullptr);
        WindowOptions options;
        options.title = "Standard";
        options.min_size = std::pair(400.0, 300.0);
        WindowParts standard = build_main_window(app.shell->application, options, false, 0);
        // The same options are used again with only the title bar style changed, so both windows
        // start from the minimum of 400 by 300 and differ only in how the bar is counted.
        options.title_bar_style = qel_core::tree::TitleBarStyle::Overlay;
        WindowParts overlay = build_main_window(app.shell->application, options, false, 0);
        // A missing height becomes -1, so the one check below fails both for no overlay bar and
        // for a bar of height 0.
        double inset = overlay_title_bar_height(overlay.window).value_or(-1);
        ASSERT_GT(inset, 0);

        // At build the standard window's minimum counts its header bar; later updates count only an overlay title
        // bar, which a standard window does not have.
        EXPECT_GT(size_request(standard.window).second, 300);
        apply_window_update(standard.window, MinimumSize { std::pair(400.0, 300.0) });
        EXPECT_EQ(size_request(standard.window), std::pair(400, 300));
        apply_window_update(overlay.window, MinimumSize { std::pair(400.0, 300.0) });
        // Only the height grows by the bar. With a bar of 46, for example, a minimum of 400 by 300
        // would be requested as 400 by 346.
        EXPECT_EQ(size_request(overlay.window), std::pair(400, 300 + int(inset)));
        // An update without a size takes the whole request away on both axes; the bar's height
        // must not stay behind as a minimum of its own.
        apply_window_update(overlay.window, MinimumSize {});
        EXPECT_EQ(size_request(overlay.window), std::pair(-1, -1));

        apply_window_update(overlay.window, DefaultSize { std::pair(640.0, 480.5) });
        int width = 0, height = 0;
        gtk_window_get_default_size(overlay.window, &width, &height);
        // The bar is added before the fraction is cut off. With a bar of 46, 480.5 becomes 526.5
        // and then 526.
        EXPECT_EQ(std::pair(width, height), std::pair(640, int(480.5 + inset)));
        // Unlike an empty minimum, an empty default size leaves the window as it was, so the width
        // is still 640.
        apply_window_update(overlay.window, DefaultSize {});
        gtk_window_get_default_size(overlay.window, &width, &height);
        EXPECT_EQ(width, 640);

        apply_window_update(standard.window, Resizable { false });
        EXPECT_FALSE(gtk_window_get_resizable(standard.window));

        // Each title-bar button the window does not allow leaves both sides of the layout.
        auto layout
            = [&] { return std::string(adw_header_bar_get_decoration_layout(ADW_HEADER_BAR(standard.header_bar))); };
        apply_window_update(standard.window, Minimisable { false });
        EXPECT_EQ(layout(), "menu:maximize,close");
        // Closing is switched off in two places: the window stops being deletable and the close
        // button leaves the layout.
        apply_window_update(standard.window, Closable { false });
        EXPECT_FALSE(gtk_window_get_deletable(standard.window));
        EXPECT_EQ(layout(), "menu:maximize");
        // The layout is worked out from all the flags together. Minimise comes back while close
        // and maximise stay away, which would fail if each update edited only the configured
        // string.
        apply_window_update(standard.window, Maximisable { false });
        apply_window_update(standard.window, Minimisable { true });
        EXPECT_EQ(layout(), "menu:minimize");

        apply_window_update(standard.window, Visible { true });
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(standard.window)));
        apply_window_update(standard.window, Visible { false });
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(standard.window)));

        // Through the tree, a window root's visibility is its window's, not its content's.
        WindowOpened opened = with_tree([&](NativeTree& tree) {
            return tree.open_window(qel_spec::WindowSpec {}, qel_core::tree::WindowStyle::Application);
        });
        GtkWindow* window = window_of(app, opened.root);
        ASSERT_TRUE(window);
        with_tree([&](NativeTree& tree) { tree.set_visible(opened.root, false); });
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
        // gtk_widget_get_visible reads the widget's own flag and ignores its ancestors, so this
        // shows that the content was never hidden itself, only the window around it.
        EXPECT_TRUE(gtk_widget_get_visible(app.widget(opened.root)));
        with_tree([&](NativeTree& tree) { tree.set_visible(opened.root, true); });
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));

        with_tree([&](NativeTree& tree) { tree.close_window(opened.root); });
        // These two windows were built without the tree, so no close_window call covers them. GTK
        // keeps a toplevel alive until it is destroyed.
        gtk_window_destroy(standard.window);
        gtk_window_destroy(overlay.window);
    });
}

// Calls the backend directly with widget references instead of going through tree updates, and
// checks the effect on the GTK widgets.
TEST(GtkShellDisplay, CursorsFocusAndDragRegionsReachTheWidget)
{
    run_app("shell_input", [](App& app) {
        GtkWidget* content = app.widget(app.root());
        Backend& backend = app.tree->backend();
        WidgetRef content_ref = app.tree->node(app.root())->widget;

        // The hidden shape is expressed as the cursor named "none". A cursor given as a string, as
        // in the next step, passes its name through unchanged.
        backend.set_widget_cursor(content_ref, qel_core::tree::Cursor { qel_core::tree::CursorShape::Hidden });
        ASSERT_TRUE(gtk_widget_get_cursor(content));
        EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(content)), "none");
        backend.set_widget_cursor(content_ref, qel_core::tree::Cursor { std::string("zoom-in") });
        EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(content)), "zoom-in");
        backend.set_widget_cursor(content_ref, qel_core::tree::Cursor { qel_core::tree::CursorShape::Default });
        // The default shape removes the widget's cursor altogether. With none set, GTK shows the
        // cursor inherited from the parent.
        EXPECT_EQ(gtk_widget_get_cursor(content), nullptr);

        // Focus asked for before the widget is on screen arrives once it is mapped.
        GtkWidget* entry = gtk_entry_new();
        WidgetRef entry_ref = widget_ref(entry);
        // The entry has no parent yet, so GTK cannot focus it now. The request has to be
        // remembered until the entry is mapped.
        backend.set_widget_focus(entry_ref, true);
        EXPECT_FALSE(gtk_widget_has_focus(entry));
        qel_fixed_put(content, entry, 0, 0);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(entry); }));
        // An entry hands its focus to its text child.
        GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(entry));
        EXPECT_TRUE(focus && (focus == entry || gtk_widget_is_ancestor(focus, entry)));
        // Giving focus up leaves the window with no focused widget at all, instead of moving the
        // focus to a neighbour.
        backend.set_widget_focus(entry_ref, false);
        EXPECT_EQ(gtk_root_get_focus(gtk_widget_get_root(entry)), nullptr);

        // A drag region carries its two gestures once, however often it is set, and none once switched off.
        guint before = controller_count(content);
        backend.set_window_drag_region(content_ref, true);
        backend.set_window_drag_region(content_ref, true);
        EXPECT_EQ(controller_count(content), before + 2);
        backend.set_window_drag_region(content_ref, false);
        EXPECT_EQ(controller_count(content), before);
        // The entry was put into the container by hand and belongs to no node, so it is also taken
        // out by hand.
        qel_fixed_remove(content, entry);
    });
}

TEST(GtkShellDisplay, APresentationIsFollowedByTheSettledStateReport)
{
    run_app("shell_present", [](App& app) {
        // Opening the main window may already have produced state reports, so the wait below looks
        // for a growing count, not for a first report.
        size_t reports = events_of_kind(app, window_state_kind);
        with_tree([&](NativeTree& tree) {
            tree.present_window(app.root(), { qel_core::tree::WindowState::Normal, false });
        });
        ASSERT_TRUE(spin_until([&] { return events_of_kind(app, window_state_kind) > reports; }, 3));
        // Searched from the end because several reports can arrive while the window settles, and
        // the last one counts. The wait above guarantees that there is one to find.
        auto last = std::find_if(
            app.events.rbegin(), app.events.rend(), [](auto& e) { return e.second.index() == window_state_kind; });
        // A window presented in the Normal state settles with flag 0.
        EXPECT_EQ(std::get<qel_core::tree::event::Flag44>(last->second).flag, 0);
    });
}

// Keeps what one signal carried after the callback has returned. The map owns one reference to
// each variant and drops it in the destructor, so the struct is handled through a pointer and not
// copied: a copy would drop the same references again.
struct LauncherSignal {
    std::string uri;
    std::map<std::string, GVariant*> values;
    ~LauncherSignal()
    {
        for (auto& [key, value] : values)
            g_variant_unref(value);
    }
};

TEST(GtkShellDisplay, LauncherProgressIsSentOnTheSessionBus)
{
    run_app("launcher", [](App&) {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(bus) << "the display tests run inside a session bus";
        auto received = std::make_unique<LauncherSignal>();
        bool arrived = false;
        // The D-Bus callback is a plain function without captures, so everything it writes to
        // reaches it through this one pointer.
        struct Sink {
            LauncherSignal* signal;
            bool* arrived;
        } sink { received.get(), &arrived };
        // Sender, object path and first argument are left open, so updates from other programs or
        // tests on the bus match as well. The callback tells them apart by the uri.
        guint subscription = g_dbus_connection_signal_subscribe(
            bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                gpointer data) {
                auto* sink = static_cast<Sink*>(data);
                const char* uri = nullptr;
                GVariantIter* iter = nullptr;
                // "&s" lends the string from inside the parameters, valid only while they live, so
                // it is copied below. The iterator is newly allocated and has to be freed on both
                // ways out of the callback.
                g_variant_get(parameters, "(&sa{sv})", &uri, &iter);
                // Other display tests share this bus and may update their own entries meanwhile.
                if (std::string_view(uri) != "application://dev.brimholt.qel.test.launcher.desktop" || *sink->arrived) {
                    g_variant_iter_free(iter);
                    return;
                }
                sink->signal->uri = uri;
                const char* key = nullptr;
                GVariant* value = nullptr;
                // g_variant_iter_next returns a new reference to each value and does not release
                // the previous one, so the map can keep them. The borrowed key is copied into a
                // std::string.
                while (g_variant_iter_next(iter, "{&sv}", &key, &value))
                    sink->signal->values[key] = value;
                g_variant_iter_free(iter);
                *sink->arrived = true;
            },
            &sink, nullptr);

        // The match rule is sent without waiting; a call answered by the bus after it means the rule is in place.
        GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // Only the round trip matters, not the id. The reply is null if the call fails, hence the
        // check.
        if (id)
            g_variant_unref(id);
        // State 4 with 0.5 arrives as visible progress at one half with the urgent mark set, as
        // the checks below read it.
        with_tree([](NativeTree& tree) { tree.set_launcher_progress(4, 0.5); });
        ASSERT_TRUE(spin_until([&] { return arrived; }, 15));
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_object_unref(bus);

        EXPECT_EQ(received->uri, "application://dev.brimholt.qel.test.launcher.desktop");
        // at() throws for an absent key, where operator[] would insert a null variant and hand it
        // to the getters.
        auto value = [&](const char* key) { return received->values.at(key); };
        EXPECT_DOUBLE_EQ(g_variant_get_double(value("progress")), 0.5);
        EXPECT_TRUE(g_variant_get_boolean(value("progress-visible")));
        EXPECT_TRUE(g_variant_get_boolean(value("urgent")));
        // No count was given, yet the key is still sent, with the value false.
        EXPECT_FALSE(g_variant_get_boolean(value("count-visible")));
        EXPECT_EQ(last_launcher_props(), (LauncherProps { std::nullopt, 0.5, true }));
    });
}

TEST(GtkShellDisplay, APagePoppedByTheUserIsReportedUnlessTheBackendPopsIt)
{
    run_app("popped", [](App& app) {
        GtkWidget* leaflet = adw_leaflet_new();
        // Held folded, the leaflet shows one child at a time whatever its width, so changing the
        // visible child acts as page navigation.
        adw_leaflet_set_can_unfold(ADW_LEAFLET(leaflet), FALSE);
        GtkWidget* pages[] = { gtk_label_new("one"), gtk_label_new("two"), gtk_label_new("three") };
        for (GtkWidget* page : pages)
            adw_leaflet_append(ADW_LEAFLET(leaflet), page);
        qel_fixed_put(app.widget(app.root()), leaflet, 0, 0);
        // The third page is made visible before the handler is connected, so this move is not
        // among the counted ones.
        adw_leaflet_set_visible_child(ADW_LEAFLET(leaflet), pages[2]);
        auto suppress = std::make_shared<bool>(false);
        // No tree node has to exist for this id; it is just the value the events are tagged with
        // and filtered by.
        constexpr uint64_t node = 77;
        connect_navigation_popped(leaflet, node, suppress);
        auto pops = [&] {
            return std::count_if(app.events.begin(), app.events.end(), [&](auto& e) {
                auto* back = std::get_if<qel_core::tree::event::Back>(&e.second);
                return e.first == node && back && back->flag == 1;
            });
        };

        // Going from the third page to the second is a move back, since the order of appending
        // decides the direction.
        adw_leaflet_set_visible_child(ADW_LEAFLET(leaflet), pages[1]);
        EXPECT_EQ(pops(), 1);
        adw_leaflet_set_visible_child(ADW_LEAFLET(leaflet), pages[2]); // forward: no pop
        EXPECT_EQ(pops(), 1);
        *suppress = true;
        // This jumps back from the third page to the first. The shared flag is read when the
        // change happens, so the count stays at 1.
        adw_leaflet_set_visible_child(ADW_LEAFLET(leaflet), pages[0]);
        EXPECT_EQ(pops(), 1);
        *suppress = false;
        // With the flag cleared, the step forward adds nothing and the step back adds one, which
        // makes 2.
        adw_leaflet_set_visible_child(ADW_LEAFLET(leaflet), pages[1]);
        adw_leaflet_set_visible_child(ADW_LEAFLET(leaflet), pages[0]);
        EXPECT_EQ(pops(), 2);
        qel_fixed_remove(app.widget(app.root()), leaflet);
    });
}

TEST(GtkShellDisplay, ASymbolTakesTheFirstThemeCandidateTheThemeHas)
{
    run_app("named_icons", [](App&) {
        char* made = g_dir_make_tmp("qel-icons-XXXXXX", nullptr);
        ASSERT_TRUE(made);
        // The path copies the string, so the GLib allocation can be freed at once.
        std::filesystem::path root = made;
        g_free(made);
        auto theme_dir = root / "OnlyStars";
        std::filesystem::create_directories(theme_dir / "scalable");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on disk before the theme is read.
        std::ofstream(theme_dir / "index.theme")
            << "[Icon Theme]\nName=OnlyStars\nDirectories=scalable\n\n[scalable]\nSize=16\nType=Scalable\n";
        std::ofstream(theme_dir / "scalable" / "star-symbolic.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'/>";
        GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
        const char* search[] = { root.c_str(), nullptr };
        gtk_icon_theme_set_search_path(theme, search);
        // Replacing the search path alone would leave icons from application resources findable.
        // With both lists replaced, the star drawn above is the icon the theme has to offer.
        const char* no_resources[] = { nullptr };
        gtk_icon_theme_set_resource_path(theme, no_resources);
        // The display's theme follows the settings' theme name.
        g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "OnlyStars", nullptr);

        EXPECT_EQ(lookup_named_icon(qel_spec::Symbol::Star), "star-symbolic");
        EXPECT_EQ(lookup_named_icon(qel_spec::Symbol::Add), std::nullopt); // the theme has no candidate of it
        EXPECT_EQ(lookup_named_icon(qel_spec::Symbol::Circle), std::nullopt); // no candidates at all
        std::filesystem::remove_all(root);
    });
}

// Gives the last visible message dialog in GTK's list of toplevels, or null. Each item comes with
// a reference that is dropped in the loop, so the returned pointer is borrowed and lasts only as
// long as the dialog.
AdwMessageDialog* open_alert()
{
    AdwMessageDialog* found = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(window))
            found = ADW_MESSAGE_DIALOG(window);
        g_object_unref(window);
    }
    return found;
}

TEST(GtkShellDisplay, AlertsAnswerOnceWithTheChosenButtonOrDismissed)
{
    run_app("alerts", [](App& app) {
        using namespace qel_core::present;
        // Returns each answer recorded for one dialog in order, so comparing with a one-element
        // vector checks the value and also that there was no second answer.
        auto results = [&](uint64_t id) {
            std::vector<uint8_t> kinds;
            for (auto& [node, payload] : app.events)
                if (auto* result = std::get_if<qel_core::tree::event::DialogResult>(&payload);
                    result && result->dialog_id == id)
                    kinds.push_back(std::get<qel_core::tree::PlainAnswer>(result->answer).kind);
            return kinds;
        };
        dialog::Alert alert { "Delete?",
            { { "Keep", ButtonRole::Default }, { "Delete", ButtonRole::Destructive },
                { "Cancel", ButtonRole::Cancel } },
            "It cannot be undone.", 0 };
        with_tree([&](NativeTree& tree) { tree.present_alert(1, { alert }); });
        AdwMessageDialog* dialog = open_alert();
        ASSERT_TRUE(dialog);
        EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "Delete?");
        // Responses are named by button position: "Keep" is "0", "Delete" is "1" and "Cancel" is
        // "2". The default role picks the default response and the cancel role the one given on
        // closing.
        EXPECT_STREQ(adw_message_dialog_get_default_response(dialog), "0");
        EXPECT_STREQ(adw_message_dialog_get_close_response(dialog), "2");
        EXPECT_EQ(adw_message_dialog_get_response_appearance(dialog, "1"), ADW_RESPONSE_DESTRUCTIVE);
        adw_message_dialog_response(dialog, "1");
        EXPECT_EQ(results(1), (std::vector<uint8_t> { 1 }));
        // A response given directly leaves the dialog up, where a clicked button would have closed it.
        gtk_window_destroy(GTK_WINDOW(dialog));
        EXPECT_EQ(results(1), (std::vector<uint8_t> { 1 }));

        // Closing answers the cancelling button.
        with_tree([&](NativeTree& tree) { tree.present_alert(2, { alert }); });
        ASSERT_TRUE(spin_until([] { return open_alert() != nullptr; }));
        // Closing the window gives the close response, "2", so the answer is the position of
        // "Cancel".
        gtk_window_close(GTK_WINDOW(open_alert()));
        ASSERT_TRUE(spin_until([&] { return !results(2).empty(); }));
        EXPECT_EQ(results(2), (std::vector<uint8_t> { 2 }));

        // Withdrawn: answered dismissed once, and the dialog goes.
        dialog::Alert plain { "Note", { { "OK", ButtonRole::Default } }, std::nullopt, 0 };
        with_tree([&](NativeTree& tree) { tree.present_alert(3, { plain }); });
        ASSERT_TRUE(spin_until([] { return open_alert() != nullptr; }));
        with_tree([](NativeTree& tree) { tree.dismiss_dialog(3); });
        // The second withdrawal finds nothing pending and must not add another answer.
        with_tree([](NativeTree& tree) { tree.dismiss_dialog(3); });
        EXPECT_TRUE(spin_until([] { return open_alert() == nullptr; }));
        // Leaves time for a late second answer to turn up before the list is compared.
        spin_for(50);
        EXPECT_EQ(results(3), (std::vector<uint8_t> { 255 }));
        EXPECT_FALSE(alert_dialog_pending(3));
    });
}

TEST(GtkShellDisplay, FilesTheDesktopOpensWaitForTheFrameworksOpenHandler)
{
    run_app("open_files", [](App& app) {
        // Requests may already be queued, so the count is compared with the one taken here.
        size_t before = qel_core::app::queued_open_requests();
        GFile* files[] = { g_file_new_for_path("/tmp/page one.html"), g_file_new_for_path("/tmp/two.html") };
        // Two files go in with one call and must come out as one queued request, not as one per
        // file.
        g_application_open(G_APPLICATION(app.shell->application), files, 2, "");
        for (GFile* file : files)
            g_object_unref(file);
        // One request for the list, as the desktop handed it over.
        EXPECT_EQ(qel_core::app::queued_open_requests(), before + 1);
    });
}

} // namespace
