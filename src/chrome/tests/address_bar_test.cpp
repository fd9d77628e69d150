/*
 * Drives a chrome window through user events and checks what the address bar, the start page and
 * the error page then show. The window tests run inside run_chrome_test, which hands them a
 * harness and a window: events go to nodes found by id, and the result is read back from the
 * signals of the bar and the tab, from the recorded node tree and from the commands sent to the
 * web view. The tests play the page's side themselves, by writing navigation state to the tab,
 * reporting failures through on_load_failed and answering what the view is asked. Library answers
 * come from a worker, so settle lets pending changes through, while settle_until waits for a
 * condition that may take longer.
 */
#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "chrome/address_bar.hpp"
#include "chrome/tab_content.hpp"
#include "chrome/tests/chrome_fixture.hpp"
#include "favicons/favicons.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/present/dialogs.hpp"
#include "settings/prefs.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace qelapp::chrome {
namespace {

using namespace qelapp::chrome::testing;
namespace event = qel_core::tree::event;
using browser::testing::PageCall;

std::string last_load(BrowserHarness& harness, TabId tab)
{
    // Commands are kept per tab, so a load in one tab cannot be taken for a load in another. A tab
    // that was sent nothing gives an empty string, which makes the caller's comparison fail with a
    // readable message instead of calling back() on an empty container.
    auto& commands = harness.web->commands[tab];
    return commands.empty() ? std::string() : commands.back();
}

// The whole road: focus, typing, submit, progress, the page's report, and a failure.
TEST(AddressBarRoad, TypedAddressLoadsAndFailureShowsErrorPage)
{
    // The body is a lambda that returns nothing, as the ASSERT macros require. A failed ASSERT
    // leaves this lambda only, so the steps after it are skipped while run_chrome_test still gets
    // control back.
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        TabState tab = window.selected();
        ASSERT_TRUE(window.find("toolbar"));
        EXPECT_TRUE(window.find("start_page:" + tab.id.text())) << "a new tab shows its start page";

        // The entry's node is looked up once and used for both addresses in this test, so it has
        // to stay the same node through the load, the finished page and the second edit.
        NodeId entry = window.node("address");
        send(harness, entry, event::Focus { 1 });
        EXPECT_TRUE(bar.editing.get_untracked());

        // TextChanged carries the whole new text of the field, not the characters added. With
        // nothing completed, the text typed and the text shown are the same, which the next two
        // checks compare separately.
        send(harness, entry, event::TextChanged { "example.org" });
        EXPECT_EQ(bar.typed_text.get_untracked(), "example.org") << "typing starts the suggestion queries";
        EXPECT_EQ(bar.text.get_untracked(), "example.org");

        send(harness, entry, event::Submit {});
        EXPECT_FALSE(bar.editing.get_untracked()) << "submit ends the edit";
        // The command is searched for the host, not compared whole, because submit turns the typed
        // text into a full address first. The whole command, "load " and the address, is compared
        // in the test of what submit takes.
        EXPECT_NE(last_load(harness, tab.id).find("example.org"), std::string::npos) << last_load(harness, tab.id);
        EXPECT_TRUE(window.find("webview:" + tab.id.text())) << "the first load creates the web view";
        EXPECT_FALSE(window.find("start_page:" + tab.id.text()));

        // The view reports progress, then the finished page.
        std::string url = tab.url.get_untracked();
        // The fields that matter here are the address, the title, the loading flag (fifth) and the
        // progress (last). A load at 0.5 has to give a fraction above 0 and at most 1; the exact
        // mapping is checked in the clamping test.
        tab.web_state.set(browser::NavigationState { url, "", false, false, true, 0.5 });
        harness.settle();
        auto fraction = qel_reactive::untrack([&] { return progress_line_fraction(browser); });
        ASSERT_TRUE(fraction);
        EXPECT_GT(*fraction, 0.0);
        EXPECT_LE(*fraction, 1.0);
        EXPECT_TRUE(window.line_shown()) << "the line shows while the page loads";
        NodeId line = window.node("progress");
        // Emptied just before the load finishes, so that the list read below holds nothing from
        // the start of the load, when the line may have been given other values.
        window.tree->fractions.clear();

        tab.web_state.set(browser::NavigationState { url, "Example Domain", false, false, false, 1.0 });
        harness.settle();
        // Other nodes may record fractions too, so the values are narrowed to those of the
        // progress line. No value at all passes as well, since all_of holds for an empty list;
        // what fails is a value other than 0.5, such as 0.0 or 1.0, sent while the line is going
        // away.
        std::vector<double> line_fractions;
        for (const auto& [node, value] : window.tree->fractions)
            if (node == line)
                line_fractions.push_back(value);
        EXPECT_TRUE(std::ranges::all_of(line_fractions, [](double value) { return value == 0.5; }))
            << "the line goes as it stood, without falling to empty first";
        EXPECT_EQ(tab.title.get_untracked(), "Example Domain");
        EXPECT_FALSE(qel_reactive::untrack([&] { return progress_line_fraction(browser); }));
        EXPECT_FALSE(window.line_shown());
        // The id was taken while the line was shown. Finding the same id now shows that the node
        // is still there, which line_shown alone could not tell.
        EXPECT_EQ(window.find("progress"), line) << "the line is hidden, not taken away and built again";
        // The page's address is tab.url, yet the entry reads just "example.org": at rest it holds
        // the display form, not the address that was loaded.
        EXPECT_EQ(bar.text.get_untracked(), "example.org") << "the entry follows the page while not editing";

        // A second address fails: the error page names the site, as plain text.
        send(harness, entry, event::Focus { 1 });
        // The host holds a tag and a quotation mark, characters that would change the error page's
        // text if it were read as markup.
        send(harness, entry, event::TextChanged { "https://bad<b>host\".example/" });
        send(harness, entry, event::Submit {});
        qel_piece_webview::content::notice::LoadError failure;
        // The failure is reported for whatever address the tab holds after the submit, so the test
        // does not depend on how such an odd input was turned into an address.
        failure.url = tab.url.get_untracked();
        failure.error = qel_piece_webview::content::LoadErrorKind::HostNotFound;
        browser::on_load_failed(browser, tab, failure);
        harness.settle();
        EXPECT_TRUE(window.find("error_page:" + tab.id.text()));
        auto [title, body] = error_page_texts(tab);
        EXPECT_EQ(title, "Site Not Found");
        // Only the fixed part of the sentence is searched for. How the host itself is written is
        // left to the tests that compare displayed hosts.
        EXPECT_NE(body.find("No site called"), std::string::npos) << body;

        // Try Again clears the error and loads again.
        browser::try_again(tab);
        harness.settle();
        EXPECT_FALSE(window.find("error_page:" + tab.id.text()));
    });
}

