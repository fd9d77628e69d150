/*
 * Drives a ContentBlocker through its whole life: opening, configuring, building engine sets,
 * downloading lists, and arming the refresh timer. Most tests take a fixture that pairs the
 * blocker with a simulated web and a clock, so a download is whatever the test serves for a URL.
 * Lists get in either through seed(), which writes the file and its state directly, or through
 * update(), which fetches them. apply_engines() then turns stored lists into one set per level in
 * use, and the status is read from the outcome. Before start() a new configuration alone fetches
 * and builds nothing, so those tests run each step by hand.
 */
#include "wayvane_adblock/status_messages.hpp"
#include "wayvane_adblock/update/download.hpp"

#include "blocker_fixture.hpp"

#include "qel_base/hash.hpp"
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>

using namespace blocker_test;

namespace {

std::string const easyprivacy_url = "https://easylist.to/easylist/easyprivacy.txt";
std::string const social_url = "https://easylist.to/easylist/fanboy-social.txt";
std::string const easylist_url = "https://easylist.to/easylist/easylist.txt";

// A list as if downloaded: its file and a state with its content hash.
void seed(ContentBlocker& blocker, const std::string& id, std::string_view text)
{
    // A failed assertion here leaves seed() but not the calling test, which then goes on without a
    // stored state.
    ASSERT_TRUE(write_file_atomically(list_file_path(blocker.cache_folder(), id), text));
    ListState state;
    // Sixteen hex digits, padded with zeros, so a small hash has the same width as a large one.
    state.content_hash = fmt::format("{:016x}", qel::fnv1a64(text));
    // One day ahead, in seconds. RefreshScheduleAndTimerCallback expects exactly this distance
    // from next_due().
    state.next_fetch = now_secs(blocker.clock()) + 86400;
    blocker.store_list_state(id, state);
}

// The added sources and extra ids keep their defaults; a test that needs them fills in the
// returned object.
BlockerConfig config_with(Level level, SiteLevels sites = {})
{
    BlockerConfig config;
    config.level = std::move(level);
    config.sites = std::move(sites);
    return config;
}

// Hides an environment variable for the length of a scope. The environment belongs to the whole
// process, so the scope must not overlap with threads that read it. The name is kept as a bare
// pointer and has to outlive the guard, as a string literal does.
class EnvGuard {
public:
    explicit EnvGuard(const char* name)
        : m_name(name)
    {
        // The value is copied into a string before unsetenv(), since the pointer from getenv() may
        // not outlast a change to the environment.
        if (const char* value = std::getenv(name))
            m_value = value;
        ::unsetenv(name);
    }
    ~EnvGuard()
    {
        // A variable that was not set has no saved value and stays unset. An empty one was set,
        // and comes back as empty.
        if (m_value)
            ::setenv(m_name, m_value->c_str(), 1);
    }

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

} // namespace

TEST(Blocker, OpenNeedsAFolderAndToleratesABrokenStateFile)
{
    {
        // Both variables have to be hidden: either one could supply the default cache folder, and
        // open() would then succeed.
        EnvGuard home("HOME");
        EnvGuard cache("XDG_CACHE_HOME");
        auto failed = ContentBlocker::open(BlockerOptions::defaults());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), "no cache directory is available");

        TempDir dir;
        BlockerOptions options;
        options.cache_folder = dir.path() / "adblock";
        auto opened = ContentBlocker::open(options);
        ASSERT_TRUE(opened);
        EXPECT_EQ((*opened)->cache_folder(), dir.path() / "adblock");
        // Opening must leave the disk as it is, so a blocker that never stores a list leaves no
        // folder behind.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "adblock")) << "created by the first write";
        EXPECT_EQ((*opened)->default_level(), Level::light());
        EXPECT_EQ(BlockerOptions::defaults().max_bytes, 16777216u);
        EXPECT_EQ(BlockerOptions::defaults().max_rules, 150000u);
    }
    TempDir dir;
    // JSON cut off in the middle of an object, as after an interrupted write. open() still
    // succeeds and starts with no list states.
    dir.write("adblock/state.json", "{\"version\":1,\"lists\":{\"x\":");
    BlockerOptions options;
    options.cache_folder = dir.path() / "adblock";
    EXPECT_TRUE((*ContentBlocker::open(options))->list_states().empty());

    // An entry with a single field is enough: the fields it lacks do not make the whole file
    // unreadable.
    dir.write("adblock/state.json", "{\"version\":1,\"lists\":{\"x\":{\"failures\":2}}}");
    EXPECT_EQ((*ContentBlocker::open(options))->list_state("x")->failures, 2u);
}

