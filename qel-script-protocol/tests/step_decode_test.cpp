/*
 * Pins how JSON becomes script steps: the exact wording of refusals, the values that omitted
 * fields take, and the object and array spellings of a step. Two helpers parse the text into a
 * JSON value and hand that value to the step decoder, one returning the error and the other the
 * step. The last test instead gives raw text to the decoder's text entry, which appends the
 * reader's line and column to the error. Refusals are compared as whole strings or by their start
 * and end, so rewording a decoder message breaks these tests.
 */
#include "qel_script_protocol/memory.hpp"
#include "qel_script_protocol/step_decode.hpp"

#include <gtest/gtest.h>

namespace qel_script_protocol {
namespace {

// Parsing and decoding are checked apart, so a row with malformed JSON is reported as such and not
// as a wrong refusal. The parsed value has to keep repeated keys, since "duplicate field" is
// raised from it and not by the parser. An unexpected success gives an empty string, which no row
// expects, so the comparison in the caller fails as well.
std::string decode_error_of(std::string_view json)
{
    auto value = read_json_text(json);
    EXPECT_TRUE(value) << json;
    // EXPECT_TRUE records a failure but does not leave the function, hence the separate return
    // before the value is dereferenced.
    if (!value)
        return {};
    auto step = deserialize_step_value(*value);
    EXPECT_FALSE(step) << json;
    return step ? std::string() : step.error();
}

Step decoded(std::string_view json)
{
    auto value = read_json_text(json);
    EXPECT_TRUE(value) << json;
    auto step = deserialize_step_value(*value);
    EXPECT_TRUE(step) << json << ": " << (step ? "" : step.error());
    // The fallback satisfies the return type after a failed decode. A caller asking std::get for
    // another step type then gets std::bad_variant_access, while a check for WaitIdle would still
    // pass; there the EXPECT_TRUE above is what reports the failure.
    return step ? *step : Step(step::WaitIdle {});
}

TEST(StepDecode, RefusalTextsOfTheEnvelopeAndFields)
{
    struct Case {
        std::string_view json;
        std::string_view error;
    };
    // Lengths in array-form refusals leave out the tag: ["pinch","p"] has length 1 against 3
    // fields. A point that is too long and one that is too short are worded differently. For a
    // u32, 2.0 is a wrong type though it is whole, while -1 is a wrong value. 9223372036854775808
    // is 2^63, one above the largest i64. Null is refused for fields that have a default but are
    // not optional, such as modifiers, expanded and in_process.
    const Case cases[] = {
        { R"("tap")", "invalid type: string \"tap\", expected internally tagged enum Step" },
        { R"(5)", "invalid type: integer `5`, expected internally tagged enum Step" },
        { R"({"id":"x"})", "missing field `op`" },
        { R"([])", "missing field `op`" },
        { R"({"op":"tap","op":"tap","id":"x"})", "duplicate field `op`" },
        { R"({"op":7})", "invalid type: integer `7`, expected variant identifier" },
        { R"(["wait_idle", 1])", "invalid length 1, expected 0 elements in sequence" },
        { R"({"op":"tap"})", "missing field `id`" },
        { R"({"op":"tap","id":"a","id":"b"})", "duplicate field `id`" },
        { R"({"op":"tap","id":"a","repeat":2.0})", "invalid type: floating point `2.0`, expected u32" },
        { R"({"op":"tap","id":"a","repeat":-1})", "invalid value: integer `-1`, expected u32" },
        { R"({"op":"tap","id":"a","at":[1,2,3]})", "invalid length 3, expected 2 elements in sequence" },
        { R"({"op":"tap","id":"a","at":[1]})", "invalid length 1, expected an array of length 2" },
        { R"({"op":"tap","id":"a","at":"1,2"})", "invalid type: string \"1,2\", expected an array of length 2" },
        { R"({"op":"tap","id":"a","modifiers":null})", "invalid type: unit value, expected a sequence" },
        { R"({"op":"tap","id":"a","modifiers":["shift",3]})", "invalid type: integer `3`, expected a string" },
        { R"(["pinch","p"])", "invalid length 1, expected struct variant Step::Pinch with 3 elements" },
        { R"(["memory_watch",1,2])", "invalid length 2, expected 1 element in sequence" },
        { R"(["assert_visible"])", "invalid length 0, expected struct variant Step::AssertVisible with 1 element" },
        { R"(["reorder","l",1])", "invalid length 2, expected struct variant Step::Reorder with 3 elements" },
        { R"(["sample_pixel","p",0.5,0.5])",
            "invalid length 3, expected struct variant Step::SamplePixel with 5 elements" },
        { R"({"op":"run_tests","shots":{"always":1}})", "invalid type: integer `1`, expected unit" },
        { R"({"op":"run_tests","shots":{}})", "invalid value: map, expected map with a single key" },
        { R"({"op":"run_tests","shots":"sometimes"})",
            "unknown variant `sometimes`, expected one of `never`, `on-failure`, `always`" },
        { R"({"op":"run_tests","shots":3})", "invalid type: integer `3`, expected string or map" },
        { R"({"op":"run_tests","filter":"a*"})", "invalid type: string \"a*\", expected a sequence" },
        { R"({"op":"dialog_mode","mode":"Scripted"})", "unknown variant `Scripted`, expected `native` or `scripted`" },
        { R"({"op":"activate","id":"l","index":-1})", "invalid value: integer `-1`, expected usize" },
        { R"({"op":"select","id":"l","index":9223372036854775808})",
            "invalid value: integer `9223372036854775808`, expected i64" },
        { R"({"op":"set_value","id":"s","value":"3"})", "invalid type: string \"3\", expected f64" },
        { R"({"op":"expand","id":"t","row":"r","expanded":null})", "invalid type: unit value, expected a boolean" },
        { R"({"op":"delete_row","id":"l","row":"2"})", "invalid type: string \"2\", expected usize" },
        { R"({"op":"sample_pixel","id":"p","x":0,"y":0,"color":"#fff","tolerance":300})",
            "invalid value: integer `300`, expected u8" },
        { R"({"op":"sample_pixel","id":"p","x":0,"y":0})", "missing field `color`" },
        { R"({"op":"screenshot","name":"n","in_process":null})", "invalid type: unit value, expected a boolean" },
        { R"({"op":"memory_usage","fail_if_above":"1.5"})", memory_size_refused },
        { R"({"op":"memory_usage","fail_if_above":1.5})", "data did not match any variant of untagged enum Input" },
        { R"({"op":"memory_usage","fail_if_above":-1})", "data did not match any variant of untagged enum Input" },
        { R"({"op":"memory_usage","fail_if_above":true})", "data did not match any variant of untagged enum Input" },
        { R"({"op":"web_eval","id":"w"})", "missing field `script`" },
        { R"({"op":"context_menu"})", "missing field `id`" },
        { R"(["context_menu"])", "invalid length 0, expected struct variant Step::ContextMenu with 6 elements" },
    };
    // The JSON is streamed as the failure message because the rows share one assertion, and the
    // loop goes on after a mismatch.
    for (auto& c : cases)
        EXPECT_EQ(decode_error_of(c.json), c.error) << c.json;
}

// Operation names are case-sensitive, so "Tap" is unknown although "tap" exists. The refusal lists
// the names in declaration order; adding an operation changes the comma count here and, if it goes
// last, the ending too.
TEST(StepDecode, UnknownOperationListsAllNamesInOrder)
{
    std::string error = decode_error_of(R"({"op":"Tap","id":"x"})");
    EXPECT_TRUE(error.starts_with("unknown variant `Tap`, expected one of `id_catalog`, `id_mounted`, `wait_for`"))
        << error;
    EXPECT_TRUE(error.ends_with("`size_class`, `resize`")) << error;
    // One comma after the given name, then 61 between the 62 names.
    EXPECT_EQ(std::count(error.begin(), error.end(), ','), 62);
}

TEST(StepDecode, DefaultsOptionalsAndBothForms)
{
    // The tag need not come first in the object, and an unknown key such as "extra" is ignored.
    auto tap = std::get<step::Tap>(decoded(R"({"id":"b","op":"tap","extra":1})"));
    EXPECT_EQ(tap.id, "b");
    EXPECT_FALSE(tap.if_present);
    EXPECT_FALSE(tap.repeat);
    EXPECT_FALSE(tap.at);
    EXPECT_TRUE(tap.modifiers.empty());
    // In the array form the elements after the tag fill the fields by position, and trailing
    // fields left out take the same defaults as in the object form.
    EXPECT_EQ(std::get<step::Tap>(decoded(R"(["tap","b"])")), tap);

    auto shot = std::get<step::Screenshot>(decoded(R"(["screenshot","n"])"));
    EXPECT_TRUE(shot.in_process);
    EXPECT_FALSE(shot.window);

    auto run = std::get<step::RunTests>(decoded(R"({"op":"run_tests"})"));
    EXPECT_EQ(run.shots, ShotPolicy::OnFailure);
    EXPECT_TRUE(run.filter.empty());
    // A variant name may also be written as a map with that single key and a null content; the
    // refusal table holds the counterpart with content 1.
    EXPECT_EQ(
        std::get<step::RunTests>(decoded(R"({"op":"run_tests","shots":{"always":null}})")).shots, ShotPolicy::Always);

    EXPECT_TRUE(std::get<step::Expand>(decoded(R"({"op":"expand","id":"t","row":"r"})")).expanded);
    auto swipe = std::get<step::SwipeRow>(decoded(R"({"op":"swipe_row","id":"l","row":2})"));
    EXPECT_EQ(swipe.action, 0u);
    EXPECT_FALSE(swipe.edge);
    // This index is signed, so -1 is accepted here, whereas activate refuses it as a usize.
    EXPECT_EQ(std::get<step::Select>(decoded(R"({"op":"select","id":"l","index":-1})")).index, -1);
    // An integer literal is accepted for a floating-point field; the string "3" is not.
    EXPECT_EQ(std::get<step::SetValue>(decoded(R"({"op":"set_value","id":"s","value":3})")).value, 3.0);
    // Null in an optional field reads as if the field were absent.
    EXPECT_FALSE(std::get<step::Toggle>(decoded(R"({"op":"toggle","id":"s","value":null})")).value);
    EXPECT_FALSE(std::get<step::Focus>(decoded(R"({"op":"focus","id":"s","focused":null})")).focused);
    EXPECT_EQ(std::get<step::Pause>(decoded(R"(["pause",1.5])")).secs, 1.5);
    EXPECT_EQ(std::get<step::Pause>(decoded(R"({"op":"pause","secs":2})")).secs, 2.0);
    EXPECT_EQ(std::get<step::DialogMode>(decoded(R"({"op":"dialog_mode","mode":{"scripted":null}})")).mode,
        DialogTestMode::Scripted);
    // Surrounding spaces, a space before the unit and lower case are accepted, and gb is decimal:
    // 2 × 10^9 bytes. The string "1.5", which has no unit, is refused.
    EXPECT_EQ(std::get<step::MemoryUsage>(decoded(R"({"op":"memory_usage","fail_if_above":" 2 gb "})")).fail_if_above,
        2000000000u);
    EXPECT_FALSE(std::get<step::MemoryUsage>(decoded(R"({"op":"memory_usage","fail_if_above":null})")).fail_if_above);
    EXPECT_TRUE(std::get<step::AssertValue>(decoded(R"({"op":"assert_value","id":"v","value":null})")).value.is_null());
    // The null holds the place of the text field, so that the next element lands in key.
    auto text = std::get<step::AssertText>(decoded(R"(["assert_text","new_tab_button",null,"menu_new_tab"])"));
    EXPECT_FALSE(text.text);
    EXPECT_EQ(text.key, "menu_new_tab");
    auto input = std::get<step::Input>(decoded(R"({"op":"input","id":"f","args":{"n":1,"n":2}})"));
    // Inside free-form args a repeated key is no error and the last value wins, unlike a repeated
    // field of the step itself.
    EXPECT_EQ((*input.args)["n"], 2);
    EXPECT_TRUE(std::holds_alternative<step::Menu>(decoded(R"(["menu"])")));
    // A step without fields still ignores extra keys in object form, though extra elements in
    // array form are refused.
    EXPECT_TRUE(std::holds_alternative<step::WaitIdle>(decoded(R"({"op":"wait_idle","id":"x"})")));
    EXPECT_TRUE(std::holds_alternative<step::WaitIdle>(decoded(R"(["wait_idle"])")));
    // The index counts from 0, so 61 is the last of the 62 operations, matching the name list that
    // ends in `resize`.
    EXPECT_EQ(decoded(R"({"op":"resize"})").index(), 61u);
}

TEST(StepDecode, TextFormCarriesTheReaderPosition)
{
    // Found at the tag: the column of the tag's closing quote.
    EXPECT_EQ(deserialize_step(R"({"op":"Tap"})").error().substr(0, 20), "unknown variant `Tap");
    // Columns count from 1: the brace is 1, "op" spans 2 to 5, the colon is 6 and "Tap" spans 7 to
    // 11.
    EXPECT_TRUE(deserialize_step(R"({"op":"Tap"})").error().ends_with(" at line 1 column 11"));
    // The repeated key is reported at its own closing quote, column 16, before its value is read.
    EXPECT_EQ(deserialize_step(R"({"op":"tap","op":"tap"})").error(), "duplicate field `op` at line 1 column 16");
    // Found after the whole step: the column of its closing brace.
    EXPECT_EQ(deserialize_step(R"({"op":"tap"} )").error(), "missing field `id` at line 1 column 12");
    // A missing tag is known only once the object ends, so the position is the closing brace at
    // column 8, and the integer id draws no complaint first.
    EXPECT_EQ(deserialize_step("{\"id\":1}").error(), "missing field `op` at line 1 column 8");
}

} // namespace
} // namespace qel_script_protocol
