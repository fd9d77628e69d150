/*
 * Carries test results from a running GoogleTest program to a finished report, with JSON files in
 * between. A listener turns each test that ends into a record and rewrites its file, and
 * read_records later rebuilds the records from such a file. read_listing takes tests' identities
 * from a listing, without results. write_report picks a format and a path, then renders a Report's
 * rounds as XML or JSON; both renderers group and total tests through the same helpers, so their
 * figures agree. The field names that record_json writes must match those record_of_json reads.
 */
#include "test_record.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace qel::testing::launcher {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// How a record names its test's outcome.
constexpr std::pair<Outcome, std::string_view> outcome_words[] = { { Outcome::Passed, "passed" },
    { Outcome::Failed, "failed" }, { Outcome::Skipped, "skipped" }, { Outcome::NotRun, "not run" } };

// The search result is dereferenced without a check against the end, so every Outcome that can
// reach this needs a row in outcome_words. Add the row together with a new enumerator.
std::string_view outcome_word(Outcome outcome)
{
    return std::ranges::find(outcome_words, outcome, &std::pair<Outcome, std::string_view>::first)->second;
}

// The reverse lookup does check for the end, since its word comes from a file: an unknown or empty
// word gives nullopt.
std::optional<Outcome> outcome_of_word(std::string_view word)
{
    auto found = std::ranges::find(outcome_words, word, &std::pair<Outcome, std::string_view>::second);
    return found == std::end(outcome_words) ? std::nullopt : std::optional(found->first);
}

// As GoogleTest writes a part's place.
std::string location_text(const char* file, int line)
{
    // A null file wins over whatever the line is. With a file, a negative line means no line is
    // known, so "a.cpp" and 12 give "a.cpp:12", while "a.cpp" and -1 give just "a.cpp".
    if (!file)
        return "unknown file";
    return line < 0 ? std::string(file) : fmt::format("{}:{}", file, line);
}

// The two optional parameters are written only when set, so that a reader can tell an absent
// parameter from an empty one.
json record_json(const TestRecord& record)
{
    json parts = json::array();
    for (const auto& part : record.parts)
        parts.push_back({ { "skip", part.skip }, { "location", part.location }, { "summary", part.summary },
            { "message", part.message } });
    // Each property becomes a two-element array such as ["key","value"] rather than a member of an
    // object, which keeps the order and any repeated keys.
    json properties = json::array();
    for (const auto& [key, value] : record.properties)
        properties.push_back({ key, value });
    json out { { "suite", record.suite }, { "name", record.name }, { "file", record.file }, { "line", record.line },
        { "outcome", outcome_word(record.outcome) }, { "start_ms", record.start_ms },
        { "elapsed_ms", record.elapsed_ms }, { "parts", std::move(parts) }, { "properties", std::move(properties) } };
    if (record.value_param)
        out["value_param"] = *record.value_param;
    if (record.type_param)
        out["type_param"] = *record.type_param;
    return out;
}

// A test's name, parameters and place, as the records and GoogleTest's listings both give them.
TestRecord identity_of_json(std::string suite, const json& in)
{
    TestRecord record;
    record.suite = std::move(suite);
    record.name = in.value("name", "");
    // The contains check matters: value() alone would turn a missing parameter into an empty
    // string, and the reports would then show a parameter the test never had.
    if (in.contains("value_param"))
        record.value_param = in.value("value_param", "");
    if (in.contains("type_param"))
        record.type_param = in.value("type_param", "");
    record.file = in.value("file", "");
    record.line = in.value("line", 0);
    return record;
}

// Gives nullopt for an entry that is not an object or whose outcome is missing or unknown; the
// other fields fall back to empty or zero when absent. A missing outcome reads as "", which
// matches no word.
std::optional<TestRecord> record_of_json(const json& in)
{
    if (!in.is_object())
        return std::nullopt;
    auto outcome = outcome_of_word(in.value("outcome", ""));
    if (!outcome)
        return std::nullopt;
    TestRecord record = identity_of_json(in.value("suite", ""), in);
    record.outcome = *outcome;
    // The type of the default decides the type value() returns. A plain 0 would make it int, too
    // narrow for milliseconds since the epoch, hence the explicit int64_t.
    record.start_ms = in.value("start_ms", int64_t(0));
    record.elapsed_ms = in.value("elapsed_ms", int64_t(0));
    for (const auto& part : in.value("parts", json::array()))
        record.parts.push_back({ part.value("skip", false), part.value("location", ""), part.value("summary", ""),
            part.value("message", "") });
    for (const auto& property : in.value("properties", json::array())) {
        // Accepts just the pair-of-strings shape that record_json writes. Anything else is passed
        // over, so the two get<std::string>() calls cannot meet another type.
        if (property.is_array() && property.size() == 2 && property[0].is_string() && property[1].is_string())
            record.properties.emplace_back(property[0].get<std::string>(), property[1].get<std::string>());
    }
    return record;
}

