// The settings pieces on libadwaita under Xvfb: the panel inline as a view stack of preferences pages with its
// controls placed into the rows, the named events both ways, a fill slot taking its host's width, the preferences
// window with a pushed sub-page, the About window, and the single native row.
#include "qel_base/erased.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_core/windows.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_piece_settings/open.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings/row_piece.hpp"
#include "qel_piece_settings/rows.hpp"
#include "qel_piece_settings_gtk/realisation.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/shell.hpp"

#include "piece_app.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace qel_piece_settings;
using qel_core::text_fixed;
using namespace qel_toolkit_gtk::display_testing;

namespace {

// Each test's windows have titles of their own, so tests running side by side click their own windows.
void run_settings_app(const std::string& name, std::function<void(PieceApp&)> body)
{
    // The array is static so that it outlives this call, whatever options.renderers keeps of it.
    static constexpr qel_toolkit_gtk::RendererFactory factories[]
        = { &gtk_impl::row_renderer_entry, &gtk_impl::slot_renderer_entry, &gtk_impl::panel_renderer_entry };
    // The name goes into both the application id and the title, so each test must pass one of its
    // own. "row", for instance, gives "dev.brimholt.qel.test.settings.row" and "settings test
    // row".
    PieceAppOptions options;
    options.app_id = "dev.brimholt.qel.test.settings." + name;
    options.title = "settings test " + name;
    options.width = 720;
    options.height = 560;
    options.renderers = factories;
    options.on_start = [] { gtk_impl::install_settings_realisation(); };
    run_piece_app(options, std::move(body));
}

// Walks depth first and tests `from` itself before its children, so the first match in child order
// wins, mapped or not. T is not checked against `type`: the caller must pair them, or ask for
// GtkWidget, which fits every widget type. The pointer is borrowed from the widget tree and null
// means no match.
template<typename T> T* find_widget(GtkWidget* from, GType type)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(from, type))
        return reinterpret_cast<T*>(from);
    for (GtkWidget* child = gtk_widget_get_first_child(from); child; child = gtk_widget_get_next_sibling(child))
        if (T* found = find_widget<T>(child, type))
            return found;
    return nullptr;
}

// The last mapped window of the type, or null.
GtkWidget* mapped_window_of_type(GType type)
{
    GtkWidget* found = nullptr;
    // GTK owns this list, so it is not released here.
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        // The toplevel list keeps the window beyond this look-up.
        GObject* window = qel_toolkit_gtk::list_model_item(list, i).get();
        // Requiring a mapped window skips one that exists but is not on screen, such as one just
        // closed. A later match overwrites an earlier one.
        if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = GTK_WIDGET(window);
    }
    return found;
}

// The window title showing the text, wherever it sits: a window can hold several.
AdwWindowTitle* find_window_title(GtkWidget* from, const char* text)
{
    // g_strcmp0 accepts a null title, and the whole text must match.
    if (ADW_IS_WINDOW_TITLE(from) && g_strcmp0(adw_window_title_get_title(ADW_WINDOW_TITLE(from)), text) == 0)
        return ADW_WINDOW_TITLE(from);
    for (GtkWidget* child = gtk_widget_get_first_child(from); child; child = gtk_widget_get_next_sibling(child))
        if (AdwWindowTitle* found = find_window_title(child, text))
            return found;
    return nullptr;
}

void click_at(GtkWidget* widget, double x, double y)
{
    click_widget_at(widget, x, y);
}

// Drops the node of each event and copies the rest in order of arrival. The result is a snapshot:
// events that arrive later are not in it.
std::vector<qel_core::tree::event::Named> named_events(const PieceApp& app)
{
    std::vector<qel_core::tree::event::Named> out;
    for (const auto& [node, named] : app.events)
        out.push_back(named);
    return out;
}

// One full round from signals to screen. The reactive turn goes first so that the layout sees the
// tree changes made by effects, and the main loop runs last so that GTK can act on the new frames.
// Most waits below call this inside their condition, because spinning the loop alone would not run
// the first two steps.
void settle()
{
    qel_reactive::run_reactive_turn();
    qel_core::tree::tree_run_layout();
    spin_for(100);
}