// Follows one edit from focus to its end. Focus selects the address, the arrow keys move through
// two rows, and two Escapes undo it in stages: the first drops the suggestions and goes back to
// the typed text, the second drops the edit and goes back to the page's address.
TEST(AddressBarRoad, FocusSelectsTheWholeAddressAndEscapeRestoresIt)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        // The address has an escaped space and a query, so that the text offered for editing is
        // more than a bare host. The check below stops at "example.com/a" and leaves open how the
        // rest is written.
        browser::navigate_selected(browser, "https://example.com/a%20b?q=1", false);
        harness.settle();
        NodeId entry = window.node("address");
        send(harness, entry, event::Focus { 1 });
        std::string edit = bar.text.get_untracked();
        EXPECT_NE(edit.find("example.com/a"), std::string::npos) << edit;
        auto [from, to] = bar.selection.get_untracked();
        EXPECT_EQ(from, 0u);
        // The selection is counted in Unicode scalars, not bytes. For plain ASCII the two agree,
        // but a text with one "ü" has a byte size one larger than its scalar count, and a
        // selection made from bytes would run past the end.
        EXPECT_EQ(to, qel::utf8::scalar_count(edit)) << "the whole address is selected";

        // The list already has rows when the typing starts, so the edit begins from an open list
        // and not from an empty one.
        bar.suggestions.set({ wayvane_model::Suggestion { wayvane_model::Suggestion::SearchTerms { "one", false } },
            wayvane_model::Suggestion { wayvane_model::Suggestion::SearchTerms { "two", false } } });
        send(harness, entry, event::TextChanged { "o" });
        // The typed text's own search may still be on the worker: a later query makes its answer stale, so it cannot
        // replace the rows the keys below move through.
        bar.query_serial.set(bar.query_serial.get_untracked() + 1);
        // Written again once the serial has moved on, so the list is exactly these two rows
        // whatever the typing did to it. The steps below count on there being two.
        bar.suggestions.set({ wayvane_model::Suggestion { wayvane_model::Suggestion::SearchTerms { "one", false } },
            wayvane_model::Suggestion { wayvane_model::Suggestion::SearchTerms { "two", false } } });
        harness.settle();

        // The highlight goes from none to row 0, to row 1 and back to none, so "no highlight" is a
        // stop of its own between the last row and the first. The field follows it: "one" at row
        // 0, and "o" again when nothing is highlighted.
        send(harness, entry, key("ArrowDown"));
        EXPECT_EQ(bar.highlighted.get_untracked(), std::optional<size_t>(0));
        EXPECT_EQ(bar.text.get_untracked(), "one");
        EXPECT_EQ(bar.typed_text.get_untracked(), "o") << "a highlighted suggestion is not typed text";
        send(harness, entry, key("ArrowDown", KeyModifier::Shift));
        EXPECT_EQ(bar.highlighted.get_untracked(), std::optional<size_t>(1)) << "Shift+ArrowDown acts as ArrowDown";
        send(harness, entry, key("ArrowDown"));
        EXPECT_EQ(bar.highlighted.get_untracked(), std::nullopt) << "the highlight does not wrap";
        EXPECT_EQ(bar.text.get_untracked(), "o");
        // The other direction uses the same stop: from no highlight, ArrowUp goes to the last of
        // the two rows, index 1. This also leaves a row highlighted for the Escape checks below.
        send(harness, entry, key("ArrowUp"));
        EXPECT_EQ(bar.highlighted.get_untracked(), std::optional<size_t>(1))
            << "ArrowUp with no highlight takes the last";

        // The lower-case name has to do nothing at all. If it counted as Escape, the list would be
        // gone here and the real Escape below would already end the edit.
        send(harness, entry, key("escape"));
        EXPECT_FALSE(bar.suggestions.get_untracked().empty()) << "key names compare case-sensitively";
        send(harness, entry, key("Escape"));
        EXPECT_TRUE(bar.suggestions.get_untracked().empty());
        EXPECT_TRUE(bar.editing.get_untracked()) << "the first Escape keeps the edit";
        // Row 1 was highlighted when Escape came, so the field has to fall back to what was typed,
        // not keep the text of the row.
        EXPECT_EQ(bar.text.get_untracked(), "o");
        send(harness, entry, key("Escape", KeyModifier::Alt));
        EXPECT_FALSE(bar.editing.get_untracked()) << "the second Escape ends it, whatever the modifiers";
        // The expected text is asked of address_bar_text and not written out, so this checks that
        // the edit is undone and does not fix the display form a second time.
        EXPECT_EQ(bar.text.get_untracked(), qel_reactive::untrack([&] { return browser::address_bar_text(browser); }))
            << "the page's display text is back";
    });
}

// Typing asks the library, and Enter takes what the bar offers at that moment: the highlighted suggestion, the inline
// completion it shows, or the text itself as an address or a search.
TEST(AddressBarRoad, TypingQueriesTheLibraryAndSubmitTakesWhatTheBarOffers)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        // Both preferences are set here, so the rows and the addresses expected below do not
        // depend on what the preferences hold by default.
        settings::search_suggestions_pref.set(false);
        settings::https_upgrade_pref.set(false);
        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        TabState tab = window.selected();
        // The visit has to be in the library before the typing starts: it is what gives "exa" an
        // address to complete to.
        library::complete_write(library::submit_record_visit(library::library_jobs_worker(), "https://example.com/",
                                    std::string("Example"), true),
            library::WriteReport::RecordVisit);
        harness.settle();
        NodeId entry = window.node("address");
        auto engine = qel_reactive::untrack([] { return browser::current_search_engine(); });

        struct Case {
            const char* typed;
            int arrows_down; // 0: none; the suggestions are then what the library answered
            const char* expected;
        };
        // The expected addresses come from the same functions that define what a search and a
        // typed address are. Case keeps bare pointers into these two strings, so they must outlive
        // the loop and stay unchanged while it runs.
        std::string search = wayvane_model::search_url(engine, "weather tomorrow");
        // The result is optional, and the dereference counts on "example.org" being read as an
        // address and not as search terms.
        std::string plain_address = *wayvane_model::address_from_input("example.org");
        // The four cases are the things Enter can take: the inline completion ("exa" gives
        // example.com), a highlighted row (two arrows give example.net although the completion is
        // there), the text as an address, and the text as a search.
        for (Case c : { Case { "exa", 0, "https://example.com/" }, Case { "exa", 2, "https://example.net/" },
                 Case { "example.org", 0, plain_address.c_str() }, Case { "weather tomorrow", 0, search.c_str() } }) {
            send(harness, entry, event::Focus { 1 });
            send(harness, entry, event::TextChanged { c.typed });
            if (std::string_view(c.typed) == "exa") {
                // The answer comes from a worker, so the test waits for the completion itself. It
                // is an ASSERT because the inline text, the selection and the submit of this case
                // all need that completion.
                ASSERT_TRUE(harness.settle_until([&] { return bar.completion.get_untracked().has_value(); }))
                    << "typing starts the library query";
                EXPECT_FALSE(bar.suggestions.get_untracked().empty());
                EXPECT_EQ(bar.text.get_untracked(), "example.com") << "the completion is shown inline";
                // Three characters were typed and "example.com" has eleven, so the selection runs
                // from 3 to 11 and covers "mple.com".
                EXPECT_EQ(bar.selection.get_untracked(), std::make_pair(size_t(3), size_t(11)))
                    << "its completed tail selected, so the next key replaces it";
            }
            if (c.arrows_down) {
                // Written after the wait above has seen the answer for "exa", so the answer does
                // not come in later and replace the rows. Row 0 searches and row 1 opens
                // example.net: two ArrowDowns go from none to 0 to 1, and Enter then has to prefer
                // the row to the completion.
                bar.suggestions.set({ wayvane_model::Suggestion {
                                          wayvane_model::Suggestion::SearchTerms { "exa", false } },
                    wayvane_model::Suggestion { wayvane_model::Suggestion::OpenAddress { "https://example.net/" } } });
                harness.settle();
                for (int i = 0; i < c.arrows_down; ++i)
                    send(harness, entry, key("ArrowDown"));
            }
            send(harness, entry, event::Submit {});
            EXPECT_EQ(tab.url.get_untracked(), c.expected) << c.typed << " with " << c.arrows_down << " arrows";
            // The tab's address and the command to the view are checked separately: the first
            // could be right while the view was sent somewhere else, or nowhere.
            EXPECT_EQ(last_load(harness, tab.id), std::string("load ") + c.expected);
            EXPECT_FALSE(bar.editing.get_untracked());
            EXPECT_FALSE(window.find("suggestions")) << "the suggestions go with the edit";
        }
    });
}

