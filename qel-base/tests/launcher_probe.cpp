// A test program for the tests of the test programs' `main` (launcher_test.cpp): each test does one thing a launcher
// must carry through. Never run by CTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Appends "Suite.Name pid" to the file PROBE_LOG names: the order the tests ran in, and the process each ran in.
void note_run()
{
    const char* log = std::getenv("PROBE_LOG");
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!log || !test)
        return;
    std::string line
        = std::string(test->test_suite_name()) + "." + test->name() + " " + std::to_string(getpid()) + "\n";
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
        close(fd);
    }
}

TEST(Probe, Passes)
{
    note_run();
    RecordProperty("kept", "yes");
}

TEST(Probe, Fails)
{
    note_run();
    EXPECT_EQ(1, 2) << "a <message> & \"quotes\" ]]> end";
}

TEST(Probe, Skips)
{
    note_run();
    GTEST_SKIP() << "not here";
}

// As the program's once-per-process state: the second run in one process fails.
TEST(Probe, RunsOncePerProcess)
{
    note_run();
    static int s_runs = 0;
    EXPECT_EQ(++s_runs, 1) << "ran twice in one process";
}

TEST(Probe, DISABLED_Off)
{
    note_run();
}

// Where PROBE_HANG_FILE is set: starts a process of its own, writes its id there, and waits for ever.
TEST(ProbeHang, Hangs)
{
    note_run();
    const char* file = std::getenv("PROBE_HANG_FILE");
    if (!file)
        return;
    pid_t child = fork();
    if (child == 0) {
        execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string text = std::to_string(child);
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    [[maybe_unused]] ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    for (;;)
        pause();
}

class ProbeOrder : public ::testing::TestWithParam<int> { };

TEST_P(ProbeOrder, Runs)
{
    note_run();
}

INSTANTIATE_TEST_SUITE_P(Many, ProbeOrder, ::testing::Range(0, 8));

} // namespace
