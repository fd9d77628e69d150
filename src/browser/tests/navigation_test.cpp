/*
 * Drives a browser window on the fake web of the fixture and checks what each tab ends up showing,
 * storing and asking of its view. A test changes state through the browser's functions or by
 * setting a tab's signals as a view would, lets posted work run with `settle`, then reads the
 * signals and the commands noted for the tab. What a view would answer or report is supplied by
 * hand: questions wait in `h.web` until resolved, and failures, crashes and addresses are passed
 * to the `on_…` handlers. A `TabState` is a set of shared signals, so a copy taken at the start
 * keeps showing the current values.
 */
#include "browser/navigation.hpp"
#include "browser/startup.hpp"
#include "browser/tabs.hpp"
#include "browser/tasks.hpp"
#include "browser_fixture.hpp"
#include "qel_core/present/dialogs.hpp"
#include "settings/prefs.hpp"

#include <gtest/gtest.h>

namespace qelapp::browser {
namespace {

using qel_piece_webview::content::LoadErrorKind;
using qel_piece_webview::content::notice::LoadError;
using testing::BrowserHarness;
using testing::run_browser_test;
using testing::selected_tab_of;

using Commands = std::vector<std::string>;

// Goes the way typed text goes, through the address bar's state: `submit_address` is given no text
// and works from what `request_suggestions` left in the browser. The settle between the two lets
// the work posted for the typing run before the submission reads that state.
void type_and_submit(BrowserHarness& h, const Browser& browser, std::string_view text)
{
    request_suggestions(browser, text);
    h.settle();
    submit_address(browser);
    h.settle();
}

// Submits three kinds of text in turn to the same tab and compares each address with one built by
// the model's own functions, so the test holds whatever search engine is set.
TEST(BrowserNavigation, SubmittedTextIsSearchedOrLoaded)
{
    run_browser_test([](BrowserHarness& h) {
        // With the upgrade on, a plain http address would be replaced by its https form, as the
        // next test shows, and the expected addresses here would no longer be the ones loaded.
        settings::https_upgrade_pref.set(false);
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        struct Case {
            std::string_view typed;
            std::string url;
        };
        // Read outside an effect, so it is untracked; the expected search address must come from
        // the same engine that the submission will use.
        auto engine = qel_reactive::untrack([] { return current_search_engine(); });
        // The last two both contain a space. Without a scheme the text becomes a search; with one
        // it stays an address and the space is encoded, so "/a b" becomes "/a%20b".
        Case cases[] = {
            { "example.com", *wayvane_model::address_from_input("example.com") },
            { "weather tomorrow", wayvane_model::search_url(engine, "weather tomorrow") },
            { "https://example.org/a b", "https://example.org/a%20b" },
        };
        for (const auto& c : cases) {
            type_and_submit(h, browser, c.typed);
            EXPECT_EQ(tab.url.get_untracked(), c.url) << c.typed;
            EXPECT_TRUE(tab.typed.get_untracked());
            EXPECT_FALSE(tab.blank.get_untracked());
            EXPECT_FALSE(browser.address_bar.editing.get_untracked());
        }
        // The whole list is compared, so a submission that loaded its address twice would fail
        // here as well as one that loaded the wrong address.
        EXPECT_EQ(h.web->commands[tab.id],
            (Commands { "load " + cases[0].url, "load " + cases[1].url, "load https://example.org/a%20b" }));
        // The first load of a blank tab remembers that going back returns to the new-tab page.
        EXPECT_TRUE(tab.back_to_new_tab_page.get_untracked());
        // Blank text does nothing.
        type_and_submit(h, browser, "   ");
        // The count is still that of the three loads above: the blank submission added no command.
        EXPECT_EQ(h.web->commands[tab.id].size(), 3u);
    });
}

// Relies on the upgrade preference being on by default, since the test does not set it. An
// upgraded tab keeps the address as typed in `fallback_url`; a failure to connect spends it, and a
// later failure then has nothing to fall back to and is shown.
TEST(BrowserNavigation, HttpsUpgradeFallsBackOnlyWhenTheConnectionCannotBeMade)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        type_and_submit(h, browser, "http://example.com/page");
        EXPECT_EQ(tab.url.get_untracked(), "https://example.com/page");
        EXPECT_EQ(tab.fallback_url.get_untracked(), std::optional<std::string>("http://example.com/page"));