// Typing the next character of a completion shown selected leaves the field's text as it was, yet the user typed it:
// the bar asks again for what is typed now, and its list follows, instead of staying a key behind.
TEST(AddressBarRoad, TypingThroughTheCompletionAsksForTheTypedText)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        settings::search_suggestions_pref.set(false);
        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        library::complete_write(library::submit_record_visit(library::library_jobs_worker(), "https://example.com/",
                                    std::string("Example"), true),
            library::WriteReport::RecordVisit);
        harness.settle();
        NodeId entry = window.node("address");
        // A list made for some text holds a row that searches for exactly that text, which tells
        // for which text the list was made. The list is held in a local, so the pointer taken by
        // get_if stays valid while the rows are examined.
        auto offers_search_for = [&](std::string_view text) {
            auto list = bar.suggestions.get_untracked();
            return std::ranges::any_of(list, [&](const wayvane_model::Suggestion& suggestion) {
                auto* search = std::get_if<wayvane_model::Suggestion::SearchTerms>(&suggestion.value);
                return search && search->text == text;
            });
        };

        send(harness, entry, event::Focus { 1 });
        // "example.co" is one letter short of the visited host, so the completed and selected tail
        // is just the "m". This sets up the case where the next key gives a text equal to the one
        // already shown.
        send(harness, entry, event::TextChanged { "example.co" });
        ASSERT_TRUE(harness.settle_until([&] { return offers_search_for("example.co"); }));
        ASSERT_EQ(bar.text.get_untracked(), "example.com") << "the completion is shown inline";

        // The field already reads "example.com", so a bar that compares the new text with the
        // shown one would see no change and ask nothing. It has to compare with the typed text,
        // which is still "example.co".
        send(harness, entry, event::TextChanged { "example.com" });
        ASSERT_TRUE(harness.settle_until([&] { return offers_search_for("example.com"); }))
            << "the list is made for the text as typed now";
        EXPECT_EQ(bar.typed_text.get_untracked(), "example.com");
        // The old text's search row has to be gone, which shows that the list was replaced and not
        // added to.
        EXPECT_FALSE(offers_search_for("example.co"));
        send(harness, entry, event::Submit {});
        EXPECT_EQ(window.selected().url.get_untracked(), "https://example.com/");
    });
}

// The trailing button and the site indicator as the editing state and the load change.
TEST(AddressBarStates, TrailingButtonAndLockFollowStateAndLoad)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        TabState tab = window.selected();
        // Both helpers compute their answer at the moment of the call, so they can be used again
        // after each change without holding on to an old value.
        auto state = [&] { return qel_reactive::untrack([&] { return trailing_button_state(browser); }); };
        auto secure = [&] { return qel_reactive::untrack([&] { return selected_page_is_secure(browser); }); };

        EXPECT_EQ(state(), TrailingButton::None) << "a blank tab shows neither stop nor reload";
        // Stop and reload share the node id "reload", so one lookup covers both buttons here.
        EXPECT_FALSE(window.find("reload"));

        struct Case {
            const char* url;
            bool secure;
        };
        // Of these addresses only the plain http one counts as not secure. "about:" and "data:"
        // pages count as secure although they have no https scheme.
        for (Case c : { Case { "https://example.com/", true }, Case { "http://example.com/", false },
                 Case { "about:config", true }, Case { "data:text/plain,hi", true } }) {
            browser::navigate_selected(browser, c.url, false);
            harness.settle();
            EXPECT_EQ(secure(), c.secure) << c.url;
        }
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        EXPECT_TRUE(window.find("address_lock"));
        // The address is passed on unchanged and the loading flag set, so the load is the only
        // thing that can turn the button into Stop.
        tab.web_state.set(browser::NavigationState { tab.url.get_untracked(), "", false, false, true, 0.3 });
        harness.settle();
        EXPECT_EQ(state(), TrailingButton::Stop);
        auto stop = window.find("reload");
        // Checked before the load ends because the id is compared later: without this, two failed
        // lookups would compare equal and pass for a button kept in place.
        ASSERT_TRUE(stop);
        tab.web_state.set(browser::NavigationState { tab.url.get_untracked(), "", false, false, false, 1.0 });
        harness.settle();
        EXPECT_EQ(state(), TrailingButton::Reload);
        EXPECT_EQ(window.find("reload"), stop) << "stop turns into reload in place, not as a button built anew";

        NodeId entry = window.node("address");
        send(harness, entry, event::Focus { 1 });
        // The signal is written directly, which gives an edit with an empty query without sending
        // the entry an event. The trailing button then depends on the typed text alone.
        bar.typed_text.set("");
        harness.settle();
        EXPECT_EQ(state(), TrailingButton::None) << "editing with an empty query";
        EXPECT_FALSE(window.find("address_lock")) << "the lock gives way while editing";
        send(harness, entry, event::TextChanged { "a" });
        EXPECT_EQ(state(), TrailingButton::Clear);
        // The clear button is looked up only now because it is in the tree only while there is
        // typed text to clear.
        send(harness, window.node("address_clear"), event::Activate {});
        EXPECT_EQ(bar.typed_text.get_untracked(), "");
        EXPECT_TRUE(bar.editing.get_untracked()) << "clearing keeps editing";
    });
}

