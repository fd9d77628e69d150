#include "adblock/blocking.hpp"
#include "adblock/tasks.hpp"
#include "adblock_fixture.hpp"
#include "browser/app_signals.hpp"
#include "qel_async/blocking.hpp"
#include "qel_base/file_io.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_base_testing/log_capture.hpp"
#include "qel_base_testing/own_process.hpp"
#include "settings/prefs.hpp"
#include "wayvane_adblock/stage.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace qelapp::adblock {
namespace {

using testing::settle_blocking;
using testing::settle_blocking_until;
using testing::with_blocking_prefs;

constexpr std::string_view apply_list_text = "! Title: Served list\n||ads.example^\n##.ad-banner\n";

// A blocker whose lists are all served, except the ids left out.
struct ApplyBlocker {
    blocker_test::BlockerFixture fixture;

    explicit ApplyBlocker(std::vector<std::string> unserved = {})
    {
        for (const auto& source : wayvane_adblock::catalog()) {
            if (std::find(unserved.begin(), unserved.end(), source.id) != unserved.end())
                continue;
            for (const auto& url : source.urls)
                fixture.web.serve(url, blocker_test::Served { 200, std::string(apply_list_text), {} });
        }
        install_content_blocker(fixture.blocker);
    }
};

void write_level(std::string_view word)
{
    qel_reactive::batch([&] { set_blocking_level_kind(*wayvane_adblock::level_kind_of_word(word)); });
}

bool applied()
{
    return browser::blocking_requested_generation().get_untracked()
        == browser::blocking_finished_generation().get_untracked();
}

std::string status_key()
{
    return qel_reactive::untrack([] { return blocking_status_text().key; });
}

// Keeps every worker of the blocking-work pool busy while it lives, so a job queued meanwhile (a level's compilation)
// waits for its end instead of racing the test's checks.
class BusyBlockingPool {
public:
    BusyBlockingPool()
    {
        auto& pool = qel_async::blocking_pool();
        for (size_t i = 0; i < pool.limit(); ++i) {
            pool.enqueue([gate = m_gate] {
                std::unique_lock guard(gate->lock);
                ++gate->started;
                gate->changed.notify_all();
                gate->changed.wait(guard, [&] { return gate->open; });
            });
        }
        // A worker runs one job at a time, so with as many jobs started as the limit allows none is left free.
        std::unique_lock guard(m_gate->lock);
        if (!m_gate->changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_gate->started == pool.limit(); }))
            ADD_FAILURE() << "the blocking-work pool never ran all its workers";
    }
    ~BusyBlockingPool()
    {
        {
            std::lock_guard guard(m_gate->lock);
            m_gate->open = true;
        }
        m_gate->changed.notify_all();
    }
    BusyBlockingPool(const BusyBlockingPool&) = delete;
    BusyBlockingPool& operator=(const BusyBlockingPool&) = delete;

private:
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        size_t started { 0 };
        bool open { false };
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

// Blocking started on the preferences' level, every list of the blocker then downloaded.
void start_with_lists_stored(const ApplyBlocker& blocker)
{
    apply_blocking_env();
    settle_blocking();
    auto report = blocker_test::run(wayvane_adblock::update(blocker.fixture.blocker, true));
    ASSERT_FALSE(report.results.empty());
}

// A list id that Strong needs and Light does not.
std::string strong_only_list()
{
    auto light = wayvane_adblock::preset_ids(Level::light());
    for (const auto& id : wayvane_adblock::preset_ids(Level::strong())) {
        if (std::find(light.begin(), light.end(), id) == light.end())
            return id;
    }
    ADD_FAILURE() << "Strong needs no list beyond Light's";
    return {};
}

TEST(BlockingStatus, TextsFollowGenerationsKeptListsAndTheBlocker)
{
    with_blocking_prefs({}, [](auto&) {
        EXPECT_EQ(status_key(), "blocking_unavailable");
        browser::blocking_kept_error().set(std::string("EasyList"));
        EXPECT_EQ(status_key(), "blocking_status_kept");
        browser::blocking_requested_generation().set(1);
        EXPECT_EQ(status_key(), "blocking_status_preparing");
        browser::blocking_finished_generation().set(1);
        browser::blocking_kept_error().set(std::nullopt);

        ApplyBlocker blocker;
        EXPECT_EQ(status_key(), "blocking_status_waiting");
        blocker.fixture.blocker->set_config({ {}, {}, Level::off(), {} });
        EXPECT_EQ(status_key(), "blocking_status_off");
    });
    EXPECT_EQ(describe_status(std::optional<BlockingStatus>()), "None");
    EXPECT_EQ(describe_status(BlockingStatus(wayvane_adblock::status::Ready { 3, { "x" } })),
        "Ready { lists: 3, missing: [\"x\"] }");
}

