// The settings model, installation (providers, order, presentation, registrations and routes) and opening.
#include "qel_core/nav.hpp"
#include "qel_core/windows.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_piece_settings/open.hpp"
#include "qel_piece_settings/panel.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "settings_fixture.hpp"

using namespace qel_piece_settings;
using namespace qel_piece_settings::testing;
using qel_core::text_fixed;

namespace {

// Follows the settings model from building sections, through installing them, to opening the
// window or a route. The helpers make small titled sections, a Preferences chain installs them,
// and the checks read the returned model or the calls counted by the fixture's tree. All tests but
// the first run inside run_settings, which supplies that tree and, where needed, the feature
// support levels set on it. The providers share one set-up counter, so the test that reads it
// zeroes it first, and the tests that install a provider table finish by installing an empty one.
Row note_row(std::string title)
{
    return row(row_kind::Note {}, text_fixed(std::move(title)));
}

// Gives the section one note row, so it is not empty, and sets the order after the builder chain.
// titled_section("five", 5) has the id "five", the title "Title five" and order 5.
Section titled_section(std::string id, int32_t order = 0)
{
    Section s = section(id, text_fixed("Title " + id)).add_row(note_row("note of " + id));
    s.order = order;
    return s;
}

// Shared by the set-up callbacks of the three providers below, so it tells how many ran but not
// which.
int setups = 0;
const SettingsProvider provider_a { "a", [] { return true; }, [] { return titled_section("from-a"); }, [] { ++setups; },
    0 };
// Reports itself unavailable, so neither its section nor its set-up call may show up after
// installing.
const SettingsProvider provider_off { "off", [] { return false; }, [] { return titled_section("from-off"); },
    [] { ++setups; }, 0 };
// Is available, so only exclude_provider or skipping all registered providers keeps it out. Its
// name "gone" differs from its section id "from-gone", which shows that exclusion goes by the
// provider's name.
const SettingsProvider provider_excluded { "gone", [] { return true; }, [] { return titled_section("from-gone"); },
    [] { ++setups; }, -5 };
const SettingsProvider* const provider_list[] = { &provider_a, &provider_off, &provider_excluded };

// Keeps the model's order, so comparing the result checks the sorting as well as which sections
// are there.
std::vector<std::string> ids_of(const SettingsModel& model)
{
    std::vector<std::string> out;
    for (const Section& s : model.sections)
        out.push_back(s.id);
    return out;
}

} // namespace

TEST(SettingsModel, RowsGroupAndDefaults)
{
    // Rows added without a group gather in one group: the first add_row makes it and the next two
    // append to it.
    Section s = section("s", text_fixed("S")).add_row(note_row("1")).add_row(note_row("2")).add_row(note_row("3"));
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.groups[0].rows.size(), 3u);
    // A row added after an explicit titled group does not join it. It starts a new untitled group,
    // so the result is "Titled" with no rows, then an untitled group with one.
    Group titled;
    titled.title = text_fixed("Titled");
    Section t = section("t", text_fixed("T")).add_group(std::move(titled)).add_row(note_row("after"));
    ASSERT_EQ(t.groups.size(), 2u);
    EXPECT_TRUE(t.groups[0].rows.empty());
    EXPECT_TRUE(t.groups[1].untitled());
    EXPECT_EQ(t.groups[1].rows.size(), 1u);

    Preferences p;
    EXPECT_EQ(p.presentation, Presentation::Automatic);
    EXPECT_EQ(p.window_width, 560.0);
    EXPECT_EQ(p.window_height, 640.0);
    EXPECT_FALSE(p.title || p.about || p.skip_registered_providers);
    AboutInfo about = about_info_new();
    EXPECT_EQ(about.version, "2.0.0");
    EXPECT_EQ(about.build, "244");
    // The name stays empty, which lets the About page fall back to the stored app descriptor.
    EXPECT_FALSE(about.name);
}

TEST(SettingsModel, RowRequiringAFeatureFollowsTheToolkit)
{
    run_settings([](SettingsWorld& world) {
        // The requirement is kept as a callable, not as a result, so this one row answers
        // differently as the support level changes. Partial support is enough; only None hides it.
        Row r = note_row("x").requires_feature(qel_core::tree::Feature::Appearance);
        for (auto [level, available] : { std::pair { qel_core::tree::FeatureSupport::Native, true },
                 std::pair { qel_core::tree::FeatureSupport::Partial, true },
                 std::pair { qel_core::tree::FeatureSupport::None, false } }) {
            world.tree->set_support(qel_core::tree::Feature::Appearance, level);
            EXPECT_EQ((*r.available)(), available);
        }
    });
}