// Gives nullopt both when the file cannot be opened and when it does not hold valid JSON. The
// false passed to parse turns off its exceptions, so a syntax error comes back as a discarded
// value, which must be tested for before use.
std::optional<json> read_json(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    json document = json::parse(file, nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

// Collects records in memory as tests end and mirrors them to m_path. The array is not cleared
// between iterations, so a repeated test adds a further record on each run.
class RecordWriter final : public ::testing::EmptyTestEventListener {
public:
    explicit RecordWriter(std::string path)
        : m_path(std::move(path))
    { }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const ::testing::TestResult& result = *info.result();
        TestRecord record;
        record.suite = info.test_suite_name();
        record.name = info.name();
        // GoogleTest returns null here for a test without a value or type parameter, and a
        // std::string must not be built from null.
        if (info.value_param())
            record.value_param = info.value_param();
        if (info.type_param())
            record.type_param = info.type_param();
        record.file = info.file();
        record.line = info.line();
        // Failure is tested first and passing is what remains. NotRun is not produced here,
        // because this runs only for tests that ended.
        record.outcome = result.Failed() ? Outcome::Failed : result.Skipped() ? Outcome::Skipped : Outcome::Passed;
        record.start_ms = result.start_timestamp();
        record.elapsed_ms = result.elapsed_time();
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result.GetTestPartResult(i);
            // Successful parts are left out, so a test that simply passes has an empty parts list.
            // The XML report relies on that to close its element at once.
            if (part.failed() || part.skipped())
                record.parts.push_back({ part.skipped(), location_text(part.file_name(), part.line_number()),
                    part.summary(), part.message() });
        }
        for (int i = 0; i < result.test_property_count(); ++i)
            record.properties.emplace_back(result.GetTestProperty(i).key(), result.GetTestProperty(i).value());
        m_records.push_back(record_json(record));
        // Written whole after each test: a process that dies later still leaves what it ran.
        std::ofstream(m_path, std::ios::trunc) << m_records.dump();
    }

private:
    std::string m_path;
    json m_records = json::array();
};

struct LocalTime {
    std::tm parts {};
    int64_t ms { 0 };
};

// Splits epoch milliseconds into local calendar time and the remainder below a second: 1234567
// gives the fields for second 1234 and ms 567. localtime_r fills the caller's struct rather than a
// shared static one.
LocalTime local_time(int64_t epoch_ms)
{
    LocalTime out;
    std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    localtime_r(&seconds, &out.parts);
    out.ms = epoch_ms % 1000;
    return out;
}

// tm counts years from 1900 and months from 0, hence the two additions. Milliseconds are padded to
// three digits, so 7 prints as ".007" and not ".7".
std::string iso8601(int64_t epoch_ms)
{
    LocalTime t = local_time(epoch_ms);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", t.parts.tm_year + 1900, t.parts.tm_mon + 1,
        t.parts.tm_mday, t.parts.tm_hour, t.parts.tm_min, t.parts.tm_sec, t.ms);
}

std::string rfc3339(int64_t epoch_ms)
{
    LocalTime t = local_time(epoch_ms);
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.parts.tm_year + 1900, t.parts.tm_mon + 1, t.parts.tm_mday,
        t.parts.tm_hour, t.parts.tm_min, t.parts.tm_sec);
}

// The division is done in floating point to keep the fraction: 1500 gives "1.5" and 7 gives
// "0.007".
std::string seconds_text(int64_t ms)
{
    return fmt::format("{}", static_cast<double>(ms) / 1000.0);
}

// Takes an unsigned char so that the bytes of multi-byte UTF-8 characters, which are 0x80 and
// above, pass the >= 0x20 test. With a signed char they would be negative and get dropped.
bool valid_xml_character(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c >= 0x20;
}

