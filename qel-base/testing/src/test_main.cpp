// The one `main` of every test program. The program under test keeps some state once per process on purpose (the
// task executor stops for good, the exit is delivered once, the library is opened once), so a test program run whole
// is a launcher, as Chromium's test launcher is: it starts itself once per test, each under a time limit, and keeps
// what concerns the whole run (the report, repeats, the shuffled order and its seed, shards, stopping at the first
// failure) to itself, so that each process runs its one test once. Given a single test (as CTest gives it), the
// program runs it in place. A test that needs such state afresh more than once runs each part in a process of its own
// (qel_base_testing/own_process.hpp).
#include "qel_base_testing/own_process.hpp"
#include "test_record.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace launcher = qel::testing::launcher;
using launcher::Outcome;
using launcher::TestRecord;
using qel::testing::phase_variable;
using qel::testing::test_process_variable;
using Clock = std::chrono::steady_clock;

// How long one test's process may run before it is killed and the test failed, unless QEL_TEST_TIME_LIMIT gives it in
// seconds: the build's, which CTest's time limit for each test is too.
constexpr std::chrono::seconds default_time_limit { QEL_TEST_TIME_LIMIT_SECONDS };

// What concerns a run as a whole, in GoogleTest's environment form: a process started for one test never sees them.
constexpr std::string_view whole_run_variables[] = { "GTEST_FILTER", "GTEST_OUTPUT", "XML_OUTPUT_FILE", "GTEST_REPEAT",
    "GTEST_SHUFFLE", "GTEST_RANDOM_SEED", "GTEST_FAIL_FAST", "GTEST_LIST_TESTS", "GTEST_FLAGFILE", "GTEST_TOTAL_SHARDS",
    "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE" };

// GoogleTest's range of seeds.
constexpr int max_random_seed = 99999;

std::string& program_path()
{
    static std::string s_path;
    return s_path;
}

std::optional<int> whole_number(std::string_view text)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::chrono::seconds time_limit()
{
    const char* text = std::getenv("QEL_TEST_TIME_LIMIT");
    if (!text)
        return default_time_limit;
    std::optional<int> seconds = whole_number(text);
    if (!seconds || *seconds <= 0) {
        std::fprintf(stderr, "test main: QEL_TEST_TIME_LIMIT is not a number of seconds: \"%s\"\n", text);
        return default_time_limit;
    }
    return std::chrono::seconds(*seconds);
}

// True when the filter names exactly one test: no pattern characters, no negative part, no second name.
bool names_one_test(std::string_view filter)
{
    return !filter.empty() && filter.find_first_of("*?:-") == std::string_view::npos;
}

bool is_disabled(const TestRecord& test)
{
    return test.suite.starts_with("DISABLED_") || test.name.starts_with("DISABLED_");
}

// The process group of the test now running, for the signal handler.
std::atomic<pid_t> s_running_group { 0 };

// A launcher stopped by a signal takes the test it runs (and what that test started) with it.
void stop_with_running_test(int signal)
{
    if (pid_t group = s_running_group.load(); group > 0)
        kill(-group, SIGKILL);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

struct Ended {
    int status { -1 }; // as waitpid gives it; -1 when the process could not be started
    bool timed_out { false };
    std::chrono::milliseconds took { 0 };
};

enum class Group {
    Own, // a process group of its own, killed whole at the time limit or with the launcher
    Ours, // the caller's, which a kill of the caller's group reaches
};

struct Start {
    std::vector<std::string> arguments; // after the program's path
    std::vector<std::string> environment; // added to the filtered environment
    std::string* captured { nullptr }; // its standard output, when given
    Group group { Group::Ours };
};

// What is left to read, without waiting for a process that keeps the pipe open after ours has ended.
void drain(int fd, std::string& into)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            into.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return;
    }
}