struct StatusNoticeSink final : qel::log::Sink {
    std::mutex lock;
    std::vector<std::string> messages;
    void write(const qel::log::Record& record) override
    {
        if (record.target != log_target)
            return;
        std::lock_guard guard(lock);
        messages.emplace_back(record.message);
    }
};

TEST(BlockingStatus, AChangeOfTheBlockerAdvancesTheTickOnTheInterfaceThreadAndLogsItsStatus)
{
    auto sink = std::make_shared<StatusNoticeSink>();
    qel::log::set_sink(sink);
    with_blocking_prefs({}, [&](auto&) {
        ApplyBlocker blocker;
        uint64_t tick = browser::blocking_state_signal().get_untracked();
        // The blocker reports from whatever thread changes it; the notice runs on the interface thread.
        std::thread([&] { blocker.fixture.blocker->notify_listeners(); }).join();
        EXPECT_EQ(browser::blocking_state_signal().get_untracked(), tick);
        settle_blocking();
        EXPECT_EQ(browser::blocking_state_signal().get_untracked(), tick + 1);
        {
            std::lock_guard guard(sink->lock);
            EXPECT_EQ(sink->messages, (std::vector<std::string> { "content blocking: Some(WaitingForLists)" }));
            sink->messages.clear();
        }

        // Above the informational level the tick still advances and nothing is logged.
        qel::log::set_max_level(qel::log::Level::Warn);
        blocker.fixture.blocker->notify_listeners();
        settle_blocking();
        qel::log::set_max_level(qel::log::Level::Info);
        EXPECT_EQ(browser::blocking_state_signal().get_untracked(), tick + 2);
        std::lock_guard guard(sink->lock);
        EXPECT_TRUE(sink->messages.empty());
    });
    qel::log::set_sink(nullptr);
}

TEST(BlockingApply, ALevelWithItsListsServedIsAppliedWithRulesAndAReloadOffer)
{
    with_blocking_prefs({}, [](auto& prefs) {
        ApplyBlocker blocker;
        apply_blocking_env();
        settle_blocking();
        // The preferences equal the blocker's configuration: nothing is handed over.
        EXPECT_EQ(browser::blocking_requested_generation().get_untracked(), 0u);

        write_level("strong");
        settle_blocking();
        EXPECT_EQ(browser::blocking_requested_generation().get_untracked(), 1u);
        EXPECT_EQ(status_key(), "blocking_status_preparing");
        ASSERT_TRUE(settle_blocking_until(applied));
        EXPECT_EQ(blocker.fixture.blocker->config().level, Level::strong());
        EXPECT_TRUE(browser::reload_offer_signal().get_untracked());
        EXPECT_EQ(status_key(), "blocking_status_ready");
        auto rules = cached_level_rules(Level::strong());
        ASSERT_TRUE(rules.has_value());
        ASSERT_FALSE(rules->empty());
        auto text = qel::files::read_whole(rules->front().source_file);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("ads\\\\.example"), std::string::npos) << *text;
        EXPECT_EQ(prefs.entries["wayvane.blocking.level"], "strong");

        // The request check uses the applied level's engines; a request loading the page is judged as a document.
        auto classifier = request_classifier();
        ASSERT_TRUE(classifier);
        EXPECT_TRUE((*classifier)({ "https://ads.example/banner.js", std::string("https://news.example/"),
                                      wayvane_adblock::RequestKind::Script, false })
                        .blocked);
        EXPECT_FALSE((*classifier)({ "https://news.example/story.js", std::string("https://news.example/"),
                                       wayvane_adblock::RequestKind::Script, false })
                         .blocked);
        // The fixture web is not told the page of a request: the last page it served stands for it, and before any
        // page a request is its own page, so nothing is third-party.
        fixture_page_served({});
        EXPECT_FALSE(fixture_request_blocked("https://ads.example/banner.js"));
        fixture_page_served("https://news.example/");
        EXPECT_TRUE(fixture_request_blocked("https://ads.example/banner.js"));
        EXPECT_FALSE(fixture_request_blocked("https://news.example/story.js"));
        fixture_page_served({});

        // Element hiding answers a page about its own host only.
        std::string ids = R"({"v":1,"url":"https://news.example/a","type":"ids","classes":["ad-banner"],"ids":[]})";
        auto hidden = blocking_hiding_answer("https://news.example/", ids);
        ASSERT_TRUE(hidden);
        EXPECT_NE(hidden->find(".ad-banner"), std::string::npos) << *hidden;
        EXPECT_FALSE(blocking_hiding_answer("https://other.example/", ids));

        // A page of the applied level gets the cached lists at once; Off pages get none.
        EXPECT_EQ(qel_reactive::untrack([] { return page_content_rules("https://news.example/"); }), *rules);
        qel_reactive::batch([] { set_site_level("https://quiet.example/", Level::off()); });
        settle_blocking();
        ASSERT_TRUE(settle_blocking_until(applied));
        EXPECT_TRUE(qel_reactive::untrack([] { return page_content_rules("https://www.quiet.example/a"); }).empty());
        EXPECT_EQ(
            qel_reactive::untrack([] { return effective_blocking_level("https://sub.quiet.example/"); }), Level::off());
        settle_blocking();
    });
}