        // The secure connection cannot be made: the address as typed is loaded, once.
        on_load_failed(
            browser, tab, LoadError { "https://example.com/page", LoadErrorKind::Connection, 7, "refused", "" });
        h.settle();
        EXPECT_EQ(tab.url.get_untracked(), "http://example.com/page");
        // The fallback takes the place of the error page. Clearing `fallback_url` is what makes it
        // happen once: were it kept, an http address that also fails would be loaded over and
        // over.
        EXPECT_FALSE(tab.load_error.get_untracked());
        EXPECT_FALSE(tab.fallback_url.get_untracked());
        EXPECT_EQ(h.web->commands[tab.id].back(), "load http://example.com/page");
        // The failed load's report of the view's address names the page before: the tab keeps the address it loads.
        // The next report is that page's own, also when its server sent it elsewhere.
        auto report = [&](std::string_view address) {
            // Plays the view's part: the view writes its address into `tab.url` first, and
            // `on_view_address` then decides whether it stays or the tab's own address is put
            // back. The result is what the tab holds after that decision.
            tab.url.set(std::string(address));
            on_view_address(tab);
            h.settle();
            return tab.url.get_untracked();
        };
        // The first report after the fallback is discarded and the second is accepted, though its
        // host differs from the one asked for. Discarding by comparing addresses would wrongly
        // refuse such a redirect.
        EXPECT_EQ(report("about:blank"), "http://example.com/page");
        EXPECT_EQ(report("https://www.example.com/page"), "https://www.example.com/page");
        // A failed load whose report never came: once the page that took its place is committed, its report stands.
        type_and_submit(h, browser, "http://example.org/");
        // A timeout counts as a connection that cannot be made, just like a refusal, so it falls
        // back to http too.
        on_load_failed(browser, tab, LoadError { "https://example.org/", LoadErrorKind::Timeout, 7, "timed out", "" });
        h.settle();
        EXPECT_EQ(tab.url.get_untracked(), "http://example.org/");
        on_page_committed(tab);
        EXPECT_EQ(report("https://example.org/home"), "https://example.org/home");

        // Now both attempts fail: the first failure uses up the fallback from https to http, and
        // the second, for the http address itself, reaches the error page.
        type_and_submit(h, browser, "http://example.com/page");
        on_load_failed(
            browser, tab, LoadError { "https://example.com/page", LoadErrorKind::Connection, 7, "refused", "" });
        h.settle();
        on_load_failed(
            browser, tab, LoadError { "http://example.com/page", LoadErrorKind::Connection, 7, "refused", "" });
        h.settle();
        auto error = tab.load_error.get_untracked();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->url, "http://example.com/page");
        EXPECT_FALSE(tab.progress.get_untracked().loading);
        // While the error is shown the view's own address does not count, so the tab still names
        // the page that could not be loaded.
        EXPECT_EQ(report("about:blank"), "http://example.com/page") << "the address that failed stays";

        // A certificate or secure-connection failure is shown, never downgraded.
        for (LoadErrorKind kind : { LoadErrorKind::Certificate, LoadErrorKind::Secure }) {
            // Each round starts with a fallback at hand, which the assertion below confirms. The
            // https address staying in place therefore shows that the fallback was refused, not
            // that there was none.
            type_and_submit(h, browser, "http://example.net/");
            ASSERT_TRUE(tab.fallback_url.get_untracked());
            on_load_failed(browser, tab, LoadError { "https://example.net/", kind, 1, "bad", "" }, "PEM");
            h.settle();
            ASSERT_TRUE(tab.load_error.get_untracked());
            EXPECT_EQ(tab.load_error.get_untracked()->kind, tab_error_kind(kind));
            EXPECT_EQ(tab.url.get_untracked(), "https://example.net/");
        }
        // The last round was the `Secure` one. It was handed "PEM" like the round before, yet its
        // error keeps no certificate, as there is none to make an exception for.
        EXPECT_EQ(tab.load_error.get_untracked()->certificate, std::nullopt);

        // Explicit ports and local names are not upgraded.
        type_and_submit(h, browser, "http://example.com:8080/");
        EXPECT_EQ(tab.url.get_untracked(), "http://example.com:8080/");
        EXPECT_FALSE(tab.fallback_url.get_untracked());
    });
}