// A page the engine showed under a certificate it did not verify (after "Visit Anyway") has no lock, whatever its
// scheme says, and is marked instead; the next verified page has its lock again.
TEST(AddressBarStates, APageUnderAnUnverifiedCertificateShowsNoLock)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        // The scheme is https throughout, so a check that looked at the scheme alone would show
        // the lock in both halves of this test.
        browser::navigate_selected(browser, "https://self-signed.example/", false);
        harness.settle();
        TabState tab = window.selected();
        // Takes the check as an argument, so that both predicates are read in the same way and at
        // the moment of the call.
        auto read = [&](auto check) { return qel_reactive::untrack([&] { return check(browser); }); };
        // The tab's flag is set by hand in place of the engine's report. The lock has to follow
        // the flag in both directions without a new navigation.
        tab.certificate_trusted.set(false);
        harness.settle();
        EXPECT_FALSE(read(selected_page_is_secure));
        // Asked separately from the check above: a page can lack the lock without being marked, so
        // "not secure" alone would not prove the mark.
        EXPECT_TRUE(read(selected_page_is_untrusted));
        EXPECT_FALSE(window.find("address_lock"));
        tab.certificate_trusted.set(true);
        harness.settle();
        EXPECT_TRUE(read(selected_page_is_secure));
        EXPECT_FALSE(read(selected_page_is_untrusted));
        EXPECT_TRUE(window.find("address_lock"));
    });
}

// Each state of the bar as the wide toolbar and the narrow bar show it: the leading lock, the trailing button, and the
// narrow bar's resting address, page menu and Cancel.
TEST(AddressBarStates, PiecesAroundTheEntryInEachState)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        struct Case {
            const char* url; // empty: a blank tab
            bool loading;
            const char* typed; // null: not editing
            TrailingButton trailing;
            bool lock;
        };
        // Editing comes before loading: https while loading gives Stop and a lock, but the same
        // page with "a" typed gives Clear and no lock. An empty text while editing gives no button
        // at all, not Reload.
        const Case cases[] = {
            { "", false, nullptr, TrailingButton::None, false },
            { "https://example.com/", true, nullptr, TrailingButton::Stop, true },
            { "https://example.com/", false, nullptr, TrailingButton::Reload, true },
            { "http://example.com/", false, nullptr, TrailingButton::Reload, false },
            { "https://example.com/", false, "", TrailingButton::None, false },
            { "https://example.com/", true, "a", TrailingButton::Clear, false },
            { "", false, "a", TrailingButton::Clear, false },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.url) + (c.loading ? " loading" : "") + (c.typed ? " editing" : ""));
            // The case before may have left an edit open, which would decide the button and the
            // lock of this one. It is ended before the next page is set up.
            browser::end_address_edit(browser);
            // Tests the first character, so the empty string means a blank tab. The typed text is
            // tested as a pointer instead, because there an empty string is a case of its own:
            // editing with nothing typed.
            if (*c.url) {
                browser::navigate_selected(browser, c.url, false);
                // The selected tab is read inside the loop because a blank case opens a new tab
                // and selects it, so a tab kept from before the loop could be the wrong one.
                TabState tab = window.selected();
                // The progress is 0.4 in the finished cases too, so only the loading flag can tell
                // Stop from Reload.
                tab.web_state.set(browser::NavigationState { c.url, "", false, false, c.loading, 0.4 });
            } else {
                // A tab that has loaded a page cannot stand for a blank one, so a fresh tab is
                // opened in front.
                browser::insert_new_tab(browser, browser::NewTab {}, browser::Select::Foreground);
            }
            harness.settle();
            if (c.typed) {
                // The entry is found by id for each event, so no node is carried over the changes
                // between the wide and the narrow layout.
                send(harness, window.node("address"), event::Focus { 1 });
                send(harness, window.node("address"), event::TextChanged { c.typed });
            }
            EXPECT_EQ(qel_reactive::untrack([&] { return trailing_button_state(browser); }), c.trailing);
            EXPECT_EQ(window.find("address_clear").has_value(), c.trailing == TrailingButton::Clear);
            EXPECT_EQ(window.find("reload").has_value(),
                c.trailing == TrailingButton::Stop || c.trailing == TrailingButton::Reload);
            EXPECT_EQ(window.find("address_lock").has_value(), c.lock) << "the lock, else the search image";

            // A first value of 0 gives the narrow bar and 1 the wide one; the second value stays 1
            // throughout. The layout is changed in the middle of the case, with the edit still
            // open, to see that the edit outlives the change.
            qel_core::ambient::override_size_classes(0, 1);
            harness.settle();
            bool editing = c.typed != nullptr;
            EXPECT_EQ(bar.editing.get_untracked(), editing) << "narrowing the window keeps the edit";
            // The resting address and Cancel exclude each other: the first is there when nobody is
            // editing, the second only during an edit.
            EXPECT_EQ(window.find("address_resting").has_value(), !editing);
            EXPECT_EQ(window.find("address_cancel").has_value(), editing);
            auto page_menu = window.find("page_menu");
            ASSERT_TRUE(page_menu.has_value()) << "the page menu stays while editing, within reach of Shift+Tab";
            if (page_menu) {
                const auto* props = window.tree->props_of<qel_core::tree::kinds::Button>(*page_menu);
                ASSERT_TRUE(props);
                // The button is in the tree in every case, so its enabled flag is what tells a
                // blank tab from one with a page.
                EXPECT_EQ(props->enabled != 0, *c.url != 0) << "the page menu needs a page";
            }
            // Set, not cleared: the recording tree reports no size classes of its own to fall back to.
            qel_core::ambient::override_size_classes(1, 1);
            harness.settle();
        }

        // Cancel in the narrow bar puts the page's address back and closes the suggestions.
        browser::end_address_edit(browser);
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        qel_core::ambient::override_size_classes(0, 1);
        harness.settle();
        // In the narrow bar the resting address takes the place of the entry, so the edit starts
        // with a tap on it and not with a focus event.
        send(harness, window.node("address_resting"), event::Tap { 1, 1 });
        EXPECT_TRUE(bar.editing.get_untracked()) << "activating the resting address starts the edit";
        send(harness, window.node("address"), event::TextChanged { "weath" });
        bar.query_serial.set(bar.query_serial.get_untracked() + 1); // the typed text's own answer is stale, as above
        bar.suggestions.set(
            { wayvane_model::Suggestion { wayvane_model::Suggestion::SearchTerms { "weather", true } } });
        // Cancel has three things to undo here: the text "weath", an open list and a highlighted
        // row. Each is given a value first, so that the checks below cannot pass on a state that
        // was empty anyway.
        bar.highlighted.set(0);
        harness.settle();
        send(harness, window.node("address_cancel"), event::Activate {});
        EXPECT_FALSE(bar.editing.get_untracked());
        EXPECT_TRUE(bar.suggestions.get_untracked().empty());
        EXPECT_EQ(bar.highlighted.get_untracked(), std::nullopt);
        EXPECT_EQ(bar.text.get_untracked(), qel_reactive::untrack([&] { return browser::address_bar_text(browser); }));
        // The typed text has to be put back along with the shown one. If "weath" stayed there,
        // later queries and the trailing button would still go by it.
        EXPECT_EQ(bar.typed_text.get_untracked(), bar.text.get_untracked());
        EXPECT_NE(bar.text.get_untracked().find("example.com"), std::string::npos) << bar.text.get_untracked();
        EXPECT_TRUE(window.find("address_resting"));
        // The override is set through a free function and not on this window, so it is lifted
        // before the test ends.
        qel_core::ambient::clear_size_class_override();
        harness.settle();
    });
}