// Waits until `pid` has ended, reading `output` into `captured` meanwhile, and kills it (its group when `group`) once
// `limit` has passed.
Ended wait_within(pid_t pid, pid_t group, int output, std::string* captured, std::chrono::seconds limit)
{
    Ended ended;
    Clock::time_point started = Clock::now();
    Clock::time_point deadline = started + limit;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        pid_t done = waitpid(pid, &ended.status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            ended.status = -1;
            break;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            ended.timed_out = true;
            if (group > 0)
                kill(-group, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &ended.status, 0) < 0 && errno == EINTR) { }
            break;
        }
        pollfd watched[2];
        nfds_t count = 0;
        if (output >= 0)
            watched[count++] = { output, POLLIN, 0 };
        if (pidfd >= 0)
            watched[count++] = { pidfd, POLLIN, 0 };
        // Without a process descriptor (kernels before 5.3) the wait looks again every tenth of a second.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        int timeout = static_cast<int>(std::min<int64_t>(left + 1, pidfd >= 0 ? 60'000 : 100));
        if (poll(watched, count, timeout) > 0 && output >= 0 && (watched[0].revents & (POLLIN | POLLHUP))) {
            char buffer[4096];
            ssize_t n = read(output, buffer, sizeof buffer);
            if (n > 0)
                captured->append(buffer, static_cast<size_t>(n));
            else if (n == 0) {
                close(output);
                output = -1;
            }
        }
    }
    if (output >= 0) {
        drain(output, *captured);
        close(output);
    }
    if (pidfd >= 0)
        close(pidfd);
    ended.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return ended;
}