// A host that told the engine to be reached over verified connections only (its Strict-Transport-Security policy)
// has no way past a certificate error: nothing is offered, and the confirmation cannot be reached either. The answer
// of a view asked about an error the tab has since left changes nothing.
TEST(BrowserNavigation, ACertificateErrorOfAStrictTransportHostOffersNoWayThrough)
{
    // The tab asks its view about the host as soon as a certificate error arrives, and the error's
    // `bypass` stays `Asking` until the answer comes. "true" turns it into `Refused`.
    run_browser_test([](BrowserHarness& h) {
        ASSERT_TRUE(qel_core::present::set_dialog_mode(true));
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://strict.example/", true);
        h.settle();
        on_load_failed(browser, tab,
            LoadError { "https://strict.example/", LoadErrorKind::Certificate, 3, "untrusted", "" }, "IMPOSTOR");
        h.settle();
        // The question is a JSON data request, found by its quoted operation name. `pending`
        // leaves out calls already answered, so a count of one means exactly one question is open.
        auto asked = h.web->pending("\"strict-transport\"");
        ASSERT_EQ(asked.size(), 1u);
        asked[0]->answer->resolve(WebViewOutcome("true"));
        h.settle();
        ASSERT_TRUE(tab.load_error.get_untracked());
        EXPECT_EQ(tab.load_error.get_untracked()->bypass, CertificateBypass::Refused);
        EXPECT_FALSE(qel_reactive::untrack([&] { return visit_anyway_offered(tab); }));
        // Calls the task directly, as if the button had been reached in spite of not being
        // offered. It must check the refusal itself: no dialog opens and no certificate is
        // allowed.
        visit_anyway_task(tab, "strict.example");
        h.settle();
        EXPECT_FALSE(qel_core::present::pending_dialog());
        EXPECT_TRUE(h.web->allowed_certificates.empty());

        // Asked again, then left for another page before the answer: the other page's error keeps its own.
        on_load_failed(browser, tab,
            LoadError { "https://strict.example/", LoadErrorKind::Certificate, 3, "untrusted", "" }, "IMPOSTOR");
        h.settle();
        ASSERT_EQ(h.web->pending("\"strict-transport\"").size(), 1u);
        // A second error arrives while the first question is still open, so two questions are now
        // waiting and the older one belongs to an error that is gone.
        on_load_failed(browser, tab,
            LoadError { "https://other.example/", LoadErrorKind::Certificate, 3, "untrusted", "" }, "OTHER");
        h.settle();
        // Looked up again by address to pick the older question. The pointers returned by
        // `pending` point into the vector of calls, so they must not be used after another call
        // has been recorded.
        asked = h.web->pending("\"url\":\"https://strict.example/\"");
        ASSERT_EQ(asked.size(), 1u);
        // "false" is the answer that would open the way through. Applied without checking which
        // error it belongs to, it would let the user past the certificate of other.example, whose
        // own question has no answer yet.
        asked[0]->answer->resolve(WebViewOutcome("false"));
        h.settle();
        ASSERT_TRUE(tab.load_error.get_untracked());
        EXPECT_EQ(tab.load_error.get_untracked()->url, "https://other.example/");
        EXPECT_EQ(tab.load_error.get_untracked()->bypass, CertificateBypass::Asking);
        EXPECT_TRUE(qel_core::present::set_dialog_mode(false));
    });
}

