#include "qel_base/log.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_base_testing/log_capture.hpp"
#include "qel_part_preferences/file.hpp"
#include "test_files.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

using namespace qel_part_preferences;
namespace fs = std::filesystem;

namespace {

using preferences_test::read_file;

void write_file(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

ino_t inode_of(const fs::path& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

// Every test gets its own store folder and an environment that points nowhere else.
class PreferenceFile : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name :
            { "QEL_DATA_DIR", "QEL_CACHE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            m_env.unset(name);
        m_env.set("HOME", (m_tmp.path() / "home").string());
        m_env.set("QEL_APP_ID", "test.app");
        m_env.set("QEL_PREFS_DIR", m_tmp.path().string());
        // Where an earlier test in this process set a store aside is not this test's to hear.
        prefs_set_aside_unreadable();
    }

    fs::path store() const { return m_tmp.path() / "test.app.store"; }

    qel::testing::TempDir m_tmp;
    qel::testing::EnvGuard m_env;
};

} // namespace

TEST_F(PreferenceFile, EscapesSurviveAndAreWrittenAsSequences)
{
    const std::pair<std::string, std::string> cases[] = {
        { "k=1", "a=b" },
        { "back\\slash", "c:\\dir\\" },
        { "line\nfeed", "two\nlines\r\n" },
        { "", "empty key" },
        { "tab\tand \u00e9", "" },
    };
    for (auto& [key, value] : cases)
        ASSERT_TRUE(prefs_set(key, value));
    for (auto& [key, value] : cases)
        EXPECT_EQ(prefs_get(key), value) << key;
    EXPECT_EQ(read_file(store()),
        "=empty key\n"
        "back\\\\slash=c:\\\\dir\\\\\n"
        "k\\e1=a\\eb\n"
        "line\\nfeed=two\\nlines\\r\\n\n"
        "tab\tand \u00e9=\n");
    EXPECT_EQ(prefs_unescape(prefs_escape("\\=\n\r\\e")), "\\=\n\r\\e");

    // Bytes that are not UTF-8 are not text: such a write is refused and the store stays readable.
    std::string before = read_file(store());
    EXPECT_FALSE(prefs_set("bad", "\xff"));
    EXPECT_FALSE(prefs_set("\xc3", "v"));
    EXPECT_EQ(read_file(store()), before);
}

TEST_F(PreferenceFile, ReadsHandWrittenLines)
{
    write_file(store(),
        "a=b=c\n"
        "=empty\n"
        "no equals sign\n"
        "\n"
        "k=1\n"
        "k=2\r\n"
        "esc=\\q\\t\\E\\\xc3\xa9x\n"
        "lone=end\\\n"
        "crlf=v\r\n"
        "mid=a\rb\n"
        "last=tail\r");
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "a", "b=c" },
        { "", "empty" },
        { "no equals sign", std::nullopt },
        { "k", "2" },
        { "esc", "qtE\xc3\xa9x" },
        { "lone", "end" },
        { "crlf", "v" },
        { "mid", "a\rb" },
        { "last", "tail\r" },
    };
    for (auto& [key, expected] : cases)
        EXPECT_EQ(prefs_get(key), expected) << key;

    ASSERT_TRUE(prefs_set("new", "x"));
    EXPECT_EQ(read_file(store()),
        "=empty\n"
        "a=b\\ec\n"
        "crlf=v\n"
        "esc=qtE\xc3\xa9x\n"
        "k=2\n"
        "last=tail\\r\n"
        "lone=end\n"
        "mid=a\\rb\n"
        "new=x\n");
}

TEST_F(PreferenceFile, LinesAreSortedByteWise)
{
    ASSERT_TRUE(prefs_set("b", "1"));
    ASSERT_TRUE(prefs_set("a", "2"));
    ASSERT_TRUE(prefs_set("B", "3"));
    ASSERT_TRUE(prefs_set("ab", "4"));
    ASSERT_TRUE(prefs_set("\u00e9", "5"));
    EXPECT_EQ(read_file(store()), "B=3\na=2\nab=4\nb=1\n\u00e9=5\n");
}