// The signals behind the rows of install_model. The "Clear history" action holds a reference to
// the fixture, so the fixture must stay alive for as long as that action can run.
struct Fixture {
    qel_reactive::Signal<bool> notify = qel_reactive::create_signal<bool>(true);
    // The start value has to lie within the 1 to 32 given to the stepper row.
    qel_reactive::Signal<double> tabs = qel_reactive::create_signal<double>(8);
    qel_reactive::Signal<uint64_t> engine = qel_reactive::create_signal<uint64_t>(0);
    int cleared { 0 };
};

// Builds a model of two sections and makes it the installed one. Tests lean on its shape:
// "general" comes first and so is the page shown at the start, "privacy" comes last, and there is
// a single Toggle row, so the first GtkSwitch found belongs to "Show notifications".
ModelRef install_model(Fixture& f)
{
    Group behaviour;
    behaviour.title = text_fixed("Behaviour");
    behaviour.description = text_fixed("How new windows and tabs behave");
    // The group is moved through the chain and assigned back to itself, so the rows join the title
    // and description set above.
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
    general.icon = qel_spec::Symbol::Settings;
    Section privacy = section("privacy", text_fixed("Privacy"))
                          .add_row(row(row_kind::Link { "https://example.org/privacy" }, text_fixed("Privacy policy")));
    privacy.icon = qel_spec::Symbol::Warning;
    // Only some of the fields are filled in below; the others keep what about_info_new gave them.
    AboutInfo about = about_info_new();
    about.name = text_fixed("Wayvane Test");
    about.tagline = text_fixed("A browser under test");
    about.copyright = text_fixed("© 2026 the Wayvane developers");
    // Three names parted by a blank line, stray spaces and a CRLF, so the About data carries
    // uneven line breaks.
    about.acknowledgements = text_fixed("Ada\n\n  Grace  \r\nLinus");
    // The order of the add_section calls is the order of the pages. After install, open,
    // open_section and open_about can show this model without being handed it.
    return Preferences {}
        .add_section(std::move(general))
        .add_section(std::move(privacy))
        .set_about(std::move(about))
        .install();
}

// Does nothing unless QEL_SETTINGS_SHOTS names a directory. It captures the whole root window of
// the display, not just the window under test.
void screenshot(const std::string& name)
{
    if (const char* dir = std::getenv("QEL_SETTINGS_SHOTS")) {
        // With the variable set to /tmp/shots and the name "settings-row", the command is "import
        // -window root /tmp/shots/settings-row.png".
        std::string command = "import -window root " + std::string(dir) + "/" + name + ".png";
        // A missing import tool or directory gives a non-zero status, which fails the test but
        // lets it run on.
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

} // namespace

TEST(SettingsDisplay, InlinePanelPlacesSlotsAndRoundTripsEvents)
{
    run_settings_app("inline", [](PieceApp& app) {
        Fixture f;
        ModelRef model = install_model(f);
        auto piece = settings_panel_piece(model);
        // An ASSERT returns from the function it stands in, here the lambda, so a failure ends the
        // body before the dereference below while run_settings_app still gets control back.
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
            // Each poll runs a whole round, since moving the switch into its row may take more
            // than one layout.
            settle();
            GtkWidget* sw = find_widget<GtkWidget>(root, GTK_TYPE_SWITCH);
            return sw && gtk_widget_get_ancestor(sw, ADW_TYPE_ACTION_ROW);
        });
        // The result of the wait above is not used. The switch is looked up again, and these two
        // asserts are what report a wait that ran out.
        GtkWidget* sw = find_widget<GtkWidget>(root, GTK_TYPE_SWITCH);
        ASSERT_TRUE(sw);
        EXPECT_TRUE(gtk_widget_get_ancestor(sw, ADW_TYPE_ACTION_ROW));
        screenshot("settings-inline");

        // Clicking the toggle's row (beside its switch) flips the preference through ":row".
        GtkWidget* row = gtk_widget_get_ancestor(sw, ADW_TYPE_ACTION_ROW);
        // 40 from the left edge at half height falls on the row's text, well away from the switch
        // at the row's end. A click on the switch itself would not show that the row responds.
        click_at(row, 40, gtk_widget_get_height(row) / 2.0);
        EXPECT_TRUE(spin_until([&] {
            settle();
            // The signal starts as true, so false means the click got through. get_untracked reads
            // it without subscribing anything to it.
            return !f.notify.get_untracked();
        }));
        ASSERT_FALSE(app.events.empty());
        EXPECT_EQ(app.events.back().second.name, event_row);

        // The user's page switch arrives as ":select"; the model's own switch sends nothing back.
        app.events.clear();
        GtkWidget* switcher = find_widget<GtkWidget>(root, ADW_TYPE_VIEW_SWITCHER);
        // The switcher has its buttons in page order, so the last child belongs to "privacy", the
        // section added last.
        GtkWidget* privacy_button = gtk_widget_get_last_child(switcher);
        ASSERT_TRUE(privacy_button);
        click_at(
            privacy_button, gtk_widget_get_width(privacy_button) / 2.0, gtk_widget_get_height(privacy_button) / 2.0);
        EXPECT_TRUE(spin_until([&] {
            settle();
            return model->selected_section.get_untracked() == "privacy";
        }));
        EXPECT_EQ(model->selected_section.get_untracked(), "privacy");
        // The list was cleared before the click, so exactly one event means the page switch was
        // reported once, with nothing else beside it.
        ASSERT_EQ(named_events(app).size(), 1u);
        EXPECT_EQ(named_events(app)[0].name, event_select);
        EXPECT_EQ(named_events(app)[0].value, "privacy");
        model->selected_section.set("general");
        settle();
        EXPECT_STREQ(adw_view_stack_get_visible_child_name(stack), "general");
        // Still the one ":select" from the click. Had the model's own change been echoed, this
        // would be 2.
        EXPECT_EQ(app.events.size(), 1u);
        // The panel leaves the tree while the model and the fixture's signals are still in scope.
        qel_core::tree::tree_remove_node_and_sync(panel);
    });
}