// Gives the selected tab loads with progress inside and outside the range from 0 to 1, then
// selects an idle tab while the first is still loading.
TEST(AddressBarStates, ProgressLineClampsAndFollowsTheSelectedTab)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        TabState tab = window.selected();
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        // Turns the fraction into a width on a line of 300, so the expected values read as
        // lengths. No line gives -1, which no clamped fraction can produce, so it is not mistaken
        // for an empty bar of width 0.
        auto width_at = [&](double progress) {
            tab.progress.set(wayvane_model::LoadState { true, progress });
            // The line follows the load at the next frame (at once here, with no frames).
            harness.settle();
            auto fraction = qel_reactive::untrack([&] { return progress_line_fraction(browser); });
            return fraction ? 300.0 * *fraction : -1.0;
        };
        // The results can be compared exactly: 0.5 gives 150, -0.3 is clamped to 0 and gives 0,
        // and 1.7 is clamped to 1 and gives 300, not 510.
        EXPECT_EQ(width_at(0.5), 150.0);
        EXPECT_EQ(width_at(-0.3), 0.0) << "a negative progress is an empty bar";
        EXPECT_EQ(width_at(1.7), 300.0);
        EXPECT_TRUE(window.line_shown());
        // The first tab is left in its loading state, so a line that followed any loading tab
        // would still be drawn here.
        browser::insert_new_tab(browser, browser::NewTab {}, browser::Select::Foreground);
        harness.settle();
        EXPECT_FALSE(qel_reactive::untrack([&] { return progress_line_fraction(browser); }))
            << "a tab that is not loading draws nothing";
        EXPECT_FALSE(window.line_shown());
    });
}

TEST(AddressBarTexts, DisplayAddressAndPlaceholder)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        EXPECT_EQ(qel_reactive::untrack([&] { return selected_tab_display_url(browser); }), "");
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with "Search ", whatever engine name follows.
        EXPECT_EQ(qel_reactive::untrack([&] { return address_resting_text(browser); }).rfind("Search ", 0), 0u);
        browser::navigate_selected(browser, "https://www.example.com:8443/path/page?x=1", false);
        harness.settle();
        std::string shown = qel_reactive::untrack([&] { return selected_tab_display_url(browser); });
        EXPECT_EQ(shown.find("https://"), std::string::npos) << "the short form: " << shown;
        EXPECT_NE(shown.find("example.com"), std::string::npos) << shown;
        (void)window;
    });
}

// A custom engine is named by its host, shown as every host is: a look-alike in its "xn--" form, a genuine name in
// Unicode, a host of 64000 letters by its end.
TEST(AddressBarTexts, ACustomEnginesHostIsShownAsHostsAre)
{
    const std::string long_host(64000, 'a');
    struct Case {
        std::string search;
        std::string shown;
    };
    const Case cases[] = {
        { "https://www.xn--80ak6aa92e.com/?q={searchTerms}", "xn--80ak6aa92e.com" },
        { "https://xn--ggle-gx3ca.com/search?q={searchTerms}", "xn--ggle-gx3ca.com" },
        { "https://xn--bcher-kva.example/?q={searchTerms}",
            "b\xc3\xbc"
            "cher.example" },
        { "https://" + long_host + "/?q={searchTerms}", "\xe2\x80\xa6" + std::string(252, 'a') },
    };
    run_chrome_test([&](BrowserHarness& harness, ChromeWindow& window) {
        // The custom address counts only while the engine is set to "custom", so that is chosen
        // once and the loop changes the address alone.
        settings::search_engine_pref.set("custom");
        for (const Case& c : cases) {
            settings::search_custom_pref.set(c.search);
            harness.settle();
            std::string name = search_engine_display_name();
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure,
            // and one of them could be 64000 letters long. The message cuts them to 300 and 60
            // bytes.
            EXPECT_TRUE(name == c.shown) << name.substr(0, 300) << " for " << c.search.substr(0, 60);
            std::string placeholder = address_placeholder_text();
            EXPECT_NE(placeholder.find(c.shown), std::string::npos) << placeholder.substr(0, 300);
            // The longest name shown takes 255 bytes, which leaves ample room for the words around
            // it, while a host that was not cut would exceed the limit by far.
            EXPECT_LT(placeholder.size(), 600u);
        }
        (void)window;
    });
}

// On the error page the bar names the address that failed, though the view itself goes back to the page it had.
TEST(AddressBarStates, ErrorPageShowsTheFailedAddress)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        const browser::AddressBar& bar = browser.address_bar;
        TabState tab = window.selected();
        auto shown = [&] { return bar.text.get_untracked(); };
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        // Kept so that the tab can be sent back to this address after the failure, as the view
        // does when a load fails.
        std::string previous = tab.url.get_untracked();
        ASSERT_NE(shown().find("example.com"), std::string::npos) << shown();

        browser::navigate_selected(browser, "https://unreachable.example/missing", true);
        harness.settle();
        qel_piece_webview::content::notice::LoadError failure;
        failure.url = tab.url.get_untracked();
        failure.error = qel_piece_webview::content::LoadErrorKind::Certificate;
        browser::on_load_failed(browser, tab, failure);
        // The order matters: the failure is recorded first, then the tab's address goes back to
        // example.com. From here on the failed address is known only from the error, so a bar that
        // read tab.url would name the wrong page.
        tab.url.set(previous);
        harness.settle();
        ASSERT_TRUE(window.find("error_page:" + tab.id.text()));
        EXPECT_NE(shown().find("unreachable.example"), std::string::npos) << shown();
        EXPECT_EQ(shown().find("example.com"), std::string::npos) << shown();
        EXPECT_NE(qel_reactive::untrack([&] { return selected_tab_display_url(browser); }).find("unreachable.example"),
            std::string::npos);
        // Both the failed address and the one the tab went back to are https, so the scheme alone
        // would give a lock. The error has to overrule it.
        EXPECT_FALSE(qel_reactive::untrack([&] { return selected_page_is_secure(browser); }))
            << "an https address that failed shows no lock";
        EXPECT_FALSE(window.find("address_lock"));

        NodeId entry = window.node("address");
        send(harness, entry, event::Focus { 1 });
        // At rest only the host was looked for; during the edit the path "/missing" has to be
        // there too, or the user could not correct it.
        EXPECT_NE(shown().find("unreachable.example/missing"), std::string::npos)
            << "the failed address is there to correct: " << shown();
        send(harness, entry, key("Escape"));
        EXPECT_NE(shown().find("unreachable.example"), std::string::npos) << "cancelling keeps it: " << shown();

        // The error's address must not outlive the error: the next load takes over the text, and
        // the lock may come back.
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        EXPECT_EQ(shown().find("unreachable"), std::string::npos) << "a new load names its own address: " << shown();
        EXPECT_TRUE(qel_reactive::untrack([&] { return selected_page_is_secure(browser); }));
    });
}

