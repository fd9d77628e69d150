#include "qel_base/log.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_base_testing/log_capture.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_part_preferences/typed.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "test_files.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace qel_part_preferences;
namespace fs = std::filesystem;

namespace {

using preferences_test::read_file;

// A store that counts what reaches it, to see exactly when the typed layer writes.
struct CountingStore : PreferenceStore {
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> entries;
    std::vector<std::string> writes;
    std::vector<std::string> removals;
    std::optional<std::string> get(std::string_view key) override
    {
        auto it = entries.find(key);
        return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool set(std::string_view key, std::string_view value) override
    {
        // Recorded as given, without the escaping the file applies, so expectations here are plain
        // "key=value" text.
        writes.push_back(std::string(key) + "=" + std::string(value));
        entries.insert_or_assign(std::string(key), std::string(value));
        return true;
    }
    void remove(std::string_view key) override
    {
        // Recorded even when the key has no entry, so a needless removal would show up in a test.
        removals.emplace_back(key);
        if (auto it = entries.find(key); it != entries.end())
            entries.erase(it);
    }
};

// Signals are one per key and thread for the whole run, so every test uses keys of its own.
class TypedPreferences : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name :
            { "QEL_DATA_DIR", "QEL_CACHE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            m_env.unset(name);
        m_env.set("HOME", (m_tmp.path() / "home").string());
        m_env.set("QEL_APP_ID", "typed.test");
        m_env.set("QEL_PREFS_DIR", m_tmp.path().string());
        // The hook counts requests and runs nothing, so a turn ends just where a test calls
        // end_turn.
        qel_reactive::install_flush_hook([this] { ++m_flush_requests; });
        // With no store installed, the typed layer goes to the preference file in the folder set
        // above.
        install_preference_store(nullptr);
    }
    void TearDown() override
    {
        // Pending writes run while this test's store, environment and folder still exist; left
        // queued, they would land in the next test.
        qel_reactive::run_reactive_turn();
        install_preference_store(nullptr);
        // The hook from SetUp captures this fixture, which is about to be destroyed, so it must be
        // replaced.
        qel_reactive::install_flush_hook([] {});
    }

    // The end of the turn, as the backend's flush would run it.
    void end_turn() { qel_reactive::run_reactive_turn(); }
    // The name follows from QEL_APP_ID and QEL_PREFS_DIR as SetUp sets them; change them together.
    fs::path store() const { return m_tmp.path() / "typed.test.store"; }
    // A missing store also reads as "", so an empty result does not tell a missing file from an
    // empty one.
    std::string file() const { return read_file(store()); }

    qel::testing::TempDir m_tmp;
    qel::testing::EnvGuard m_env;
    int m_flush_requests { 0 };
};

} // namespace

TEST_F(TypedPreferences, PersistAtTheEndOfTheTurnAndRemoveDefaults)
{
    static const TypedPref<bool> restore { "test.restore", [] { return true; } };
    EXPECT_TRUE(restore.get());
    EXPECT_FALSE(fs::exists(store())) << "creating a preference never writes";

    restore.set(false);
    EXPECT_FALSE(fs::exists(store())) << "the write waits for the end of the turn";
    // The count is still 1 after a get and a set: reading asked for no flush.
    EXPECT_EQ(m_flush_requests, 1);
    end_turn();
    EXPECT_EQ(file(), "test.restore=false\n");

    restore.set(true);
    end_turn();
    EXPECT_EQ(file(), "") << "the default is stored as no entry";

    static const TypedPref<int64_t> zoom { "test.zoom", [] { return int64_t(100); } };
    static const TypedPref<std::string> engine { "test.engine", [] { return std::string("duck"); } };
    static const TypedPref<Appearance> look { "test.look", [] { return Appearance::System; } };
    // Set in the order zoom, engine, look, but the file is sorted by key. The "=" and the line
    // feed in the engine's value come out as \e and \n.
    zoom.set(-125);
    engine.set("a=b\nc");
    look.set(Appearance::Dark);
    end_turn();
    EXPECT_EQ(file(), "test.engine=a\\eb\\nc\ntest.look=dark\ntest.zoom=-125\n");
    engine.set("duck");
    look.set(Appearance::System);
    end_turn();
    EXPECT_EQ(file(), "test.zoom=-125\n");
}