// Runs this program again with `start`'s arguments. Its environment is ours without what concerns the whole run or a
// phase, and with `start.environment`. Its output goes where ours goes, or into `start.captured`.
Ended run_self(const Start& start, std::chrono::seconds limit)
{
    std::vector<char*> argv { program_path().data() };
    for (const auto& argument : start.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view name(*entry, std::strcspn(*entry, "="));
        bool dropped = name == phase_variable || name == test_process_variable || name == launcher::record_variable
            || std::ranges::find(whole_run_variables, name) != std::end(whole_run_variables);
        if (!dropped)
            envp.push_back(*entry);
    }
    for (const auto& entry : start.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pipe_ends[2] = { -1, -1 };
    if (start.captured && pipe2(pipe_ends, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (start.captured)
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (start.group == Group::Own) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::fflush(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (start.captured)
        close(pipe_ends[1]);
    if (spawned != 0) {
        if (start.captured)
            close(pipe_ends[0]);
        std::fprintf(stderr, "test main: cannot start %s: %s\n", program_path().c_str(), std::strerror(spawned));
        return {};
    }
    pid_t group = start.group == Group::Own ? pid : 0;
    if (group)
        s_running_group = group;
    Ended ended = wait_within(pid, group, start.captured ? pipe_ends[0] : -1, start.captured, limit);
    s_running_group = 0;
    return ended;
}

bool succeeded(const Ended& ended)
{
    return !ended.timed_out && ended.status >= 0 && WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0;
}

std::string describe_failure(const Ended& ended, std::chrono::seconds limit)
{
    if (ended.timed_out)
        return fmt::format("killed after {} s, past its time limit", limit.count());
    if (ended.status < 0)
        return "not started";
    if (WIFSIGNALED(ended.status))
        return fmt::format("killed by signal {} ({})", WTERMSIG(ended.status), strsignal(WTERMSIG(ended.status)));
    return fmt::format("exit status {}", WEXITSTATUS(ended.status));
}

// The flags a test's own process keeps: how it runs and shows its one test.
std::vector<std::string> per_test_flags()
{
    auto flag = [](std::string_view name, const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
            return fmt::format("--{}={}", name, value ? 1 : 0);
        else
            return fmt::format("--{}={}", name, value);
    };
    return { flag("gtest_also_run_disabled_tests", GTEST_FLAG_GET(also_run_disabled_tests)),
        flag("gtest_break_on_failure", GTEST_FLAG_GET(break_on_failure)),
        flag("gtest_catch_exceptions", GTEST_FLAG_GET(catch_exceptions)), flag("gtest_color", GTEST_FLAG_GET(color)),
        flag("gtest_death_test_style", GTEST_FLAG_GET(death_test_style)), flag("gtest_brief", GTEST_FLAG_GET(brief)),
        flag("gtest_print_time", GTEST_FLAG_GET(print_time)), flag("gtest_print_utf8", GTEST_FLAG_GET(print_utf8)),
        flag("gtest_stack_trace_depth", GTEST_FLAG_GET(stack_trace_depth)),
        flag("gtest_throw_on_failure", GTEST_FLAG_GET(throw_on_failure)),
        flag("gmock_verbose", GMOCK_FLAG_GET(verbose)),
        flag("gmock_default_mock_behavior", GMOCK_FLAG_GET(default_mock_behavior)),
        flag("gmock_catch_leaked_mocks", GMOCK_FLAG_GET(catch_leaked_mocks)) };
}

struct Launch {
    std::vector<std::string> arguments; // besides GoogleTest's flags
    fs::path scratch; // the records and the listing
    std::chrono::seconds limit;
};

// The tests the filter selects, as the program lists them, disabled ones included.
std::vector<TestRecord> listed_tests(const Launch& launch)
{
    std::string listing = (launch.scratch / "listing.json").string();
    Start start;
    start.arguments = launch.arguments;
    start.arguments.push_back("--gtest_filter=" + GTEST_FLAG_GET(filter));
    start.arguments.push_back("--gtest_list_tests");
    start.arguments.push_back("--gtest_output=json:" + listing);
    std::string ignored;
    start.captured = &ignored;
    Ended ended = run_self(start, launch.limit);
    auto tests = launcher::read_listing(listing);
    if (!succeeded(ended) || !tests) {
        std::fprintf(
            stderr, "test main: listing the tests failed (%s)\n", describe_failure(ended, launch.limit).c_str());
        std::exit(1);
    }
    return *tests;
}

// The share of the tests this shard runs, when GoogleTest's sharding variables ask for shards.
std::vector<TestRecord> this_shard(std::vector<TestRecord> tests)
{
    const char* total_text = std::getenv("GTEST_TOTAL_SHARDS");
    const char* index_text = std::getenv("GTEST_SHARD_INDEX");
    if (!total_text || !index_text)
        return tests;
    std::optional<int> total = whole_number(total_text), index = whole_number(index_text);
    if (!total || !index || *total < 1 || *index < 0 || *index >= *total) {
        std::fprintf(
            stderr, "test main: GTEST_SHARD_INDEX %s is no shard of GTEST_TOTAL_SHARDS %s\n", index_text, total_text);
        std::exit(1);
    }
    // As GoogleTest does: the file tells the runner that the program knows of shards.
    if (const char* status = std::getenv("GTEST_SHARD_STATUS_FILE")) {
        if (FILE* file = std::fopen(status, "w"))
            std::fclose(file);
    }
    std::vector<TestRecord> kept;
    int runnable = 0;
    for (auto& test : tests) {
        // As GoogleTest deals them: a disabled test goes with the runnable one after it and takes no place itself.
        bool here = runnable % *total == *index;
        runnable += test.outcome != Outcome::NotRun;
        if (here)
            kept.push_back(std::move(test));
    }
    return kept;
}

// GoogleTest's seed for a --gtest_random_seed value (0: from the clock), and the next round's.
int first_seed(int flag)
{
    auto raw = flag == 0 ? static_cast<unsigned>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count())
                         : static_cast<unsigned>(flag);
    return static_cast<int>((raw - 1U) % static_cast<unsigned>(max_random_seed)) + 1;
}

int next_seed(int seed)
{
    return seed + 1 > max_random_seed ? 1 : seed + 1;
}

// The suites in a shuffled order and each suite's tests too, as GoogleTest shuffles: a suite's tests stay together.
std::vector<TestRecord> shuffled(const std::vector<TestRecord>& tests, int seed)
{
    std::vector<std::vector<TestRecord>> suites;
    for (const auto& test : tests) {
        auto suite = std::ranges::find_if(suites, [&](const auto& s) { return s.front().suite == test.suite; });
        if (suite == suites.end())
            suites.push_back({ test });
        else
            suite->push_back(test);
    }
    std::mt19937 random(static_cast<uint32_t>(seed));
    std::shuffle(suites.begin(), suites.end(), random);
    std::vector<TestRecord> out;
    for (auto& suite : suites) {
        std::shuffle(suite.begin(), suite.end(), random);
        out.insert(out.end(), suite.begin(), suite.end());
    }
    return out;
}

int64_t epoch_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Ran {
    TestRecord record;
    std::string how; // how its process ended, when it failed
};

// Runs `test` in a process of its own; answers its record, failed when the process did not end well.
Ran run_one(const Launch& launch, const TestRecord& test, size_t number)
{
    std::string record_file = (launch.scratch / fmt::format("{}.json", number)).string();
    std::error_code error;
    fs::remove(record_file, error);
    Start start;
    start.arguments = launch.arguments;
    start.arguments.push_back("--gtest_filter=" + test.full_name());
    start.environment.push_back(fmt::format("{}={}", launcher::record_variable, record_file));
    start.group = Group::Own;
    int64_t started_ms = epoch_ms();
    Ended ended = run_self(start, launch.limit);
    std::vector<TestRecord> records = launcher::read_records(record_file);
    auto found = std::ranges::find_if(records, [&](const TestRecord& r) { return r.full_name() == test.full_name(); });
    TestRecord record = test;
    if (found != records.end()) {
        record = std::move(*found);
    } else {
        record.start_ms = started_ms;
        record.elapsed_ms = ended.took.count();
    }
    std::string what = describe_failure(ended, launch.limit);
    if (!succeeded(ended)) {
        if (ended.timed_out)
            std::printf("[  TIMEOUT ] %s (%s)\n", test.full_name().c_str(), what.c_str());
        std::string message = found == records.end()
            ? fmt::format("The test's process was {} before the test ended.", what)
            : fmt::format("The test's process ended badly after the test: {}.", what);
        if (ended.timed_out || found == records.end() || record.outcome != Outcome::Failed) {
            record.outcome = Outcome::Failed;
            record.parts.push_back({ false, fmt::format("{}:{}", test.file, test.line), message, message });
        }
        if (ended.timed_out)
            record.elapsed_ms = ended.took.count();
    }
    return { std::move(record), std::move(what) };
}

std::string plural(size_t count, std::string_view word)
{
    return fmt::format("{} {}{}", count, word, count == 1 ? "" : "s");
}

void print_summary(const std::vector<std::vector<TestRecord>>& rounds, const std::vector<std::string>& failed)
{
    size_t ran = 0, passed = 0;
    std::vector<std::string> skipped;
    for (size_t round = 0; round < rounds.size(); ++round) {
        for (const auto& record : rounds[round]) {
            if (record.outcome == Outcome::NotRun)
                continue;
            ++ran;
            if (record.outcome == Outcome::Passed)
                ++passed;
            else if (record.outcome == Outcome::Skipped)
                skipped.push_back(rounds.size() > 1 ? fmt::format("{} (round {})", record.full_name(), round + 1)
                                                    : record.full_name());
        }
    }
    std::printf("[==========] %s ran%s, each in a process of its own.\n", plural(ran, "test").c_str(),
        rounds.size() > 1 ? fmt::format(" in {} rounds", rounds.size()).c_str() : "");
    std::printf("[  PASSED  ] %s.\n", plural(passed, "test").c_str());
    if (!skipped.empty()) {
        std::printf("[  SKIPPED ] %s, listed below:\n", plural(skipped.size(), "test").c_str());
        for (const auto& line : skipped)
            std::printf("[  SKIPPED ] %s\n", line.c_str());
    }
    if (!failed.empty()) {
        std::printf("[  FAILED  ] %s, listed below:\n", plural(failed.size(), "test").c_str());
        for (const auto& line : failed)
            std::printf("[  FAILED  ] %s\n", line.c_str());
    }
}

int run_each_in_a_process(std::vector<std::string> arguments)
{
    std::error_code error;
    Launch launch { std::move(arguments), fs::temp_directory_path(error) / fmt::format("qel-tests-{}", getpid()),
        time_limit() };
    fs::remove_all(launch.scratch, error);
    if (!fs::create_directories(launch.scratch, error)) {
        std::fprintf(stderr, "test main: cannot make %s: %s\n", launch.scratch.c_str(), error.message().c_str());
        return 1;
    }
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal(signal, stop_with_running_test);
    for (const auto& flag : per_test_flags())
        launch.arguments.push_back(flag);

    int64_t started_ms = epoch_ms();
    Clock::time_point started = Clock::now();
    std::vector<TestRecord> tests = listed_tests(launch);
    bool also_disabled = GTEST_FLAG_GET(also_run_disabled_tests);
    for (auto& test : tests)
        test.outcome = !also_disabled && is_disabled(test) ? Outcome::NotRun : Outcome::Passed;
    tests = this_shard(std::move(tests));

    int repeat = GTEST_FLAG_GET(repeat);
    bool shuffle = GTEST_FLAG_GET(shuffle);
    int seed = first_seed(GTEST_FLAG_GET(random_seed));
    launcher::Report report;
    if (shuffle)
        report.random_seed = seed;
    bool stopped = false;
    size_t number = 0;
    std::vector<std::string> failed;
    for (int round = 0; (repeat < 0 || round < repeat) && !stopped; ++round) {
        if (repeat != 1)
            std::printf("\nRepeating all tests (iteration %d) . . .\n\n", round + 1);
        if (shuffle)
            std::printf("Note: Randomizing tests' orders with a seed of %d .\n", seed);
        std::vector<TestRecord> done;
        for (const TestRecord& test : shuffle ? shuffled(tests, seed) : tests) {
            if (test.outcome == Outcome::NotRun || stopped) {
                TestRecord left = test;
                left.outcome = test.outcome == Outcome::NotRun ? Outcome::NotRun : Outcome::Skipped;
                left.start_ms = epoch_ms();
                done.push_back(std::move(left));
                continue;
            }
            Ran ran = run_one(launch, test, ++number);
            if (ran.record.outcome == Outcome::Failed) {
                std::string round_text = repeat != 1 ? fmt::format("round {}: ", round + 1) : "";
                failed.push_back(fmt::format("{} ({}{})", test.full_name(), round_text, ran.how));
                stopped = GTEST_FLAG_GET(fail_fast);
            }
            done.push_back(std::move(ran.record));
        }
        report.rounds.push_back(std::move(done));
        seed = next_seed(seed);
    }
    fs::remove_all(launch.scratch, error);
    report.start_ms = started_ms;
    report.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    print_summary(report.rounds, failed);
    int status = failed.empty() ? 0 : 1;
    if (std::string output = GTEST_FLAG_GET(output); !output.empty()) {
        auto written = launcher::write_report(output, program_path(), report);
        if (!written) {
            std::fprintf(stderr, "test main: %s\n", written.error().c_str());
            status = 1;
        }
    }
    return status;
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
    Start start;
    start.arguments = { "--gtest_also_run_disabled_tests", "--gtest_filter=" + name };
    start.environment = { std::string(phase_variable) + "=" + std::string(phase),
        std::string(test_process_variable) + "=" + std::to_string(::getpid()) };
    std::chrono::seconds limit = time_limit();
    Ended ended = run_self(start, limit);
    if (!succeeded(ended))
        ADD_FAILURE_AT(where.file_name(), int(where.line()))
            << "the phase \"" << phase << "\" of " << name << " failed in its own process ("
            << describe_failure(ended, limit) << ")";
}

} // namespace qel::testing

int main(int argc, char** argv)
{
    program_path() = argv[0];
    testing::InitGoogleMock(&argc, argv);
    // One test, run once, runs here; so does a listing. Anything else is a run of its own processes.
    bool in_place
        = GTEST_FLAG_GET(list_tests) || (names_one_test(GTEST_FLAG_GET(filter)) && GTEST_FLAG_GET(repeat) == 1);
    if (!in_place)
        return run_each_in_a_process(std::vector<std::string>(argv + 1, argv + argc));
    if (const char* record = std::getenv(launcher::record_variable.data()))
        testing::UnitTest::GetInstance()->listeners().Append(launcher::record_writer(record).release());
    return RUN_ALL_TESTS();
}
