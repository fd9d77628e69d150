#include "browser/app_entry.hpp"
#include "browser/id_declarations.hpp"

#include "qel_base_testing/env_guard.hpp"
#include "qel_core/nav.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_spec/app_dirs.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qelapp::browser {
namespace {

// The message ids a catalog text defines, as the Fluent source names them at the start of a line.
std::set<std::string> entry_catalog_ids(std::string_view text)
{
    std::set<std::string> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        size_t equals = line.find(" =");
        if (!line.empty() && line[0] >= 'a' && line[0] <= 'z' && equals != std::string_view::npos)
            ids.emplace(line.substr(0, equals));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return ids;
}

TEST(AppEntry, DescriptorSetsOnlyTheBrowsersFields)
{
    qel_spec::WindowSpec spec = browser_app_spec();
    qel_spec::WindowSpec defaults = qel_spec::default_app_spec();
    EXPECT_EQ(spec.version, "2.0.0");
    EXPECT_EQ(spec.default_locale, "en");
    EXPECT_EQ(spec.default_width, 1280);
    EXPECT_EQ(spec.default_height, 840);
    ASSERT_TRUE(spec.min_size);
    EXPECT_EQ(*spec.min_size, (std::pair { 360.0, 420.0 }));
    EXPECT_TRUE(spec.title_callback);
    EXPECT_EQ(spec.catalogs.size(), 13u);
    // The name stays the framework's until the start-up steps localize it.
    EXPECT_EQ(spec.title, defaults.title);
    EXPECT_EQ(spec.app_name, defaults.app_name);
    EXPECT_EQ(spec.decorated, defaults.decorated);
    EXPECT_EQ(spec.background_style, defaults.background_style);
}

TEST(AppEntry, CatalogsCoverEveryLocaleWithTheSameMessages)
{
    const std::vector<std::string> tags { "ar", "de", "en", "es", "fr", "hi", "id", "it", "ja", "ko", "pt-BR", "ru",
        "zh-CN" };
    auto catalogs = browser_catalogs();
    ASSERT_EQ(catalogs.size(), tags.size());
    // Every locale translates every message, the chrome's and the library's included: a language change must replace
    // each text, and English is only the fallback of a locale the catalogs lack.
    std::set<std::string> english = entry_catalog_ids(catalogs[2].text);
    std::set<std::string> shared = english;
    qel_localization::BundleTable table = qel_localization::build_bundle(catalogs);
    for (size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(tags[i]);
        EXPECT_EQ(catalogs[i].tag, tags[i]);
        std::set<std::string> ids = entry_catalog_ids(catalogs[i].text);
        for (const auto& id : english)
            EXPECT_TRUE(ids.contains(id)) << id << " is not translated";
        for (const auto& id : ids) {
            EXPECT_TRUE(english.contains(id)) << id;
            // Every message formats: a syntax error would leave it out of the bundle.
            EXPECT_TRUE(qel_localization::format_from_table(table, tags[i], id, {})) << id;
        }
        std::erase_if(shared, [&](const std::string& id) { return !ids.contains(id); });
        EXPECT_EQ(qel_localization::format_from_table(table, tags[i], "app_title", {}), "Wayvane");
    }
    for (std::string_view id : { "new_tab", "private_tab", "visit_anyway_title", "clear_history_prompt", "try_again",
             "blocking_restore_preset", "blocking_lists_caption", "blocking_add_list", "blocking_add_list_placeholder",
             "blocking_remove_list", "blocking_options", "blocking_this_site", "blocking_site_default",
             "actual_size_percent", "blocked_count", "download_failed_no_space", "download_interrupted" })
        EXPECT_TRUE(shared.contains(std::string(id))) << id;
    EXPECT_GE(shared.size(), 100u);
}

TEST(AppEntry, StartUpNamesTheApplicationInTheChosenLocale)
{
    qel::testing::EnvGuard env;
    qel::testing::TempDir prefs;
    env.set("QEL_APP_ID", "dev.wayvane.entry-test");
    env.set("QEL_PREFS_DIR", prefs.path().string());
    // "xx" has no catalog of its own: the name still comes from one.
    for (const char* locale : { "de", "ja", "ar", "xx" }) {
        SCOPED_TRACE(locale);
        env.set("QEL_LOCALE", locale);
        qel_core::testing::run_fresh([] {
            qel_spec::WindowSpec spec = browser_app_spec();
            prepare_application(spec);
            EXPECT_EQ(spec.title, "Wayvane");
            EXPECT_TRUE(qel_core::nav::has_nav_hook());
            // The program's id declarations are what the core's catalog folds.
            EXPECT_EQ(qel_core::conformance::declarations().data(), program_id_declarations().data());
        });
    }
    env.set("QEL_LOCALE", "de");
    qel_core::testing::run_fresh([] {
        qel_spec::WindowSpec spec = browser_app_spec();
        prepare_application(spec);
        EXPECT_EQ(qel_localization::current_locale().get_untracked(), "de");
        EXPECT_EQ(qel_localization::localize("new_tab"), "Neuer Tab");
        // The default hook remembers through the preference store under "qel.nav." and the piece's key.
        qel_core::nav::notify_nav_hook("sidebar", "history");
        EXPECT_EQ(qel_core::nav::call_nav_hook("sidebar"), "history");
        EXPECT_EQ(qel_part_preferences::prefs_get("qel.nav.sidebar"), "history");
    });
}

TEST(AppEntry, AnInstalledNavigationHookIsKept)
{
    qel::testing::EnvGuard env;
    qel::testing::TempDir prefs;
    env.set("QEL_APP_ID", "dev.wayvane.entry-test");
    env.set("QEL_PREFS_DIR", prefs.path().string());
    qel_core::testing::run_fresh([] {
        struct KeptHook final : qel_core::nav::NavHook {
            std::optional<std::string> load(std::string_view) override { return std::string("kept"); }
            void store(std::string_view, std::string_view) override { }
        };
        qel_core::nav::install_nav_hook(std::make_shared<KeptHook>());
        qel_spec::WindowSpec spec = browser_app_spec();
        prepare_application(spec);
        EXPECT_EQ(qel_core::nav::call_nav_hook("sidebar"), "kept");
    });
}

TEST(AppEntry, TheProgramRunsUnderTheIdItsFoldersAreNamedAfter)
{
    qel::testing::EnvGuard env;
    qel::testing::TempDir home;
    env.set("XDG_DATA_HOME", home.path().string());
    // Unset, empty or not UTF-8, the id becomes the built-in one that the folders, the preference file and the launcher
    // entry use; an id given is kept.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        { std::nullopt, "org.tollway.app.Wayvane" },
        { "", "org.tollway.app.Wayvane" },
        { "bad\xff", "org.tollway.app.Wayvane" },
        { "dev.wayvane.Other", "dev.wayvane.Other" },
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given.value_or("unset"));
        if (given)
            env.set("QEL_APP_ID", *given);
        else
            env.unset("QEL_APP_ID");
        adopt_application_id();
        EXPECT_EQ(std::getenv("QEL_APP_ID"), expected);
        EXPECT_EQ(qel_spec::app_id(), expected);
    }

    // The web views' data, kept by earlier runs under the old program name, moves to the id's folder once; data
    // already in the id's folder is never replaced.
    namespace fs = std::filesystem;
    fs::create_directories(home.path() / "qel" / "qel-web-profiles" / "default" / "data");
    std::ofstream(home.path() / "qel" / "qel-web-profiles" / "default" / "cookies.sqlite") << "cookies";
    fs::create_directories(home.path() / "qel" / "qel-web-content-rules");
    fs::create_directories(home.path() / "org.tollway.app.Wayvane" / "qel-web-content-rules" / "kept");
    env.unset("QEL_APP_ID");
    adopt_application_id();
    EXPECT_TRUE(
        fs::exists(home.path() / "org.tollway.app.Wayvane" / "qel-web-profiles" / "default" / "cookies.sqlite"));
    EXPECT_FALSE(fs::exists(home.path() / "qel" / "qel-web-profiles"));
    EXPECT_TRUE(fs::exists(home.path() / "org.tollway.app.Wayvane" / "qel-web-content-rules" / "kept"));
    EXPECT_TRUE(fs::exists(home.path() / "qel" / "qel-web-content-rules"));
}

} // namespace
} // namespace qelapp::browser
