// What a test program run whole learns from the processes it starts, one per test: each writes the record of its test,
// and the run writes one report of them all in GoogleTest's own layout, as --gtest_output asks. Part of the test
// programs' `main` only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::testing::launcher {

// Set in the environment of a test's own process: the file its record goes to.
inline constexpr std::string_view record_variable = "QEL_TEST_RECORD";

enum class Outcome {
    Passed,
    Failed,
    Skipped,
    NotRun, // disabled, or left out after a failure under --gtest_fail_fast
};

struct TestPart {
    bool skip { false };
    std::string location; // "file:line", as GoogleTest writes it
    std::string summary;
    std::string message;
};

struct TestRecord {
    std::string suite;
    std::string name;
    std::optional<std::string> value_param;
    std::optional<std::string> type_param;
    std::string file;
    int line { 0 };
    Outcome outcome { Outcome::NotRun };
    int64_t start_ms { 0 };
    int64_t elapsed_ms { 0 };
    std::vector<TestPart> parts;
    std::vector<std::pair<std::string, std::string>> properties;

    std::string full_name() const { return suite + "." + name; }
};

// The listener a test's own process installs: it writes the records of the tests it ran to `path` as each ends.
std::unique_ptr<::testing::TestEventListener> record_writer(std::string path);

// The records a process wrote; empty when it wrote none or the file does not read.
std::vector<TestRecord> read_records(const std::string& path);

// The tests a listing names (--gtest_list_tests --gtest_output=json:FILE), in its order; nothing when it does not read.
std::optional<std::vector<TestRecord>> read_listing(const std::string& path);

struct Report {
    std::vector<std::vector<TestRecord>> rounds; // in the order each ran
    int64_t start_ms { 0 };
    int64_t elapsed_ms { 0 };
    std::optional<int> random_seed; // when the order was shuffled: the first round's seed
};

// Writes `report` where an --gtest_output value ("xml", "json", "xml:FILE", "json:DIRECTORY/") says, as GoogleTest
// would for the program at `program`; answers the file written, or what went wrong.
std::expected<std::string, std::string> write_report(
    std::string_view output, const std::string& program, const Report& report);

} // namespace qel::testing::launcher