TEST(BlockingApply, OnlyTheNewestOfTwoQuickChangesPublishes)
{
    with_blocking_prefs({}, [](auto&) {
        ApplyBlocker blocker;
        apply_blocking_env();
        settle_blocking();
        write_level("strong");
        settle_blocking();
        write_level("aggressive");
        settle_blocking();
        EXPECT_EQ(browser::blocking_requested_generation().get_untracked(), 2u);
        ASSERT_TRUE(settle_blocking_until(applied));
        EXPECT_EQ(browser::blocking_finished_generation().get_untracked(), 2u);
        EXPECT_EQ(blocker.fixture.blocker->config().level, Level::aggressive());
        EXPECT_EQ(browser::blocking_finished_generation().get_untracked(), 2u);
    });
}

// A level whose new list cannot be downloaded is still the chosen level: it goes into effect with the lists it has,
// stays stored, and the status names the missing list until it arrives.
TEST(BlockingApply, AChangeNeedingAListThatFailsIsKeptAndTheStatusNamesTheList)
{
    std::string missing = strong_only_list();
    with_blocking_prefs({}, [&](auto& prefs) {
        ApplyBlocker blocker({ missing });
        apply_blocking_env();
        settle_blocking();
        write_level("strong");
        settle_blocking();
        ASSERT_TRUE(settle_blocking_until([] { return applied() && browser::blocking_kept_error().get_untracked(); }));
        auto title = wayvane_adblock::source_title({}, missing);
        ASSERT_TRUE(title);
        EXPECT_EQ(*browser::blocking_kept_error().get_untracked(), *title);
        EXPECT_EQ(blocker.fixture.blocker->config().level, Level::strong());
        EXPECT_EQ(status_key(), "blocking_status_kept");
        EXPECT_TRUE(browser::reload_offer_signal().get_untracked());
        settle_blocking();
        EXPECT_EQ(prefs.entries["wayvane.blocking.level"], "strong");
        EXPECT_EQ(browser::blocking_requested_generation().get_untracked(), 1u);

        // The list comes after all: the status no longer names it.
        auto source = wayvane_adblock::find_source({}, missing);
        ASSERT_TRUE(source);
        for (const auto& url : source->urls)
            blocker.fixture.web.serve(url, blocker_test::Served { 200, std::string(apply_list_text), {} });
        blocker_test::run(wayvane_adblock::update(blocker.fixture.blocker, true));
        EXPECT_EQ(status_key(), "blocking_status_ready");
    });
}

// With none of a level's lists downloadable the status says the download failed, not that it goes on, and no reload is
// offered: no page would get other rules.
TEST(BlockingApply, ALevelWithoutAnyListDownloadedSaysTheDownloadFailed)
{
    std::vector<std::string> unserved;
    for (const auto& source : wayvane_adblock::catalog())
        unserved.push_back(source.id);
    with_blocking_prefs({}, [&](auto& prefs) {
        ApplyBlocker blocker(unserved);
        apply_blocking_env();
        blocker_test::run(wayvane_adblock::update(blocker.fixture.blocker, true));
        settle_blocking();
        EXPECT_EQ(status_key(), "blocking_status_failed");
        write_level("strong");
        settle_blocking();
        ASSERT_TRUE(settle_blocking_until(applied));
        EXPECT_EQ(blocker.fixture.blocker->config().level, Level::strong());
        EXPECT_EQ(status_key(), "blocking_status_failed") << "no list of the level is in use to stay";
        EXPECT_FALSE(browser::reload_offer_signal().get_untracked()) << "no list changed";
        settle_blocking();
        EXPECT_EQ(prefs.entries["wayvane.blocking.level"], "strong");
    });
}