TEST(StartPage, FrequentSitesRanking)
{
    std::vector<library::LibraryEntry> entries;
    // Ten sites, two more than are shown, with 1 visit for site0 up to 10 for site9. The later a
    // site was visited, the more visits it has, so both orders agree.
    for (int i = 0; i < 10; ++i)
        entries.push_back(
            { "https://site" + std::to_string(i) + ".example/", "", 1000 + i, uint32_t(1 + i), 0, false });
    // With 50 visits this would be first in the ranking if bookmarked sites were not left out, so
    // its absence cannot come from a low rank.
    entries.push_back({ "https://marked.example/", "", 5000, 50, 0, true });
    // A second address on the leading site, which would show up as a second tile if addresses were
    // ranked instead of sites.
    entries.push_back({ "https://site9.example/other", "", 900, 1, 0, false });

    auto shown = frequent_sites(entries, true);
    ASSERT_EQ(shown.size(), 8u) << "at most eight sites";
    EXPECT_NE(shown.front().url.find("site9.example"), std::string::npos) << "the most visited first";
    for (const auto& site : shown) {
        EXPECT_EQ(site.url.find("marked.example"), std::string::npos) << "bookmarked sites are left out";
        EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                      [&](const auto& other) { return other.url.substr(0, 22) == site.url.substr(0, 22); }),
            1)
            << "one tile per site: " << site.url;
    }
    EXPECT_TRUE(frequent_sites(entries, false).empty()) << "the preference turns the section off";
    EXPECT_TRUE(frequent_sites({}, true).empty());
}

// The new-tab page grows its Frequently Visited tiles from the history, and drops them when the user turns them off.
TEST(StartPage, FrequentlyVisitedFollowsHistoryAndItsPreference)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        // Builds the id of a tile from the site's address, so a tile can be found without knowing
        // its place in the row. The view is copied into a string before the temporary id it points
        // into is gone.
        auto tile_id = [](const std::string& url) {
            return std::string(qel_pieces::keyed_id(declared_id("frequent"), url).view());
        };
        // Counts the tiles of the ten sites used here by looking for each one, which gives the
        // number without depending on which of them are shown or in what order.
        auto tiles = [&] {
            size_t count = 0;
            for (int i = 0; i < 10; ++i)
                count += window.find(tile_id("https://site" + std::to_string(i) + ".example/")) ? 1 : 0;
            return count;
        };
        TabState tab = window.selected();
        ASSERT_TRUE(window.find("start_page:" + tab.id.text()));
        EXPECT_EQ(tiles(), 0u) << "an empty history shows no section";

        library::complete_write(library::submit_record_visit(library::library_jobs_worker(), "https://site0.example/",
                                    std::string("Site Zero"), true),
            library::WriteReport::RecordVisit);
        EXPECT_TRUE(harness.settle_until([&] { return tiles() == 1; })) << "the first visit shows one tile";

        // Starts at 1 because site0 was recorded above; together they make ten sites.
        for (int i = 1; i < 10; ++i) {
            library::complete_write(library::submit_record_visit(library::library_jobs_worker(),
                                        "https://site" + std::to_string(i) + ".example/", std::nullopt, false),
                library::WriteReport::RecordVisit);
        }
        EXPECT_TRUE(harness.settle_until([&] { return tiles() == 8; })) << tiles();
        // The wait above stops at the first moment there are eight tiles. Settling once more and
        // counting again catches a ninth that would come with a later update.
        harness.settle();
        EXPECT_EQ(tiles(), 8u) << "ten sites show as eight tiles";

        settings::start_frequent_pref.set(false);
        harness.settle();
        EXPECT_EQ(tiles(), 0u) << "turned off, the section is gone";
        // The tiles come back without any new visit, so turning the section off hides it and
        // leaves the history as it was.
        settings::start_frequent_pref.set(true);
        harness.settle();
        EXPECT_EQ(tiles(), 8u);

        // A tile opens its site in the tab.
        ASSERT_TRUE(window.find(tile_id("https://site0.example/")));
        // Two of the ten sites have no tile, so the check above makes sure that this one is shown
        // before it is tapped.
        send(harness, window.node(tile_id("https://site0.example/")), qel_core::tree::event::Tap {});
        EXPECT_NE(tab.url.get_untracked().find("site0.example"), std::string::npos) << tab.url.get_untracked();
    });
}

// Without bookmarks the favorites say where they will appear; a private tab's new-tab page says what it keeps.
TEST(StartPage, NotesForNoBookmarksAndForPrivateTabs)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        EXPECT_TRUE(window.find("favorites_empty"));
        EXPECT_FALSE(window.find("private_explainer")) << "an ordinary tab has no private note";

        // The library is empty at first, so the toggle adds a bookmark here. Toggling the same
        // address again would be the other way round.
        library::complete_write(
            library::submit_toggle_bookmark(library::library_jobs_worker(), "https://marked.example/", "Marked"),
            library::WriteReport::BookmarkToggle);
        EXPECT_TRUE(harness.settle_until([&] { return !window.find("favorites_empty"); }))
            << "the first bookmark replaces the note";

        // The fourth field makes the tab private. The call returns the new tab's id as text, which
        // is the part that the start page's node id ends with.
        std::string id = browser::insert_new_tab(
            browser, browser::NewTab { std::nullopt, "", "", true, false }, browser::Select::Foreground);
        harness.settle();
        EXPECT_TRUE(window.find("start_page:" + id));
        EXPECT_TRUE(window.find("private_explainer"));
    });
}