// GoogleTest's escapes: the markup characters everywhere, quotes and white space other than a space in attributes;
// characters XML does not allow are dropped.
std::string xml_escaped(std::string_view text, bool attribute)
{
    struct Entity {
        char character;
        std::string_view text;
        bool in_attributes_only;
    };
    constexpr Entity entities[] = { { '<', "&lt;", false }, { '>', "&gt;", false }, { '&', "&amp;", false },
        { '\'', "&apos;", true }, { '"', "&quot;", true } };
    std::string out;
    for (char c : text) {
        auto entity = std::ranges::find(entities, c, &Entity::character);
        // A quote outside an attribute is found in the table but fails this test, and then falls
        // through to be copied as it is. So a<"b" becomes a&lt;&quot;b&quot; in an attribute and
        // a&lt;"b" elsewhere.
        if (entity != std::end(entities) && (attribute || !entity->in_attributes_only))
            out += entity->text;
        else if (attribute && (c == '\t' || c == '\n' || c == '\r'))
            out += fmt::format("&#x{:02X};", static_cast<unsigned char>(c));
        else if (valid_xml_character(static_cast<unsigned char>(c)))
            out += c;
    }
    return out;
}

std::string xml_cdata(std::string_view text)
{
    // Filtering has to come before the search for "]]>": dropping a control character from between
    // "]]" and ">" can itself create that sequence.
    std::string clean;
    for (char c : text) {
        if (valid_xml_character(static_cast<unsigned char>(c)))
            clean += c;
    }
    std::string out = "<![CDATA[";
    size_t from = 0;
    // "]]>" would end the section early, so the section is closed, the sequence is written as
    // escaped text, and a new section is opened. For a]]>b the result is
    // <![CDATA[a]]>]]&gt;<![CDATA[b]]>.
    for (size_t at; (at = clean.find("]]>", from)) != std::string::npos; from = at + 3)
        out += clean.substr(from, at - from) + "]]>]]&gt;<![CDATA[";
    return out + clean.substr(from) + "]]>";
}

std::string xml_attribute(std::string_view name, std::string_view value)
{
    return fmt::format(" {}=\"{}\"", name, xml_escaped(value, true));
}

// A round's tests by suite: the runs of neighbours that share one (a shuffled order keeps a suite's tests together).
std::vector<std::vector<const TestRecord*>> by_suite(const std::vector<TestRecord>& round)
{
    std::vector<std::vector<const TestRecord*>> suites;
    for (const auto& record : round) {
        // Only the last group is compared, so suites in the order A, A, B, A give three groups. A
        // new group receives its first record straight away, which is why calling front() on any
        // group is valid here and in the reports. The groups hold pointers into the round, which
        // must outlive them unchanged.
        if (suites.empty() || suites.back().front()->suite != record.suite)
            suites.emplace_back();
        suites.back().push_back(&record);
    }
    return suites;
}

struct Counts {
    size_t tests { 0 };
    size_t failures { 0 };
    size_t disabled { 0 };
    size_t skipped { 0 };
    int64_t elapsed_ms { 0 };
};

// Works on any range whose entries dereference to a TestRecord. Each comparison adds 1 or 0; a
// passed test shows up in tests alone.
template<typename Records> Counts count(const Records& records)
{
    Counts counts;
    for (const auto& entry : records) {
        const TestRecord& record = *entry;
        ++counts.tests;
        counts.failures += record.outcome == Outcome::Failed;
        counts.disabled += record.outcome == Outcome::NotRun;
        counts.skipped += record.outcome == Outcome::Skipped;
        counts.elapsed_ms += record.elapsed_ms;
    }
    return counts;
}

// Totals cover all rounds, so three tests run in two rounds count as six. The reports take their
// overall time from report.elapsed_ms and not from the sum made here.
Counts count_all(const Report& report)
{
    std::vector<const TestRecord*> all;
    for (const auto& round : report.rounds) {
        for (const auto& record : round)
            all.push_back(&record);
    }
    return count(all);
}

