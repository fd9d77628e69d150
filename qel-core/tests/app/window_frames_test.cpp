/*
 * Checks that window frames survive a round trip through a text file of tab-separated lines, and
 * how damaged input is treated. The fixture points QEL_DATA_DIR at a temporary directory, so its
 * tests can compare the raw bytes of the file as well as the looked-up frames. The line parser is
 * also tested alone, without a file. The last test avoids the fixture, because it needs an
 * environment that names no directory.
 */
#include "qel_base_testing/env_guard.hpp"
#include "qel_base_testing/log_capture.hpp"
#include "qel_core/app/window_frames.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace qel_core::frames;

namespace {

class WindowFramesTest : public ::testing::Test {
protected:
    WindowFramesTest() { m_env.set("QEL_DATA_DIR", m_dir.path().string()); }

    std::filesystem::path file() const { return m_dir.path() / "config" / "qel-windows.txt"; }
    std::string contents() const
    {
        // Binary mode keeps line endings as they are, so a stray CR would show up in a comparison.
        // A missing file gives an empty string.
        std::ifstream in(file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write(std::string_view text)
    {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }

    // Declared before m_env and so destroyed after it: the directory outlives the guard of the
    // variable that points to it.
    qel::testing::TempDir m_dir;
    qel::testing::EnvGuard m_env;
};

} // namespace

TEST_F(WindowFramesTest, FirstSaveCreatesTheDirectoryAndOneLine)
{
    save_window_frame("main", { 100, 50.5, 800, 600, 0 });
    EXPECT_EQ(contents(), "main\t100\t50.5\t800\t600\t0\n");
    EXPECT_EQ(lookup_window_frame("main"), (WindowFrame { 100, 50.5, 800, 600, 0 }));
    EXPECT_EQ(lookup_window_frame("Main"), std::nullopt);
}

TEST_F(WindowFramesTest, SavingAgainMovesTheKeyToTheEndAndKeepsOtherLines)
{
    write("a\t1\t2\t3\t4\t0\r\n"
          "main\t0\t0\t10\t10\t0\n"
          "\n"
          "bad\t1\t2\t0\t4\t0\n"
          "main\t5\t5\t20\t20\t1\n"
          "b\t1\t2\t3\t4\t1\textra\n");
    EXPECT_EQ(lookup_window_frame("main"), (WindowFrame { 0, 0, 10, 10, 0 })); // the first line counts
    save_window_frame("main", { -0.0, 12.5, 1024.5, 700, 1 });
    // Both main lines and the CR of the first line are gone, while the blank line, the extra field
    // and the unparsable bad line are kept.
    EXPECT_EQ(contents(),
        "a\t1\t2\t3\t4\t0\n"
        "\n"
        "bad\t1\t2\t0\t4\t0\n"
        "b\t1\t2\t3\t4\t1\textra\n"
        "main\t-0\t12.5\t1024.5\t700\t1\n");
    EXPECT_EQ(lookup_window_frame("b"), (WindowFrame { 1, 2, 3, 4, 1 }));
    EXPECT_EQ(lookup_window_frame("bad"), std::nullopt);
}

TEST(WindowFrameLines, ValidAndDamagedLines)
{
    struct Case {
        std::string_view line;
        std::optional<WindowFrame> frame;
    };
    // The sixth field must be present, but gives 1 only when it is exactly "1"; "true", "01" and
    // an empty field give 0. Later fields are ignored. A leading space, an empty number, or a
    // third number of 0 or below rejects the whole line.
    const Case cases[] = {
        { "k\t1\t2\t3\t4\t1", WindowFrame { 1, 2, 3, 4, 1 } },
        { "k\t1\t2\t3\t4\t", WindowFrame { 1, 2, 3, 4, 0 } },
        { "k\t1\t2\t3\t4\t1\t9", WindowFrame { 1, 2, 3, 4, 1 } },
        { "k\t1\t2\t3\t4\ttrue", WindowFrame { 1, 2, 3, 4, 0 } },
        { "k\t1\t2\t3\t4\t01", WindowFrame { 1, 2, 3, 4, 0 } },
        { "k\t+1\t-2.5\t1e3\t4E0\t0", WindowFrame { 1, -2.5, 1000, 4, 0 } },
        { "k\t-INF\t2\tInfinity\t4\t0", WindowFrame { -INFINITY, 2, INFINITY, 4, 0 } },
        { "k\t1\t2\t3\t4", std::nullopt },
        { "k\t1\t2\t0\t4\t0", std::nullopt },
        { "k\t1\t2\t-5\t4\t0", std::nullopt },
        { "k\t1\t2\t 800\t4\t0", std::nullopt },
        { "k\t1\t2\t3\tx\t0", std::nullopt },
        { "k\t1\t\t3\t4\t0", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        auto parsed = parse_window_frame_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.frame.has_value()) << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->first, "k");
            EXPECT_EQ(parsed->second, *c.frame) << c.line;
        }
    }
    // Kept out of the table because NaN is unequal to itself, so it needs isnan instead of a
    // comparison.
    auto nan = parse_window_frame_line("k\tnan\t0\t1\t1\t0");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->second.x));
}

TEST_F(WindowFramesTest, UnreadableTextIsReadAsEmptyAndReplaced)
{
    // The bytes 0xff and 0xfe cannot occur in UTF-8. One such line costs the valid line "a" too,
    // since the next save starts from an empty list.
    write("a\t1\t2\t3\t4\t0\n\xff\xfe\n");
    EXPECT_TRUE(read_window_frame_lines().empty());
    save_window_frame("w", { 1, 2, 3, 4, 0 });
    EXPECT_EQ(contents(), "w\t1\t2\t3\t4\t0\n");
}

TEST_F(WindowFramesTest, KeysWithTabOrLineFeedAreRefused)
{
    qel::testing::LogCapture log;
    save_window_frame("ok", { 1, 2, 3, 4, 0 });
    save_window_frame("a\tb", { 1, 2, 3, 4, 0 });
    save_window_frame("a\nb", { 1, 2, 3, 4, 0 });
    EXPECT_EQ(contents(), "ok\t1\t2\t3\t4\t0\n");
    size_t warnings = 0;
    for (const auto& record : log.records())
        warnings += record.level == qel::log::Level::Warn && record.target == "qel_core::frames";
    EXPECT_EQ(warnings, 2u);
}

TEST_F(WindowFramesTest, AFailedWriteLeavesTheOldFileWhole)
{
    write("old\t1\t2\t3\t4\t0\n");
    // A directory in the way of the temporary file makes the write fail before the file is touched.
    std::filesystem::create_directory(file().string() + ".tmp");
    save_window_frame("new", { 5, 6, 7, 8, 0 });
    EXPECT_EQ(contents(), "old\t1\t2\t3\t4\t0\n");
    std::filesystem::remove(file().string() + ".tmp");
    // The same save works once the obstacle is gone, so a failed write does not block later ones.
    save_window_frame("new", { 5, 6, 7, 8, 0 });
    EXPECT_EQ(contents(), "old\t1\t2\t3\t4\t0\nnew\t5\t6\t7\t8\t0\n");
}

TEST(WindowFramesNoDirectory, NothingIsFoundOrSaved)
{
    qel::testing::EnvGuard env;
    for (const char* name : { "QEL_DATA_DIR", "XDG_CONFIG_HOME", "HOME" })
        env.unset(name);
    EXPECT_EQ(window_frames_path(), std::nullopt);
    save_window_frame("main", { 1, 2, 3, 4, 0 });
    EXPECT_EQ(lookup_window_frame("main"), std::nullopt);
}