TEST(SettingsDisplay, PreferencesAndAboutWindows)
{
    run_settings_app("windows", [](PieceApp&) {
        Fixture f;
        ModelRef model = install_model(f);
        // "privacy" is the second section, so finding it visible below shows that the id was
        // followed rather than the first page shown by default.
        EXPECT_TRUE(open_section("privacy"));
        settle();
        AdwPreferencesWindow* preferences = nullptr;
        spin_until([&] {
            // The cast macro lets null through quietly, so it can wrap a look-up that has not
            // found the window yet.
            preferences = ADW_PREFERENCES_WINDOW(mapped_window_of_type(ADW_TYPE_PREFERENCES_WINDOW));
            return preferences != nullptr;
        });
        ASSERT_TRUE(preferences);
        EXPECT_STREQ(adw_preferences_window_get_visible_page_name(preferences), "privacy");
        spin_for(300);
        screenshot("settings-window");
        // Opening again presents the same window.
        EXPECT_TRUE(open());
        settle();
        // This only asks for the close, as a click on the close button would. The loop has to run
        // afterwards for it to take effect.
        gtk_window_close(GTK_WINDOW(preferences));
        spin_for(200);

        // Called through qel_core::windows and given no model. That the name and tagline below
        // match install_model shows the call reaches the installed settings model.
        EXPECT_TRUE(qel_core::windows::open_about());
        AdwAboutWindow* about = nullptr;
        spin_until([&] {
            about = ADW_ABOUT_WINDOW(mapped_window_of_type(ADW_TYPE_ABOUT_WINDOW));
            return about != nullptr;
        });
        ASSERT_TRUE(about);
        EXPECT_STREQ(adw_about_window_get_application_name(about), "Wayvane Test");
        // install_model sets no version, so this text does not come from the AboutInfo fields it
        // fills in.
        EXPECT_STREQ(adw_about_window_get_version(about), "2.0.0 (244)");
        EXPECT_STREQ(adw_about_window_get_comments(about), "A browser under test");
        spin_for(300);
        screenshot("settings-about");
        gtk_window_close(GTK_WINDOW(about));
        spin_for(100);
    });
}