// Follows one error through the question to the view, a cancelled dialog and a confirmed one. What
// is finally allowed is tied to the tab, the host and the very certificate that came with the
// failure.
TEST(BrowserNavigation, CertificateErrorOffersToTrustExactlyTheShownCertificate)
{
    run_browser_test([](BrowserHarness& h) {
        ASSERT_TRUE(qel_core::present::set_dialog_mode(true));
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://self-signed.example/", true);
        h.settle();
        on_load_failed(browser, tab,
            LoadError { "https://self-signed.example/", LoadErrorKind::Certificate, 3, "untrusted", "" }, "CERT-A");
        h.settle();
        // Not before the view has said the host never asked for verified connections only.
        EXPECT_FALSE(qel_reactive::untrack([&] { return visit_anyway_offered(tab); }));
        auto asked = h.web->pending("\"strict-transport\"");
        ASSERT_EQ(asked.size(), 1u);
        // The exact text is checked because the view's side reads this JSON; the answer comes back
        // as the plain text "true" or "false".
        EXPECT_EQ(asked[0]->text, R"({"operation":"strict-transport","url":"https://self-signed.example/"})");
        asked[0]->answer->resolve(WebViewOutcome("false"));
        h.settle();
        EXPECT_TRUE(qel_reactive::untrack([&] { return visit_anyway_offered(tab); }));

        // Cancelling leaves the error page.
        visit_anyway_task(tab, "self-signed.example");
        h.settle();
        auto dialog = qel_core::present::pending_dialog();
        ASSERT_TRUE(dialog);
        // Buttons are answered by their index: 0 cancels and 1 goes ahead, here and in the
        // external-scheme test.
        qel_core::present::respond_dialog(dialog->first, qel_core::present::answer::ButtonChosen { 0 });
        h.settle();
        EXPECT_TRUE(h.web->allowed_certificates.empty());
        EXPECT_TRUE(tab.load_error.get_untracked());

        // The cancelled attempt left the error and the view's answer in place, so the dialog can
        // be opened again without asking the view a second time.
        visit_anyway_task(tab, "self-signed.example");
        h.settle();
        dialog = qel_core::present::pending_dialog();
        ASSERT_TRUE(dialog);
        auto* alert = std::get_if<qel_core::present::dialog::Alert>(&dialog->second);
        ASSERT_TRUE(alert);
        // The button that goes ahead has to be marked as the destructive one. Reading it with `at`
        // fails the test if the alert has fewer than two buttons.
        EXPECT_EQ(alert->buttons.at(1).role, qel_core::present::ButtonRole::Destructive);
        qel_core::present::respond_dialog(dialog->first, qel_core::present::answer::ButtonChosen { 1 });
        h.settle();
        ASSERT_EQ(h.web->allowed_certificates.size(), 1u);
        // The exception names the bare host, without scheme or path. It is handed over before the
        // address is loaded again, or the same error would come back.
        EXPECT_EQ(h.web->allowed_certificates[0],
            std::make_tuple(tab.id, std::string("self-signed.example"), std::string("CERT-A")));
        EXPECT_FALSE(tab.load_error.get_untracked());
        EXPECT_EQ(h.web->commands[tab.id].back(), "load https://self-signed.example/");

        // Without the refused certificate there is nothing to trust, so nothing is offered.
        on_load_failed(
            browser, tab, LoadError { "https://self-signed.example/", LoadErrorKind::Certificate, 3, "x", "" });
        h.settle();
        EXPECT_FALSE(qel_reactive::untrack([&] { return visit_anyway_offered(tab); }));
        EXPECT_TRUE(qel_core::present::set_dialog_mode(false));
    });
}

// Opens the same mail address twice, cancelling the first time and agreeing the second.
TEST(BrowserNavigation, ExternalSchemesAskBeforeLeavingTheBrowser)
{
    run_browser_test([](BrowserHarness& h) {
        ASSERT_TRUE(qel_core::present::set_dialog_mode(true));
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        for (uint64_t choice : { 0, 1 }) {
            navigate_selected(browser, "mailto:someone@example.com", true);
            h.settle();
            auto dialog = qel_core::present::pending_dialog();
            ASSERT_TRUE(dialog);
            qel_core::present::respond_dialog(dialog->first, qel_core::present::answer::ButtonChosen { choice });
            h.settle();
        }
        // One entry after two rounds: cancelling sent nothing to the opener. The tab is not
        // touched in either case; it stays blank and its view gets no command.
        EXPECT_EQ(*h.opened_externally, std::vector<std::string>({ "mailto:someone@example.com" }));
        EXPECT_TRUE(tab.blank.get_untracked());
        EXPECT_TRUE(h.web->commands[tab.id].empty());
        EXPECT_TRUE(qel_core::present::set_dialog_mode(false));
    });
}

// Crashes the tab three times on the fake clock, at T, T + 14,999 ms and T + 29,999 ms. The gaps
// of 14,999 and 15,000 lie on either side of the limit, so the second crash shows the crash page
// and the third reloads.
TEST(BrowserNavigation, SecondCrashWithinTheWindowShowsTheCrashPage)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/", false);
        h.settle();
        // The reload waits on a timer, and `advance(0)` fires waiting timers without moving the
        // clock. The time between crashes is thus exactly what the test adds to `h.clock`.
        auto crash = [&] {
            on_renderer_gone(browser, tab);
            h.settle();
            h.advance(0);
        };
        // A first crash reloads the selected tab a turn later.
        crash();
        EXPECT_FALSE(tab.load_error.get_untracked());
        EXPECT_TRUE(tab.live.get_untracked());
        // The second entry is a fresh "load" of the address and not a "reload", since the page
        // that could have been reloaded went with its renderer.
        EXPECT_EQ(h.web->commands[tab.id], (Commands { "load https://example.com/", "load https://example.com/" }));
        // 14,999 ms later: the crash page.
        *h.clock += 14'999;
        crash();
        auto error = tab.load_error.get_untracked();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, TabErrorKind::Crashed);
        // The tab sleeps under the crash page, so a page that keeps crashing is not started again
        // until the user asks for it.
        EXPECT_FALSE(tab.live.get_untracked());
        // Trying again wakes the page.
        try_again(tab);
        h.settle();
        EXPECT_TRUE(tab.live.get_untracked());
        EXPECT_FALSE(tab.load_error.get_untracked());
        // 15,000 ms after the last crash it reloads again.
        *h.clock += 15'000;
        crash();
        EXPECT_FALSE(tab.load_error.get_untracked());
        EXPECT_TRUE(tab.live.get_untracked());
    });
}

