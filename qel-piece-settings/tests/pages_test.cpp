// The settings surface built from generic pieces: the About page's version line, the shell's root page and titles,
// and section pages.
#include "qel_core/nav.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/windows.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_piece_settings/pages.hpp"
#include "qel_pieces/piece.hpp"
#include "settings_fixture.hpp"

using namespace qel_piece_settings;
using namespace qel_piece_settings::testing;
using qel_core::text_fixed;

namespace {

Section pages_section(std::string id)
{
    return section(id, text_fixed("Title of " + id)).add_row(row(row_kind::Note {}, text_fixed("note")));
}

} // namespace

TEST(SettingsPages, AboutVersionLine)
{
    run_settings([](SettingsWorld&) {
        AboutInfo about = about_info_new();
        // The localized line isolates its argument; the build number follows it.
        std::string line = about_version_text(about).value_or("");
        EXPECT_TRUE(line.starts_with("Version ") && line.find("2.0.0") != std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" (244)")) << line;
        about.build = "";
        EXPECT_FALSE(about_version_text(about).value_or("").ends_with(")"));
        about.version.reset();
        EXPECT_EQ(about_version_text(about), std::nullopt); // no descriptor version stored either
    });
}

TEST(SettingsPages, ShellRootShowsSectionRowsOrTheOnlySection)
{
    run_settings([](SettingsWorld& world) {
        auto two = Preferences {}.add_section(pages_section("general")).add_section(pages_section("a:b")).install();
        NodeId shell = qel_pieces::build_piece(settings_shell_build(two, true), world.root);
        EXPECT_TRUE(world.tree->holds_id(shell, "prefs_group:general"));
        EXPECT_TRUE(world.tree->holds_id(shell, "prefs_group:a%3Ab"));
        EXPECT_FALSE(world.tree->holds_id(shell, "settings_about"));
        EXPECT_EQ(world.tree->nodes_of("qel.nav_page", shell).size(), 1u);
        EXPECT_EQ(settings_title_for_route(std::string("general")), "Title of general");
        EXPECT_EQ(settings_title_for_route(std::string("page:Licences")), "Licences");
        EXPECT_EQ(settings_title_for_route(std::string("elsewhere")), "elsewhere");

        auto one = Preferences {}.add_section(pages_section("only")).set_about(about_info_new()).install();
        NodeId single = qel_pieces::build_piece(settings_shell_build(one, true), world.root);
        EXPECT_TRUE(world.tree->holds_id(single, "settings_about"));
        EXPECT_FALSE(world.tree->holds_id(single, "prefs_group:only"));
    });
}

// The shell is a page stack: the path's entries are pages pushed above the root page, going back pops them and
// shortens the path, and Done is an item of the window's bar while the root page shows.
TEST(SettingsPages, ShellStacksAPagePerPathEntryAndGoesBack)
{
    run_settings([](SettingsWorld& world) {
        AboutInfo about = about_info_new();
        auto model = Preferences {}
                         .add_section(pages_section("general"))
                         .add_section(pages_section("privacy"))
                         .set_about(std::move(about))
                         .install();
        NodeId shell = qel_pieces::build_piece(settings_shell_build(model, true), world.root);
        settle();
        EXPECT_EQ(world.tree->node(shell)->kind, "qel.nav");
        EXPECT_EQ(world.tree->node(shell)->id, "settings_stack");
        auto done_items = [] {
            std::vector<std::pair<std::string, qel_core::toolbar::ToolbarPlacement>> found;
            for (const auto& bar : qel_core::toolbar::toolbar_bars_snapshot())
                for (const auto& item : bar.items)
                    found.emplace_back(item.spec.label, item.placement);
            return found;
        };
        EXPECT_EQ(done_items(),
            (std::vector<std::pair<std::string, qel_core::toolbar::ToolbarPlacement>> {
                { "Done", qel_core::toolbar::ToolbarPlacement::TrailingLater } }));

        // Each entry is a page above the root, showing the section; the root page stays below.
        model->navigation_path.set(NavigationPath { std::string("general") });
        settle();
        std::vector<NodeId> pages = world.tree->nodes_of("qel.nav_page", shell);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_TRUE(world.tree->holds_id(pages[0], "settings_root"));
        EXPECT_TRUE(world.tree->holds_id(pages[1], "prefs_group:general"));
        EXPECT_TRUE(done_items().empty()); // the root's item leaves the bar while a page is above it
        model->navigation_path.set(NavigationPath { std::string("general"), std::nullopt });
        settle();
        pages = world.tree->nodes_of("qel.nav_page", shell);
        ASSERT_EQ(pages.size(), 3u);
        EXPECT_TRUE(world.tree->holds_id(pages[2], "about_page"));
        // Route navigation reaches the stack: its route is the path's segments, About's being "about".
        EXPECT_EQ(qel_core::nav::current_route(), "general/about");

        // Going back pops the top page and shortens the path, down to the root page.
        EXPECT_TRUE(qel_core::nav::navigate_back());
        settle();
        EXPECT_EQ(model->navigation_path.get_untracked(), (NavigationPath { std::string("general") }));
        EXPECT_EQ(world.tree->nodes_of("qel.nav_page", shell).size(), 2u);
        EXPECT_TRUE(qel_core::nav::navigate_back());
        settle();
        EXPECT_TRUE(model->navigation_path.get_untracked().empty());
        EXPECT_EQ(world.tree->nodes_of("qel.nav_page", shell).size(), 1u);
        EXPECT_EQ(done_items(),
            (std::vector<std::pair<std::string, qel_core::toolbar::ToolbarPlacement>> {
                { "Done", qel_core::toolbar::ToolbarPlacement::TrailingLater } }));
    });
}

TEST(SettingsPages, AboutNameFallsBackToTheDescriptor)
{
    run_settings([](SettingsWorld&) {
        AboutInfo about = about_info_new();
        EXPECT_EQ(about_display_name(about), "Wayvane");
        qel_spec::WindowSpec spec;
        spec.app_name = "Described";
        qel_core::windows::store_app_spec(spec);
        EXPECT_EQ(about_display_name(about), "Described");
        about.name = text_fixed("Given");
        EXPECT_EQ(about_display_name(about), "Given");
    });
}

TEST(SettingsPages, AboutPageShowsTheGivenValues)
{
    run_settings([](SettingsWorld& world) {
        AboutInfo about = about_info_new().add_link(text_fixed("Website"), "https://example.org");
        about.privacy_address = "https://example.org/privacy";
        about.copyright = text_fixed("© 2026");
        auto model = Preferences {}.set_about(std::move(about)).install();
        NodeId page = qel_pieces::build_piece(about_page_build(model), world.root);
        for (std::string_view id :
            { "about_page", "about_name", "about_version", "about_link:0", "about_privacy", "about_copyright" })
            EXPECT_TRUE(world.tree->holds_id(page, id)) << id;
        EXPECT_FALSE(world.tree->holds_id(page, "about_tagline"));
    });
}