// What the first site tile below the node shows: "icon" (an image) or the monogram's text; "" when neither.
std::string tile_shows(const ChromeWindow& window, NodeId node)
{
    // Searches depth first and stops at the first thing it can name, so a tile with both an image
    // and a label counts by whichever comes first. An unknown node gives an empty string and not a
    // failure.
    const auto* recorded = window.tree->node(node);
    if (!recorded)
        return "";
    if (recorded->kind == "qel.image")
        return "icon";
    if (window.tree->is_kind<qel_core::tree::kinds::Label>(node)) {
        // The text given in the props is only the starting point. Text changes recorded later are
        // applied in order, so the last one wins, as it would on screen.
        std::string text = window.tree->props_of<qel_core::tree::kinds::Label>(node)->text;
        for (const auto& value : window.tree->values_of<qel_core::tree::kinds::Label>(node))
            if (const auto* pushed = std::get_if<qel_core::tree::LabelValue::Text>(&value.change))
                text = pushed->text;
        return text;
    }
    // An empty answer means "nothing here", so the search goes on with the next child. A label
    // without text is passed over in the same way.
    for (NodeId child : recorded->children)
        if (std::string shown = tile_shows(window, child); !shown.empty())
            return shown;
    return "";
}

// The start page's tiles are the library's site tiles: the favicon when the cache has one, else the monogram. A
// bookmarked site shows among the favorites only, so the frequently visited tiles are of other sites.
TEST(StartPage, TilesShowTheCachedFaviconElseTheMonogram)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        // A 1 × 1 PNG, stored as the cache stores icons: a file that is not one counts as no icon.
        const std::string pixel(
            "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
            "\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda"
            "\x63\xd0\xaa\x4f\xfa\x0f\x00\x03\xed\x02\x0b\x24\xa8\x1b\x88\x00\x00\x00\x00\x49\x45\x4e"
            "\x44\xae\x42\x60\x82",
            70);
        // The bytes above include zeros, so the string is built with an explicit length of 70;
        // without it the string would end at the first zero.
        auto icon = favicons::normalize_favicon(pixel);
        ASSERT_TRUE(icon);
        // Icons are stored by host, not by address, and one host of each pair gets one: the first
        // favorite and the first frequently visited site. They are stored before the tiles exist.
        for (const char* host : { "iconic.example", "often.example" })
            favicons::store_favicon(host, *icon);
        for (const char* url : { "https://iconic.example/", "https://plain.example/" }) {
            library::complete_write(
                library::submit_toggle_bookmark(library::library_jobs_worker(), url, std::string("Marked")),
                library::WriteReport::BookmarkToggle);
        }
        for (const char* url : { "https://often.example/", "https://rare.example/" }) {
            library::complete_write(
                library::submit_record_visit(library::library_jobs_worker(), url, std::string("Visited"), true),
                library::WriteReport::RecordVisit);
        }
        auto frequent = [](const std::string& url) {
            return std::string(qel_pieces::keyed_id(declared_id("frequent"), url).view());
        };
        // Waits for the site written last in each group, so that both groups have been filled
        // before the tiles are read.
        ASSERT_TRUE(harness.settle_until(
            [&] { return window.find("favorite:2") && window.find(frequent("https://rare.example/")); }));
        struct Case {
            std::string tile;
            std::string shows;
        };
        // The monograms come from the hosts, "P" for plain.example and "R" for rare.example. The
        // titles "Marked" and "Visited" would have given "M" and "V".
        for (const Case& c : { Case { "favorite:1", "icon" }, Case { "favorite:2", "P" },
                 Case { frequent("https://often.example/"), "icon" }, Case { frequent("https://rare.example/"), "R" } })
            EXPECT_EQ(tile_shows(window, window.node(c.tile)), c.shows) << c.tile;
    });
}

TEST(TabContent, TabIdsAndErrorTexts)
{
    struct IdCase {
        const char* text;
        uint64_t number;
    };
    // A text that is not an id gives no value, which value_or turns into number 0. A leading "+"
    // is accepted, but a sign alone, a trailing letter and a number too large for 64 bits are
    // refused.
    for (IdCase c : { IdCase { "+12", 12 }, IdCase { "12", 12 }, IdCase { "12a", 0 }, IdCase { "-", 0 },
             IdCase { "+", 0 }, IdCase { "99999999999999999999999", 0 } })
        EXPECT_EQ(browser::parse_tab_id(c.text).value_or(TabId {}).number, c.number) << c.text;

    using browser::TabErrorKind;
    EXPECT_EQ(error_keys(TabErrorKind::Unsupported).title, error_keys(TabErrorKind::Other).title);
    EXPECT_EQ(error_keys(TabErrorKind::Unsupported).message, error_keys(TabErrorKind::Other).message);
    EXPECT_FALSE(error_keys(TabErrorKind::Offline).names_host);
    EXPECT_FALSE(error_keys(TabErrorKind::Crashed).names_host);
    // A value outside the named kinds still gets a usable title key, so an unexpected number does
    // not leave the page without a heading.
    EXPECT_EQ(error_keys(TabErrorKind(200)).title, "error_crashed_title");
    EXPECT_EQ(error_host_text("https://sub.example.org/x"), "sub.example.org");
    EXPECT_FALSE(error_host_text("file:///tmp/page.html").empty()) << "an address without host still names something";
}

// A failed address names its host on the error page, in the bar and on the tab as the host is shown: a look-alike in
// its "xn--" form, a genuine name in Unicode, a host of 64000 letters by its end. What a certificate allowance is for
// stays the host itself.
TEST(TabContent, AFailedHostIsNamedAsItIsShown)
{
    const std::string long_host(64000, 'a');
    const std::string cut = "\xe2\x80\xa6" + std::string(252, 'a');
    struct Case {
        std::string url;
        std::string host;
        std::string shown;
    };
    // Each row pairs the host itself with the form in which it is shown. They differ for the long
    // host and the genuine Unicode name, and agree for the two look-alikes, which stay in their
    // "xn--" form.
    const Case cases[] = {
        { "http://" + long_host + "/", long_host, cut },
        { "http://xn--pple-43d.com/", "xn--pple-43d.com", "xn--pple-43d.com" },
        { "https://xn--80ak6aa92e.com/", "xn--80ak6aa92e.com", "xn--80ak6aa92e.com" },
        { "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
            "b\xc3\xbc"
            "cher.example" },
    };
    run_chrome_test([&](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        TabState tab = window.selected();
        for (const Case& c : cases) {
            browser::navigate_selected(browser, c.url, true);
            harness.settle();
            qel_piece_webview::content::notice::LoadError failure;
            failure.url = tab.url.get_untracked();
            failure.error = qel_piece_webview::content::LoadErrorKind::HostNotFound;
            browser::on_load_failed(browser, tab, failure);
            harness.settle();
            ASSERT_TRUE(window.find("error_page:" + tab.id.text())) << c.host.substr(0, 20);
            std::string message = qel_reactive::untrack([&] { return error_page_texts(tab); }).second;
            EXPECT_NE(message.find(c.shown), std::string::npos) << message.substr(0, 300);
            EXPECT_LT(message.size(), 600u);
            // Compared whole: the addresses have no path beyond the slash, so the bar shows the
            // host and nothing else. The tab's title has to fall back to the same text.
            EXPECT_EQ(browser.address_bar.text.get_untracked(), c.shown);
            EXPECT_EQ(qel_reactive::untrack([&] { return browser::tab_title(tab); }), c.shown);
            // The counterpart to the checks above: this function returns the host uncut and
            // undecoded, all 64000 letters of it in the first case.
            EXPECT_EQ(error_host_text(c.url), c.host);
        }
    });
}

