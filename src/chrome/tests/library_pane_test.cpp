#include "chrome/library_pane.hpp"
#include "chrome/tests/chrome_fixture.hpp"
#include "downloads/downloads.hpp"
#include "library/completions.hpp"
#include "library/jobs.hpp"
#include "library/revision.hpp"
#include "list_fixture.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_core_testing/recorded_hosts.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/runtime.hpp"
#include "wayvane_model/address.hpp"

#include <gtest/gtest.h>

namespace qelapp::chrome {
namespace {

using namespace qelapp::chrome::testing;
namespace event = qel_core::tree::event;
using qel_core::testing::RecordedListHosts;
using wayvane_model::DateGroup;

// Effects alive in the whole runtime: a removed row must take its own with it.
size_t library_pane_live_effects()
{
    auto rt = qel_reactive::runtime_tls_app().borrow_mut();
    size_t count = 0;
    std::vector<qel_reactive::NodeKey> owners { rt->root_owner };
    while (!owners.empty()) {
        qel_reactive::NodeKey key = owners.back();
        owners.pop_back();
        const qel_reactive::Owner* owner = rt->owners.get(key);
        if (!owner)
            continue;
        for (qel_reactive::NodeKey node : owner->nodes) {
            if (const qel_reactive::ReactiveNode* n = rt->nodes.get(node);
                n && n->kind == qel_reactive::NodeKind::Effect)
                ++count;
        }
        owners.insert(owners.end(), owner->children.begin(), owner->children.end());
    }
    return count;
}

qel::Task<void> library_pane_await_visit(library::Reply<int64_t> reply, std::shared_ptr<std::optional<int64_t>> id)
{
    auto result = co_await reply;
    *id = result ? *result : -1;
    library::counter_increment(library::library_revision());
}

// Records a visit on the worker and answers its history id once the write is done.
int64_t library_pane_visit(BrowserHarness& harness, const std::string& url, const std::string& title)
{
    auto id = std::make_shared<std::optional<int64_t>>();
    qel_reactive::spawn_task(std::make_unique<qel::Task<void>>(
        library_pane_await_visit(library::submit_record_visit(library::library_jobs_worker(), url, title, false), id)));
    EXPECT_TRUE(harness.settle_until([&] { return id->has_value(); }));
    return id->value_or(-1);
}

// The text the field shows now: the last text pushed, else the one it was built with.
std::string library_pane_field_text(LeafTree& tree, NodeId field)
{
    namespace t = qel_core::tree;
    std::string shown = tree.props_of<t::kinds::TextField>(field)->text;
    for (const t::TextFieldChange& change : tree.values_of<t::kinds::TextField, t::TextFieldChange>(field)) {
        if (const auto* text = std::get_if<t::TextFieldChange::Text>(&change.change))
            shown = text->text;
    }
    return shown;
}

// The text a label shows now: the last text pushed, else the one it was built with.
std::string library_pane_label(LeafTree& tree, NodeId label)
{
    namespace t = qel_core::tree;
    std::string text = tree.props_of<t::kinds::Label>(label)->text;
    for (const t::LabelValue& update : tree.values_of<t::kinds::Label>(label)) {
        if (const auto* pushed = std::get_if<t::LabelValue::Text>(&update.change))
            text = pushed->text;
    }
    return text;
}

TEST(LibraryPaneTexts, DateGroupsTitlesAndKeys)
{
    run_chrome_test([](BrowserHarness&, ChromeWindow&) {
        struct Case {
            DateGroup group;
            uint64_t key;
            const char* label;
        };
        for (const Case& c : { Case { DateGroup { DateGroup::Today {} }, 0, "Today" },
                 Case { DateGroup { DateGroup::Yesterday {} }, 1, "Yesterday" },
                 Case { DateGroup { DateGroup::Weekday { 0 } }, 2, "Monday" },
                 Case { DateGroup { DateGroup::Weekday { 6 } }, 8, "Sunday" },
                 Case { DateGroup { DateGroup::Date { 20000 } }, 20016, nullptr } }) {
            EXPECT_EQ(date_group_key(c.group), c.key);
            EXPECT_EQ(date_group_of_key(c.key), c.group);
            std::string label = qel_reactive::untrack([&] { return history_date_label(c.group); });
            if (c.label)
                EXPECT_EQ(label, c.label);
            else
                EXPECT_NE(label.find("2024"), std::string::npos) << label; // day 20000 is 2024-10-03
        }
        EXPECT_EQ(library_row_title("   ", "https://www.example.com/a/b"),
            wayvane_model::address_display_text("https://www.example.com/a/b", wayvane_model::AddressForm::Short));
        EXPECT_EQ(library_row_title("Kept", "https://example.com/"), "Kept");
        EXPECT_EQ(library_row_subtitle("https://example.com/a"),
            wayvane_model::address_display_text("https://example.com/a", wayvane_model::AddressForm::Full));
    });
}

TEST(LibraryPane, HistoryFillsFromTheWorkerFiltersAndDeletesByTheRowAction)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        int64_t alpha = library_pane_visit(harness, "https://alpha.example/", "Alpha page");
        int64_t beta = library_pane_visit(harness, "https://beta.example/", "Beta page");
        ASSERT_GT(alpha, 0);
        ASSERT_GT(beta, alpha);

