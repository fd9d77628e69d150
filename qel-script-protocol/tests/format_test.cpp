#include "qel_script_protocol/format.hpp"
#include "qel_script_protocol/step_decode.hpp"

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
} // namespace qel_script_protocol
