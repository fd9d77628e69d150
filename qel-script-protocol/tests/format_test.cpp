#include "qel_script_protocol/format.hpp"
#include "qel_script_protocol/step_decode.hpp"

#include "qel_base_testing/env_guard.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qel_script_protocol {
namespace {

template<typename S, typename F> S make_format_step(F fill)
{
    S step {};
    fill(step);
    return step;
}

TEST(StepFormat, ObjectFormHasOpAndFieldsWithOmittedFlags)
{
    EXPECT_EQ(step_to_json(make_format_step<step::Tap>([](auto& s) { s.id = "b"; })).dump(),
        R"({"at":null,"id":"b","if_present":false,"modifiers":[],"op":"tap","repeat":null})");
    EXPECT_EQ(step_to_json(make_format_step<step::Select>([](auto& s) {
        s.id = "l";
        s.index = 2;
    })).dump(),
        R"({"id":"l","index":2,"op":"select"})");
    EXPECT_EQ(step_to_json(step::NavBack {}).dump(), R"({"op":"nav_back"})");
    EXPECT_EQ(step_to_json(make_format_step<step::NavBack>([](auto& s) { s.native = true; })).dump(),
        R"({"native":true,"op":"nav_back"})");
    EXPECT_EQ(step_to_json(make_format_step<step::Pause>([](auto& s) { s.secs = INFINITY; })).dump(),
        R"({"op":"pause","secs":null})");
    EXPECT_EQ(step_to_json(step::RunTests {}).dump(),
        R"({"case_timeout_secs":null,"filter":[],"op":"run_tests","shots":"on-failure","timeout_secs":null})");
}

TEST(StepFormat, EveryDecodedStepWritesBackToItself)
{
    const char* samples[] = {
        R"({"op":"drag","id":"d","from":[0,0],"to":[10,20.5],"steps":2,"modifiers":["shift"]})",
        R"({"op":"toolbar","item":"t","args":{"b":[1,2],"a":null},"on":true,"index":3,"submit":true})",
        R"({"op":"assert_value","id":"v","value":{"k":[true,null]}})",
        R"({"op":"dialog_mode","mode":"scripted"})",
        R"({"op":"memory_usage","fail_if_above":"1KiB"})",
        R"({"op":"respond","button":-1})",
        R"({"op":"select","id":"l","index":-3,"if_present":true})",
    };
    for (const char* sample : samples) {
        auto step = deserialize_step(sample);
        ASSERT_TRUE(step) << sample;
        auto again = deserialize_step_value(step_to_json(*step));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *step) << sample;
    }
}

TEST(StepFormat, DocumentYaml)
{
    EXPECT_EQ(steps_to_yaml({}), "flow: []\n");
    std::vector<Step> steps {
        step::WaitIdle {},
        make_format_step<step::Tap>([](auto& s) {
            s.id = "new_tab";
            s.modifiers = { "shift" };
        }),
        make_format_step<step::Key>([](auto& s) {
            s.key = "a";
            s.id = "field";
        }),
        step::NavBack {},
        make_format_step<step::Pause>([](auto& s) { s.secs = NAN; }),
        make_format_step<step::Input>([](auto& s) {
            s.id = "f";
            s.text = "true";
            s.args = Json { { "count", 1 } };
        }),
    };
    EXPECT_EQ(steps_to_yaml(steps),
        "flow:\n"
        "- wait_idle: null\n"
        "- tap:\n"
        "    id: new_tab\n"
        "    if_present: false\n"
        "    modifiers:\n"
        "    - shift\n"
        "- key:\n"
        "    id: field\n"
        "    key: a\n"
        "    modifiers: []\n"
        "- nav_back: null\n"
        "- pause: null\n"
        "- input:\n"
        "    args:\n"
        "      count: 1\n"
        "    id: f\n"
        "    text: \"true\"\n");
}

TEST(StepFormat, ExtraKeysOfStepsAndDocuments)
{
    ScriptStep with_extra { step::NavBack {}, Json { { "native", true }, { "note", nullptr }, { "zz", "x" } } };
    // The step's own flag decides "native"; an extra null stays.
    EXPECT_EQ(document_entry(with_extra).dump(), R"({"nav_back":{"note":null,"zz":"x"}})");
    ScriptStep field_in_extra { make_format_step<step::Tap>([](auto& s) { s.id = "b"; }), Json { { "repeat", 1 } } };
    EXPECT_EQ(document_entry(field_in_extra)["tap"]["repeat"], nullptr);

    ScriptDocument document;
    document.extra = Json { { "name", "smoke" }, { "on_failure", "continue" } };
    EXPECT_EQ(document_to_yaml(document), "flow: []\nname: smoke\n");
    document.stop_on_failure = true;
    EXPECT_EQ(document_to_yaml(document), "flow: []\nname: smoke\non_failure: stop\n");
}