TEST_F(TypedPreferences, StoredTextIsReadOnceByTheValueTypesRule)
{
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first get below.
    std::ofstream(store())
        << "t.yes=yes\nt.one=1\nt.zero=0\nt.plus=+007\nt.space=7 \nt.exp=1e3\nt.big=9223372036854775808\n"
           "t.min=-9223372036854775808\nt.light=light\nt.Dark=Dark\n";
    static const TypedPref<bool> yes { "t.yes", [] { return true; } };
    static const TypedPref<bool> one { "t.one", [] { return false; } };
    static const TypedPref<bool> zero { "t.zero", [] { return true; } };
    static const TypedPref<int64_t> plus { "t.plus", [] { return int64_t(1); } };
    static const TypedPref<int64_t> space { "t.space", [] { return int64_t(1); } };
    static const TypedPref<int64_t> exponent { "t.exp", [] { return int64_t(1); } };
    static const TypedPref<int64_t> big { "t.big", [] { return int64_t(1); } };
    static const TypedPref<int64_t> min { "t.min", [] { return int64_t(1); } };
    static const TypedPref<Appearance> light { "t.light", [] { return Appearance::System; } };
    static const TypedPref<Appearance> dark { "t.Dark", [] { return Appearance::System; } };
    EXPECT_TRUE(yes.get());
    EXPECT_TRUE(one.get());
    EXPECT_FALSE(zero.get());
    // A plus sign and leading zeros are accepted, so "+007" is 7. A trailing space, an exponent
    // and 9223372036854775808, one past INT64_MAX, each give the default 1 rather than a partial
    // or clamped number.
    EXPECT_EQ(plus.get(), 7);
    EXPECT_EQ(space.get(), 1);
    EXPECT_EQ(exponent.get(), 1);
    EXPECT_EQ(big.get(), 1);
    EXPECT_EQ(min.get(), INT64_MIN);
    EXPECT_EQ(light.get(), Appearance::Light);
    // Names match by exact case: "Dark" is not "dark", so the default System stands.
    EXPECT_EQ(dark.get(), Appearance::System);
    end_turn();
    EXPECT_NE(file().find("t.yes=yes\n"), std::string::npos) << "unreadable text stays until the next write";

    // The signal already holds 7, and setting an equal value writes nothing. Going through 8 makes
    // the last 7 a change, which replaces "+007" with the plain form. The space preference holds
    // its default 1, so one set is enough.
    plus.set(8);
    plus.set(7);
    space.set(7);
    end_turn();
    std::string text = file();
    EXPECT_NE(text.find("t.plus=7\n"), std::string::npos);
    EXPECT_NE(text.find("t.space=7\n"), std::string::npos);

    // Later changes of the file by others are not seen by a signal that already exists.
    prefs_set("t.one", "false");
    EXPECT_TRUE(one.get());
}

TEST_F(TypedPreferences, EnvironmentVariableStartsFromTheDefault)
{
    std::ofstream(store()) << "qel.locale=fr\nqel.appearance=dark\n";
    m_env.set("QEL_LOCALE", "de");
    m_env.set("QEL_THEME", "");
    // Neither "de" nor the stored "fr" comes through: the variable's presence makes the preference
    // start from its default, and its text is not taken as the value.
    EXPECT_EQ(locale_pref.get(), "") << "QEL_LOCALE present: the default, whatever the store holds";
    EXPECT_EQ(appearance_pref.get(), Appearance::Dark) << "an empty QEL_THEME does not count";
    locale_pref.set("ja");
    end_turn();
    EXPECT_EQ(file(), "qel.appearance=dark\nqel.locale=ja\n") << "a choice made meanwhile is still stored";
    // Both values are the defaults, so both entries leave the file.
    locale_pref.set("");
    appearance_pref.set(Appearance::System);
    end_turn();
    EXPECT_EQ(file(), "");
}

TEST_F(TypedPreferences, EqualValuesAndRepeatedWritesInOneTurn)
{
    auto counting = std::make_shared<CountingStore>();
    install_preference_store(counting);
    static const TypedPref<std::string> name { "c.name", [] { return std::string("x"); } };
    int runs = 0;
    // The effect runs once as it is created, and its get subscribes it to the preference.
    qel_reactive::create_effect([&] {
        name.get();
        ++runs;
    });
    EXPECT_EQ(runs, 1);

    name.set("x");
    end_turn();
    EXPECT_EQ(runs, 1) << "an equal value notifies nobody";
    EXPECT_TRUE(counting->writes.empty());

    // Two changes in one turn make one run of the effect and one write, with the last value.
    name.set("A");
    name.set("B");
    end_turn();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(counting->writes, std::vector<std::string> { "c.name=B" });

    // Going back to the default reaches the store as a removal, not as a write of "x".
    name.set("x");
    end_turn();
    EXPECT_EQ(counting->removals, std::vector<std::string> { "c.name" });
    EXPECT_TRUE(prefs_failed_keys().empty());
}