std::string xml_report(const Report& report)
{
    Counts all = count_all(report);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    out += xml_attribute("tests", std::to_string(all.tests)) + xml_attribute("failures", std::to_string(all.failures))
        + xml_attribute("disabled", std::to_string(all.disabled)) + xml_attribute("errors", "0")
        + xml_attribute("time", seconds_text(report.elapsed_ms)) + xml_attribute("timestamp", iso8601(report.start_ms));
    if (report.random_seed)
        out += xml_attribute("random_seed", std::to_string(*report.random_seed));
    out += xml_attribute("name", "AllTests") + ">\n";
    for (const auto& round : report.rounds) {
        // Grouping is done within one round, so a suite that ran in several rounds gets an element
        // for each of them, with its own counts and the start time of its first test there.
        for (const auto& suite : by_suite(round)) {
            Counts counts = count(suite);
            out += "  <testsuite" + xml_attribute("name", suite.front()->suite)
                + xml_attribute("tests", std::to_string(counts.tests))
                + xml_attribute("failures", std::to_string(counts.failures))
                + xml_attribute("disabled", std::to_string(counts.disabled))
                + xml_attribute("skipped", std::to_string(counts.skipped)) + xml_attribute("errors", "0")
                + xml_attribute("time", seconds_text(counts.elapsed_ms))
                + xml_attribute("timestamp", iso8601(suite.front()->start_ms)) + ">\n";
            for (const TestRecord* record : suite) {
                bool run = record->outcome != Outcome::NotRun;
                out += "    <testcase" + xml_attribute("name", record->name);
                if (record->value_param)
                    out += xml_attribute("value_param", *record->value_param);
                if (record->type_param)
                    out += xml_attribute("type_param", *record->type_param);
                out += xml_attribute("file", record->file) + xml_attribute("line", std::to_string(record->line))
                    + xml_attribute("status", run ? "run" : "notrun")
                    + xml_attribute("result",
                        !run                                      ? "suppressed"
                            : record->outcome == Outcome::Skipped ? "skipped"
                                                                  : "completed")
                    + xml_attribute("time", seconds_text(record->elapsed_ms))
                    + xml_attribute("timestamp", iso8601(record->start_ms)) + xml_attribute("classname", record->suite);
                // With nothing to nest, the element closes itself, and the continue keeps the
                // closing tag below from being written a second time.
                if (record->parts.empty() && record->properties.empty()) {
                    out += " />\n";
                    continue;
                }
                out += ">\n";
                // The attribute carries the short summary and the CDATA body the full message,
                // both led by the location. Skips and failures share this layout but differ in
                // element name, and only failures have a type.
                for (const auto& part : record->parts) {
                    std::string detail = part.location + "\n" + part.message;
                    if (part.skip)
                        out += "      <skipped" + xml_attribute("message", part.location + "\n" + part.summary) + ">"
                            + xml_cdata(detail) + "</skipped>\n";
                    else
                        out += "      <failure" + xml_attribute("message", part.location + "\n" + part.summary)
                            + xml_attribute("type", "") + ">" + xml_cdata(detail) + "</failure>\n";
                }
                if (!record->properties.empty()) {
                    out += "      <properties>\n";
                    for (const auto& [key, value] : record->properties)
                        out += "        <property" + xml_attribute("name", key) + xml_attribute("value", value)
                            + "/>\n";
                    out += "      </properties>\n";
                }
                out += "    </testcase>\n";
            }
            out += "  </testsuite>\n";
        }
    }
    return out + "</testsuites>\n";
}

std::string json_report(const Report& report)
{
    Counts all = count_all(report);
    // ordered_json keeps keys in the order they are inserted, whereas plain json sorts them. The
    // order of the assignments below is therefore the order in the file.
    ordered_json out;
    out["tests"] = all.tests;
    out["failures"] = all.failures;
    out["disabled"] = all.disabled;
    out["errors"] = 0;
    if (report.random_seed)
        out["random_seed"] = *report.random_seed;
    out["timestamp"] = rfc3339(report.start_ms);
    out["time"] = seconds_text(report.elapsed_ms) + "s";
    out["name"] = "AllTests";
    ordered_json suites = ordered_json::array();
    for (const auto& round : report.rounds) {
        for (const auto& suite : by_suite(round)) {
            Counts counts = count(suite);
            ordered_json tests = ordered_json::array();
            for (const TestRecord* record : suite) {
                bool run = record->outcome != Outcome::NotRun;
                ordered_json test;
                test["name"] = record->name;
                if (record->value_param)
                    test["value_param"] = *record->value_param;
                if (record->type_param)
                    test["type_param"] = *record->type_param;
                test["file"] = record->file;
                test["line"] = record->line;
                test["status"] = run ? "RUN" : "NOTRUN";
                test["result"] = !run ? "SUPPRESSED" : record->outcome == Outcome::Skipped ? "SKIPPED" : "COMPLETED";
                test["timestamp"] = rfc3339(record->start_ms);
                test["time"] = seconds_text(record->elapsed_ms) + "s";
                test["classname"] = record->suite;
                // Properties become members of the test object itself, not a nested list, so for a
                // repeated key the last value stays.
                for (const auto& [key, value] : record->properties)
                    test[key] = value;
                ordered_json failures = ordered_json::array();
                for (const auto& part : record->parts) {
                    // Skipped parts are not listed; a skip shows only in the result field. The
                    // failures key is added below just when there is at least one.
                    if (!part.skip)
                        failures.push_back({ { "failure", part.location + "\n" + part.message }, { "type", "" } });
                }
                if (!failures.empty())
                    test["failures"] = std::move(failures);
                tests.push_back(std::move(test));
            }
            ordered_json entry;
            entry["name"] = suite.front()->suite;
            entry["tests"] = counts.tests;
            entry["failures"] = counts.failures;
            entry["disabled"] = counts.disabled;
            entry["errors"] = 0;
            entry["timestamp"] = rfc3339(suite.front()->start_ms);
            entry["time"] = seconds_text(counts.elapsed_ms) + "s";
            entry["testsuite"] = std::move(tests);
            suites.push_back(std::move(entry));
        }
    }
    out["testsuites"] = std::move(suites);
    return out.dump(2) + "\n";
}

