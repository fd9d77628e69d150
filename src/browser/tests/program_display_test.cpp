// The program as a user starts it: the real binary in a private home under Xvfb, offline on the fixture web. A start
// address opens in the first tab and its finished load is recorded in the library once. A page that makes its own
// address megabytes long is neither recorded nor stored whole.
#include "qel_base_testing/env_guard.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct ProgramHistoryRow {
    int64_t visits { 0 };
    int64_t typed { 0 };
};

// The history row of the address, read from the program's library while it runs; none until it exists.
std::optional<ProgramHistoryRow> program_history_row(const std::filesystem::path& database, const std::string& url)
{
    if (!std::filesystem::exists(database))
        return std::nullopt;
    sqlite3* db = nullptr;
    std::optional<ProgramHistoryRow> row;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT visits, typed FROM history WHERE url = ?1", -1, &statement, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, url.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                row = ProgramHistoryRow { sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1) };
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return row;
}

// How many history rows the program's library holds; -1 when it cannot be read.
int64_t program_history_row_count(const std::filesystem::path& database)
{
    sqlite3* db = nullptr;
    int64_t rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM history", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& environment)
    {
        std::vector<char*> env;
        for (const auto& entry : environment)
            env.push_back(const_cast<char*>(entry.c_str()));
        for (char** entry = environ; *entry; ++entry)
            env.push_back(*entry);
        env.push_back(nullptr);
        char* argv[] = { const_cast<char*>(WAYVANE_BINARY), nullptr };
        if (posix_spawn(&m_pid, WAYVANE_BINARY, nullptr, nullptr, argv, env.data()) != 0)
            m_pid = -1;
    }
    ~RunningProgram() { stop(); }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    bool started() const { return m_pid > 0; }
    bool alive() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid { -1 };
};

TEST(ProgramDisplay, StartAddressOpensInTheFirstTabAndIsRecordedOnce)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel::testing::TempDir home;
    const std::filesystem::path data = home.path() / "data";
    const std::string url = "https://example.com/";
    // Entries put before the inherited environment win, as the first definition of a name is the one read.
    RunningProgram program({
        "HOME=" + home.path().string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
        "XDG_DATA_HOME=" + (home.path() / "share").string(),
        "QEL_DATA_DIR=" + data.string(),
        "QEL_CACHE_DIR=" + (home.path() / "cache").string(),
        "QEL_PREFS_DIR=" + (home.path() / "prefs").string(),
        "WAYVANE_FIXTURES=1",
        "WAYVANE_START_URL=" + url,
    });
    ASSERT_TRUE(program.started());
    std::optional<ProgramHistoryRow> row;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!row && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(program.alive()) << "the program ended before the page was recorded";
        row = program_history_row(data / "library.db", url);
        if (!row)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(row) << "no visit of " << url << " was recorded";
    EXPECT_EQ(row->visits, 1);
    // A start address is not typed by the user.
    EXPECT_EQ(row->typed, 0);
    EXPECT_TRUE(program.alive());
    // Whatever the load still had under way has landed once the program is gone: still one visit.
    program.stop();
    EXPECT_EQ(program_history_row(data / "library.db", url).value_or(ProgramHistoryRow {}).visits, 1);
}

// A page that makes its own address two mebibytes long while it loads (history.pushState), then retitles itself. The
// session was written to the preference store whole at every change of a tab, and the address recorded whole in the
// history: the history keeps no visit of it, and the session keeps the page without its query.
TEST(ProgramDisplay, AnAddressAPageMadeMegabytesLongIsNeitherRecordedNorStoredWhole)
{
#if !WAYVANE_WITH_NATIVE
    GTEST_SKIP() << "this build's program shows no web views";
#endif
    qel::testing::TempDir home;
    const std::filesystem::path data = home.path() / "data";
    const std::filesystem::path prefs = home.path() / "prefs";
    const std::string page = "file://" + std::string(WAYVANE_BROWSER_TEST_DATA) + "/long_address.html";
    // The session is stored only off the fixture web; with blocking off no list is fetched from the network.
    std::filesystem::create_directories(prefs);
    std::ofstream(prefs / "org.tollway.app.Wayvane.store") << "wayvane.blocking.level=off\n";
    RunningProgram program({
        "HOME=" + home.path().string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
        "XDG_DATA_HOME=" + (home.path() / "share").string(),
        "QEL_DATA_DIR=" + data.string(),
        "QEL_CACHE_DIR=" + (home.path() / "cache").string(),
        "QEL_PREFS_DIR=" + prefs.string(),
        "WAYVANE_START_URL=" + page,
    });
    ASSERT_TRUE(program.started());
    // Once the page has named itself its load has ended, and any visit of it has been handed to the library.
    auto retitled = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(prefs)) {
            if (entry.path().extension() == ".store"
                && file_text(entry.path()).find("\"title\":\"Pushed\"") != std::string::npos)
                return true;
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!retitled() && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(program.alive()) << "the program ended before the page retitled itself";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(retitled()) << "the session never held the retitled page";
    program.stop();

    std::string store = file_text(prefs / "org.tollway.app.Wayvane.store");
    EXPECT_LT(store.size(), 4096u);
    EXPECT_NE(store.find("{\"url\":\"" + page + "\",\"title\":\"Pushed\""), std::string::npos) << store.substr(0, 400);
    EXPECT_EQ(program_history_row_count(data / "library.db"), 0);
}

} // namespace