// Fixture mode keeps the lists of its pretend web apart from those a real run downloaded, and engines that check its
// requests; a real run's engines keep only what element hiding needs, as the web view's rules block its requests. (The
// blocker opens once per process and the fixture mode is read once, so each case runs in a process of its own.)
TEST(BlockingStart, FixtureModeOpensTheBlockerInAFolderOfItsOwn)
{
    for (bool fixtures : { true, false }) {
        qel::testing::run_in_own_process(fixtures ? "fixture mode" : "real run", [&] {
            SCOPED_TRACE(fixtures);
            qel::testing::TempDir cache;
            qel::testing::EnvGuard env;
            if (fixtures)
                env.set("WAYVANE_FIXTURES", "1");
            else
                env.unset("WAYVANE_FIXTURES");
            env.set("QEL_CACHE_DIR", cache.path().string());
            // At level Off: at any other the lists would be asked of their real hosts (in fixture mode too, whose
            // pretend web is not set up here).
            with_blocking_prefs({ { "wayvane.blocking.level", "off" } }, [&](auto&) {
                auto blocker = start_content_blocker();
                ASSERT_TRUE(blocker);
                EXPECT_EQ(blocker->cache_folder(), cache.path() / (fixtures ? "adblock-fixtures" : "adblock"));
                EXPECT_EQ(blocker->engine_parts(),
                    fixtures ? wayvane_adblock::engine::EngineParts::All
                             : wayvane_adblock::engine::EngineParts::ElementHiding);
                EXPECT_EQ(start_content_blocker(), blocker) << "opened once";
                settle_blocking();
            });
        });
    }
}

TEST(BlockingStart, ABlockerThatCannotOpenIsReportedAndBrowsingGoesOnWithoutIt)
{
    qel::testing::EnvGuard env;
    for (const char* name : { "WAYVANE_FIXTURES", "QEL_CACHE_DIR", "QEL_DATA_DIR", "XDG_CACHE_HOME", "HOME" })
        env.unset(name);
    qel::testing::LogCapture log;
    with_blocking_prefs({}, [&](auto&) {
        EXPECT_FALSE(start_content_blocker());
        EXPECT_FALSE(content_blocker());
        EXPECT_EQ(status_key(), "blocking_unavailable");
    });
    auto lines = log.target_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  "qelapp::adblock: content blocking unavailable: no cache directory is available"),
        lines.end());
}

TEST(BlockingApply, TheFirstLoadOfAPageWaitsForItsLevelsRulesOrTheBound)
{
    with_blocking_prefs({}, [](auto&) {
        ApplyBlocker blocker;
        // Light's lists are stored, so its rules can be compiled; nothing asks for them before the first load.
        ASSERT_NO_FATAL_FAILURE(start_with_lists_stored(blocker));
        // Nothing is compiled yet, neither on disk nor in the cache.
        ASSERT_FALSE(wayvane_adblock::compiled_content_rules_for_level(
            *blocker.fixture.blocker, blocker.fixture.blocker->config(), Level::light()));
        ASSERT_FALSE(cached_level_rules(Level::light()));
        bool released = false;
        {
            // A small list compiles fast enough to finish within the spawn's own poll; held workers make the
            // compilation wait until the load has been seen held.
            BusyBlockingPool busy;
            qel_core::present::spawn_local_task([](bool* out) -> qel::Task<void> {
                co_await hold_first_load("https://held.example/page", 600000);
                *out = true;
            }(&released));
            EXPECT_FALSE(released);
            settle_blocking();
            EXPECT_FALSE(released);
            EXPECT_TRUE(level_rules_pending(Level::light()));
            EXPECT_FALSE(cached_level_rules(Level::light()));
        }
        // Released by the level's rules task, long before the bound.
        ASSERT_TRUE(settle_blocking_until([&] { return released; }));
        EXPECT_TRUE(cached_level_rules(Level::light()));

        // A level already cached holds nothing.
        bool at_once = false;
        qel_core::present::spawn_local_task([](bool* out) -> qel::Task<void> {
            co_await hold_first_load("https://held.example/other");
            *out = true;
        }(&at_once));
        EXPECT_TRUE(at_once);

        // Rules that never come: the bound releases the load.
        blocker.fixture.blocker->set_config({ {}, {}, Level::aggressive(), {} });
        set_level_rules_pending(Level::aggressive(), true);
        bool bounded = false;
        qel_core::present::spawn_local_task([](bool* out) -> qel::Task<void> {
            co_await hold_first_load("https://held.example/third", 50);
            *out = true;
        }(&bounded));
        settle_blocking();
        EXPECT_FALSE(bounded);
        qel_core::testing::drain_delayed_queue();
        ASSERT_TRUE(settle_blocking_until([&] { return bounded; }));
        set_level_rules_pending(Level::aggressive(), false);
    });
}