TEST_F(PreferenceFile, RewritesReplaceTheFileWhole)
{
    ASSERT_TRUE(prefs_set("k", "old"));
    // A reader holding the old file keeps seeing it whole: the store is replaced by a rename, never rewritten in place.
    std::ifstream reader(store(), std::ios::binary);
    ino_t first = inode_of(store());
    ASSERT_TRUE(prefs_set("k", "new"));
    std::stringstream seen;
    seen << reader.rdbuf();
    EXPECT_EQ(seen.str(), "k=old\n");
    EXPECT_EQ(read_file(store()), "k=new\n");
    EXPECT_NE(inode_of(store()), first);
    EXPECT_FALSE(fs::exists(prefs_temp_path(store())));
    EXPECT_EQ(prefs_temp_path(store()).filename(), "test.app.store.tmp");

    ino_t second = inode_of(store());
    ASSERT_TRUE(prefs_set("k", "new"));
    EXPECT_NE(inode_of(store()), second) << "writing the same value rewrites the file";

    ino_t third = inode_of(store());
    EXPECT_FALSE(prefs_file_remove("absent"));
    EXPECT_EQ(inode_of(store()), third) << "removing an absent key touches nothing";
    EXPECT_TRUE(prefs_file_remove("k"));
    EXPECT_EQ(read_file(store()), "");
}

TEST_F(PreferenceFile, UnreadableStoreIsKeptAsideNotLost)
{
    qel::testing::LogCapture log;
    const std::string damaged = "good=1\nbad\xff=2\nalso=\xfe\nzeta=3\n";
    write_file(store(), damaged);

    EXPECT_EQ(prefs_get("good"), "1");
    EXPECT_EQ(prefs_get("zeta"), "3");
    EXPECT_EQ(read_file(store()), damaged) << "reading never changes the store";
    EXPECT_FALSE(prefs_file_remove("absent"));
    EXPECT_EQ(read_file(store()), damaged);

    ASSERT_TRUE(prefs_set("new", "4"));
    fs::path aside = store();
    aside += ".unreadable";
    EXPECT_EQ(read_file(aside), damaged);
    EXPECT_EQ(read_file(store()), "good=1\nnew=4\nzeta=3\n");
    ASSERT_EQ(log.target_lines().size(), 1u);
    EXPECT_EQ(log.target_lines()[0],
        "qel_part_preferences::file: qel-part-preferences: the store " + store().string()
            + " could not be read whole (a line that is not UTF-8 text or longer than 4194304 bytes); it was kept as "
            + aside.string() + " and a new store is written with the entries that could be read");

    // The next damage goes beside the first, which stays as it was.
    write_file(store(), "x=\xff\n");
    ASSERT_TRUE(prefs_set("new", "5"));
    fs::path second = store();
    second += ".unreadable-1";
    EXPECT_EQ(read_file(second), "x=\xff\n");
    EXPECT_EQ(read_file(aside), damaged);
    EXPECT_EQ(read_file(store()), "new=5\n");
}