// A YAML node as the JSON value a reader takes it for: quoted scalars are texts, plain ones whatever yaml-cpp's own
// conversions make of them (null, a flag in any of YAML 1.1's spellings, an integer, a float), else texts.
Json yaml_cpp_value(const YAML::Node& node)
{
    if (node.IsSequence()) {
        Json list = Json::array();
        for (const auto& item : node)
            list.push_back(yaml_cpp_value(item));
        return list;
    }
    if (node.IsMap()) {
        Json object = Json::object();
        for (const auto& member : node)
            object[member.first.Scalar()] = yaml_cpp_value(member.second);
        return object;
    }
    if (node.IsNull())
        return nullptr;
    const std::string& text = node.Scalar();
    if (node.Tag() == "!")
        return text;
    bool flag;
    int64_t integer;
    double number;
    if (YAML::convert<bool>::decode(node, flag))
        return flag;
    if (YAML::convert<int64_t>::decode(node, integer))
        return integer;
    if (YAML::convert<double>::decode(node, number))
        return number;
    return text;
}

// The same document as a YAML 1.1 reader (PyYAML) takes it, which also reads dates, times, sexagesimal numbers,
// underscores in numbers, merge and value keys and the line breaks U+0085, U+2028 and U+2029.
Json yaml_1_1_value(const std::string& yaml)
{
    qel::testing::TempDir dir;
    std::ofstream(dir.path() / "document.yaml", std::ios::binary) << yaml;
    std::string command = "python3 -c 'import json, sys, yaml; "
                          "json.dump(yaml.safe_load(open(sys.argv[1], encoding=\"utf-8\")), open(sys.argv[2], \"w\"))' "
        + (dir.path() / "document.yaml").string() + " " + (dir.path() / "document.json").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir.path() / "document.json");
    return Json::parse(in, nullptr, false);
}

TEST(StepFormat, EveryTextReadsBackAsItselfInOtherYamlReaders)
{
    // Texts that other readers took for something else: numbers, dates, flags, null, merge keys, document markers,
    // comments, indicators, line breaks beyond ASCII and characters a reader must not meet raw.
    std::ifstream fixture(QEL_SCRIPT_PROTOCOL_TEST_DATA "/yaml_scalars.json");
    Json texts = Json::parse(fixture, nullptr, false);
    ASSERT_TRUE(texts.is_array()) << "unreadable fixture";

    // Each text as a value, inside a list, as a key of nested arguments and as a key at the start of a line.
    Json document = Json::object();
    Json flow = Json::array();
    for (const Json& text : texts) {
        flow.push_back(
            Json { { "input", Json { { "args", Json { { text.get<std::string>(), text } } }, { "id", text } } } });
        document[text.get<std::string>()] = Json::array({ text });
    }
    document["flow"] = std::move(flow);
    document["numbers"] = Json::array({ 1e16, 1.5e-5, 3.0, -0.0, 0.1, 2.5e300, -7, uint64_t(1) << 63 });
    std::string yaml = json_to_yaml(document);

    EXPECT_EQ(yaml_cpp_value(YAML::Load(yaml)), document) << yaml;
    EXPECT_EQ(yaml_1_1_value(yaml), document) << yaml;
}

// A reader looks for the ":" of an implicit key at most 1024 characters after the key's start (yaml-cpp counts bytes):
// longer keys, as a page's arguments may carry, are written as explicit keys and still read back.
TEST(StepFormat, KeysPastTheImplicitKeyLimitReadBack)
{
    EXPECT_EQ(json_to_yaml(Json { { std::string(1024, 'k'), 1 } }), std::string(1024, 'k') + ": 1\n");
    EXPECT_EQ(json_to_yaml(Json { { std::string(1025, 'k'), 1 } }), "? " + std::string(1025, 'k') + "\n: 1\n");

    std::string cjk;
    for (int i = 0; i < 400; ++i)
        cjk += "\u65e5"; // 400 characters, 1200 bytes
    struct Case {
        const char* what;
        std::string key;
    };
    const Case cases[] = {
        { "plain, 1024 written", std::string(1024, 'a') },
        { "plain, 1025 written", std::string(1025, 'b') },
        { "quoted to 1024 written", std::string(1022, ' ') },
        { "quoted past 1024 written", std::string(1023, ' ') },
        { "escapes doubling a short key", std::string(600, '\n') },
        { "multi-byte characters", cjk },
        { "a hundred kilobytes", std::string(100 << 10, 'c') },
    };
    // Each key at the top, before a list, over a nested mapping, first in a list's entry and among a step's keys.
    Json document = Json::object();
    Json flow = Json::array();
    for (const auto& c : cases) {
        Json at = Json::object();
        at[c.key] = "scalar";
        at["a " + c.key] = Json::array({ 1, Json::array({ 2 }), Json { { c.key, 3 } } });
        at["b " + c.key] = Json { { c.key, Json { { "inner", true } } }, { "z", nullptr } };
        at["entries"] = Json::array({ Json { { c.key, "first" }, { "then", 1 } }, Json { { "then", 2 } } });
        document[c.what] = std::move(at);
        document[c.key] = Json::array({ c.what });
        flow.push_back(document_entry(
            ScriptStep { make_format_step<step::Tap>([](auto& s) { s.id = "b"; }), Json { { c.key, c.what } } }));
    }
    document["flow"] = std::move(flow);
    std::string yaml = json_to_yaml(document);

    // Compared whole and not printed: the texts run to megabytes.
    Json read;
    EXPECT_NO_THROW(read = yaml_cpp_value(YAML::Load(yaml)));
    EXPECT_TRUE(read == document) << "yaml-cpp read another document";
    EXPECT_TRUE(yaml_1_1_value(yaml) == document) << "PyYAML read another document";
}

} // namespace
} // namespace qel_script_protocol