// A first run: the lists are downloaded and light's rules compiled for a page's first load; `compiled` gets them.
void compile_in_a_first_run(ApplyBlocker& blocker, std::optional<std::vector<WebRuleList>>& compiled)
{
    with_blocking_prefs({}, [&](auto&) {
        install_content_blocker(blocker.fixture.blocker);
        auto report = blocker_test::run(wayvane_adblock::update(blocker.fixture.blocker, true));
        ASSERT_FALSE(report.results.empty());
        EXPECT_TRUE(first_load_waits("https://held.example/page"));
        bool released = false;
        qel_core::present::spawn_local_task([](bool* out) -> qel::Task<void> {
            co_await hold_first_load("https://held.example/page", 600000);
            *out = true;
        }(&released));
        ASSERT_TRUE(settle_blocking_until([&] { return released; }));
        compiled = cached_level_rules(Level::light());
    });
    ASSERT_TRUE(compiled);
    ASSERT_FALSE(compiled->empty());
}

TEST(BlockingApply, RulesAnEarlierRunCompiledReleaseTheFirstLoadAtOnce)
{
    ApplyBlocker blocker;
    std::optional<std::vector<WebRuleList>> compiled;
    ASSERT_NO_FATAL_FAILURE(compile_in_a_first_run(blocker, compiled));
    // A new interface thread starts with an empty cache, as the next run of the program does: the compiled rules are
    // read from disk at once, the same lists with the same texts.
    with_blocking_prefs({}, [&](auto&) {
        install_content_blocker(blocker.fixture.blocker);
        ASSERT_FALSE(cached_level_rules(Level::light()));
        EXPECT_TRUE(first_load_waits("https://held.example/page")) << "asking reads nothing from disk";
        EXPECT_FALSE(cached_level_rules(Level::light()));
        EXPECT_TRUE(load_compiled_level_rules("https://held.example/page"));
        EXPECT_FALSE(first_load_waits("https://held.example/page"));
        EXPECT_TRUE(cached_level_rules(Level::light()) == compiled);
    });
}

TEST(BlockingApply, TheFirstViewTakesTheRulesReadOnAWorkerOnlyForTheLevelTheyWereReadFor)
{
    ApplyBlocker blocker;
    std::optional<std::vector<WebRuleList>> compiled;
    ASSERT_NO_FATAL_FAILURE(compile_in_a_first_run(blocker, compiled));
    // The next run reads the compiled rules on a worker as the blocker starts; the first view takes them, the same
    // lists with the same texts, and is not held.
    with_blocking_prefs({}, [&](auto&) {
        install_content_blocker(blocker.fixture.blocker);
        start_compiled_read(blocker.fixture.blocker);
        EXPECT_TRUE(load_compiled_level_rules("https://held.example/page"));
        EXPECT_FALSE(first_load_waits("https://held.example/page"));
        EXPECT_TRUE(cached_level_rules(Level::light()) == compiled);
    });
    // A read started for light is never taken as the rules of the level in effect once that has changed, for which
    // nothing is compiled.
    with_blocking_prefs({}, [&](auto&) {
        install_content_blocker(blocker.fixture.blocker);
        start_compiled_read(blocker.fixture.blocker);
        blocker.fixture.blocker->set_config({ {}, {}, Level::aggressive(), {} });
        EXPECT_FALSE(load_compiled_level_rules("https://held.example/page"));
        EXPECT_FALSE(cached_level_rules(Level::aggressive()));
        EXPECT_TRUE(first_load_waits("https://held.example/page"));
    });
}

