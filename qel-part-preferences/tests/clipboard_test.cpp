/*
 * Runs copy_text_to_clipboard against real child processes, with small shell scripts standing in
 * for the two clipboard tools. The scripts leave their traces in a temporary directory, and the
 * tests compare those files with the expected tool order, arguments and input. The cases cover the
 * fallback between tools, text with special characters, empty text and a tool that never reads.
 */
#include "qel_base_testing/env_guard.hpp"
#include "qel_part_preferences/clipboard.hpp"
#include "test_files.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace qel_part_preferences;
namespace fs = std::filesystem;

namespace {

using preferences_test::read_file;

// Stub clipboard tools on a PATH of their own: each records that it ran, its arguments and its input, then exits
// with the status it was made with.
class Clipboard : public testing::Test {
protected:
    void SetUp() override
    {
        // With the temporary directory as the whole PATH, tools installed on the machine cannot be
        // found, and a stub that was not installed is truly missing.
        m_env.set("PATH", m_tmp.path().string());
        m_env.unset("WAYLAND_DISPLAY");
    }

    // The calls file is appended to, so it shows the order of several runs, while the arguments
    // and input files hold just the last run. The script names /bin/cat in full because PATH leads
    // only to the stubs.
    void install(const std::string& tool, int status, bool reads_input = true)
    {
        fs::path dir = m_tmp.path();
        std::ofstream script(dir / tool);
        script << "#!/bin/sh\n"
               << "printf '%s\\n' '" << tool << "' >> '" << (dir / "calls").string() << "'\n"
               << "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << (dir / (tool + ".args")).string() << "'\n";
        if (reads_input)
            script << "/bin/cat > '" << (dir / (tool + ".in")).string() << "'\n";
        script << "exit " << status << "\n";
        // Closing flushes the script, so the shell finds it whole when it is run.
        script.close();
        fs::permissions(dir / tool, fs::perms::owner_all);
    }

    std::string calls() const { return read_file(m_tmp.path() / "calls"); }
    std::string args(const std::string& tool) const { return read_file(m_tmp.path() / (tool + ".args")); }
    std::string input(const std::string& tool) const { return read_file(m_tmp.path() / (tool + ".in")); }

    qel::testing::TempDir m_tmp;
    qel::testing::EnvGuard m_env;
};

} // namespace

TEST_F(Clipboard, ToolOrderAndFallback)
{
    struct Case {
        const char* what;
        std::optional<std::string> wayland;
        std::optional<int> wl_copy, xclip; // exit status, or not installed
        bool result;
        std::string calls;
    };
    const Case cases[] = {
        { "wayland uses wl-copy only", "wayland-0", 0, 0, true, "wl-copy\n" },
        { "an empty WAYLAND_DISPLAY still counts", "", 0, 0, true, "wl-copy\n" },
        { "wayland without wl-copy falls back to xclip", "wayland-0", std::nullopt, 0, true, "xclip\n" },
        { "wayland with a failing wl-copy tries xclip", "wayland-0", 1, 0, true, "wl-copy\nxclip\n" },
        { "x11 uses xclip only", std::nullopt, 0, 0, true, "xclip\n" },
        { "x11 with a failing xclip tries wl-copy", std::nullopt, 0, 1, true, "xclip\nwl-copy\n" },
        { "both failing", std::nullopt, 3, 1, false, "xclip\nwl-copy\n" },
        { "neither installed", "wayland-0", std::nullopt, std::nullopt, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A stub left from the case before would still be found, and its calls would be added to
        // this case's. The input and arguments files may stay, since this test does not read them.
        for (const char* file : { "calls", "wl-copy", "xclip" })
            fs::remove(m_tmp.path() / file);
        if (c.wayland)
            m_env.set("WAYLAND_DISPLAY", *c.wayland);
        else
            m_env.unset("WAYLAND_DISPLAY");
        if (c.wl_copy)
            install("wl-copy", *c.wl_copy);
        if (c.xclip)
            install("xclip", *c.xclip);
        EXPECT_EQ(copy_text_to_clipboard("text"), c.result);
        // When neither tool is installed nothing creates the calls file, so the expected empty
        // text relies on read_file giving that for a missing file.
        EXPECT_EQ(calls(), c.calls);
    }
}

TEST_F(Clipboard, ArgumentsAndTextReachTheToolUnchanged)
{
    install("wl-copy", 0);
    install("xclip", 0);
    // A shell that interpreted this text would run the touch commands or alter the quotes and the
    // backslash.
    const std::string text = "two\nlines \u00e9\u4e2d $(touch pwned) `touch pwned`; 'q' \"d\" \\";
    m_env.set("WAYLAND_DISPLAY", "w");
    ASSERT_TRUE(copy_text_to_clipboard(text));
    // The brackets show where each argument ends: a single joined argument would read [--type
    // text/plain].
    EXPECT_EQ(args("wl-copy"), "[--type][text/plain]");
    EXPECT_EQ(input("wl-copy"), text);
    m_env.unset("WAYLAND_DISPLAY");
    ASSERT_TRUE(copy_text_to_clipboard(text));
    EXPECT_EQ(args("xclip"), "[-selection][clipboard][-in]");
    EXPECT_EQ(input("xclip"), text);
    EXPECT_FALSE(fs::exists(m_tmp.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Clipboard, EmptyTextClosesTheInputAtOnce)
{
    install("xclip", 0);
    EXPECT_TRUE(copy_text_to_clipboard(""));
    // The stub's cat ends only when its input is closed, so coming back at all shows that the
    // write end was closed before the wait.
    EXPECT_EQ(input("xclip"), "");
    install("xclip", 2);
    install("wl-copy", 4);
    // With no text there is no write to fail, so this failure can come only from the exit statuses
    // 2 and 4.
    EXPECT_FALSE(copy_text_to_clipboard(""));
}

TEST_F(Clipboard, ToolThatStopsReadingIsAFailureNotACrash)
{
    // The tool exits without reading; writing a large text then fails with a broken pipe, which must not end the
    // test process.
    install("xclip", 0, false);
    install("wl-copy", 0, false);
    // Both stubs exit with status 0, so the failure has to come from the write. Four mebibytes are
    // far more than a pipe holds by default, so the write cannot finish without a reader.
    EXPECT_FALSE(copy_text_to_clipboard(std::string(4 * 1024 * 1024, 'x')));
    // The pipe breaks only once a stub has exited, and by then it has recorded its name, so both
    // attempts show up here.
    EXPECT_EQ(calls(), "xclip\nwl-copy\n");
}