TEST(SettingsInstall, ProvidersMergeAndSectionsSortStably)
{
    run_settings([](SettingsWorld&) {
        install_provider_table(provider_list);
        // The counter is global, so it is zeroed before the install whose set-up calls are
        // counted.
        setups = 0;
        // Sections are added out of order, and provider_a comes both from the table and from
        // add_provider. Sorting by order gives the three with 0, then 1, then 5. Equal orders keep
        // their sequence, with added sections ahead of the provider's: zero-a, zero-b, from-a. The
        // second mention of provider_a adds neither a section nor a set-up call.
        auto model = Preferences {}
                         .add_section(titled_section("five", 5))
                         .add_section(titled_section("one", 1))
                         .add_section(titled_section("zero-a", 0))
                         .add_section(titled_section("zero-b", 0))
                         .add_provider(provider_a)
                         .exclude_provider("gone")
                         .install();
        EXPECT_EQ(ids_of(*model), (std::vector<std::string> { "zero-a", "zero-b", "from-a", "one", "five" }));
        EXPECT_EQ(setups, 1); // only the provider that contributed ran its set-up
        EXPECT_EQ(installed_model(), model);
        // Empties the table so that these providers do not join the installs of later tests.
        install_provider_table({});
    });
}

TEST(SettingsInstall, ProvidersRegisteredAtRunTimeJoinOnceUnlessSkipped)
{
    run_settings([](SettingsWorld&) {
        install_provider_table(provider_list);
        // Has no set-up callback: a null one is accepted, and installing still takes the section.
        const SettingsProvider late { "late", [] { return true; }, [] { return titled_section("from-late"); }, nullptr,
            3 };
        register_settings_provider(late);
        register_settings_provider(late);
        register_settings_provider(provider_a); // already in the table

        // The list already holds both providers registered at run time, so collecting must add
        // nothing and the size stays 2, although each was registered on top of an earlier mention.
        std::vector<const SettingsProvider*> list { &provider_a, &late };
        collect_registered_providers(list);
        EXPECT_EQ(list.size(), 2u);

        // provider_a was in the table and registered again, yet gives one section. provider_off
        // drops out by its own condition.
        auto model = Preferences {}.exclude_provider("gone").install();
        EXPECT_EQ(ids_of(*model), (std::vector<std::string> { "from-a", "from-late" }));
        Preferences skipping;
        skipping.skip_registered_providers = true;
        // Skipping covers the table as well as the providers registered at run time, so with no
        // sections added by hand the model is empty.
        EXPECT_TRUE(std::move(skipping).install()->sections.empty());
        install_provider_table({});
    });
}

TEST(SettingsModel, PageBuildersAreFoundByTheirExactName)
{
    run_settings([](SettingsWorld&) {
        // The two failing lookups differ by case and by a missing last letter, so neither case
        // folding nor prefix matching may be used.
        page_table_insert("Filters", PieceBuilder([] { return empty_piece(); }));
        EXPECT_TRUE(lookup_page_builder("Filters"));
        EXPECT_FALSE(lookup_page_builder("filters"));
        EXPECT_FALSE(lookup_page_builder("Filter"));
    });
}

TEST(SettingsInstall, PresentationFollowsWhatTheToolkitSupports)
{
    using qel_core::tree::FeatureSupport;
    struct Case {
        FeatureSupport dialog;
        FeatureSupport windows;
        Presentation given;
        // The expected route_presentation after installing.
        bool route;
    };
    // Automatic uses a window only when both the dialog and windows are supported; losing either
    // one turns it into a route. An explicit choice wins over support: Window stays a window with
    // neither supported, and Route stays a route with both.
    const Case cases[] = {
        { FeatureSupport::Native, FeatureSupport::Native, Presentation::Automatic, false },
        { FeatureSupport::None, FeatureSupport::Native, Presentation::Automatic, true },
        { FeatureSupport::Native, FeatureSupport::None, Presentation::Automatic, true },
        { FeatureSupport::None, FeatureSupport::None, Presentation::Window, false },
        { FeatureSupport::Native, FeatureSupport::Native, Presentation::Route, true },
    };
    for (const Case& c : cases) {
        run_settings([&](SettingsWorld& world) {
            // Support is set before install(), because the model's route_presentation is checked
            // right after it and must reflect these levels.
            world.tree->set_support(feature_preferences_window, c.dialog);
            world.tree->set_support(feature_windows, c.windows);
            auto model = Preferences {}.set_presentation(c.given).install();
            EXPECT_EQ(model->route_presentation, c.route);
        });
    }
}

TEST(SettingsOpen, BeforeInstallWarnsOnce)
{
    run_settings([](SettingsWorld&) {
        // Must exist before the first open call, or the warning would be logged uncaptured.
        qel_core::testing::LogCapture log;
        EXPECT_FALSE(open());
        EXPECT_FALSE(open_section("general"));
        // Each comparison adds 0 or 1, so this counts the records with both this message and this
        // target. Two refused calls must leave exactly one.
        size_t warnings = 0;
        for (const auto& record : log.records())
            warnings += record.message == "qel-piece-settings: open() before Preferences::install()"
                && record.target == "qel_piece_settings";
        EXPECT_EQ(warnings, 1u);
    });
}