TEST(BlockingApply, NoTabOfALevelHoldsTheTextOfItsRulesOnlyTheirFile)
{
    with_blocking_prefs({}, [](auto&) {
        ApplyBlocker blocker;
        ASSERT_NO_FATAL_FAILURE(start_with_lists_stored(blocker));
        auto settled = [] { return !level_rules_pending(Level::light()) && cached_level_rules(Level::light()); };
        // Each tab asks for its page's rules, and each asking looks for a newer version of the level's rules.
        (void)page_content_rules("https://one.example/");
        ASSERT_TRUE(settle_blocking_until(settled));
        std::vector<WebRuleList> first = page_content_rules("https://two.example/");
        ASSERT_FALSE(first.empty());
        ASSERT_TRUE(settle_blocking_until(settled));
        std::vector<WebRuleList> later = page_content_rules("https://three.example/");
        ASSERT_TRUE(settle_blocking_until(settled));
        EXPECT_EQ(later, first);
        for (const auto& list : first) {
            // The view reads the file only if the engine has no compiled list of this version.
            EXPECT_FALSE(list.source) << "list " << list.id << " holds its text";
            auto text = qel::files::read_whole(list.source_file);
            ASSERT_TRUE(text) << list.source_file;
            EXPECT_FALSE(text->empty());
        }
    });
}

TEST(BlockingAddList, AddressesOtherThanHttpsWithAHostAreRefused)
{
    for (std::string_view bad :
        { "http://lists.example/a.txt", "https://", "https:///a.txt", "https://lists.example/a b",
            "https://lists.example/a\xc2\xa0"
            "b",
            "ftp://x", "" })
        EXPECT_FALSE(wayvane_adblock::checked_list_address(bad)) << bad;
    EXPECT_EQ(wayvane_adblock::checked_list_address("  https://lists.example/a.txt\n"),
        std::optional<std::string>("https://lists.example/a.txt"));
    EXPECT_EQ(wayvane_adblock::source_for_address("https://lists.example/a.txt").id.size(), 7u + 16u);

    with_blocking_prefs({}, [](auto&) {
        ApplyBlocker blocker;
        add_filter_list("http://lists.example/a.txt");
        ASSERT_TRUE(settle_blocking_until([] {
            return std::holds_alternative<browser::add_list::Failed>(browser::add_list_state_signal().get_untracked());
        }));
        EXPECT_EQ(std::get<browser::add_list::Failed>(browser::add_list_state_signal().get_untracked()).error,
            "a filter list address must start with https://");
        EXPECT_TRUE(custom_lists_untracked().added.empty());
    });
}

TEST(BlockingAddList, AServedListIsAddedOnceTitledByItsHeaderAndSwitchedOn)
{
    with_blocking_prefs({}, [](auto& prefs) {
        ApplyBlocker blocker;
        std::string url = "https://lists.example/mine.txt";
        blocker.fixture.web.serve(url, blocker_test::Served { 200, std::string(apply_list_text), {} });
        for (int round = 0; round < 2; ++round) {
            add_filter_list("  " + url + " ");
            ASSERT_TRUE(settle_blocking_until([] {
                return std::holds_alternative<browser::add_list::Done>(
                    browser::add_list_state_signal().get_untracked());
            }));
            auto done = std::get<browser::add_list::Done>(browser::add_list_state_signal().get_untracked());
            EXPECT_EQ(done.title, "Served list");
            EXPECT_EQ(done.rules, 2u);
            browser::add_list_state_signal().set(browser::add_list::Idle {});
        }
        auto lists = custom_lists_untracked();
        ASSERT_EQ(lists.added.size(), 1u);
        EXPECT_EQ(lists.added[0].title, "Served list");
        EXPECT_TRUE(blocking_preset_includes_untracked(lists.added[0].id));
        EXPECT_EQ(prefs.entries["wayvane.blocking.level"], "custom");

        blocker.fixture.web.serve("https://lists.example/gone.txt", blocker_test::Served { 404, "", {} });
        add_filter_list("https://lists.example/gone.txt");
        ASSERT_TRUE(settle_blocking_until([] {
            return std::holds_alternative<browser::add_list::Failed>(browser::add_list_state_signal().get_untracked());
        }));
        EXPECT_NE(
            std::get<browser::add_list::Failed>(browser::add_list_state_signal().get_untracked()).error.find("404"),
            std::string::npos);
    });
}

} // namespace
} // namespace qelapp::adblock
