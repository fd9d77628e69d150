// The one `main` of every test program. The program under test keeps some state once per process on purpose (the
// task executor stops for good, the exit is delivered once, the library is opened once), so a test program run whole
// starts itself once per test, as CTest does, and gathers the results; given a single test, it runs it in place. A test
// that needs such state afresh more than once runs each part in a process of its own
// (qel_base_testing/own_process.hpp).
#include "qel_base_testing/own_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using qel::testing::phase_variable;
using qel::testing::test_process_variable;

constexpr std::string_view filter_flag = "--gtest_filter=";

// The arguments this program was started with.
std::vector<std::string>& program_arguments()
{
    static std::vector<std::string> s_arguments;
    return s_arguments;
}

// True when the filter names exactly one test: no pattern characters, no negative part, no second name.
bool names_one_test(std::string_view filter)
{
    return !filter.empty() && filter.find_first_of("*?:-") == std::string_view::npos;
}

bool is_disabled(std::string_view full_name)
{
    return full_name.starts_with("DISABLED_") || full_name.find(".DISABLED_") != std::string_view::npos;
}

// Runs this program with `extra` after the arguments given and `environment` added to ours; answers its wait status,
// or -1 when it could not be started. Its output goes where ours goes, or into `captured` when one is given.
int run_self(const std::vector<std::string>& arguments, const std::string& extra, std::string* captured,
    const std::vector<std::string>& environment = {})
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(const_cast<char*>(extra.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view name(*entry, std::strcspn(*entry, "="));
        if (name != phase_variable && name != test_process_variable)
            envp.push_back(*entry);
    }
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pipe_ends[2] = { -1, -1 };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captured) {
        if (pipe(pipe_ends) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    }
    std::fflush(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (captured) {
        close(pipe_ends[1]);
        if (spawned == 0) {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    captured->append(buffer, static_cast<size_t>(n));
        }
        close(pipe_ends[0]);
    }
    if (spawned != 0) {
        std::fprintf(stderr, "test main: cannot start %s: %s\n", arguments[0].c_str(), std::strerror(spawned));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

// The full names of the tests the arguments select, as the program lists them.
std::vector<std::string> selected_tests(const std::vector<std::string>& arguments, bool also_disabled)
{
    std::string listing;
    int status = run_self(arguments, "--gtest_list_tests", &listing);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "test main: listing the tests failed\n");
        std::exit(1);
    }
    std::vector<std::string> names;
    std::string suite;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string_view line(listing.data() + start, end - start);
        start = end + 1;
        // "Suite." at the margin, then "  Test" per test; either may carry a "  # GetParam() = …" comment.
        bool indented = line.starts_with("  ");
        size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos)
            continue;
        line = line.substr(first);
        line = line.substr(0, line.find_first_of(" \t"));
        if (!indented) {
            suite = std::string(line);
            continue;
        }
        std::string name = suite + std::string(line);
        if (also_disabled || !is_disabled(name))
            names.push_back(std::move(name));
    }
    return names;
}

std::string describe_failure(int status)
{
    if (status < 0)
        return "not started";
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

int run_each_in_a_process(const std::vector<std::string>& arguments, bool also_disabled)
{
    auto names = selected_tests(arguments, also_disabled);
    std::vector<std::pair<std::string, int>> failed;
    for (const auto& name : names) {
        int status = run_self(arguments, std::string(filter_flag) + name, nullptr);
        if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed.emplace_back(name, status);
    }
    std::printf(
        "[==========] %zu test%s ran, each in a process of its own.\n", names.size(), names.size() == 1 ? "" : "s");
    std::printf(
        "[  PASSED  ] %zu test%s.\n", names.size() - failed.size(), names.size() - failed.size() == 1 ? "" : "s");
    if (failed.empty())
        return 0;
    std::printf("[  FAILED  ] %zu test%s, listed below:\n", failed.size(), failed.size() == 1 ? "" : "s");
    for (const auto& [name, status] : failed)
        std::printf("[  FAILED  ] %s (%s)\n", name.c_str(), describe_failure(status).c_str());
    return 1;
}

} // namespace

namespace qel::testing {

void run_in_own_process(std::string_view phase, const std::function<void()>& body, std::source_location where)
{
    if (const char* current = std::getenv(phase_variable.data())) {
        if (phase != current)
            return;
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        ADD_FAILURE_AT(where.file_name(), int(where.line())) << "run_in_own_process is called outside a test";
        return;
    }
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::vector<std::string> arguments { program_arguments().at(0), "--gtest_also_run_disabled_tests" };
    std::vector<std::string> environment { std::string(phase_variable) + "=" + std::string(phase),
        std::string(test_process_variable) + "=" + std::to_string(::getpid()) };
    int status = run_self(arguments, std::string(filter_flag) + name, nullptr, environment);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE_AT(where.file_name(), int(where.line()))
            << "the phase \"" << phase << "\" of " << name << " failed in its own process (" << describe_failure(status)
            << ")";
}

} // namespace qel::testing

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    program_arguments() = arguments;
    testing::InitGoogleMock(&argc, argv);
    std::string filter = GTEST_FLAG_GET(filter);
    if (GTEST_FLAG_GET(list_tests) || names_one_test(filter))
        return RUN_ALL_TESTS();
    return run_each_in_a_process(arguments, GTEST_FLAG_GET(also_run_disabled_tests));
}