TEST(SettingsOpen, WindowsAreSingleInstanceAndSectionsSelectFirst)
{
    run_settings([](SettingsWorld& world) {
        // Installed but unavailable: it must never become the selected section, even when asked
        // for by id.
        Section hidden = titled_section("hidden");
        hidden.available = Availability([] { return false; });
        auto model = Preferences {}
                         .add_section(titled_section("general"))
                         .add_section(titled_section("search"))
                         .add_section(std::move(hidden))
                         .install();
        EXPECT_FALSE(model->route_presentation);
        // The first call opens the window and the second raises the same one, hence one "open" and
        // one "raise" below.
        EXPECT_TRUE(open());
        EXPECT_TRUE(open());
        EXPECT_EQ(world.tree->count("open"), 1u);
        EXPECT_EQ(world.tree->count("raise"), 1u);
        EXPECT_TRUE(qel_core::windows::windows_find_by_key("qel.preferences"));
        // The preferences window's content is the panel, with the first available section selected.
        EXPECT_EQ(model->selected_section.get_untracked(), "general");

        // A refused section leaves the current selection as it was.
        EXPECT_FALSE(open_section("hidden"));
        EXPECT_EQ(model->selected_section.get_untracked(), "general");
        // Only the first path segment picks the section: "search/deeper" selects "search", and the
        // window already open is reused.
        EXPECT_TRUE(open_section("search/deeper"));
        EXPECT_EQ(model->selected_section.get_untracked(), "search");
        EXPECT_EQ(world.tree->count("open"), 1u);
    });
}

TEST(SettingsOpen, RoutesReachSettingsAboutAndSections)
{
    run_settings([](SettingsWorld& world) {
        auto model = Preferences {}.add_section(titled_section("general")).set_about(about_info_new()).install();
        int panels = 0;
        // Counts through a reference to the local counter, so this handler must not stay installed
        // after the test.
        install_about_panel(qel::SharedFn<void(const AboutInfo&)>([&](const AboutInfo& info) {
            EXPECT_EQ(info.version, "2.0.0");
            ++panels;
        }));
        EXPECT_TRUE(qel_core::nav::navigate_route("about"));
        EXPECT_EQ(panels, 1);
        // The first segment "about" leads to the About panel and not to a section; the rest of the
        // path does not stop it.
        EXPECT_TRUE(open_section("about/more"));
        EXPECT_EQ(panels, 2);
        EXPECT_TRUE(qel_core::nav::navigate_route("settings"));
        // The count is 1 only after the "settings" route, so showing About twice opened no window
        // of its own.
        EXPECT_EQ(world.tree->count("open"), 1u);
        EXPECT_TRUE(qel_core::nav::navigate_route("general"));
        EXPECT_FALSE(qel_core::nav::navigate_route("nowhere"));
        EXPECT_FALSE(settings_deep_link_window("settings/general"));
        // Writes the navigation path even though this model uses the window presentation. Path
        // entries are optional strings: a section is its id, and About is an empty entry.
        EXPECT_TRUE(section_deep_link_in_app(model, "general"));
        EXPECT_EQ(model->navigation_path.get_untracked(), (NavigationPath { std::string("general") }));
        // Replaces the counting handler, whose captured counter ends with this scope.
        install_about_panel(qel::SharedFn<void(const AboutInfo&)>([](const AboutInfo&) {}));
    });
}

TEST(SettingsOpen, RoutePresentationWritesTheNavigationPath)
{
    run_settings([](SettingsWorld& world) {
        // Without the preferences dialog, Automatic resolves to the route presentation.
        world.tree->set_support(feature_preferences_window, qel_core::tree::FeatureSupport::None);
        auto model = Preferences {}.add_section(titled_section("general")).install();
        ASSERT_TRUE(model->route_presentation);
        // In this presentation the section goes into the navigation path, and the shell's window
        // is opened along with it.
        EXPECT_TRUE(open_section("general"));
        EXPECT_EQ(model->navigation_path.get_untracked(), (NavigationPath { std::string("general") }));
        // The shell's window: opened once, its path reset only when it was not open.
        EXPECT_EQ(world.tree->count("open"), 1u);
        // Finds the shell's window open, so it raises it and leaves the path alone; a reset here
        // would lose the section just opened.
        settings_page_build(model);
        EXPECT_EQ(world.tree->count("raise"), 1u);
        EXPECT_EQ(model->navigation_path.get_untracked(), (NavigationPath { std::string("general") }));
    });
}