// The suggestion list and the typed text are set by hand, then the highlight is walked through
// them: none, 0, 1, none again, and backwards to 1. Leaving the list brings back the typed "ca".
TEST(BrowserNavigation, HighlightInlineCompletionAndOpenTabSuggestions)
{
    run_browser_test([](BrowserHarness& h) {
        settings::search_suggestions_pref.set(false);
        Browser browser = h.open_window();
        const AddressBar& bar = browser.address_bar;
        TabState tab = selected_tab_of(browser);
        bar.suggestions.set({
            wayvane_model::Suggestion { wayvane_model::Suggestion::SearchTerms { "cats", false } },
            wayvane_model::Suggestion { wayvane_model::Suggestion::OpenAddress { "https://example.org/%C3%A9" } },
        });
        bar.typed_text.set("ca");
        EXPECT_TRUE(move_highlight(browser, true));
        EXPECT_EQ(bar.text.get_untracked(), "cats");
        EXPECT_TRUE(move_highlight(browser, true));
        EXPECT_EQ(bar.text.get_untracked(), "https://example.org/é");
        EXPECT_EQ(bar.selection.get_untracked(), std::make_pair(size_t(21), size_t(21)));
        EXPECT_TRUE(move_highlight(browser, true));
        EXPECT_EQ(bar.highlighted.get_untracked(), std::nullopt);
        EXPECT_EQ(bar.text.get_untracked(), "ca");
        EXPECT_TRUE(move_highlight(browser, false));
        EXPECT_EQ(bar.highlighted.get_untracked(), std::optional<size_t>(1));
        // Submitting while a suggestion is highlighted activates it, whatever the field shows.
        bar.text.set("something else");
        submit_address(browser);
        h.settle();
        // The encoded address is loaded, not the readable form with "é" that the field showed
        // while it was highlighted.
        EXPECT_EQ(tab.url.get_untracked(), "https://example.org/%C3%A9");

        // An inline completion that the field still shows is what Enter loads.
        bar.text.set("exa");
        bar.completion.set(wayvane_model::InlineCompletion { "example.net/", "https://example.net/", 3 });
        bar.text.set("example.net/");
        // The completion applies because the field's text equals the completion's own text; its 3
        // matches the length of the typed "exa".
        submit_address(browser);
        h.settle();
        EXPECT_EQ(tab.url.get_untracked(), "https://example.net/");

        // An open-tab suggestion switches to that tab; once it is closed, its address loads instead.
        std::string other = insert_new_tab(
            browser, NewTab { std::nullopt, "https://open.example/a#top", {}, false, false }, Select::Background);
        h.settle();
        wayvane_model::Suggestion open_tab { wayvane_model::Suggestion::Page {
            "https://open.example/a", "Open", wayvane_model::SuggestionKind::OpenTab } };
        // The open tab is at "…/a#top" while the suggestion says "…/a": the fragment is ignored
        // when looking for the tab to switch to.
        activate_suggestion(browser, open_tab);
        h.settle();
        EXPECT_EQ(testing::selected_of(browser), other);
        close_tab_by_id(browser, other);
        h.settle();
        activate_suggestion(browser, open_tab);
        h.settle();
        EXPECT_EQ(selected_tab_of(browser).url.get_untracked(), "https://open.example/a");
        // Returns false when there is no suggestion to move to.
        EXPECT_FALSE(move_highlight(browser, true));
    });
}

// Escape works in two steps. The first closes the list and puts the typed text back, the second
// leaves the edit and shows the page's address again.
TEST(BrowserNavigation, EscapeFirstDropsSuggestionsThenEndsTheEdit)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        const AddressBar& bar = browser.address_bar;
        navigate_selected(browser, "https://example.com/", false);
        h.settle();
        focus_address_bar(browser);
        EXPECT_TRUE(bar.editing.get_untracked());
        EXPECT_EQ(bar.text.get_untracked(), "https://example.com/");
        // The whole address is selected, 0 to 20 being its full length, so that typing replaces
        // it.
        EXPECT_EQ(bar.selection.get_untracked(), std::make_pair(size_t(0), size_t(20)));
        bar.typed_text.set("exa");
        bar.suggestions.set({ wayvane_model::Suggestion { wayvane_model::Suggestion::SearchTerms { "exam", true } } });
        bar.engine_suggestions.set({ "exam" });
        bar.text.set("exam");
        // The field showed "exam" from a suggestion; the typed "exa" returns and the edit goes on.
        // The engine's answers are kept, only the list built from them is dropped.
        cancel_address_edit(browser);
        EXPECT_TRUE(bar.suggestions.get_untracked().empty());
        EXPECT_EQ(bar.engine_suggestions.get_untracked(), std::vector<std::string>({ "exam" }));
        EXPECT_EQ(bar.text.get_untracked(), "exa");
        EXPECT_TRUE(bar.editing.get_untracked());
        cancel_address_edit(browser);
        EXPECT_FALSE(bar.editing.get_untracked());
        EXPECT_EQ(bar.text.get_untracked(), qel_reactive::untrack([&] { return address_bar_text(browser); }));
    });
}