TEST(SettingsDisplay, SingleRowIsANativeRowWithItsAccessoryAtTheEnd)
{
    run_settings_app("row", [](PieceApp& app) {
        auto wrap = qel_reactive::create_signal<bool>(true);
        // A model without sections is enough here: the row is handed to row_piece_build directly
        // and belongs to no page.
        ModelRef model = Preferences {}.install();
        Row wrap_row = row(row_kind::Toggle { wrap }, text_fixed("Wrap long lines"))
                           .with_subtitle(text_fixed("In the page source view"));
        qel_core::tree::NodeId node
            = qel_pieces::build_piece(row_piece_build(model, wrap_row, 0), qel_core::tree::tree_main_root());
        settle();
        GtkWidget* root = GTK_WIDGET(app.window);
        GtkWidget* list = find_widget<GtkWidget>(root, GTK_TYPE_LIST_BOX);
        // The row piece is expected to bring a list box of its own around the native row, and the
        // positions below are measured against that list.
        ASSERT_TRUE(list);
        EXPECT_TRUE(gtk_widget_has_css_class(list, "qel-settings-list"));
        auto* action = find_widget<AdwActionRow>(list, ADW_TYPE_ACTION_ROW);
        ASSERT_TRUE(action);
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(action), "qel-settings-row"));
        EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(action)), "Wrap long lines");
        EXPECT_STREQ(adw_action_row_get_subtitle(action), "In the page source view");

        // The switch, the row node's child, sits 12 from the row's end, and the row keeps that much free for it.
        GtkWidget* sw = find_widget<GtkWidget>(root, GTK_TYPE_SWITCH);
        ASSERT_TRUE(sw);
        ASSERT_TRUE(spin_until([&] {
            settle();
            graphene_rect_t bounds;
            // The left edge plus the width is the switch's right edge in list coordinates. For a
            // list 600 wide the target is 588, and 587 to 589 passes. If the bounds cannot be
            // computed yet, the condition is false and the next poll tries again.
            return gtk_widget_compute_bounds(sw, list, &bounds)
                && std::abs(bounds.origin.x + bounds.size.width - (gtk_widget_get_width(list) - 12)) <= 1;
        })) << gtk_widget_get_width(list);
        int reserved = 0;
        // The accessory box is the last suffix: a horizontal box asked for the switch's width and 12.
        std::function<GtkWidget*(GtkWidget*)> accessory_box = [&](GtkWidget* at) -> GtkWidget* {
            // Children are visited from the last to the first, so the suffix end of the row is
            // searched before its title. A widget without a size request reports -1, so `width >
            // 0` passes over the row's own layout boxes. The lambda is held in a std::function
            // because it has to call itself by name.
            for (GtkWidget* child = gtk_widget_get_last_child(at); child; child = gtk_widget_get_prev_sibling(child)) {
                int width = 0;
                gtk_widget_get_size_request(child, &width, nullptr);
                if (GTK_IS_BOX(child) && width > 0)
                    return child;
                if (GtkWidget* found = accessory_box(child))
                    return found;
            }
            return nullptr;
        };
        GtkWidget* box = accessory_box(GTK_WIDGET(action));
        ASSERT_TRUE(box);
        gtk_widget_get_size_request(box, &reserved, nullptr);
        const auto* row_node = app.tree->node(node);
        // The accessory has to be the row node's only child, as its frame is read through
        // children.front().
        ASSERT_TRUE(row_node && row_node->children.size() == 1);
        const auto* accessory_node = app.tree->node(row_node->children.front());
        ASSERT_TRUE(accessory_node && accessory_node->frame);
        // The frame width is rounded before the gap is added: a frame 46.4 wide gives 46 + 12 =
        // 58, which must equal the box's requested width exactly.
        EXPECT_EQ(reserved, qel::saturating_cast<int>(std::round(accessory_node->frame->width)) + 12);
        // The node's frame must cover the real widget, otherwise the reserved space would be too
        // small for the switch.
        EXPECT_GE(accessory_node->frame->width, gtk_widget_get_width(sw));
        screenshot("settings-row");

        // A click on the row's text is a row activation: the switch flips through ":activate".
        click_at(GTK_WIDGET(action), 40, gtk_widget_get_height(GTK_WIDGET(action)) / 2.0);
        EXPECT_TRUE(spin_until([&] {
            settle();
            return !wrap.get_untracked();
        }));
        ASSERT_FALSE(app.events.empty());
        // The event must carry the row's own node, not that of the switch inside it.
        EXPECT_EQ(app.events.back().first, node.word());
        EXPECT_EQ(app.events.back().second.name, event_activate);
        qel_core::tree::tree_remove_node_and_sync(node);
    });
}

