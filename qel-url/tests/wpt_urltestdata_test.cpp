// Runs every case of the web-platform-tests URL parsing file, as browsers are measured against it.

#include "qel_url/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace {

using qel_url::Url;

// Cases whose expectation rests on Unicode data newer than the ICU this system builds against.
const std::map<std::string, std::string> s_known_failures = {};

// Turns a key of the test file into the matching value of the parsed URL, so that run_case can
// loop over names rather than repeat a comparison per accessor. A name added to that loop needs a
// branch here too; without one it records a test failure.
std::string field(const Url& url, std::string_view name)
{
    if (name == "href")
        return url.href();
    if (name == "protocol")
        return url.protocol();
    if (name == "username")
        return url.username();
    if (name == "password")
        return url.password();
    if (name == "host")
        return url.host();
    if (name == "hostname")
        return url.hostname();
    if (name == "port")
        return url.port();
    if (name == "pathname")
        return url.pathname();
    if (name == "search")
        return url.search();
    if (name == "hash")
        return url.hash();
    if (name == "origin")
        return url.origin();
    // Decodes the query and encodes it again, so this field exercises the form codec as well as
    // the URL parser. A URL without a query is treated like one with an empty query.
    if (name == "searchParams")
        return qel_url::form_urlencoded_serialize(qel_url::form_urlencoded_parse(url.query().value_or("")));
    // ADD_FAILURE records the failure without leaving the function, so a value still has to be
    // returned.
    ADD_FAILURE() << "unknown field " << name;
    return {};
}

// Returns a description of the first mismatch, or "" when the case passes.
std::string run_case(const nlohmann::json& entry)
{
    std::string input = entry.at("input").get<std::string>();
    std::optional<Url> base;
    // A missing "base" and a JSON null both mean that the input is parsed on its own.
    if (entry.contains("base") && !entry.at("base").is_null()) {
        auto parsed = Url::parse(entry.at("base").get<std::string>());
        if (!parsed)
            return "base did not parse";
        base = std::move(*parsed);
    }
    auto url = Url::parse(input, base ? &*base : nullptr);
    if (entry.value("failure", false))
        return url ? "parsed as " + url->href() + " but must fail" : "";
    if (!url)
        return "failed to parse, expected " + entry.at("href").get<std::string>();
    for (const char* name : { "href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
             "search", "hash", "origin", "searchParams" }) {
        // An entry need not state each field; those it leaves out are not compared.
        if (!entry.contains(name))
            continue;
        std::string expected = entry.at(name).get<std::string>();
        std::string actual = field(*url, name);
        if (actual != expected)
            return std::string(name) + ": got \"" + actual + "\", expected \"" + expected + "\"";
    }
    return "";
}

TEST(WptUrlTestData, EveryCasePassesExceptTheListedOnes)
{
    std::ifstream file(QEL_URL_TESTDATA);
    // ASSERT_TRUE leaves the test here, so the JSON parser is not handed a stream that failed to
    // open.
    ASSERT_TRUE(file) << "cannot open " << QEL_URL_TESTDATA;
    auto cases = nlohmann::json::parse(file);
    size_t checked = 0;
    std::map<std::string, bool> listed_seen;
    for (const auto& entry : cases) {
        if (!entry.is_object())
            continue; // comments between the cases
        ++checked;
        std::string input = entry.at("input").get<std::string>();
        std::string problem = run_case(entry);
        // The lookup uses the input alone, so one listed input covers its entries with different
        // bases.
        auto known = s_known_failures.find(input);
        if (known != s_known_failures.end()) {
            // Keyed by input, so a listed input that occurs twice in the file still counts once in
            // the size comparison at the end.
            listed_seen[input] = true;
            EXPECT_FALSE(problem.empty()) << "listed as failing but passes now: " << input;
            continue;
        }
        EXPECT_TRUE(problem.empty()) << "input \"" << input << "\" base "
                                     << (entry.contains("base") ? entry.at("base").dump() : "none") << ": " << problem;
    }
    // Catches a file that is valid JSON but holds too few cases: 801 is the smallest count that
    // passes.
    EXPECT_GT(checked, 800u);
    EXPECT_EQ(listed_seen.size(), s_known_failures.size()) << "a listed failure is no longer in the file";
}

} // namespace