// Back cannot be decided from the tab alone: it first asks the view for its navigation state. With
// no history there and a tab that began blank, it returns to the new-tab page; otherwise the view
// is told to go back.
TEST(BrowserNavigation, BackFromTheFirstPageOfABlankTabAndForwardAgain)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/", true);
        h.settle();
        tab_go_back(tab);
        h.settle();
        auto asked = h.web->pending("\"navigation\"");
        ASSERT_EQ(asked.size(), 1u);
        // `can_go_back` is the field that matters here: false leads to the new-tab page, and the
        // true given further down sends "back".
        asked[0]->answer->resolve(WebViewOutcome(
            R"({"url":"https://example.com/","title":"","can_go_back":false,"can_go_forward":false,"loading":false})"));
        h.settle();
        EXPECT_TRUE(tab.blank.get_untracked());
        // The address is kept although the tab is blank, which is what forward returns to.
        EXPECT_EQ(tab.url.get_untracked(), "https://example.com/");
        EXPECT_TRUE(qel_reactive::untrack([&] { return tab_can_go_forward(tab); }));
        size_t loads = h.web->commands[tab.id].size();
        tab_history_navigate(tab);
        h.settle();
        EXPECT_FALSE(tab.blank.get_untracked());
        // The view still holds the page under the new-tab page, so going forward only uncovers it.
        // A new command here would mean the page was loaded again and its state lost.
        EXPECT_EQ(h.web->commands[tab.id].size(), loads);

        // When the view does have history after all, back goes back.
        tab_go_back(tab);
        h.settle();
        asked = h.web->pending("\"navigation\"");
        ASSERT_EQ(asked.size(), 1u);
        asked[0]->answer->resolve(WebViewOutcome(
            R"({"url":"https://example.com/b","title":"","can_go_back":true,"can_go_forward":false,"loading":false})"));
        h.settle();
        EXPECT_FALSE(tab.blank.get_untracked());
        EXPECT_EQ(h.web->commands[tab.id].back(), "back");

        // Reload while loading stops; on a blank tab it does nothing.
        tab.progress.set(LoadState { true, 0.4 });
        reload_or_stop(tab);
        EXPECT_EQ(h.web->commands[tab.id].back(), "stop");
        EXPECT_FALSE(tab.progress.get_untracked().loading);
        go_home(browser);
        h.settle();
        EXPECT_TRUE(tab.blank.get_untracked());
        size_t count = h.web->commands[tab.id].size();
        reload_or_stop(tab);
        h.settle();
        EXPECT_EQ(h.web->commands[tab.id].size(), count);
    });
}

TEST(BrowserNavigation, ZoomIsClampedAndKeptPerSite)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://www.example.com/", false);
        h.settle();
        set_page_zoom(tab, 30);
        EXPECT_EQ(tab.zoom.get_untracked(), 50);
        EXPECT_EQ(settings::site_zoom("example.com"), 50);
        set_page_zoom(tab, 500);
        EXPECT_EQ(tab.zoom.get_untracked(), 300);
        EXPECT_EQ(settings::sites_zoom_pref.signal().get_untracked(), (settings::SiteZooms { { "example.com", 300 } }));
        // 100 is the default and is not stored: the site's entry is removed, so the map does not
        // grow with sites at their normal size.
        set_page_zoom(tab, 100);
        EXPECT_TRUE(settings::sites_zoom_pref.signal().get_untracked().empty());
    });
}