// Looked at before anything writes, a store that cannot be read is set aside at once, so the user can be told where
// it went while what it held is reset; a store that reads, or none, is left alone.
TEST_F(PreferenceFile, AnUnreadableStoreIsSetAsideWhenLookedAt)
{
    qel::testing::LogCapture log;
    fs::path aside = store();
    aside += ".unreadable";

    EXPECT_EQ(prefs_set_aside_unreadable(), std::nullopt);
    EXPECT_FALSE(fs::exists(store())) << "a missing store is not made";

    write_file(store(), "good=1\n");
    ino_t readable = inode_of(store());
    EXPECT_EQ(prefs_set_aside_unreadable(), std::nullopt);
    EXPECT_EQ(inode_of(store()), readable) << "a store that reads is not rewritten";

    // A session title written by another program in Latin-1, beside entries that still read.
    const std::string damaged = "good=1\nwayvane.session={\"tabs\":[{\"title\":\"Caf\xe9\"}]}\nzeta=3\n";
    write_file(store(), damaged);
    EXPECT_EQ(prefs_set_aside_unreadable(), aside);
    EXPECT_EQ(read_file(aside), damaged);
    EXPECT_EQ(read_file(store()), "good=1\nzeta=3\n");
    EXPECT_EQ(prefs_set_aside_unreadable(), std::nullopt) << "set aside once";
    EXPECT_EQ(log.target_lines().size(), 1u);

    // A write that came first set it aside: where it went is still told, once.
    write_file(store(), damaged);
    ASSERT_TRUE(prefs_set("early", "1"));
    fs::path second = store();
    second += ".unreadable-1";
    EXPECT_EQ(prefs_set_aside_unreadable(), second);
    EXPECT_EQ(read_file(second), damaged);
    EXPECT_EQ(prefs_set_aside_unreadable(), std::nullopt);

    // A folder cannot be set aside: it stays, and the refusal goes to the writes watch as any other.
    fs::remove(store());
    fs::create_directory(store());
    EXPECT_EQ(prefs_set_aside_unreadable(), std::nullopt);
    EXPECT_TRUE(fs::is_directory(store()));
}

// A line past the bound (the fixture's session holds a 5 MiB title) is not an entry: the store is set aside whole as a
// damaged one is, the preferences around it kept in the new store. A line of exactly the bound is an entry like any
// other; a write that would pass it is refused, the store unchanged.
TEST_F(PreferenceFile, AnEntryPastTheBoundIsSetAsideAndTheOthersKept)
{
    qel::testing::LogCapture log;
    const fs::path fixture = fs::path(QEL_PART_PREFERENCES_FIXTURES) / "oversized_entry.store";
    const std::string original = read_file(fixture);
    ASSERT_GT(original.size(), max_entry_bytes);
    fs::path aside = store();
    aside += ".unreadable";
    for (bool looked_at : { true, false }) {
        SCOPED_TRACE(looked_at ? "set aside when looked at" : "set aside by a write");
        fs::remove(aside);
        fs::copy_file(fixture, store(), fs::copy_options::overwrite_existing);
        EXPECT_EQ(prefs_get("wayvane.home"), "example.org");
        EXPECT_EQ(prefs_get("wayvane.session"), std::nullopt);
        EXPECT_EQ(read_file(store()), original) << "reading never changes the store";
        if (looked_at) {
            EXPECT_EQ(prefs_set_aside_unreadable(), aside);
            EXPECT_EQ(read_file(store()), "wayvane.home=example.org\nwayvane.zoom=150\n");
        } else {
            ASSERT_TRUE(prefs_set("new", "4"));
            EXPECT_EQ(prefs_set_aside_unreadable(), aside);
            EXPECT_EQ(read_file(store()), "new=4\nwayvane.home=example.org\nwayvane.zoom=150\n");
        }
        EXPECT_EQ(read_file(aside), original);
    }
    EXPECT_EQ(log.target_lines().size(), 2u);

    // "k=" and the value fill the bound exactly.
    const std::string at_bound(max_entry_bytes - 2, 'v');
    ASSERT_TRUE(prefs_set("k", at_bound));
    EXPECT_EQ(prefs_get("k"), at_bound);
    EXPECT_EQ(prefs_set_aside_unreadable(), std::nullopt);
    const std::string before = read_file(store());
    EXPECT_FALSE(prefs_set("k", at_bound + "v"));
    // Escaped, each "=" takes two bytes.
    EXPECT_FALSE(prefs_set("k", std::string(max_entry_bytes / 2, '=')));
    EXPECT_EQ(read_file(store()), before);
    EXPECT_EQ(prefs_get("new"), "4");
}