TEST(SettingsDisplay, ARowsStateGoesWithItsWidgetSoALaterWidgetAtItsAddressStartsBare)
{
    run_settings_app("reuse", [](PieceApp&) {
        // The renderer entry is called by hand, with no tree behind it, so nothing here ever
        // unmounts the widget.
        qel_toolkit_gtk::RendererEntry entry = gtk_impl::row_renderer_entry();
        RowProps props;
        props.title = "Dropped without an unmount";
        props.slot_key = 0x5e771;
        // Takes over the widget from build, so that `fixed` holds the reference whose release
        // destroys it further down.
        auto fixed = qel_toolkit_gtk::adopt_object(entry.build(qel::ErasedRef::of(props), 0));
        auto* action = find_widget<AdwActionRow>(fixed.get(), ADW_TYPE_ACTION_ROW);
        ASSERT_TRUE(action);
        // While the row's state exists, measuring gives a real width. This is the contrast to the
        // width of 0 expected of a bare widget at the end.
        EXPECT_GT(entry.measure(fixed.get(), std::nullopt, std::nullopt).first, 0);
        gpointer row_alive = action;
        // GObject sets row_alive to null when the row is disposed of, so the variable must stay in
        // scope until then.
        g_object_add_weak_pointer(G_OBJECT(action), &row_alive);

        // As when a tree drops its widgets without unmounting them: the row's state must not outlive the widget.
        const void* address = fixed.get();
        // Destroys the fixed and the row within it. The address was saved beforehand and is only
        // compared from here on, never dereferenced.
        fixed = {};
        EXPECT_EQ(row_alive, nullptr);

        // The allocator hands the address straight back in practice; a widget there is not taken for the old row.
        std::vector<qel_toolkit_gtk::GObjectPtr<GtkWidget>> later;
        // Every widget made stays alive in the vector, so each new one must get a different
        // address. The loop stops at the first that lands on the old one, or after 64. The empty()
        // test comes first because back() needs an element.
        for (int i = 0; i < 64 && (later.empty() || later.back().get() != address); ++i)
            later.push_back(qel_toolkit_gtk::adopt_object(gtk_fixed_new()));
        // If the address never came back there is nothing to compare, and the last check is left
        // out.
        if (later.back().get() == address) {
            EXPECT_EQ(
                entry.measure(later.back().get(), std::nullopt, std::nullopt), (std::pair<double, double> { 0, 48 }));
        }
    });
}

TEST(SettingsDisplay, FillSlotTakesTheWidthItsHostReports)
{
    run_settings_app("fill", [](PieceApp& app) {
        Row custom = row(row_kind::Custom { PieceBuilder([] {
            return qel_pieces::box_record(qel_pieces::label(text_fixed("Lists are checked every four days.")));
        }) },
            text_fixed("Lists"));
        ModelRef model
            = Preferences {}.add_section(section("lists", text_fixed("Lists")).add_row(std::move(custom))).install();
        auto piece = settings_panel_piece(model);
        ASSERT_TRUE(piece);
        qel_core::tree::NodeId panel = qel_pieces::build_piece(std::move(*piece), qel_core::tree::tree_main_root());
        // The host reports its width once laid out; the fill event carries the slot's key to the panel.
        std::optional<uint64_t> key;
        ASSERT_TRUE(spin_until([&] {
            settle();
            // Only a fill event sent to the panel's own node counts, and the last one wins. A
            // value that does not parse leaves the key empty, so the wait goes on.
            for (const auto& [node, named] : app.events)
                if (named.name == event_fill && node == panel.word())
                    key = parse_event_number(named.value);
            return key.has_value();
        }));
        // The event brings only the key; the width itself is fetched with it from the renderer's
        // record.
        std::optional<double> width = gtk_impl::recorded_slot_width(*key);
        ASSERT_TRUE(width);
        // The host of the custom row (the panel's own host holds the whole view stack).
        auto* slot_row = find_widget<GtkWidget>(GTK_WIDGET(app.window), ADW_TYPE_PREFERENCES_ROW);
        ASSERT_TRUE(slot_row);
        // The host's type is looked up by its registered name. That yields 0 until the type is
        // registered, which the fill event received above implies has happened.
        GtkWidget* host = find_widget<GtkWidget>(slot_row, g_type_from_name("QelSettingsSlotHost"));
        ASSERT_TRUE(host);
        EXPECT_EQ(*width, gtk_widget_get_width(host));
        EXPECT_GT(*width, 300);
        // The slot's content was laid out at that width.
        GtkWidget* content = gtk_widget_get_first_child(host);
        ASSERT_TRUE(content);
        // The content takes its new width in a later layout than the one that reported it, hence
        // the wait and the tolerance of 1.
        EXPECT_TRUE(spin_until([&] {
            settle();
            return std::abs(gtk_widget_get_width(content) - *width) <= 1;
        })) << gtk_widget_get_width(content)
            << " in " << *width;
        // The same width again sends nothing more.
        size_t fills = 0;
        spin_for(200);
        // The events are never cleared in this test, so the count covers the whole run: the 1 is
        // the very event that delivered the key.
        for (const auto& [node, named] : app.events)
            fills += named.name == event_fill;
        EXPECT_EQ(fills, 1u);
        qel_core::tree::tree_remove_node_and_sync(panel);
    });
}

