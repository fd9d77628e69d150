// The test programs' `main` run whole, as a person or a CI job runs a test program: through the probe program
// (launcher_probe.cpp), with GoogleTest's flags for the whole run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; run_probe builds the probe's
// environment from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// exit_status stays -1 when the pipe, the spawn or the wait fails and when a signal ended the
// probe, so a test that expects 0 or 1 fails in each of these cases.
struct ProbeRun {
    int exit_status { -1 };
    std::string output;
    pid_t pid { 0 };
    std::chrono::milliseconds took { 0 };
};

// A folder of the test's own, emptied.
fs::path launcher_scratch(std::string_view name)
{
    // The process id keeps apart test processes that run at the same time, and the name keeps
    // apart the tests within one process.
    fs::path folder
        = fs::temp_directory_path() / ("qel-launcher-" + std::string(name) + "-" + std::to_string(getpid()));
    // Process ids come round again, so a folder left by an earlier run may still stand here; where
    // there is none, this does nothing.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Runs the probe with `arguments` and `environment` added to ours (without what a launcher running this test set for
// it); answers how it ended and what it printed.
ProbeRun run_probe(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
{
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        // Without this filter, a GTEST_SHARD_INDEX or GTEST_OUTPUT meant for the outer run would
        // make the probe drop tests or write over the outer report.
        if (!text.starts_with("GTEST_") && !text.starts_with("QEL_TEST_") && !text.starts_with("PROBE_"))
            env_text.emplace_back(text);
    }
    // Added after the filter, so a test can still pass GTEST_, QEL_TEST_ and PROBE_ variables of
    // its own choice.
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // The pointers lead into env_text's strings, so that vector must be complete before this loop
    // and must live until the spawn: growing it later would move the strings and leave the
    // pointers dangling. The same holds for arg_text and argv below.
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text { QEL_LAUNCHER_PROBE };
    arg_text.insert(arg_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arg_text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    ProbeRun run;
    int ends[2];
    if (pipe(ends) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they were added, so the write end is copied
    // to standard output before both original descriptors are closed. Only standard output is
    // captured; standard error stays ours.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    auto started = std::chrono::steady_clock::now();
    int spawned = posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The pipe reports its end only when no process holds the write end any more, so with our copy
    // left open the read loop below would wait for ever.
    close(ends[1]);
    char buffer[4096];
    ssize_t n = 0;
    // Output is drained before waitpid, because a probe that prints more than the pipe holds would
    // block while we waited for its exit. An interrupted read gives n = -1 with EINTR and is tried
    // again, hence the check of n before appending; 0 or another error ends the loop.
    while (spawned == 0 && ((n = read(ends[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            run.output.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    // WEXITSTATUS has a meaning only after a normal exit, so a probe ended by a signal keeps the
    // -1.
    if (spawned == 0 && waitpid(run.pid, &status, 0) == run.pid && WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return run;
}

struct ProbeLine {
    std::string test;
    pid_t pid { 0 };
};

// The probe's log: each test run, in order, and the process it ran in.
std::vector<ProbeLine> probe_log(const fs::path& file)
{
    std::vector<ProbeLine> lines;
    std::ifstream in(file);
    ProbeLine line;
    // Splitting at white space suits note_run's "Suite.Name pid" lines, since test names hold no
    // spaces. A log that was never written gives an empty list.
    while (in >> line.test >> line.pid)
        lines.push_back(line);
    return lines;
}

// A missing file reads as empty text, which read_report then answers as a report that does not
// parse.
std::string launcher_read_text(const fs::path& file)
{
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

// A report read back as JUnit tools read it: its totals and one line per test case, with the texts of its failures
// and its properties apart.
struct ReadReport {
    // Reads like "tests=7 failures=1 disabled=1", or holds the reason when the report could not be
    // read, so that a failed comparison shows that reason.
    std::string totals;
    std::vector<std::string> cases;
    // Keyed by the full test name. With repeats, the failures of all rounds gather under one key,
    // while a property keeps the value of the last round.
    std::map<std::string, std::vector<std::string>> failures;
    std::map<std::string, std::map<std::string, std::string>> properties;
};

// Python's own XML parser reads the XML report into the JSON that read_report takes.
constexpr const char* xml_reader = R"PY(
import json, sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
out = {"tests": int(root.get("tests")), "failures": int(root.get("failures")), "disabled": int(root.get("disabled")),
       "cases": []}
for suite in root.findall("testsuite"):
    for case in suite.findall("testcase"):
        out["cases"].append({"name": case.get("classname") + "." + case.get("name"), "status": case.get("status"),
            "result": case.get("result"), "value_param": case.get("value_param", ""),
            "failures": [f.get("message") + "\n" + (f.text or "") for f in case.findall("failure")],
            "skipped": len(case.findall("skipped")),
            "properties": {p.get("name"): p.get("value") for p in case.iter("property")}})
print(json.dumps(out))
)PY";

// Brings both formats to one shape of entry and sends them through the same final loop, so a test
// can hold the XML and the JSON report against one expected list. Any format other than "xml" is
// read as JSON.
ReadReport read_report(const fs::path& file, std::string_view format)
{
    using nlohmann::json;
    auto unread = [](std::string why) {
        ReadReport read;
        read.totals = std::move(why);
        return read;
    };
    json cases = json::array();
    json totals;
    if (format == "xml") {
        fs::path script = file.parent_path() / "read_xml.py";
        // The temporary stream is closed at the end of this statement, so the script is whole on
        // disk before Python starts.
        std::ofstream(script) << xml_reader;
        fs::path out = file.parent_path() / "read_xml.json";
        std::string command = "python3 '" + script.string() + "' '" + file.string() + "' > '" + out.string() + "'";
        // Malformed XML raises an exception in the script, and Python then exits with a status
        // other than 0. A missing report ends the same way.
        if (std::system(command.c_str()) != 0)
            return unread("the XML report does not parse");
        // The last argument turns exceptions off: bad input gives a discarded value, which is
        // checked next.
        totals = json::parse(launcher_read_text(out), nullptr, false);
        if (totals.is_discarded())
            return unread("the XML report does not read");
        cases = totals["cases"];
    } else {
        json report = json::parse(launcher_read_text(file), nullptr, false);
        if (report.is_discarded())
            return unread("the JSON report does not parse");
        totals = report;
        // The JSON report nests twice: "testsuites" lists the suites, and each suite lists its
        // tests under "testsuite".
        for (const auto& suite : report["testsuites"]) {
            for (const auto& test : suite["testsuite"]) {
                json entry { { "name", test.value("classname", "") + "." + test.value("name", "") },
                    { "status", test.value("status", "") }, { "result", test.value("result", "") },
                    { "value_param", test.value("value_param", "") }, { "failures", json::array() },
                    { "skipped", test.value("result", "") == "SKIPPED" ? 1 : 0 }, { "properties", json::object() } };
                for (const auto& failure : test.value("failures", json::array()))
                    entry["failures"].push_back(failure.value("failure", ""));
                // Recorded properties stand beside the test's own fields with nothing to mark
                // them, so each key outside the fixed set counts as a property. For Probe.Passes
                // that leaves "kept".
                for (const auto& [key, value] : test.items()) {
                    static const std::set<std::string> fixed { "name", "value_param", "type_param", "file", "line",
                        "status", "result", "timestamp", "time", "classname", "failures" };
                    if (!fixed.contains(key))
                        entry["properties"][key] = value;
                }
                cases.push_back(entry);
            }
        }
    }
    ReadReport read;
    // A total that is absent shows as -1, which no expected text contains.
    read.totals = "tests=" + std::to_string(totals.value("tests", -1)) + " failures="
        + std::to_string(totals.value("failures", -1)) + " disabled=" + std::to_string(totals.value("disabled", -1));
    for (const auto& entry : cases) {
        // The two formats write these words in different case, "run" in XML and "RUN" in JSON, so
        // both are lowered before they are compared.
        std::string status = entry.value("status", ""), result = entry.value("result", "");
        std::transform(status.begin(), status.end(), status.begin(), ::tolower);
        std::transform(result.begin(), result.end(), result.begin(), ::tolower);
        std::string name = entry.value("name", "");
        std::string value = entry.value("value_param", "");
        // Gives for example "Probe.Fails run completed failures=1"; " param=3" follows only where
        // the test has a parameter.
        read.cases.push_back(name + " " + status + " " + result
            + " failures=" + std::to_string(entry["failures"].size()) + (value.empty() ? "" : " param=" + value));
        for (const auto& failure : entry["failures"])
            read.failures[name].push_back(failure.get<std::string>());
        for (const auto& [key, property] : entry["properties"].items())
            read.properties[name][key] = property.get<std::string>();
    }
    return read;
}

// A whole run asked for a report writes one, of every test it selected, in each of GoogleTest's formats: how each
// ended, the failures' texts whole (however they must be escaped), the properties a test recorded, the disabled test
// as not run.
TEST(Launcher, AWholeRunWritesOneReportOfEveryTest)
{
    fs::path folder = launcher_scratch("report");
    // ProbeHang.Hangs passes here: run_probe strips any inherited PROBE_HANG_FILE and none is
    // added, so the test returns at once.
    const std::vector<std::string> expected {
        "Probe.Passes run completed failures=0",
        "Probe.Fails run completed failures=1",
        "Probe.Skips run skipped failures=0",
        "Probe.RunsOncePerProcess run completed failures=0",
        "Probe.DISABLED_Off notrun suppressed failures=0",
        "ProbeHang.Hangs run completed failures=0",
        "Many/ProbeOrder.Runs/3 run completed failures=0 param=3",
    };
    for (std::string format : { "xml", "json" }) {
        SCOPED_TRACE(format);
        // The scratch folder has no "reports" folder in it, so the launcher has to create it.
        fs::path file = folder / ("reports/probe." + format);
        ProbeRun run = run_probe({ "--gtest_filter=Probe.*:ProbeHang.*:Many/ProbeOrder.Runs/3",
            "--gtest_output=" + format + ":" + file.string() });
        // Probe.Fails is selected, so the whole run must answer 1 although the other tests do not
        // fail.
        EXPECT_EQ(run.exit_status, 1) << run.output;
        ReadReport report = read_report(file, format);
        // The disabled test counts among the seven, and the skipped one is neither failed nor
        // disabled.
        EXPECT_EQ(report.totals, "tests=7 failures=1 disabled=1");
        EXPECT_EQ(report.cases, expected);
        ASSERT_EQ(report.failures["Probe.Fails"].size(), 1u);
        // The message holds what each format must escape: angle brackets and an ampersand, quotes,
        // and "]]>", which would close an XML CDATA section early.
        EXPECT_NE(report.failures["Probe.Fails"][0].find("a <message> & \"quotes\" ]]> end"), std::string::npos)
            << report.failures["Probe.Fails"][0];
        EXPECT_EQ(report.properties["Probe.Passes"], (std::map<std::string, std::string> { { "kept", "yes" } }));
        EXPECT_NE(run.output.find("[  FAILED  ] Probe.Fails (exit status 1)"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("[  SKIPPED ] Probe.Skips"), std::string::npos) << run.output;
    }
    // A folder for the report: the file is named after the program, as GoogleTest names it.
    ProbeRun run
        = run_probe({ "--gtest_filter=Probe.Passes:Probe.Skips", "--gtest_output=xml:" + (folder / "dir/").string() });
    // A skipped test does not fail the run.
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(read_report(folder / "dir" / (fs::path(QEL_LAUNCHER_PROBE).filename().string() + ".xml"), "xml").totals,
        "tests=2 failures=0 disabled=0");
    fs::remove_all(folder);
}

// Repeats are rounds of new processes, whether asked by flag or by environment: a test that may run once per process
// passes each round, and the report holds every round. A shuffled run says its seed, which gives the same order again,
// and the next round takes the next seed.
TEST(Launcher, RepeatsAndShufflesAreRoundsOfNewProcesses)
{
    fs::path folder = launcher_scratch("repeat");
    fs::path log = folder / "log";
    fs::path report = folder / "report.json";
    struct Form {
        std::string name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
    };
    const std::vector<Form> forms {
        { "flags", { "--gtest_repeat=2", "--gtest_output=json:" + report.string() }, {} },
        { "environment", {}, { "GTEST_REPEAT=2", "GTEST_OUTPUT=json:" + report.string() } },
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // The probe appends to its log, so the lines of the form before would be counted again.
        // The report goes too, lest an old one stand in for one that was not written.
        fs::remove(log);
        fs::remove(report);
        std::vector<std::string> arguments = form.arguments;
        arguments.push_back("--gtest_filter=Probe.RunsOncePerProcess:Many/ProbeOrder.Runs/1");
        std::vector<std::string> environment = form.environment;
        environment.push_back("PROBE_LOG=" + log.string());
        ProbeRun run = run_probe(arguments, environment);
        EXPECT_EQ(run.exit_status, 0) << run.output;
        auto lines = probe_log(log);
        std::vector<std::string> tests;
        std::set<pid_t> processes;
        for (const auto& line : lines) {
            tests.push_back(line.test);
            processes.insert(line.pid);
        }
        // The first round ends before the second begins: both tests run once, then both again.
        EXPECT_EQ(tests,
            (std::vector<std::string> { "Probe.RunsOncePerProcess", "Many/ProbeOrder.Runs/1",
                "Probe.RunsOncePerProcess", "Many/ProbeOrder.Runs/1" }));
        // Two tests in two rounds make four processes. Had both rounds shared one, the static
        // counter in Probe.RunsOncePerProcess would have reached 2 and failed the run.
        EXPECT_EQ(processes.size(), 4u) << "each run of each test in a process of its own";
        ReadReport read = read_report(report, "json");
        EXPECT_EQ(read.totals, "tests=4 failures=0 disabled=0");
        EXPECT_EQ(
            std::count(read.cases.begin(), read.cases.end(), "Probe.RunsOncePerProcess run completed failures=0"), 2);
    }

    // Runs two shuffled rounds of the eight parameterized tests and answers the order of the
    // first. With seed 7 the output must name seed 7 and then seed 8.
    auto first_round = [&](int seed) {
        fs::remove(log);
        ProbeRun run = run_probe({ "--gtest_filter=Many/*", "--gtest_shuffle", "--gtest_repeat=2",
                                     "--gtest_random_seed=" + std::to_string(seed) },
            { "PROBE_LOG=" + log.string() });
        EXPECT_EQ(run.exit_status, 0) << run.output;
        // The " ." after the number keeps seed 7 from matching a longer number such as 70.
        EXPECT_NE(run.output.find("seed of " + std::to_string(seed) + " ."), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("seed of " + std::to_string(seed + 1) + " ."), std::string::npos) << run.output;
        std::vector<std::string> order;
        for (const auto& line : probe_log(log))
            order.push_back(line.test);
        // ASSERT_EQ returns without a value, so it cannot stand in a lambda that answers one. If
        // fewer tests were logged, resize fills up with empty names and the comparisons below
        // fail.
        EXPECT_EQ(order.size(), 16u);
        order.resize(8);
        return order;
    };
    std::vector<std::string> listed;
    for (int i = 0; i < 8; ++i)
        listed.push_back("Many/ProbeOrder.Runs/" + std::to_string(i));
    std::vector<std::string> shuffled = first_round(7);
    // The seed is fixed, so this does not hang on chance: a free seed could once in a while give
    // the listed order.
    EXPECT_NE(shuffled, listed);
    EXPECT_TRUE(std::is_permutation(shuffled.begin(), shuffled.end(), listed.begin(), listed.end()));
    EXPECT_EQ(first_round(7), shuffled) << "the same seed, the same order";
    fs::remove_all(folder);
}

// A test past its time limit is killed, with what it started, and failed with a message that says so; the run goes
// on with the next test.
TEST(Launcher, KillsATestPastItsTimeLimit)
{
    fs::path folder = launcher_scratch("limit");
    fs::path started = folder / "started";
    fs::path report = folder / "report.json";
    // The hanging test comes first, so the second one shows that the run went on after the kill.
    ProbeRun run
        = run_probe({ "--gtest_filter=ProbeHang.*:Many/ProbeOrder.Runs/0", "--gtest_output=json:" + report.string() },
            { "QEL_TEST_TIME_LIMIT=2", "PROBE_HANG_FILE=" + started.string() });
    EXPECT_EQ(run.exit_status, 1) << run.output;
    // Ample for a slow machine with a limit of 2 s, yet far below the 600 s that the process
    // started by the hung test would sleep.
    EXPECT_LT(run.took, std::chrono::seconds(60));
    EXPECT_NE(
        run.output.find("[  TIMEOUT ] ProbeHang.Hangs (killed after 2 s, past its time limit)"), std::string::npos)
        << run.output;
    EXPECT_NE(
        run.output.find("[  FAILED  ] ProbeHang.Hangs (killed after 2 s, past its time limit)"), std::string::npos)
        << run.output;
    ReadReport read = read_report(report, "json");
    // The killed process can report nothing itself, yet its test must stand in the report as
    // completed with one failure rather than be missing.
    EXPECT_EQ(read.cases,
        (std::vector<std::string> {
            "ProbeHang.Hangs run completed failures=1", "Many/ProbeOrder.Runs/0 run completed failures=0 param=0" }));
    ASSERT_EQ(read.failures["ProbeHang.Hangs"].size(), 1u);
    EXPECT_NE(read.failures["ProbeHang.Hangs"][0].find(
                  "The test's process was killed after 2 s, past its time limit before the test ended."),
        std::string::npos)
        << read.failures["ProbeHang.Hangs"][0];

    // What the test started went with it (gone, or left for its new parent to reap).
    pid_t child = 0;
    // The probe writes its child's id here before it starts to wait; the assertion fails if it was
    // killed before it got that far.
    ASSERT_TRUE(std::ifstream(started) >> child);
    // On Linux the stat file begins "pid (name) state", and "sleep" has no space in its name, so
    // three words reach the state. No file means the process is gone; Z means it has ended but is
    // not yet reaped.
    auto gone = [&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid, name, state;
        return !(stat >> pid >> name >> state) || state == "Z";
    };
    // A killed process takes a moment to vanish, so this looks every 20 ms for up to 10 s instead
    // of once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone()) << "the hung test's own process " << child << " is still running";
    fs::remove_all(folder);
}

// One test, run once (as CTest runs each), runs in place; asked to repeat, it runs in new processes instead. A shard
// runs its share of the tests, the shards together each test once, and a stop at the first failure leaves the tests
// after it unrun.
TEST(Launcher, OnlyTheWholeRunDealsRoundsShardsAndStops)
{
    fs::path folder = launcher_scratch("in-place");
    fs::path log = folder / "log";
    ProbeRun once = run_probe({ "--gtest_filter=Probe.RunsOncePerProcess" }, { "PROBE_LOG=" + log.string() });
    EXPECT_EQ(once.exit_status, 0) << once.output;
    auto lines = probe_log(log);
    ASSERT_EQ(lines.size(), 1u);
    // run.pid is the process that run_probe itself spawned, so equal ids mean that no further
    // process was started for the test.
    EXPECT_EQ(lines[0].pid, once.pid) << "the one test ran in the program's own process";
    EXPECT_EQ(once.output.find("each in a process of its own"), std::string::npos) << once.output;
    // The exit status is proof enough here: a second run in the same process would raise the
    // static counter to 2 and fail.
    ProbeRun twice = run_probe({ "--gtest_filter=Probe.RunsOncePerProcess", "--gtest_repeat=2" });
    EXPECT_EQ(twice.exit_status, 0) << twice.output;

    // A multiset keeps duplicates, so a test dealt to two shards shows as a difference; a set
    // would hide it.
    std::multiset<std::string> dealt;
    for (int index = 0; index < 3; ++index) {
        fs::remove(log);
        ProbeRun shard = run_probe({ "--gtest_filter=Many/*" },
            { "GTEST_TOTAL_SHARDS=3", "GTEST_SHARD_INDEX=" + std::to_string(index), "PROBE_LOG=" + log.string() });
        EXPECT_EQ(shard.exit_status, 0) << shard.output;
        auto shard_lines = probe_log(log);
        // Eight tests over three shards come to 3, 3 and 2 when dealt evenly, so no shard gets
        // fewer than two.
        EXPECT_GE(shard_lines.size(), 2u) << "shard " << index;
        for (const auto& line : shard_lines)
            dealt.insert(line.test);
    }
    std::multiset<std::string> listed;
    for (int i = 0; i < 8; ++i)
        listed.insert("Many/ProbeOrder.Runs/" + std::to_string(i));
    EXPECT_EQ(dealt, listed);

    fs::remove(log);
    ProbeRun stopped
        = run_probe({ "--gtest_filter=Probe.Passes:Probe.Fails:Probe.RunsOncePerProcess", "--gtest_fail_fast" },
            { "PROBE_LOG=" + log.string() });
    EXPECT_EQ(stopped.exit_status, 1) << stopped.output;
    std::vector<std::string> ran;
    for (const auto& line : probe_log(log))
        ran.push_back(line.test);
    // Probe.Fails does run and is logged; only Probe.RunsOncePerProcess, which comes after it, is
    // left out.
    EXPECT_EQ(ran, (std::vector<std::string> { "Probe.Passes", "Probe.Fails" }));
    fs::remove_all(folder);
}

} // namespace