// A line of exactly the bound that ends in a carriage return and a line feed (the fixture, as an editor or a copy
// from another system writes it) is the same entry as with a line feed alone: the carriage return it drops is no part
// of the line, also when it is the last byte of a piece the reader took and its line feed comes in the next. A last
// line without a line feed keeps its carriage return, so there the same bytes are one past the bound.
TEST_F(PreferenceFile, ALineOfTheBoundEndingInACarriageReturnIsAnEntry)
{
    const std::string fixture = read_file(fs::path(QEL_PART_PREFERENCES_FIXTURES) / "bound_line_crlf.store");
    const std::string value(max_entry_bytes - 2, 'v');
    ASSERT_NE(fixture.find("\r\nk=" + value + "\r\n"), std::string::npos);
    struct Case {
        std::string name;
        std::string text;
    };
    // Any length of line before it moves the carriage return against the reader's pieces; this one puts it at the
    // end of a 64 KiB piece.
    const size_t carriage_return = fixture.find("\r\nk=") + 2 + max_entry_bytes;
    const std::string shift = "pad=" + std::string(65536 - 1 - carriage_return % 65536 - 6, 'p') + "\r\n";
    ASSERT_EQ((shift.size() + carriage_return) % 65536, 65535u);
    const std::vector<Case> cases {
        { "as kept", fixture },
        { "its line feed in the next piece", shift + fixture },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(store(), c.text);
        // Compared whole, never printed: the value is 4 MiB.
        EXPECT_TRUE(prefs_get("k") == value);
        EXPECT_EQ(prefs_get("wayvane.home"), "example.org");
        EXPECT_EQ(prefs_get("wayvane.zoom"), "150");
        EXPECT_EQ(prefs_set_aside_unreadable(), std::nullopt) << "the store is read whole";
        ASSERT_TRUE(prefs_set("new", "4"));
        EXPECT_EQ(prefs_set_aside_unreadable(), std::nullopt);
        EXPECT_TRUE(prefs_get("k") == value) << "and rewritten with the entry";
    }

    // Without its line feed the carriage return stays in the value, which then passes the bound.
    write_file(store(), "k=" + value + "\r");
    EXPECT_FALSE(prefs_get("k"));
    fs::path aside = store();
    aside += ".unreadable";
    EXPECT_EQ(prefs_set_aside_unreadable(), aside);
}