// Where GoogleTest puts a report: "FORMAT" alone is test_detail.FORMAT in the working folder; a path ending in "/"
// is a folder, in which the file is named after the program (with _1, _2, … when taken).
std::string report_path(std::string_view output, std::string_view format, const std::string& program)
{
    // Splits at the first colon, so later colons belong to the path: "xml:a:b" means format xml
    // and path "a:b".
    size_t colon = output.find(':');
    if (colon == std::string_view::npos)
        return (fs::current_path() / ("test_detail." + std::string(format))).string();
    fs::path path(output.substr(colon + 1));
    if (path.is_relative())
        path = fs::current_path() / path;
    if (!output.ends_with('/'))
        return path.string();
    std::string stem = fs::path(program).stem().string();
    fs::path candidate = path / (stem + "." + std::string(format));
    // Takes the first free name: for program "bin/foo" and format xml it tries foo.xml, then
    // foo_1.xml, then foo_2.xml. This applies to folders alone; a path naming a file is returned
    // even if that file exists, and gets overwritten.
    for (int number = 1; fs::exists(candidate); ++number)
        candidate = path / fmt::format("{}_{}.{}", stem, number, format);
    return candidate.string();
}

} // namespace

// The caller owns the listener. It records nothing until it is registered with GoogleTest, which
// then calls OnTestEnd.
std::unique_ptr<::testing::TestEventListener> record_writer(std::string path)
{
    return std::make_unique<RecordWriter>(std::move(path));
}

// A file that is missing, unparsable or not an array gives an empty list, the same as a file
// without records. Entries that cannot be read are dropped and the rest keep their order.
std::vector<TestRecord> read_records(const std::string& path)
{
    std::vector<TestRecord> records;
    auto document = read_json(path);
    if (!document || !document->is_array())
        return records;
    for (const auto& entry : *document) {
        if (auto record = record_of_json(entry))
            records.push_back(std::move(*record));
    }
    return records;
}

// Unlike read_records, this tells an unusable listing (nullopt) from one with no tests (an empty
// list). Only the identity fields are filled in; outcome, times and parts keep their defaults.
std::optional<std::vector<TestRecord>> read_listing(const std::string& path)
{
    auto document = read_json(path);
    // The is_object test must come first, since indexing an array or a plain value by key throws.
    // On an object without "testsuites", the index adds a null member, which then fails is_array.
    if (!document || !document->is_object() || !(*document)["testsuites"].is_array())
        return std::nullopt;
    std::vector<TestRecord> tests;
    for (const auto& suite : (*document)["testsuites"]) {
        for (const auto& test : suite.value("testsuite", json::array()))
            tests.push_back(identity_of_json(suite.value("name", ""), test));
    }
    return tests;
}

// Returns the path written, or a message on failure. An empty output, or one that starts with a
// colon, means xml. The format is checked before any path is worked out, so an unknown one creates
// no folder or file.
std::expected<std::string, std::string> write_report(
    std::string_view output, const std::string& program, const Report& report)
{
    std::string_view format = output.substr(0, output.find(':'));
    if (format.empty())
        format = "xml";
    if (format != "xml" && format != "json")
        return std::unexpected(fmt::format("unrecognized output format \"{}\" ignored", format));
    std::string path = report_path(output, format, program);
    std::error_code error;
    // The error code keeps create_directories from throwing. It is not examined, because a folder
    // that could not be made shows up as a failed stream below.
    if (fs::path parent = fs::path(path).parent_path(); !parent.empty())
        fs::create_directories(parent, error);
    std::ofstream file(path, std::ios::trunc);
    file << (format == "xml" ? xml_report(report) : json_report(report));
    // Closing before the check flushes the buffer, so a write that fails only at that point, such
    // as on a full disk, is still reported.
    file.close();
    if (!file)
        return std::unexpected(fmt::format("cannot write the report to {}", path));
    return path;
}

} // namespace qel::testing::launcher