TEST(SettingsDisplay, PageRowPushesASubpageAndItsBackButtonLeaves)
{
    run_settings_app("subpage", [](PieceApp&) {
        // The counter is shared, so the builder's copy of the pointer and this test see the same
        // number however the builder is copied or moved.
        auto built = std::make_shared<int>(0);
        Row more = row(row_kind::Page { PieceBuilder([built] {
            ++*built;
            return qel_pieces::box_record(qel_pieces::label(text_fixed("Inside the filter lists page")));
        }) },
            text_fixed("Filter Lists"));
        ModelRef model = Preferences {}
                             .set_title(text_fixed("settings test subpage preferences"))
                             .add_section(section("privacy", text_fixed("Privacy")).add_row(std::move(more)))
                             .install();
        ASSERT_TRUE(open());
        AdwPreferencesWindow* preferences = nullptr;
        ASSERT_TRUE(spin_until([&] {
            settle();
            preferences = ADW_PREFERENCES_WINDOW(mapped_window_of_type(ADW_TYPE_PREFERENCES_WINDOW));
            return preferences != nullptr;
        }));
        // The model has a single row, so the first action row found is "Filter Lists".
        auto* page_row = find_widget<GtkWidget>(GTK_WIDGET(preferences), ADW_TYPE_ACTION_ROW);
        ASSERT_TRUE(page_row);
        click_at(page_row, 40, gtk_widget_get_height(page_row) / 2.0);
        // The sub-page is in once it has slid all the way: its back button moves with it until then, and a loaded
        // machine may still be sliding it when the click comes.
        AdwWindowTitle* title = nullptr;
        ASSERT_TRUE(spin_until([&] {
            settle();
            title = find_window_title(GTK_WIDGET(preferences), "Filter Lists");
            // Three things must hold: the title is mapped, no slide is running, and the title sits
            // inside the leaflet's visible child. The last one rules out a page that has been
            // added but not yet switched to, when no slide is running either.
            GtkWidget* leaflet = title ? gtk_widget_get_ancestor(GTK_WIDGET(title), ADW_TYPE_LEAFLET) : nullptr;
            return leaflet && gtk_widget_get_mapped(GTK_WIDGET(title))
                && !adw_leaflet_get_child_transition_running(ADW_LEAFLET(leaflet))
                && gtk_widget_is_ancestor(GTK_WIDGET(title), adw_leaflet_get_visible_child(ADW_LEAFLET(leaflet)));
        }));
        // The builder ran once, even though the wait above may have gone through many reactive
        // turns and layouts.
        EXPECT_EQ(*built, 1);
        auto debug = current_panel_debug();
        ASSERT_TRUE(debug);
        EXPECT_EQ(debug->fill_slots, 1u); // the sub-page's slot
        spin_for(300);
        screenshot("settings-subpage");

        // Going up from the sub-page's title finds that page's own header bar, so the first button
        // in it is the back button and not one from the main page's bar.
        GtkWidget* bar = gtk_widget_get_ancestor(GTK_WIDGET(title), ADW_TYPE_HEADER_BAR);
        ASSERT_TRUE(bar);
        GtkWidget* back = find_widget<GtkWidget>(bar, GTK_TYPE_BUTTON);
        ASSERT_TRUE(back);
        click_at(back, gtk_widget_get_width(back) / 2.0, gtk_widget_get_height(back) / 2.0);
        // Leaving the page must release its slot. The count goes from 1 to 0 some time after the
        // click, so it is polled.
        EXPECT_TRUE(spin_until([&] {
            settle();
            return current_panel_debug() && current_panel_debug()->fill_slots == 0;
        }));
        gtk_window_close(GTK_WINDOW(preferences));
        spin_for(100);
    });
}