// Reading a store with a 50 MB line holds no more of it than the bound (and the copies of a growing buffer): it once
// took the line's size twice over, at every read.
TEST_F(PreferenceFile, ReadingAnOversizedLineHoldsNoMoreOfItThanTheBound)
{
    {
        std::ofstream file(store(), std::ios::binary);
        file << "before=1\nhuge=";
        const std::string block(1 << 20, 'h');
        for (int i = 0; i < 50; ++i)
            file << block;
        file << "\nafter=2\n";
    }
    auto peak_kib = [] {
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    long peak = peak_kib();
    EXPECT_EQ(prefs_get("after"), "2");
    EXPECT_EQ(prefs_get("huge"), std::nullopt);
    EXPECT_LT(peak_kib() - peak, long(max_entry_bytes * 4 / 1024));
}

TEST_F(PreferenceFile, AStoreThatCannotBeSetAsideIsNotReplaced)
{
    qel::testing::LogCapture log;
    // A folder where the store should be cannot be read, linked or copied.
    fs::create_directory(store());
    EXPECT_FALSE(prefs_set("k", "v"));
    EXPECT_TRUE(fs::is_directory(store()));
    EXPECT_EQ(log.target_lines().size(), 1u);
}

TEST_F(PreferenceFile, WriteFailuresLeaveTheStoreUnchanged)
{
    ASSERT_TRUE(prefs_set("k", "v"));
    fs::create_directory(prefs_temp_path(store()));
    EXPECT_FALSE(prefs_set("k", "other"));
    EXPECT_FALSE(prefs_file_remove("k"));
    EXPECT_EQ(read_file(store()), "k=v\n");
    fs::remove(prefs_temp_path(store()));
    EXPECT_TRUE(prefs_set("k", "other"));
    EXPECT_EQ(prefs_get("k"), "other");
}

// A store that refuses writes is told once when it starts refusing and once when it takes a write again, whatever
// the number of refusals between, so the application can say that what it stores is lost.
TEST_F(PreferenceFile, TheWatchHearsWhenTheStoreStartsAndStopsRefusingWrites)
{
    struct Heard {
        std::mutex lock;
        std::vector<bool> taken;
    };
    static Heard heard;
    // Refused before anyone watched: the watch hears it as it is set.
    fs::create_directory(store());
    EXPECT_FALSE(prefs_set("k", "v"));
    ASSERT_TRUE(watch_store_writes([](bool taken) {
        std::lock_guard guard(heard.lock);
        heard.taken.push_back(taken);
    }));
    EXPECT_FALSE(watch_store_writes([](bool) {})) << "set once";
    auto told = [] {
        std::lock_guard guard(heard.lock);
        return std::exchange(heard.taken, {});
    };
    EXPECT_EQ(told(), std::vector<bool> { false });
    fs::remove(store());
    ASSERT_TRUE(prefs_set("k", "v"));
    EXPECT_EQ(told(), std::vector<bool> { true });

    // A folder in the store's place: every write is refused, and said once.
    fs::remove(store());
    fs::create_directory(store());
    EXPECT_FALSE(prefs_set("k", "w"));
    EXPECT_EQ(told(), std::vector<bool> { false });
    EXPECT_FALSE(prefs_set("session", "tabs"));
    std::thread([] { EXPECT_FALSE(prefs_set("from", "elsewhere")); }).join();
    EXPECT_EQ(told(), std::vector<bool> {});

    fs::remove(store());
    EXPECT_TRUE(prefs_set("k", "v"));
    EXPECT_EQ(told(), std::vector<bool> { true });
    EXPECT_TRUE(prefs_file_remove("k"));
    EXPECT_EQ(told(), std::vector<bool> {});

    // A removal refused is a refusal too.
    ASSERT_TRUE(prefs_set("k", "v"));
    fs::create_directory(prefs_temp_path(store()));
    EXPECT_FALSE(prefs_file_remove("k"));
    EXPECT_EQ(told(), std::vector<bool> { false });
    fs::remove(prefs_temp_path(store()));
}

TEST_F(PreferenceFile, Location)
{
    // The id is sanitised before it names the file, so it cannot leave the folder.
    m_env.set("QEL_APP_ID", "../evil/x");
    EXPECT_EQ(prefs_file_path(), m_tmp.path() / ".._evil_x.store");
    m_env.unset("QEL_APP_ID");
    EXPECT_EQ(prefs_file_path(), m_tmp.path() / "org.tollway.app.Wayvane.store");
    m_env.set("QEL_APP_ID", "");
    EXPECT_EQ(prefs_file_path(), m_tmp.path() / "org.tollway.app.Wayvane.store");

    m_env.set("QEL_PREFS_DIR", "");
    m_env.set("QEL_DATA_DIR", (m_tmp.path() / "data").string());
    EXPECT_EQ(prefs_file_path(), m_tmp.path() / "data" / "config" / "preferences.store");
    EXPECT_TRUE(prefs_set("made", "dirs"));
    EXPECT_EQ(read_file(m_tmp.path() / "data" / "config" / "preferences.store"), "made=dirs\n");

    m_env.unset("QEL_PREFS_DIR");
    m_env.unset("QEL_DATA_DIR");
    m_env.unset("HOME");
    EXPECT_EQ(prefs_file_path(), std::nullopt);
    EXPECT_EQ(prefs_get("made"), std::nullopt);
    EXPECT_FALSE(prefs_set("made", "x"));
    EXPECT_FALSE(prefs_file_remove("made"));
}

TEST_F(PreferenceFile, ConcurrentWritersKeepEachOthersEntries)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 20; ++i)
                prefs_set("t" + std::to_string(t) + "-" + std::to_string(i), "v");
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(prefs_load_map().size(), 80u);
}