TEST_F(TypedPreferences, RefusedWritesAreLoggedAndListed)
{
    qel::testing::LogCapture log;
    static const TypedPref<int64_t> zoom { "wayvane.zoom", [] { return int64_t(100); } };
    static const TypedPref<bool> b { "f.b", [] { return false; } };
    static const TypedPref<bool> a { "f.a", [] { return false; } };
    zoom.get();
    b.get();
    a.get();

    // The temporary file's name taken by a folder: every rewrite of the store fails.
    fs::create_directory(m_tmp.path() / "typed.test.store.tmp");
    zoom.set(110);
    end_turn();
    zoom.set(120);
    end_turn();
    const std::string warning = "qel_part_preferences::typed: qel-part-preferences: the store refused to write "
                                "`wayvane.zoom`; the value will not survive a relaunch";
    // One warning for each failed turn, though the key is listed once below.
    EXPECT_EQ(log.target_lines(), (std::vector<std::string> { warning, warning }));
    EXPECT_EQ(prefs_failed_keys(), std::vector<std::string> { "wayvane.zoom" });
    EXPECT_EQ(zoom.get(), 120) << "the interface keeps the new value";

    b.set(true);
    end_turn();
    // The keys failed in the order zoom, f.b, f.a; the list comes back sorted by name.
    a.set(true);
    end_turn();
    EXPECT_EQ(prefs_failed_keys(), (std::vector<std::string> { "f.a", "f.b", "wayvane.zoom" }));

    fs::remove(m_tmp.path() / "typed.test.store.tmp");
    zoom.set(130);
    end_turn();
    EXPECT_EQ(prefs_failed_keys(), (std::vector<std::string> { "f.a", "f.b" }));
    // A write that succeeds does not retry the others: f.a and f.b stay listed and absent from the
    // file until they are set again.
    EXPECT_EQ(file(), "wayvane.zoom=130\n");
    b.set(false);
    end_turn();
    EXPECT_EQ(prefs_failed_keys(), std::vector<std::string> { "f.a" }) << "a removal that persisted clears the key";
    // Two warnings for zoom and one each for f.b and f.a; writes that succeed add none.
    EXPECT_EQ(log.target_lines().size(), 4u);
    a.set(false);
    end_turn();
    EXPECT_TRUE(prefs_failed_keys().empty());
}

TEST_F(TypedPreferences, FailedKeysListIsReactive)
{
    qel::testing::LogCapture log;
    // The list is shared across tests in the process, so it is compared with this snapshot and not
    // with an empty list.
    const std::vector<std::string> before = prefs_failed_keys();
    auto listed = [](std::string_view key) {
        auto keys = prefs_failed_keys();
        return std::count(keys.begin(), keys.end(), key);
    };
    int runs = 0;
    std::vector<std::string> seen;
    qel_reactive::create_effect([&] {
        ++runs;
        seen = prefs_failed_keys();
    });
    EXPECT_EQ(runs, 1);

    // Outcomes are reported directly here, without a preference or a failing store; false means
    // the value was not persisted.
    prefs_note_persisted("r.key", false);
    prefs_note_persisted("r.key", false);
    EXPECT_EQ(listed("r.key"), 1);
    EXPECT_EQ(log.target_lines().size(), 2u) << "every failure is logged, also for a key already listed";
    prefs_note_persisted("r.key", true);
    EXPECT_EQ(listed("r.key"), 0);
    EXPECT_EQ(prefs_failed_keys(), before);
    prefs_note_persisted("r.other", true);
    EXPECT_EQ(listed("r.other"), 0);
    // The list has gained and lost a key by now, so a tracked read would make the effect run again
    // in this turn.
    end_turn();
    EXPECT_EQ(runs, 1) << "reads of the list are untracked";
}

TEST_F(TypedPreferences, WatchSeesOnlyLaterChanges)
{
    static const TypedPref<std::string> lang { "w.lang", [] { return std::string("en"); } };
    std::vector<std::string> calls;
    // Watching does not report the current value; the first call comes with the first change after
    // it.
    lang.watch([&](const std::string& value) { calls.push_back(value); });
    EXPECT_TRUE(calls.empty());
    lang.set("de");
    end_turn();
    lang.set("fr");
    end_turn();
    EXPECT_EQ(calls, (std::vector<std::string> { "de", "fr" }));
}

TEST_F(TypedPreferences, SignalOutlivesTheViewThatFirstReadIt)
{
    static const TypedPref<int64_t> count { "v.count", [] { return int64_t(0); } };
    using namespace qel_reactive;
    NodeKey view = create_child_owner_of(root_owner());
    // The first read creates the signal while the view is the current owner. Were it owned by the
    // view, disposing the view would take it away and the set below would have nothing to work on.
    with_owner(view, [&] { EXPECT_EQ(count.get(), 0); });
    dispose_owner(view);
    count.set(5);
    end_turn();
    EXPECT_EQ(count.get(), 5);
    EXPECT_EQ(file(), "v.count=5\n");
    EXPECT_EQ(count.signal(), count.signal()) << "one signal per key and thread";
}
