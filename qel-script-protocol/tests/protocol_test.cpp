/*
 * Fixes the text exchanged by the script protocol in both directions: request lines decoded into a
 * token and a step, and replies written as JSON whose member order and omissions matter. Error
 * wording and positions are compared too, so rewording a message or reordering reply members fails
 * here.
 */
#include "qel_script_protocol/protocol.hpp"

#include <gtest/gtest.h>

namespace qel_script_protocol {
namespace {

TEST(ProtocolRequest, AcceptedForms)
{
    // An unknown member such as "extra" is ignored, and the token may follow the step.
    auto object = decode_request(R"({"step":{"op":"wait_for","id":"x"},"extra":[1],"token":"t"})");
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->token, "t");
    EXPECT_EQ(std::get<step::WaitFor>(object->step).id, "x");
    // The positional form holds the token first, then the step as its name followed by its
    // arguments.
    auto array = decode_request(R"(["t",["tap","b"]])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(std::get<step::Tap>(array->step).id, "b");
}

TEST(ProtocolRequest, RefusalsNameTheFault)
{
    struct Case {
        std::string_view line;
        std::string_view error;
    };
    // Columns count from 1 and show where decoding gave up: the repeated `token` is reported at
    // column 20, its key's closing quote, but the wrongly typed token at column 27, the end of the
    // whole object.
    const Case cases[] = {
        { "", "EOF while parsing a value at line 1 column 0" },
        { R"({"token":"t"} {"token":"t"})", "trailing characters at line 1 column 15" },
        { R"({"token":"t","token":"u","step":["undo"]})", "duplicate field `token` at line 1 column 20" },
        { R"({"step":["undo"]})", "missing field `token` at line 1 column 17" },
        { R"({"token":5,"step":["undo"]})", "invalid type: integer `5`, expected a string at line 1 column 27" },
        { R"(["t"])", "invalid length 1, expected struct Request with 2 elements at line 1 column 5" },
        { R"("x")", "invalid type: string \"x\", expected struct Request at line 1 column 3" },
        { R"({"token":"t","step":{"op":"tap"}})", "missing field `id` at line 1 column 32" },
        { R"({"token":"t","step":{"op":"Tap"}})", "unknown variant `Tap`" },
    };
    for (auto& c : cases) {
        auto request = decode_request(c.line);
        ASSERT_FALSE(request) << c.line;
        // Only the start is compared, so entries may leave out the tail of a message, as the `Tap`
        // one does.
        EXPECT_TRUE(request.error().starts_with(c.error)) << c.line << " -> " << request.error();
    }
    std::string deep(200, '[');
    EXPECT_TRUE(decode_request(deep).error().starts_with("recursion limit exceeded"));
}

TEST(ProtocolReply, WireForm)
{
    // The two false flags are written even on success, while main_thread_stalled appears only once
    // set.
    EXPECT_EQ(step_reply_json(StepReply::pass()), R"({"ok":true,"retryable":false,"screenshot_unsupported":false})");
    StepReply stalled = failure_reply("main thread did not respond within 30s", false);
    stalled.main_thread_stalled = true;
    EXPECT_EQ(step_reply_json(stalled),
        R"({"ok":false,"error":"main thread did not respond within 30s",)"
        R"("retryable":false,"screenshot_unsupported":false,"main_thread_stalled":true})");
    StepReply full = StepReply::pass();
    full.id_evidence = { { "tab", InteractionClass::Negative } };
    full.png_base64 = "YWJj";
    full.capture_revision = 7;
    full.fast_animations = true;
    // Keys come out sorted, the control character is escaped and é stays raw UTF-8.
    full.data = Json { { "z", 1.5 }, { "a", "\x01\"é" } };
    full.memory_sample = MemorySample {};
    // Setting this adds nothing to the expected JSON.
    full.render_pending = true;
    EXPECT_EQ(step_reply_json(full),
        R"({"id_evidence":[{"family":"tab","class":"negative"}],"ok":true,"retryable":false,"png_base64":"YWJj",)"
        R"("screenshot_unsupported":false,"capture_revision":7,"fast_animations":true,)"
        R"("data":{"a":"\u0001\"é","z":1.5},"memory_sample":{"bytes":null,"metric":"resident_set"}})");
}

TEST(ProtocolReply, Base64)
{
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("a"), "YQ==");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode("abc"), "YWJj");
    // The explicit length keeps the zero byte, which would otherwise end the string after \xff.
    EXPECT_EQ(base64_encode(std::string("\xff\x00\x10", 3)), "/wAQ");
}

} // namespace
} // namespace qel_script_protocol
