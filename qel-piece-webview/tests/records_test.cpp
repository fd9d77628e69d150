/*
 * Checks the JSON form of the records in both directions. The decoders answer with a value or an
 * error, and the tests settle which fields have defaults, which must be present and what is
 * refused outright. The writers are compared with exact text where its form matters, and otherwise
 * by decoding what they wrote and comparing it with the record they started from.
 */
#include "qel_piece_webview/records.hpp"

#include <gtest/gtest.h>

using namespace qel_piece_webview::content;

TEST(WebViewRecords, NoticesDecodeWithDefaultsAndRefuseWhatIsWrong)
{
    // Only the kind and the error are given. The address and texts default to empty and the code
    // to 0, while a report that has those but no error is refused.
    auto error = decode_notice(R"({"kind":"load-error","error":"timeout"})");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, Notice(notice::LoadError { "", LoadErrorKind::Timeout, 0, "", "" }));
    EXPECT_FALSE(decode_notice(R"({"kind":"load-error","url":"u","code":3,"text":"t"})"));
    EXPECT_FALSE(decode_notice(R"({"kind":"LOAD-ERROR","error":"timeout"})"));
    // A key given twice is refused even when both values agree; neither the first nor the last
    // wins.
    EXPECT_FALSE(decode_notice(R"({"kind":"load-error","kind":"load-error","error":"timeout"})"));

    EXPECT_EQ(*decode_notice(R"({"kind":"renderer-gone"})"), Notice(notice::RendererGone { false }));
    EXPECT_EQ(*decode_notice(R"({"crashed":true,"kind":"renderer-gone"})"), Notice(notice::RendererGone { true }));
    // A notice may also be an array, with the kind first and the fields after it in order.
    EXPECT_EQ(*decode_notice(R"(["renderer-gone",true])"), Notice(notice::RendererGone { true }));
    auto short_array = decode_notice(R"(["load-error"])");
    ASSERT_FALSE(short_array);
    // The number is the place of the first field that could not be filled. The address, at 0, has
    // a default; the error kind, at 1, has none.
    EXPECT_NE(short_array.error().message.find("invalid length 1"), std::string::npos);
    EXPECT_FALSE(decode_notice(R"(["renderer-gone",true,1])"));
    EXPECT_FALSE(decode_notice(R"("renderer-gone")"));

    // A page's certificate verdict travels both ways; without the verdict nothing is assumed trusted.
    for (bool trusted : { true, false }) {
        Notice certificate(notice::PageCertificate { "https://self-signed.test/", trusted });
        EXPECT_EQ(decode_notice(write_notice(certificate)), certificate);
    }
    // The certificate's verdict has no default, unlike crashed above, which becomes false when it
    // is left out.
    EXPECT_FALSE(decode_notice(R"({"kind":"page-certificate","url":"https://a.test/"})"));

    // A failure at the engine's redirect limit says so; any other does not, and its text does not name the flag.
    for (bool loop : { true, false }) {
        Notice failure(notice::LoadError { "https://loop.test/20", LoadErrorKind::Other, 0, "", "", loop });
        EXPECT_EQ(decode_notice(write_notice(failure)), failure);
        // The flag is written only when it is set, so reading a notice without it must give false
        // for the round trip to hold.
        EXPECT_EQ(write_notice(failure).find("redirect_loop") != std::string::npos, loop);
    }
    Notice stayed(notice::LeaveRefused { "https://form.test/draft" });
    EXPECT_EQ(decode_notice(write_notice(stayed)), stayed);
    EXPECT_EQ(*decode_notice(R"({"kind":"leave-refused"})"), Notice(notice::LeaveRefused {}));
}

TEST(WebViewRecords, PromptReportsDecodeByVariant)
{
    auto download = decode_prompt_report(R"({"kind":"download","id":7})");
    ASSERT_TRUE(download);
    // A size that was not reported is -1, which keeps it apart from an empty download of 0 bytes.
    // The id has no default, as the next line shows.
    EXPECT_EQ(*download, PromptReport(prompt::Download { 7, "", "", "", -1 }));
    EXPECT_FALSE(decode_prompt_report(R"({"kind":"download"})"));
    EXPECT_FALSE(decode_prompt_report(R"({"kind":"download","id":7,"size":1.5})"));
    // The size must be written as an integer: 2.0 is refused although its value is whole.
    EXPECT_FALSE(decode_prompt_report(R"({"kind":"download","id":7,"size":2.0})"));

    // A variant may be given as an object with one key and null as its value. The name must match
    // in case, and two keys are refused because they name two variants.
    auto dialog = decode_prompt_report(R"({"kind":"dialog","id":1,"dialog":{"confirm":null}})");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(std::get<prompt::Dialog>(*dialog).dialog, DialogKind::Confirm);
    EXPECT_FALSE(decode_prompt_report(R"({"kind":"dialog","id":1,"dialog":"Alert"})"));
    EXPECT_FALSE(decode_prompt_report(R"({"kind":"dialog","id":1,"dialog":{"alert":null,"confirm":null}})"));
    auto empty_dialog = decode_prompt_report(R"(["dialog"])");
    ASSERT_FALSE(empty_dialog);
    // The length is 0 here, where the load error had 1, since a dialog's first field, the id, is
    // already required.
    EXPECT_NE(empty_dialog.error().message.find("invalid length 0"), std::string::npos);

    // Null does not stand for an empty list: accept must be an array if it is given.
    EXPECT_FALSE(decode_prompt_report(R"({"kind":"files","id":1,"accept":null})"));
    EXPECT_EQ(
        std::get<prompt::Files>(*decode_prompt_report(R"({"kind":"files","id":1,"accept":[]})")).accept.size(), 0u);

    struct Case {
        const char* failures;
        bool decodes;
    };
    // The count is an unsigned 32-bit number. 4294967295 is the largest that fits; one more is
    // refused instead of wrapping to 0.
    for (Case c : { Case { "-1", false }, Case { "4294967296", false }, Case { "4294967295", true } }) {
        auto auth = decode_prompt_report(
            std::string(R"({"kind":"auth","id":2,"extra":[{"a":[1]}],"failures":)") + c.failures + "}");
        EXPECT_EQ(bool(auth), c.decodes) << c.failures;
    }
}

TEST(WebViewRecords, PlainRecordsDecodeStrictly)
{
    // The unknown key x is skipped with everything nested in it, so a sender may add fields
    // without breaking this decoder.
    auto request = decode_new_tab_request(R"({"url":"https://a","x":[[{"y":1}]],"background":true})");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (NewTabRequest { "https://a", true }));
    EXPECT_FALSE(decode_new_tab_request(R"({"url":"https://a"})"));
    // White space after the record is allowed, but the next line shows that other text after it is
    // not.
    EXPECT_TRUE(decode_new_tab_request("{\"url\":\"a\",\"background\":false} \n"));
    EXPECT_FALSE(decode_new_tab_request(R"({"url":"a","background":false}x)"));

    auto load = decode_blocked_load(R"({"url":"u","page_url":"p","kind":{"image":null}})");
    ASSERT_TRUE(load);
    EXPECT_EQ(load->kind, BlockedLoadKind::Image);
    EXPECT_FALSE(decode_blocked_load(R"({"url":"u","page_url":"p","kind":"Image"})"));
    // The two forms may be mixed in one list: an object first, then an array with its fields in
    // order.
    auto loads = decode_blocked_loads(R"([{"url":"u","page_url":"p","kind":"web-socket"},["v","q","ping"]])");
    ASSERT_TRUE(loads);
    ASSERT_EQ(loads->size(), 2u);
    EXPECT_EQ((*loads)[1], (BlockedLoad { "v", "q", BlockedLoadKind::Ping }));

    EXPECT_FALSE(decode_message_report(R"({"id":-1,"name":"a","payload":"b"})"));
    auto report = decode_message_report(R"({"id":3,"name":"a","payload":"b"})");
    ASSERT_TRUE(report);
    // Origin and main_frame were left out and become empty and false. Without its payload the
    // report is refused.
    EXPECT_EQ(*report, (MessageReport { 3, ScriptMessage { "a", "b", "", false } }));
    EXPECT_FALSE(decode_message_report(R"({"id":3,"name":"a"})"));
    EXPECT_FALSE(decode_media_report(R"({"id":3,"origin":"o","camera":true})"));
}

TEST(WebViewRecords, WritersAreCompactAndOrdered)
{
    EXPECT_EQ(write_message_report({ 4, { "n", "p\"", "o", true } }),
        R"({"id":4,"name":"n","payload":"p\"","origin":"o","main_frame":true})");
    EXPECT_EQ(write_content_rules_error({ "ads", "bad" }), R"({"id":"ads","message":"bad"})");
    // The keys come out in alphabetical order here, not in the order of the initializer, which
    // starts with the address. The message report above keeps the order of its fields.
    EXPECT_EQ(write_navigation_state({ "about:blank", "", false, false, false }),
        R"({"can_go_back":false,"can_go_forward":false,"loading":false,"title":"","url":"about:blank"})");

    PromptReply one_path;
    one_path.ok = true;
    one_path.paths = { "/tmp/a" };
    EXPECT_EQ(write_prompt_reply(one_path), R"({"ok":true,"paths":["/tmp/a"]})");
    // Empty paths are left out of the text altogether, so a plain refusal is the shortest reply.
    EXPECT_EQ(write_prompt_reply(PromptReply {}), R"({"ok":false})");

    // One report of each kind of prompt goes through writer and decoder, with fields set away from
    // their defaults so that a lost one is noticed.
    for (const PromptReport& report :
        { PromptReport(prompt::Dialog { 1, DialogKind::Prompt, "m", "d", "u" }),
            PromptReport(prompt::Auth { 2, "h", "r", true, 3 }), PromptReport(prompt::Files { 3, { "image/*" }, true }),
            PromptReport(prompt::Download { 4, "u", "n", "m", 12 }) })
        EXPECT_EQ(*decode_prompt_report(write_prompt_report(report)), report);
    Notice notice = notice::LoadError { "u", LoadErrorKind::HostNotFound, -2, "t", "" };
    EXPECT_EQ(*decode_notice(write_notice(notice)), notice);
    // An empty certificate is not written, just like the redirect flag when it is off.
    EXPECT_EQ(write_notice(notice).find("certificate"), std::string::npos);
    // A refused certificate travels with its failure.
    Notice refused = notice::LoadError { "https://h.test/", LoadErrorKind::Certificate, 8, "t", "-----BEGIN X-----" };
    EXPECT_EQ(*decode_notice(write_notice(refused)), refused);
}