TEST(Blocker, HttpClientIsTheGivenOneOrOneDefaultBuiltOnFirstUse)
{
    TempDir dir;
    BlockerOptions options;
    options.cache_folder = dir.path() / "adblock";
    Web web;
    auto client = web.client();
    options.http_client = client;
    // Comparing the state pointers shows that both handles share one client, which equal settings
    // would not prove.
    EXPECT_EQ((*ContentBlocker::open(options))->http_client().state(), client.state());

    // Downloads of several lists may ask at the same moment: they all get the one client.
    options.http_client.reset();
    // With no client in the options, the four threads below race to be the first to ask for one.
    auto blocker = *ContentBlocker::open(options);
    std::vector<const qel_part_http::client::ClientState*> seen(4, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own slot and the vector is never resized, so the writes need no lock.
    // The results are read only after every join.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = blocker->http_client().state().get(); });
    for (auto& thread : threads)
        thread.join();
    // Without this check four null pointers would equal one another and the loop below would pass.
    ASSERT_NE(seen[0], nullptr);
    for (const auto* state : seen)
        EXPECT_EQ(state, seen[0]);
    EXPECT_EQ(blocker->http_client().state().get(), seen[0]);
}

TEST(Blocker, SiteLevelsAndConfiguration)
{
    BlockerFixture f(config_with(Level::strong(), { { "shop.test", Level::off() } }));
    EXPECT_EQ(f.blocker->site_level("www.a.shop.test"), Level::off());
    EXPECT_EQ(f.blocker->site_level("news.test"), Level::strong());

    std::atomic<int> calls { 0 };
    f.blocker->add_listener([&] { ++calls; });
    f.blocker->set_config(config_with(Level::off()));
    // Read as soon as set_config() returns, so the listener has to have run by then, and once only
    // for the one change.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.blocker->config(), config_with(Level::off()));
    EXPECT_TRUE(f.web.take_requests().empty()) << "nothing is spawned before start";
    EXPECT_EQ(f.blocker->refresh_timer(), std::nullopt);
}

TEST(Blocker, StatusFollowsStoredListsAndBuilds)
{
    BlockerFixture f(config_with(Level::off()));
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::Off {}));
    EXPECT_TRUE(f.blocker->sources_in_effect().empty());

    f.blocker->set_config(config_with(Level::light()));
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::WaitingForLists {}));
    // seed() stores a list but builds nothing, which holds the blocker between stored and built
    // long enough to see the Loading status.
    seed(*f.blocker, "easyprivacy", "||tracker.example^\n##.tracking-pixel\n");
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::Loading {})) << "stored, not yet built";

    EXPECT_EQ(run(apply_engines(f.blocker)), std::nullopt);
    // Ready carries the number of lists built and the ids still missing. Light wants two lists and
    // one is stored, so this is 1 with social-blocking missing.
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::Ready { 1, { "social-blocking" } }));
    auto set = f.blocker->engine_set(Level::light());
    ASSERT_TRUE(set);

    // Nothing changed: the set is kept as it is.
    EXPECT_EQ(run(apply_engines(f.blocker)), std::nullopt);
    // apply_engines() returned nullopt both for the real build and for the run with nothing to do.
    // Only the unchanged pointer shows that no new set was made.
    EXPECT_EQ(f.blocker->engine_set(Level::light()), set);

    seed(*f.blocker, "social-blocking", "||social.example^$third-party\n");
    run(apply_engines(f.blocker));
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::Ready { 2, {} }));
    EXPECT_NE(f.blocker->engine_set(Level::light()), set);

    // The last stored list gone: the set goes too.
    std::filesystem::remove(list_file_path(f.folder(), "easyprivacy"));
    // Just the files go; the states that seed() stored stay behind. The blocker must therefore go
    // by the files to see that nothing is left to build.
    std::filesystem::remove(list_file_path(f.folder(), "social-blocking"));
    run(apply_engines(f.blocker));
    EXPECT_EQ(f.blocker->engine_set(Level::light()), nullptr);
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::WaitingForLists {}));
}