// Sets `web_state` as a view would and checks what is copied into the tab's own signals: the title
// trimmed of spaces, the history flags and the progress.
TEST(BrowserNavigation, NavigationStateUpdatesTitleAndProgress)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/", false);
        h.settle();
        // The view has reported nothing yet; 0.1 is the starting value that lets the progress bar
        // show at once.
        EXPECT_NEAR(tab.progress.get_untracked().progress, 0.1, 1e-9);
        tab.web_state.set(NavigationState { "https://example.com/", "  Example  ", true, false, true, 0.6 });
        h.settle();
        EXPECT_EQ(tab.title.get_untracked(), "Example");
        EXPECT_TRUE(tab.can_go_back.get_untracked());
        EXPECT_EQ(tab.progress.get_untracked(), (LoadState { true, 0.6 }));
        tab.web_state.set(NavigationState { "https://example.com/", "Example", true, false, false, 1.0 });
        h.settle();
        EXPECT_EQ(tab.progress.get_untracked(), (LoadState { false, 1.0 }));
        // While an error is shown the title stays.
        on_load_failed(browser, tab, LoadError { "https://example.com/", LoadErrorKind::HostNotFound, 1, "x", "" });
        tab.web_state.set(NavigationState { "https://example.com/", "Other", false, false, false, 1.0 });
        h.settle();
        EXPECT_EQ(tab.title.get_untracked(), "Example");
    });
}

TEST(BrowserNavigation, AFailedLoadNamesItsAddressAndReloadRetriesIt)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        navigate_selected(browser, "https://example.com/", false);
        h.settle();
        tab.web_state.set(NavigationState { "https://example.com/", "Example", false, false, false, 1.0 });
        h.settle();
        // `tab_title` reads signals, so it is called untracked outside an effect.
        auto title = [&] { return qel_reactive::untrack([&] { return tab_title(tab); }); };
        EXPECT_EQ(title(), "Example");

        // The view falls back to the page it showed before; the tab names the address that failed.
        navigate_selected(browser, "http://127.0.0.1:61999/missing", false);
        h.settle();
        on_load_failed(
            browser, tab, LoadError { "http://127.0.0.1:61999/missing", LoadErrorKind::Connection, 7, "refused", "" });
        // The view reports the old page as loaded and at rest. Taken at its word, the tab would be
        // titled "Example" although the address asked for had failed.
        tab.web_state.set(NavigationState { "https://example.com/", "Example", false, false, false, 1.0 });
        h.settle();
        EXPECT_EQ(title(), "127.0.0.1:61999");

        // Reload on the error page loads the failed address again, as Try Again does, never the page before it.
        for (auto retry : { &reload_or_stop, &try_again }) {
            // Both functions take a tab and are held to the same result. The load is made to fail
            // again at the end of each round, so the next one, and the step back after the loop,
            // start from an error page.
            retry(tab);
            h.settle();
            EXPECT_EQ(h.web->commands[tab.id].back(), "load http://127.0.0.1:61999/missing");
            EXPECT_FALSE(tab.load_error.get_untracked());
            EXPECT_TRUE(tab.progress.get_untracked().loading);
            on_load_failed(browser, tab,
                LoadError { "http://127.0.0.1:61999/missing", LoadErrorKind::Connection, 7, "refused", "" });
            h.settle();
        }
        EXPECT_TRUE(std::none_of(h.web->commands[tab.id].begin(), h.web->commands[tab.id].end(),
            [](const std::string& command) { return command == "reload"; }));

        // Once the error is gone the tab's own title is back and reload reloads the page.
        tab_go_back(tab);
        h.settle();
        EXPECT_EQ(title(), "Example");
        reload_or_stop(tab);
        h.settle();
        EXPECT_EQ(h.web->commands[tab.id].back(), "reload");
    });
}