        EXPECT_FALSE(window.find("library_pane"));
        window.browser().library_section.set(browser::LibrarySection::History);
        harness.settle();
        ASSERT_TRUE(window.find("library_pane"));
        NodeId list = window.node("history_list");
        RecordedListHosts hosts(*window.tree, list, 8);
        auto shows = [&](int64_t id) {
            hosts.reload();
            return window.find("history_row:" + std::to_string(id)).has_value();
        };
        // The list loads at once, without any change.
        ASSERT_TRUE(harness.settle_until([&] { return shows(alpha) && shows(beta); }));
        EXPECT_FALSE(window.find("history_empty"));

        // Typing filters: two loads start, the first is superseded and only the rows for "bet" remain.
        NodeId search = window.node("library_search");
        qel_core::testing::inject_event(search, event::TextChanged { "be" });
        qel_core::testing::inject_event(search, event::TextChanged { "bet" });
        ASSERT_TRUE(harness.settle_until([&] { return !shows(alpha); }));
        EXPECT_TRUE(shows(beta));

        // A search that matches nothing shows the no-match text.
        send(harness, search, event::TextChanged { "zzz" });
        ASSERT_TRUE(harness.settle_until([&] { return window.find("history_empty").has_value(); }));
        EXPECT_EQ(library_pane_label(*window.tree, window.node("history_empty")), "Nothing matches your search.");

        // Back to everything; the row's remove button deletes its entry, and the row's effects go with it.
        send(harness, search, event::TextChanged { "" });
        ASSERT_TRUE(harness.settle_until([&] { return shows(alpha) && shows(beta); }));
        size_t effects_before = library_pane_live_effects();
        send(harness, window.node("history_remove:" + std::to_string(alpha)), event::Activate {});
        ASSERT_TRUE(harness.settle_until([&] { return !shows(alpha); }));
        EXPECT_TRUE(shows(beta));
        EXPECT_LT(library_pane_live_effects(), effects_before) << "the removed row's owner was disposed";

        // Activating a row opens its address in the selected tab.
        // (Display position 1: the date group's header is at 0.)
        send(harness, list, event::ActivateIndex { 1 });
        EXPECT_EQ(window.selected().url.get_untracked(), "https://beta.example/");
        EXPECT_EQ(window.browser().library_section.get_untracked(), browser::LibrarySection::Closed);

        EXPECT_FALSE(window.find("library_pane"));

        // Done closes the pane.
        window.browser().library_section.set(browser::LibrarySection::History);
        harness.settle();
        send(harness, window.node("library_done"), event::Activate {});
        EXPECT_EQ(window.browser().library_section.get_untracked(), browser::LibrarySection::Closed);
        EXPECT_FALSE(window.find("library_pane"));
    });
}

TEST(LibraryPane, SectionsFollowThePickerAndResetTheSearch)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        browser::Browser browser = window.browser();
        browser.library_section.set(browser::LibrarySection::Bookmarks);
        harness.settle();
        ASSERT_TRUE(window.find("bookmarks_list"));
        EXPECT_FALSE(window.find("clear_history"));
        ASSERT_TRUE(harness.settle_until([&] { return window.find("bookmarks_empty").has_value(); }));
        EXPECT_EQ(library_pane_label(*window.tree, window.node("bookmarks_empty")),
            "Bookmark a page to keep it here and on the start page.");

        // A search of spaces is applied as typed but the empty state is the section's own.
        NodeId search = window.node("library_search");
        send(harness, search, event::TextChanged { "  " });
        EXPECT_EQ(library_pane_label(*window.tree, window.node("bookmarks_empty")),
            "Bookmark a page to keep it here and on the start page.");

        // Picking History: the list, its clear button, the page follows; the search is emptied by the switch.
        send(harness, window.node("library_page"), event::SelectIndex { 1 });
        EXPECT_EQ(browser.library_section.get_untracked(), browser::LibrarySection::History);
        EXPECT_TRUE(window.find("history_list"));
        EXPECT_FALSE(window.find("bookmarks_list"));
        EXPECT_TRUE(window.find("clear_history"));
        // The switch builds the field anew.
        EXPECT_EQ(library_pane_field_text(*window.tree, window.node("library_search")), "");

        // The window's page changed elsewhere (the toolbar's menu) moves the pane too.
        browser.library_section.set(browser::LibrarySection::Downloads);
        harness.settle();
        EXPECT_TRUE(window.find("downloads_list"));
        EXPECT_TRUE(window.find("clear_downloads"));
        EXPECT_FALSE(window.find("clear_history"));
        // Out-of-range picks are ignored.
        send(harness, window.node("library_page"), event::SelectIndex { 3 });
        send(harness, window.node("library_page"), event::SelectIndex { 99 });
        EXPECT_EQ(browser.library_section.get_untracked(), browser::LibrarySection::Downloads);
    });
}