// Every list of the level failed to download: the status says so, and keeps saying so while the refresh retries,
// instead of waiting for lists as it does before the first attempt.
TEST(Blocker, StatusIsFailedOnceNoListOfTheLevelCouldBeDownloaded)
{
    BlockerFixture f;
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::WaitingForLists {}));
    f.web.serve(easyprivacy_url, Served { 503, "", {} });
    f.web.serve(social_url, Served { 503, "", {} });
    // Forced, so the run does not depend on whether the lists are due. Both answers are 503, yet
    // the report still holds a result for each list.
    UpdateReport report = run(update(f.blocker, true));
    ASSERT_EQ(report.results.size(), 2u);
    auto failed = f.blocker->list_state("easyprivacy");
    // Both optionals are checked before the next line reads through them.
    ASSERT_TRUE(failed && failed->last_result);
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::Failed { failed->last_result->error }));

    // One list arrives: there is something to build again.
    f.web.serve(social_url, Served { 200, "||social.example^$third-party\n", {} });
    run(update(f.blocker, true));
    // One list that arrived outweighs one that failed: the level is Ready with a single list, and
    // the failed one is merely named as missing.
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::Ready { 1, { "easyprivacy" } }));
}

TEST(Blocker, EngineSetsPerLevelInUseAndPinned)
{
    // The two flags are document blocking, off, and same-site blocking, on. The id "ghost" belongs
    // to no source.
    const Level custom = Level::custom({ { "mine", "ghost" }, false, true });
    BlockerConfig config = config_with(Level::light(), { { "shop.test", Level::strong() }, { "own.test", custom } });
    Source mine = list_source("mine", { "http://lists.example/mine.txt" });
    config.added = { mine };
    BlockerFixture f(config);
    seed(*f.blocker, "easyprivacy", "||tracker.example^\n");
    seed(*f.blocker, "easylist", "||ads.example^\n");
    seed(*f.blocker, "mine", "||mine.example^\n");

    // The stored lists and the missing ids together account for what the level asks for: "mine"
    // has a file, "ghost" has none.
    auto [stored, missing] = f.blocker->stored_lists(config, custom);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, "mine");
    EXPECT_EQ(stored[0].path, f.folder() / "mine.txt");
    EXPECT_EQ(missing, std::vector<std::string> { "ghost" }) << "an id no source knows is missing";

    run(apply_engines(f.blocker));
    auto strong = f.blocker->engine_set(Level::strong());
    ASSERT_TRUE(strong);
    // Strong names five lists. Two are stored, easylist and easyprivacy, which leaves the three
    // ids checked next, in the order of the preset.
    EXPECT_EQ(strong->engines.size(), 2u);
    EXPECT_EQ(
        strong->missing, (std::vector<std::string> { "abp-anti-cv", "adblock-warning-removal", "social-blocking" }));
    EXPECT_EQ(f.blocker->engine_for_host("a.shop.test"), strong);
    // A host without a site entry gets the very set of the default level, not a copy of it.
    EXPECT_EQ(f.blocker->engine_for_host("news.test"), f.blocker->engine_set(Level::light()));
    ASSERT_TRUE(f.blocker->engine_for_host("own.test"));
    EXPECT_TRUE(f.blocker->engine_for_host("own.test")->same_site_blocking);
    // One fingerprint for each level in use: Light as the default, Strong and the custom level
    // through their sites.
    EXPECT_EQ(f.blocker->engine_fingerprints().size(), 3u);

    // Without its site entry a level's set is dropped, unless pinned.
    BlockerConfig fewer = config_with(Level::light(), { { "shop.test", Level::strong() } });
    fewer.added = { mine };
    // Strong still has its site here and only the custom level has lost its own. No set is dropped
    // yet, since that waits for apply_engines().
    f.blocker->set_config(fewer);
    f.blocker->set_pinned_levels({ Level::strong() });
    f.blocker->set_config(config_with(Level::light()));
    // Pinned a second time because set_config() has just cleared the pins. Without this line
    // Strong would have neither a site nor a pin when the sets are applied.
    f.blocker->set_pinned_levels({ Level::strong() });
    run(apply_engines(f.blocker));
    EXPECT_EQ(f.blocker->engine_set(Level::strong()), strong) << "pinned";
    EXPECT_EQ(f.blocker->engine_set(custom), nullptr);
    f.blocker->set_config(config_with(Level::light())); // forgets the pinned levels
    run(apply_engines(f.blocker));
    EXPECT_EQ(f.blocker->engine_set(Level::strong()), nullptr);

    // A site whose level is Off has no engine set.
    f.blocker->set_config(config_with(Level::light(), { { "quiet.test", Level::off() } }));
    EXPECT_EQ(f.blocker->engine_for_host("quiet.test"), nullptr);
}