namespace {

// Finds a window by its title alone, whatever its type, and returns the last mapped match or null.
// A window without a title is simply no match.
GtkWidget* mapped_window_titled(const char* title)
{
    GtkWidget* found = nullptr;
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        GObject* window = qel_toolkit_gtk::list_model_item(list, i).get();
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(window)), title) == 0
            && gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = GTK_WIDGET(window);
    }
    return found;
}

// The mapped widget of the type whose label, or button label, reads the text.
GtkWidget* showing_text(GtkWidget* from, GType type, const char* text)
{
    // Mapping is asked of the match itself, so the same text on a page that is not shown is passed
    // over. Widgets other than labels and buttons yield null here and cannot match a text, but
    // their children are still searched.
    if (gtk_widget_get_mapped(from) && G_TYPE_CHECK_INSTANCE_TYPE(from, type)) {
        const char* shown = GTK_IS_LABEL(from) ? gtk_label_get_text(GTK_LABEL(from))
            : GTK_IS_BUTTON(from)              ? gtk_button_get_label(GTK_BUTTON(from))
                                               : nullptr;
        if (g_strcmp0(shown, text) == 0)
            return from;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(from); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = showing_text(child, type, text))
            return found;
    return nullptr;
}

// The leaflet standing in for the page stack, once it rests on the page whose header shows the title (no title: on
// its first page).
bool stack_rests_on(GtkWidget* window, const char* title)
{
    AdwLeaflet* leaflet = find_widget<AdwLeaflet>(window, ADW_TYPE_LEAFLET);
    // A running slide counts as not resting, so this is meant to be polled until the stack comes
    // to a stop.
    if (!leaflet || adw_leaflet_get_child_transition_running(leaflet))
        return false;
    GtkWidget* shown = adw_leaflet_get_visible_child(leaflet);
    if (!title) {
        // adw_leaflet_get_pages hands over a reference, which take_object holds and releases at
        // the end of the block.
        qel_toolkit_gtk::GObjectPtr<GtkSelectionModel> pages
            = qel_toolkit_gtk::take_object(adw_leaflet_get_pages(leaflet));
        qel_toolkit_gtk::GObjectPtr<GObject> first = qel_toolkit_gtk::list_model_item(G_LIST_MODEL(pages.get()), 0);
        // With no pages yet, `first` is null and the answer is false.
        return first && adw_leaflet_page_get_child(ADW_LEAFLET_PAGE(first.get())) == shown;
    }
    // The title is sought only inside the visible page, so a page lying beneath with the same
    // title does not count.
    AdwWindowTitle* header = find_window_title(shown, title);
    return header && gtk_widget_get_mapped(GTK_WIDGET(header));
}

void click_middle(GtkWidget* widget)
{
    click_at(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
}

} // namespace