// Back from an error page shows the page the view kept under it when the failed load never replaced it; when the view
// holds the failed address itself, or no page, back steps back through its history.
TEST(BrowserNavigation, BackFromAnErrorPageShowsThePageTheViewKeptUnderIt)
{
    const std::string page = "https://example.com/";
    const std::string failing = "http://127.0.0.1:61999/missing";
    struct Case {
        const char* name;
        std::string view_url;
        bool view_can_go_back;
        bool shows_kept_page;
    };
    // What decides is the view's address after the failure. If it is still the page loaded before,
    // that page only needs uncovering; in the last two rows it is not, and the view has to step
    // back.
    for (const Case& c : { Case { "kept the page before", page, true, true },
             Case { "kept the first page of its history", page, false, true },
             Case { "replaced its page by the failed one", failing, true, false },
             Case { "left for a blank page", "about:blank", true, false } }) {
        SCOPED_TRACE(c.name);
        // Each row gets a browser of its own, so the commands and history of one do not reach the
        // next.
        run_browser_test([&](BrowserHarness& h) {
            Browser browser = h.open_window();
            TabState tab = selected_tab_of(browser);
            navigate_selected(browser, page, false);
            h.settle();
            tab.web_state.set(NavigationState { page, "Example", false, false, false, 1.0 });
            h.settle();
            // Not opened blank: back has nowhere to go but the view's history.
            tab.back_to_new_tab_page.set(false);
            navigate_selected(browser, failing, false);
            h.settle();
            on_load_failed(browser, tab, LoadError { failing, LoadErrorKind::Connection, 7, "refused", "" });
            tab.web_state.set(NavigationState { c.view_url, "Example", c.view_can_go_back, false, false, 1.0 });
            h.settle();
            // The second row shows why both parts are needed: the view has no history, yet back is
            // possible because the kept page lies under the error.
            EXPECT_EQ(
                qel_reactive::untrack([&] { return tab_can_go_back(tab); }), c.shows_kept_page || c.view_can_go_back);
            size_t sent = h.web->commands[tab.id].size();
            tab_go_back(tab);
            h.settle();
            EXPECT_FALSE(tab.load_error.get_untracked());
            if (c.shows_kept_page) {
                EXPECT_EQ(h.web->commands[tab.id].size(), sent) << "the view went somewhere";
                EXPECT_EQ(tab.url.get_untracked(), page);
                EXPECT_EQ(qel_reactive::untrack([&] { return tab_title(tab); }), "Example");
            } else {
                // Exactly one command more than before, so back is sent once.
                ASSERT_EQ(h.web->commands[tab.id].size(), sent + 1);
                EXPECT_EQ(h.web->commands[tab.id].back(), "back");
            }
        });
    }
}

// A new tab has no earlier page to name, so the failed address must survive in all the places that
// show or save it: the tab, the address bar, the title and the session.
TEST(BrowserNavigation, ALoadThatFailsInANewTabKeepsItsAddress)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        TabState tab = selected_tab_of(browser);
        ASSERT_TRUE(tab.blank.get_untracked());
        const std::string failing = "http://127.0.0.1:61999/doc/library/os.html";
        navigate_selected(browser, failing, true);
        h.settle();
        on_load_failed(browser, tab, LoadError { failing, LoadErrorKind::Connection, 7, "refused", "" });
        // The view was on no page before, and that is the address it reports once the load has ended.
        for (std::string reported : { "", "about:blank" }) {
            // Both rounds are refused because the error is still shown. This differs from the
            // report after a fallback, where a single report is dropped and the next one counts.
            tab.url.set(reported);
            on_view_address(tab);
            h.settle();
            EXPECT_EQ(tab.url.get_untracked(), failing);
            std::string shown = qel_reactive::untrack([&] { return address_bar_text(browser); });
            EXPECT_NE(shown.find("127.0.0.1:61999"), std::string::npos) << shown;
            EXPECT_EQ(qel_reactive::untrack([&] { return tab_title(tab); }), "127.0.0.1:61999");
            wayvane_model::Session session = qel_reactive::untrack([&] { return session_from_browser(browser); });
            ASSERT_EQ(session.tabs.size(), 1u);
            // The session keeps the failed address, so a tab restored from it is not left empty.
            EXPECT_EQ(session.tabs[0].url, failing);
        }
        // Once the load succeeds the view's own address counts again.
        try_again(tab);
        h.settle();
        tab.url.set("http://127.0.0.1:61999/doc/library/os.html#top");
        on_view_address(tab);
        EXPECT_EQ(tab.url.get_untracked(), "http://127.0.0.1:61999/doc/library/os.html#top");
    });
}

// Tells the start of a load from the reports of one already running: the count is reset when
// loading begins, not whenever a report says that it is loading.
TEST(BrowserNavigation, EveryLoadThatStartsResetsTheBlockedCount)
{
    run_browser_test([](BrowserHarness& h) {
        Browser browser = h.open_window();
        navigate_selected(browser, "https://news.example/", false);
        h.settle();
        TabState tab = selected_tab_of(browser);
        auto report = [&](bool loading, std::string url) {
            tab.web_state.set(NavigationState {
                .url = std::move(url), .title = "News", .loading = loading, .progress = loading ? 0.5 : 1.0 });
            h.settle();
        };
        // Makes the load known before the count is set. Without it, the next report would itself
        // be the start of a load and clear the 5.
        report(true, "https://news.example/");
        tab.blocked_count.set(5);
        // The same load going on keeps the count; its end keeps it too.
        report(true, "https://news.example/");
        report(false, "https://news.example/");
        EXPECT_EQ(tab.blocked_count.get_untracked(), 5u);
        // A link the page follows starts a load the browser did not start: the count begins again.
        report(true, "https://news.example/sport");
        EXPECT_EQ(tab.blocked_count.get_untracked(), 0u);
    });
}

} // namespace
} // namespace qelapp::browser