// Visit Anyway's confirmation names the host as it is shown too; what it trusts is the certificate for the host itself.
TEST(TabContent, VisitAnywayNamesTheHostAsItIsShown)
{
    const std::string long_host(64000, 'a');
    const std::pair<std::string, std::string> cases[] = {
        { "xn--bcher-kva.example",
            "b\xc3\xbc"
            "cher.example" },
        { long_host, "\xe2\x80\xa6" + std::string(252, 'a') },
    };
    run_chrome_test([&](BrowserHarness& harness, ChromeWindow& window) {
        // With this mode on, a dialog stays pending until respond_dialog answers it, which lets
        // the test read its message first. It has to be on before the button is pressed.
        ASSERT_TRUE(qel_core::present::set_dialog_mode(true));
        Browser browser = window.browser();
        TabState tab = window.selected();
        for (const auto& [host, shown] : cases) {
            std::string url = "https://" + host + "/";
            browser::navigate_selected(browser, url, true);
            harness.settle();
            browser::on_load_failed(browser, tab,
                qel_piece_webview::content::notice::LoadError {
                    url, qel_piece_webview::content::LoadErrorKind::Certificate, 3, "untrusted", "" },
                "CERT");
            harness.settle();
            // The button is offered only once the view has answered "false", so the question is
            // answered and settled before the button is looked up.
            for (auto* asked : harness.web->pending("\"strict-transport\""))
                asked->answer->resolve(browser::WebViewOutcome("false"));
            harness.settle();
            send(harness, window.node("error_visit_anyway:" + tab.id.text()), event::Activate {});
            harness.settle();
            auto dialog = qel_core::present::pending_dialog();
            ASSERT_TRUE(dialog);
            auto* alert = std::get_if<qel_core::present::dialog::Alert>(&dialog->second);
            ASSERT_TRUE(alert && alert->message);
            EXPECT_NE(alert->message->find(shown), std::string::npos) << alert->message->substr(0, 300);
            EXPECT_LT(alert->message->size(), 600u);
            // Button 1 is the one that goes ahead: the certificate is allowed only after this
            // answer.
            qel_core::present::respond_dialog(dialog->first, qel_core::present::answer::ButtonChosen { 1 });
            harness.settle();
            ASSERT_FALSE(harness.web->allowed_certificates.empty());
            // The allowance carries the host in its real form, "xn--" or 64000 letters long,
            // although the dialog showed the readable or shortened one. Using the shown text here
            // would allow a host that does not exist.
            EXPECT_EQ(std::get<1>(harness.web->allowed_certificates.back()), host);
        }
        // The mode is set through a free function and not on this window, so it is switched back
        // before the test ends.
        EXPECT_TRUE(qel_core::present::set_dialog_mode(false));
    });
}

// The error page of a certificate the engine refused offers "Visit Anyway" once the view has said the host never asked
// for verified connections only; for a host that did, the page says so and offers no way through.
TEST(TabContent, AStrictTransportHostsCertificateErrorSaysWhyItHasNoWayThrough)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        TabState tab = window.selected();
        const std::string url = "https://bank.example/";
        const std::string button = "error_visit_anyway:" + tab.id.text();
        // The ordinary host comes first, so the second round starts on the same address with a
        // button already on the page. That button has to go when the new failure arrives, and the
        // earlier answer must not be used again.
        for (bool strict : { false, true }) {
            SCOPED_TRACE(strict ? "asked for verified connections only" : "an ordinary host");
            browser::navigate_selected(browser, url, true);
            harness.settle();
            browser::on_load_failed(browser, tab,
                qel_piece_webview::content::notice::LoadError {
                    url, qel_piece_webview::content::LoadErrorKind::Certificate, 3, "untrusted", "" },
                "CERT");
            harness.settle();
            ASSERT_TRUE(window.find("error_page:" + tab.id.text()));
            EXPECT_FALSE(window.find(button)) << "nothing is offered while the view is asked";
            auto asked = harness.web->pending("\"strict-transport\"");
            // Exactly one question per failure: the one answered in the first round must no longer
            // be pending in the second.
            ASSERT_EQ(asked.size(), 1u);
            asked[0]->answer->resolve(browser::WebViewOutcome(strict ? "true" : "false"));
            harness.settle();
            EXPECT_EQ(bool(window.find(button)), !strict);
            std::string message = qel_reactive::untrack([&] { return error_page_texts(tab); }).second;
            EXPECT_NE(message.find("bank.example"), std::string::npos) << message;
            // Compares two truth values, so it checks both rounds: the sentence has to be there
            // for the strict host and absent for the ordinary one.
            EXPECT_EQ(message.find("accepts only secure connections") != std::string::npos, strict) << message;
        }
    });
}

TEST(TabContent, OfflineAndCrashMessagesCarryNoHost)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        TabState tab = window.selected();
        browser::navigate_selected(browser, "https://host.example/", false);
        harness.settle();
        for (browser::TabErrorKind kind : { browser::TabErrorKind::Offline, browser::TabErrorKind::Crashed }) {
            // The error is written straight to the tab, with an address that does have a host. Its
            // absence from the message is therefore the choice of the error kind and not a lack of
            // data.
            tab.load_error.set(browser::TabLoadError { "https://host.example/", kind, 0, "", std::nullopt });
            harness.settle();
            auto [title, body] = qel_reactive::untrack([&] { return error_page_texts(tab); });
            EXPECT_FALSE(title.empty());
            EXPECT_EQ(body.find("host.example"), std::string::npos) << body;
        }
        // The contrast to the loop above: with the same address, a timeout does name the host, so
        // the messages before it left the host out on purpose.
        tab.load_error.set(
            browser::TabLoadError { "https://host.example/", browser::TabErrorKind::Timeout, 0, "", std::nullopt });
        harness.settle();
        EXPECT_NE(qel_reactive::untrack([&] { return error_page_texts(tab); }).second.find("host.example"),
            std::string::npos);
        EXPECT_TRUE(window.find("error_retry:" + tab.id.text()));
    });
}

} // namespace
} // namespace qelapp::chrome