TEST(SettingsDisplay, TheShellPushesAPageOnItsStackAndBackAndDoneLeaveWithRealClicks)
{
    run_settings_app("shell", [](PieceApp&) {
        Fixture f;
        Group behaviour;
        behaviour = std::move(behaviour).add_row(row(row_kind::Toggle { f.notify }, text_fixed("Show notifications")));
        AboutInfo about = about_info_new();
        about.name = text_fixed("Wayvane Test");
        const char* title = "settings test shell preferences";
        // The other window tests leave the presentation unset and look for an
        // AdwPreferencesWindow. This one asks for Route, and its window is found by title and its
        // pages through a leaflet.
        ModelRef model
            = Preferences {}
                  .set_title(text_fixed(title))
                  .add_section(section("general", text_fixed("General")).add_group(std::move(behaviour)))
                  .add_section(
                      section("privacy", text_fixed("Privacy"))
                          .add_row(row(row_kind::Link { "https://example.org/privacy" }, text_fixed("Privacy policy"))))
                  .set_about(std::move(about))
                  .set_presentation(Presentation::Route)
                  .install();
        ASSERT_TRUE(open());
        GtkWidget* window = nullptr;
        ASSERT_TRUE(spin_until([&] {
            settle();
            window = mapped_window_titled(title);
            return window && stack_rests_on(window, nullptr);
        }));
        // Done is an item of the window's bar while the first page shows.
        GtkWidget* bar = find_widget<GtkWidget>(window, ADW_TYPE_HEADER_BAR);
        ASSERT_TRUE(bar);
        EXPECT_TRUE(spin_until([&] { return showing_text(bar, GTK_TYPE_BUTTON, "Done"); }));
        screenshot("settings-shell-root");

        // A row's label clicked, the stack comes to rest on the page titled so.
        auto tap_to_page = [&](const char* label, const char* page) {
            // Looks for a mapped label, so the text must be on the page now showing. The click
            // lands on the label and has to reach the row around it.
            GtkWidget* row = showing_text(window, GTK_TYPE_LABEL, label);
            ASSERT_TRUE(row) << label;
            click_middle(row);
            ASSERT_TRUE(spin_until([&] {
                settle();
                return stack_rests_on(window, page);
            })) << page;
        };

        // A tapped section row pushes its page on the stack.
        tap_to_page("General", "General");
        // The path has one entry for each pushed page: a section is named by its id, and the About
        // page further down is an empty optional.
        EXPECT_EQ(model->navigation_path.get_untracked(), (NavigationPath { std::string("general") }));
        EXPECT_TRUE(showing_text(window, GTK_TYPE_LABEL, "Show notifications"));
        spin_for(200);
        screenshot("settings-shell-pushed");

        // The page's back button pops it, and the path follows.
        AdwLeaflet* leaflet = find_widget<AdwLeaflet>(window, ADW_TYPE_LEAFLET);
        // The search starts from the visible child, so the bar and its back button belong to the
        // pushed page and not to the page beneath.
        GtkWidget* page_bar = gtk_widget_get_ancestor(
            GTK_WIDGET(find_window_title(adw_leaflet_get_visible_child(leaflet), "General")), ADW_TYPE_HEADER_BAR);
        ASSERT_TRUE(page_bar);
        GtkWidget* back = find_widget<GtkWidget>(page_bar, GTK_TYPE_BUTTON);
        ASSERT_TRUE(back && gtk_widget_get_mapped(back));
        click_middle(back);
        ASSERT_TRUE(spin_until([&] {
            settle();
            // The slide and the model's path may finish in different rounds, so both are required
            // in the same poll.
            return stack_rests_on(window, nullptr) && model->navigation_path.get_untracked().empty();
        }));

        // The About row pushes the About page; the path's own change pops it again.
        tap_to_page("Wayvane Test", "About");
        EXPECT_EQ(model->navigation_path.get_untracked(), (NavigationPath { std::nullopt }));
        // Here the model leads and the stack follows, the reverse of the back button above.
        model->navigation_path.set({});
        ASSERT_TRUE(spin_until([&] {
            settle();
            return stack_rests_on(window, nullptr);
        }));

        // Done closes the window.
        GtkWidget* done = nullptr;
        // Done has to be mapped again before it can be clicked, and the pointer is kept for the
        // click by assigning it inside the condition.
        ASSERT_TRUE(spin_until([&] { return (done = showing_text(bar, GTK_TYPE_BUTTON, "Done")) != nullptr; }));
        click_middle(done);
        EXPECT_TRUE(spin_until([&] {
            settle();
            // A window merely hidden would pass the first check, so the window's key must be gone
            // from the registry too.
            return !mapped_window_titled(title)
                && !qel_core::windows::windows_find_by_key(qel_core::windows::preferences_window_key);
        }));
    });
}
