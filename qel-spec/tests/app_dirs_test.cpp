/*
 * These tests pin how environment variables decide the data, cache and config directories and the
 * app id used inside them. The table in the first test clears the relevant variables, sets one
 * combination and asks for the three directories together, so a change to one that disturbs
 * another shows up. The other two tests cover the id: how a raw name becomes a single directory
 * name, and when the built-in id takes its place.
 */
#include "qel_base_testing/env_guard.hpp"
#include "qel_spec/app_dirs.hpp"

#include <gtest/gtest.h>

using namespace qel_spec;

namespace {

// A case starts by unsetting these names, so values from the shell that runs the tests can't leak
// into the expected paths. A variable that the lookup starts to read has to be added here too.
const char* const dir_vars[]
    = { "QEL_APP_ID", "QEL_DATA_DIR", "QEL_CACHE_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HOME" };

struct DirCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    // An empty optional means that the function is expected to return no directory.
    std::optional<std::string> data, cache, config;
};

// Compares exact text. Path equality works by component, so "/x//id" would equal "/x/id" and hide
// a doubled slash.
std::optional<std::string> text(const std::optional<std::filesystem::path>& path)
{
    return path ? std::optional<std::string>(path->string()) : std::nullopt;
}

} // namespace

TEST(AppDirs, PrecedenceOfTheVariables)
{
    const std::string id = "org.tollway.app.Wayvane";
    // The id is appended below the XDG and HOME bases, but not below the QEL directories:
    // QEL_DATA_DIR=/d gives "/d", "/d/cache" and "/d/config". A relative or empty value counts as
    // unset, so the search moves on to the next source.
    const std::vector<DirCase> cases = {
        { "home only", { { "HOME", "/home/u" } }, "/home/u/.local/share/" + id, "/home/u/.cache/" + id,
            "/home/u/.config/" + id },
        { "home is the root", { { "HOME", "/" } }, "/.local/share/" + id, "/.cache/" + id, "/.config/" + id },
        { "xdg with trailing slash", { { "HOME", "/h" }, { "XDG_CONFIG_HOME", "/x/" } }, "/h/.local/share/" + id,
            "/h/.cache/" + id, "/x/" + id },
        { "xdg for each kind",
            { { "HOME", "/h" }, { "XDG_DATA_HOME", "/xd" }, { "XDG_CACHE_HOME", "/xc" }, { "XDG_CONFIG_HOME", "/xf" } },
            "/xd/" + id, "/xc/" + id, "/xf/" + id },
        { "relative or empty xdg is skipped",
            { { "HOME", "/h" }, { "XDG_DATA_HOME", "" }, { "XDG_CACHE_HOME", "rel" } }, "/h/.local/share/" + id,
            "/h/.cache/" + id, "/h/.config/" + id },
        { "qel cache dir wins for the cache only", { { "HOME", "/h" }, { "QEL_CACHE_DIR", "/tmp/c" } },
            "/h/.local/share/" + id, "/tmp/c", "/h/.config/" + id },
        { "relative qel cache dir is ignored", { { "HOME", "/h" }, { "QEL_CACHE_DIR", "c" } }, "/h/.local/share/" + id,
            "/h/.cache/" + id, "/h/.config/" + id },
        { "qel data dir holds all three without the id",
            { { "HOME", "/h" }, { "XDG_CONFIG_HOME", "/x" }, { "QEL_DATA_DIR", "/d" } }, "/d", "/d/cache",
            "/d/config" },
        { "qel cache dir before qel data dir", { { "QEL_DATA_DIR", "/d" }, { "QEL_CACHE_DIR", "/c" } }, "/d", "/c",
            "/d/config" },
        { "sanitised id below xdg", { { "HOME", "/h" }, { "QEL_APP_ID", "a/b:c" } }, "/h/.local/share/a_b_c",
            "/h/.cache/a_b_c", "/h/.config/a_b_c" },
        { "nothing usable", { { "HOME", "relative" } }, std::nullopt, std::nullopt, std::nullopt },
        { "no home", {}, std::nullopt, std::nullopt, std::nullopt },
    };
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.what);
        qel::testing::EnvGuard env;
        // Clearing comes before setting, otherwise the case's own values would be lost.
        for (const char* name : dir_vars)
            env.unset(name);
        for (auto& [name, value] : c.env)
            env.set(name, value);
        EXPECT_EQ(text(app_data_dir()), c.data);
        EXPECT_EQ(text(app_cache_dir()), c.cache);
        EXPECT_EQ(text(app_config_dir()), c.config);
    }
}

TEST(AppDirs, SanitisesTheId)
{
    // Control characters are replaced before the ends are trimmed, which is why a leading tab
    // becomes "_" while spaces vanish. The dot names are checked after trimming: " . " becomes "."
    // and then "qel-app", since a dot name would refer to an existing directory. Accented letters
    // stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "a/b:c", "a_b_c" },
        { "  My App  ", "My App" },
        { "\tX", "_X" },
        { "..", "qel-app" },
        { ".", "qel-app" },
        { " . ", "qel-app" },
        { "   ", "qel-app" },
        { "\u3000id\u00a0", "id" },
        { "q\"*<>?\\|x", "q_______x" },
        { "a\u0085b\u007f", "a_b_" },
        { "caf\u00e9", "caf\u00e9" },
        { "../../etc", ".._.._etc" },
    };
    for (auto& [raw, expected] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(sanitize_app_dir_name(raw), expected);
        qel::testing::EnvGuard env;
        // The same names go through the environment. A value of spaces therefore yields "qel-app",
        // not the built-in id, which replaces just an empty, undecodable or unset value.
        env.set("QEL_APP_ID", raw);
        EXPECT_EQ(app_id(), expected);
    }
}

TEST(AppDirs, EmptyOrInvalidIdFallsBackToTheBuiltInId)
{
    qel::testing::EnvGuard env;
    env.set("QEL_APP_ID", "");
    EXPECT_EQ(app_id(), "org.tollway.app.Wayvane");
    // The byte ff can't occur in UTF-8, so the whole value is dropped and "bad" isn't kept.
    env.set("QEL_APP_ID", "bad\xff");
    EXPECT_EQ(app_id(), "org.tollway.app.Wayvane");
    env.unset("QEL_APP_ID");
    EXPECT_EQ(app_id(), "org.tollway.app.Wayvane");
}