// The id of the row menu's item, run as the toolkit runs a chosen item.
bool library_pane_run_menu_item(LeafTree& tree, NodeId row, std::string_view id)
{
    // The menu sits on the first native node at or below the row's own.
    const qel_core::testing::RecordedNode* n = nullptr;
    std::vector<NodeId> pending { row };
    while (!pending.empty() && !n) {
        const auto* at = tree.node(pending.front());
        pending.erase(pending.begin());
        if (!at)
            continue;
        if (at->context_menu)
            n = at;
        pending.insert(pending.end(), at->children.begin(), at->children.end());
    }
    if (!n)
        return false;
    for (const qel_core::tree::MenuEntry& entry : (*n->context_menu)()) {
        if (const auto* item = std::get_if<qel_core::tree::MenuItem>(&entry.value); item && item->id == id) {
            qel_core::menu::activate_menu_action(item->action_id);
            return true;
        }
    }
    return false;
}

TEST(LibraryPane, BookmarksFillFromTheWorkerFilterAsTypedAndRemoveByTheRowMenu)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        for (auto [url, title] :
            { std::pair("https://alpha.example/", "Alpha"), std::pair("https://beta.example/", "Beta") })
            library::complete_write(library::submit_toggle_bookmark(library::library_jobs_worker(), url, title),
                library::WriteReport::BookmarkToggle);
        window.browser().library_section.set(browser::LibrarySection::Bookmarks);
        harness.settle();
        NodeId list = window.node("bookmarks_list");
        RecordedListHosts hosts(*window.tree, list, 4);
        auto rows = [&] {
            hosts.reload();
            hosts.reload();
            std::vector<std::string> shown;
            for (int id = 1; id <= 4; ++id) {
                if (window.find("bookmark_row:" + std::to_string(id)))
                    shown.push_back("bookmark_row:" + std::to_string(id));
            }
            return shown;
        };
        ASSERT_TRUE(harness.settle_until([&] { return rows().size() == 2; }));

        // The filter is applied to titles and addresses as typed, lower-cased.
        send(harness, window.node("library_search"), event::TextChanged { "BETA.ex" });
        ASSERT_EQ(rows().size(), 1u);
        std::string beta = rows().front();

        // The row menu removes the bookmark by its id: while the filter shows Beta first, not the first bookmark.
        ASSERT_TRUE(library_pane_run_menu_item(*window.tree, window.node(beta), "remove_bookmark"));
        ASSERT_TRUE(harness.settle_until([&] { return rows().empty(); }));
        send(harness, window.node("library_search"), event::TextChanged { "" });
        ASSERT_TRUE(harness.settle_until([&] { return rows().size() == 1; }));
        EXPECT_FALSE(window.find(beta));

        // The new-tab page's favourite tile of the bookmark left is named by the bookmark's id, not its place.
        std::string left = beta == "bookmark_row:1" ? "2" : "1";
        EXPECT_TRUE(harness.settle_until([&] { return window.find("favorite:" + left).has_value(); }));
        EXPECT_FALSE(window.find("favorite:0"));
    });
}