TEST(Blocker, ListStatuses)
{
    BlockerConfig config = config_with(Level::light());
    config.added = { list_source("mine", { "http://lists.example/mine.txt" }) };
    BlockerFixture f(config);
    seed(*f.blocker, "social-blocking", "||social.example^\n");
    seed(*f.blocker, "mine", "||mine.example^\n");
    // This list has a file and a state, but no source describes it, so it gets no entry: three ids
    // are seeded, and only two of them show up below.
    seed(*f.blocker, "zz-unknown", "||x^\n");
    auto entries = f.blocker->list_statuses();
    ASSERT_EQ(entries.size(), 3u);
    // Lists in use come first, in preset order and whether stored or not. This one was never
    // seeded, so its state is the default one.
    EXPECT_EQ(entries[0].source.id, "easyprivacy");
    EXPECT_FALSE(entries[0].present);
    EXPECT_EQ(entries[0].state, ListState {});
    EXPECT_EQ(entries[1].source.id, "social-blocking");
    EXPECT_TRUE(entries[1].present);
    EXPECT_TRUE(entries[1].state.content_hash);
    EXPECT_EQ(entries[2].source.id, "mine") << "stored but in no level: after the lists in use";
}

TEST(Blocker, UpdateDownloadsRebuildsAndReportsOverlaps)
{
    BlockerFixture f;
    std::atomic<int> listened { 0 };
    f.blocker->add_listener([&] { ++listened; });
    f.web.serve(easyprivacy_url, Served { 200, "||tracker.example^\n", {} });
    f.web.serve(social_url, Served { 200, "||social.example^$third-party\n", {} });

    UpdateReport first = run(update(f.blocker, false));
    EXPECT_FALSE(first.already_running);
    EXPECT_TRUE(first.recompiled);
    EXPECT_EQ(first.results.size(), 2u);
    EXPECT_EQ(f.blocker->blocking_status(), BlockingStatus(status::Ready { 2, {} }));
    // Two lists give two calls, and the start and end of the build two more. The bound is a
    // minimum, so further calls do no harm.
    EXPECT_GE(listened, 4) << "after each list and around the build";
    struct stat st { };
    ASSERT_EQ(::stat(f.folder().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the cache folder is private";

    // Not forced, moments after a successful fetch: neither list is due, and with no new content
    // there is nothing to rebuild.
    UpdateReport second = run(update(f.blocker, false));
    EXPECT_FALSE(second.recompiled);
    EXPECT_EQ(second.results,
        (ListResults { { "easyprivacy", { UpdateOutcome::Kind::NotDue, {} } },
            { "social-blocking", { UpdateOutcome::Kind::NotDue, {} } } }));
    EXPECT_EQ(describe(second),
        "UpdateReport { results: [(\"easyprivacy\", NotDue), (\"social-blocking\", NotDue)], recompiled: false, "
        "already_running: false }");

    // A second update while one waits for the network returns at once.
    std::promise<void> release;
    // A shared_future can be copied into the handler, and a wait after the release returns at
    // once, so a repeated request would not hang.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> asked { false };
    f.web.serve(easyprivacy_url, [&, released](const http::PreparedRequest&) {
        asked = true;
        released.wait();
        return Served { 200, "||other-tracker.example^\n", {} };
    });
    // The simulation may answer on the thread that sends, so the slow update starts on a thread of its own.
    std::future<UpdateReport> slow;
    std::thread starter([&] { slow = start(update(f.blocker, true)); });
    // The slow update must already be inside its request before the second one begins; otherwise
    // it would be chance which of the two is turned away.
    ASSERT_TRUE(eventually([&] { return asked.load(); }));
    UpdateReport overlapping = run(update(f.blocker, true));
    EXPECT_TRUE(overlapping.already_running);
    EXPECT_TRUE(overlapping.results.empty());
    // Released before the join: the starter thread may itself be stuck in the handler, and joining
    // first would wait for ever.
    release.set_value();
    starter.join();
    // The starter thread assigns this future, so it is read only after that thread has been
    // joined.
    UpdateReport forced = wait(slow);
    EXPECT_FALSE(forced.already_running);
    EXPECT_TRUE(forced.recompiled);
    // The served text now names another host, so the list counts as updated, not merely as
    // checked.
    EXPECT_EQ(forced.results[0].second.kind, UpdateOutcome::Kind::Updated);
    EXPECT_EQ(describe(UpdateReport { { { "x", { UpdateOutcome::Kind::Failed, "a: HTTP 500" } } }, true, false }),
        "UpdateReport { results: [(\"x\", Failed(\"a: HTTP 500\"))], recompiled: true, already_running: false }");
}

TEST(Blocker, StartRefreshesOnceAndArmsTheTimer)
{
    BlockerFixture f;
    f.web.serve(easyprivacy_url, Served { 200, "||tracker.example^\n", {} });
    f.web.serve(social_url, Served { 200, "||social.example^\n", {} });
    f.blocker->start();
    // The second call must not begin another run; the request count below would show it as four
    // URLs in place of two.
    f.blocker->start();
    // An armed timer serves as the sign that the first refresh is over, so the requests are
    // counted after it.
    ASSERT_TRUE(eventually([&] { return f.blocker->refresh_timer().has_value(); }));
    EXPECT_EQ(f.web.take_urls().size(), 2u) << "one refresh run";
    EXPECT_TRUE(std::holds_alternative<status::Ready>(f.blocker->blocking_status()));
    auto timer = f.blocker->refresh_timer();

    // A new configuration while started refreshes at once and fetches the newly needed lists.
    f.web.serve(easylist_url, Served { 200, "||ads.example^\n", {} });
    f.blocker->set_config(
        config_with(Level::light(), { { "shop.test", Level::custom({ { "easylist" }, false, false }) } }));
    // Waits for the timer to be set to a new value, which marks the end of the second refresh.
    ASSERT_TRUE(eventually([&] { return f.blocker->refresh_timer() != timer; }));
    // Taking the URLs earlier emptied the record, so this holds just the second run. The two Light
    // lists are not due again and are not asked for.
    EXPECT_EQ(f.web.take_urls(), std::vector<std::string> { easylist_url });
    EXPECT_TRUE(f.blocker->engine_for_host("shop.test"));
}

TEST(Blocker, RefreshScheduleAndTimerCallback)
{
    struct Case {
        bool any;
        uint64_t due;
        uint64_t delay;
    };
    const uint64_t now = 1'000'000;
    // With no list needed the delay is a full day. Otherwise it is the time until the due moment,
    // kept between 60 and 86400 seconds: 500 seconds overdue gives 60, 600 ahead gives 600, and
    // two days ahead gives one day.
    const Case cases[] = {
        { false, 0, 86400 },
        { true, now - 500, 60 },
        { true, now, 60 },
        { true, now + 600, 600 },
        { true, now + 2 * 86400, 86400 },
        { true, now + 86400, 86400 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refresh_delay(c.any, c.due, now), c.delay) << c.due;

    BlockerFixture f;
    // A needed list that was never fetched is due now, so the pair holds the current time and not
    // zero.
    EXPECT_EQ(f.blocker->next_due(), (std::pair<bool, uint64_t> { true, f.clock->secs() })) << "nothing stored";
    seed(*f.blocker, "easyprivacy", "||a^\n");
    seed(*f.blocker, "social-blocking", "||b^\n");
    EXPECT_EQ(f.blocker->next_due(), (std::pair<bool, uint64_t> { true, f.clock->secs() + 86400 }));
    f.blocker->set_config(config_with(Level::off()));
    // With the level Off no list is needed, which is the first case of the table above. The stored
    // files make no difference.
    EXPECT_FALSE(f.blocker->next_due().first);

    // Not started, or dropped: a firing timer starts nothing.
    f.blocker->set_config(config_with(Level::light()));
    std::weak_ptr<ContentBlocker> weak = f.blocker;
    refresh_timer_fired(weak);
    // The test expects nothing to happen, so there is no event to wait for. The pause gives an
    // unwanted request time to appear.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(f.web.take_requests().empty());
    f.blocker.reset();
    // The fixture held the last owning reference, so the timer call below really meets an expired
    // pointer and has to return without using a blocker.
    EXPECT_TRUE(weak.expired());
    refresh_timer_fired(weak);
}

TEST(Blocker, StatusMessages)
{
    struct Case {
        qel_localization::LocalizedText text;
        std::string_view key;
        std::string_view name;
    };
    // Zero is the count most easily lost: it must still arrive as an argument and not be left out
    // as if absent.
    const Case cases[] = {
        { blocking_status_ready_text(0), "blocking_status_ready", "lists" },
        { list_updated_days_text(0), "blocking_list_updated_days", "n" },
        { list_updated_hours_text(0), "blocking_list_updated_hours", "n" },
        { list_updated_minutes_text(0), "blocking_list_updated_minutes", "n" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text.key, c.key);
        ASSERT_EQ(c.text.args.size(), 1u) << c.key;
        EXPECT_EQ(c.text.args[0].first, c.name);
        // Checked first because std::get throws when the variant holds another type. The counts
        // travel as double.
        ASSERT_TRUE(std::holds_alternative<double>(c.text.args[0].second)) << c.key;
        EXPECT_EQ(std::get<double>(c.text.args[0].second), 0.0) << c.key;
    }
    EXPECT_EQ(std::get<double>(list_updated_hours_text(7).args[0].second), 7.0);
}