TEST(LibraryPane, DownloadRowsCarryTheirEscapedIdsAndActions)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        downloads::DownloadsSignal list = downloads::downloads_state();
        downloads::download_add(list, 7, "report.pdf", "https://example.com/report.pdf", 100);
        downloads::download_add(list, 8, "photo.png", "https://example.com/photo.png", 10);
        downloads::download_finished(list, 8, "/tmp/photo.png");
        harness.settle();
        window.browser().library_section.set(browser::LibrarySection::Downloads);
        harness.settle();
        NodeId node = window.node("downloads_list");
        RecordedListHosts hosts(*window.tree, node, 4);
        hosts.show(0);
        for (const char* id : { "download_row:7", "download_name:7", "download_status:7", "download_dismiss:7",
                 "download_row:8", "download_dismiss:8" })
            EXPECT_TRUE(window.find(id)) << id;
        EXPECT_EQ(library_pane_label(*window.tree, window.node("download_name:7")), "report.pdf");

        // "Clear" keeps the running download only; the finished row goes with its owner.
        size_t effects_before = library_pane_live_effects();
        send(harness, window.node("clear_downloads"), event::Activate {});
        // Twice: the recorded hosts unbind a row that moved to an earlier host after binding it there.
        hosts.reload();
        hosts.reload();
        EXPECT_FALSE(window.find("download_row:8"));
        EXPECT_TRUE(window.find("download_row:7"));
        EXPECT_LT(library_pane_live_effects(), effects_before);
        EXPECT_EQ(list.get_untracked().size(), 1u);
    });
}

template<qel_core::tree::NodeKind K, typename Value, typename Variant>
size_t library_pane_pushes(LeafTree& tree, NodeId node)
{
    size_t count = 0;
    for (const Value& pushed : tree.values_of<K, Value>(node))
        count += std::holds_alternative<Variant>(pushed.change);
    return count;
}

// The pane's effects as built: which act at creation, and that each pushes only when its value changes.
TEST(LibraryPaneEffects, FirstRunsAndPushesOnlyOnChange)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        LibraryPane pane = library_pane_new(window.chrome);
        pane.search.set("kept");
        harness.settle();
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        qel_reactive::with_owner(
            owner, [&] { std::move(*build_library_pane(window.chrome, pane)).build(window.root); });
        harness.settle();
        NodeId search = window.node("library_search");
        NodeId picker = window.node("library_page");
        using qel_core::tree::PickerValue;
        using qel_core::tree::TextFieldChange;
        namespace kinds = qel_core::tree::kinds;
        struct Case {
            const char* effect;
            std::function<size_t()> pushes;
            std::function<void()> same;
            std::function<void()> change;
        };
        LeafTree& tree = *window.tree;
        std::vector<Case> cases {
            { "search text (compare, starts as applied)",
                [&] {
                    return library_pane_pushes<kinds::TextField, TextFieldChange, TextFieldChange::Text>(tree, search);
                },
                [&] { pane.search.set(pane.search.get_untracked()); }, [&] { pane.search.set("other"); } },
            { "search placeholder (text binding, starts as applied)",
                [&] {
                    return library_pane_pushes<kinds::TextField, TextFieldChange, TextFieldChange::Placeholder>(
                        tree, search);
                },
                [&] { pane.section.set(bookmarks_section); }, [&] { pane.section.set(history_section); } },
            { "picker selection (compare, starts as the index built)",
                [&] { return library_pane_pushes<kinds::Picker, PickerValue, PickerValue::Selected>(tree, picker); },
                [&] { pane.section.set(history_section); }, [&] { pane.section.set(downloads_section); } },
            { "picker options (compare, starts as applied)",
                [&] { return library_pane_pushes<kinds::Picker, PickerValue, PickerValue::Options>(tree, picker); },
                [&] { pane.section.set(downloads_section); }, nullptr },
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.pushes(), 0u) << c.effect << ": nothing pushed at creation";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.effect);
            size_t built = c.pushes();
            c.same();
            harness.settle();
            EXPECT_EQ(c.pushes(), built) << "an equal value pushes nothing";
            if (c.change) {
                c.change();
                harness.settle();
                EXPECT_EQ(c.pushes(), built + 1) << "a new value is pushed once";
            }
        }
        // The page reset (watch style): its first run left the typed search alone; every later switch clears it.
        // (The cases above switched sections, so the search is empty now.)
        EXPECT_EQ(pane.search.get_untracked(), "");
        pane.search.set("again");
        pane.search_open.set(true);
        harness.settle();
        pane.section.set(bookmarks_section);
        harness.settle();
        EXPECT_EQ(pane.search.get_untracked(), "");
        EXPECT_FALSE(pane.search_open.get_untracked());
        qel_reactive::dispose_owner(owner);
        harness.settle();
    });
}

TEST(LibraryPaneEffects, TheFirstRunOfThePageResetLeavesTheSearch)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        LibraryPane pane = library_pane_new(window.chrome);
        pane.search.set("typed");
        pane.search_open.set(true);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        qel_reactive::with_owner(
            owner, [&] { std::move(*build_library_pane(window.chrome, pane)).build(window.root); });
        harness.settle();
        EXPECT_EQ(pane.search.get_untracked(), "typed");
        EXPECT_TRUE(pane.search_open.get_untracked());
        qel_reactive::dispose_owner(owner);
        harness.settle();
    });
}

} // namespace
} // namespace qelapp::chrome
