/*
 * Checks the pass that downloads filter lists: which lists are due, which addresses are asked,
 * what is stored and when the next fetch falls. Each test sets answers in a simulated web, moves
 * the clock by hand, runs a pass to its end and then reads the list's state, its file and the
 * requests made. State carries over between passes of one fixture, so the order of steps within a
 * test matters. Taking the requests also empties their log, so each check sees only those made
 * since the last one.
 */
#include "wayvane_adblock/update/download.hpp"

#include "blocker_fixture.hpp"

#include "qel_base/hash.hpp"
#include <fmt/format.h>

using namespace blocker_test;

namespace {

// The "Expires" line sets the refresh period the schedule checks rely on: 4 days, or 4 * 86400 =
// 345600 seconds.
constexpr std::string_view list_text = "[Adblock Plus 2.0]\n! Title: Test list\n! Expires: 4 days (update often)\n"
                                       "||ads.example^\n##.banner\n||track.example^$redirect=noop.js\n";

std::string const primary = "http://lists.example/primary.txt";
std::string const mirror = "http://mirror.example/list.txt";

const UpdateOutcome updated { UpdateOutcome::Kind::Updated, {} };
const UpdateOutcome not_modified { UpdateOutcome::Kind::NotModified, {} };
const UpdateOutcome not_due { UpdateOutcome::Kind::NotDue, {} };

UpdateOutcome failed(std::string error)
{
    return UpdateOutcome { UpdateOutcome::Kind::Failed, std::move(error) };
}

std::optional<std::string> header(const Seen& seen, std::string_view name)
{
    return http::find_header(seen.headers, name);
}

// A blocker with one list that has two addresses, tried in order. The size limit is 16 MiB unless
// a test lowers it.
struct Download : BlockerFixture {
    Source source = list_source("test-list", { primary, mirror });
    std::atomic<int> notified { 0 };

    explicit Download(uint64_t max_bytes = 16777216)
        : BlockerFixture({}, max_bytes)
    {
        // The listener holds a pointer to this object, so the fixture must stay in place for as
        // long as the blocker can call it.
        blocker->add_listener([this] { ++notified; });
    }

    // An empty list of sources stands for the fixture's own source, read at the time of the call,
    // so a test may replace the source between passes.
    DownloadPass pass(bool force = false, std::vector<Source> sources = {})
    {
        if (sources.empty())
            sources = { source };
        return run(update_lists(blocker, std::move(sources), force));
    }
    // Follows the id of the current source. A list without a record reads as a default state, so a
    // test that must tell the two apart has to ask the blocker directly.
    ListState state() { return blocker->list_state(source.id).value_or(ListState {}); }
    // The name is fixed and does not follow a replaced source.
    std::filesystem::path file() { return folder() / "test-list.txt"; }
};

} // namespace

TEST(DownloadPass, MirrorsInOrderThenConditionalRequestsAnd304)
{
    Download d;
    // The 503 makes the pass go on to the mirror, whose address is then recorded as the origin of
    // the text.
    d.web.serve(primary, Served { 503, "busy", {} });
    d.web.serve(mirror, Served { 200, std::string(list_text), { { "ETag", "\"v1\"" }, { "Last-Modified", "Mon" } } });

    uint64_t now = d.clock->secs();
    DownloadPass first = d.pass();
    EXPECT_EQ(first.results, (ListResults { { "test-list", updated } }));
    EXPECT_TRUE(first.written);
    auto seen = d.web.take_requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].url, primary);
    EXPECT_EQ(seen[1].url, mirror);
    EXPECT_EQ(header(seen[1], "Accept"), "text/plain, */*;q=0.5");
    EXPECT_EQ(header(seen[1], "If-None-Match"), std::nullopt);

    EXPECT_EQ(TempDir::read(d.file()), list_text);
    ListState state = d.state();
    EXPECT_EQ(state.url, mirror);
    EXPECT_EQ(state.etag, "\"v1\"");
    EXPECT_EQ(state.last_modified, "Mon");
    EXPECT_EQ(state.fetched_at, now);
    EXPECT_EQ(state.changed_at, now);
    EXPECT_EQ(state.refresh_secs, 4u * 86400);
    // The jitter depends on the list's id, the time and the period, so the test can compute the
    // exact second instead of a range.
    EXPECT_EQ(state.next_fetch, now + 4 * 86400 + schedule_jitter("test-list", now, 4 * 86400));
    EXPECT_EQ(state.failures, 0u);
    EXPECT_EQ(state.bytes, list_text.size());
    EXPECT_EQ(state.content_hash, fmt::format("{:016x}", qel::fnv1a64(list_text)));
    EXPECT_EQ(state.rules, (RuleCounts { 2, 1, 1 }));
    EXPECT_EQ(state.last_result, updated);
    EXPECT_EQ(load_state(d.folder()), d.blocker->list_states()) << "state.json follows each list";
    EXPECT_EQ(d.notified, 1);

    // Not due yet: nothing is asked or touched.
    d.clock->advance(3600);
    EXPECT_EQ(d.pass().results, (ListResults { { "test-list", not_due } }));
    EXPECT_TRUE(d.web.take_requests().empty());
    EXPECT_EQ(d.notified, 1);

    // Due: the primary gets no validators (it is not where the text came from), the mirror does, and its 304
    // refreshes the schedule and the validators it carries.
    d.clock->advance(5 * 86400);
    now = d.clock->secs();
    d.web.serve(mirror, Served { 304, {}, { { "ETag", "\"v2\"" } } });
    DownloadPass second = d.pass();
    EXPECT_EQ(second.results, (ListResults { { "test-list", not_modified } }));
    EXPECT_FALSE(second.written);
    seen = d.web.take_requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(header(seen[0], "If-None-Match"), std::nullopt);
    EXPECT_EQ(header(seen[1], "If-None-Match"), "\"v1\"");
    EXPECT_EQ(header(seen[1], "If-Modified-Since"), "Mon");
    // Keeps only the three headers the pass is checked for, in the order sent, so that others do
    // not matter and a repeated one would show.
    auto names = [](const http::HeaderList& headers) {
        std::vector<std::string> out;
        for (auto const& [name, value] : headers) {
            if (name == "Accept" || name == "If-None-Match" || name == "If-Modified-Since")
                out.push_back(name);
        }
        return out;
    };
    EXPECT_EQ(names(seen[1].headers), (std::vector<std::string> { "Accept", "If-None-Match", "If-Modified-Since" }));
    ListState after = d.state();
    EXPECT_EQ(after.etag, "\"v2\"");
    // The 304 carried a new ETag but no date, so the ETag is replaced and the old date kept. The
    // text did not change, so changed_at stays as well.
    EXPECT_EQ(after.last_modified, "Mon");
    EXPECT_EQ(after.fetched_at, now);
    EXPECT_EQ(after.changed_at, state.changed_at);
    EXPECT_EQ(after.next_fetch, now + 4 * 86400 + schedule_jitter("test-list", now, 4 * 86400));
    EXPECT_EQ(after.last_result, not_modified);

    // Forced, a list that is not due is fetched all the same; the same text still counts as a change.
    d.clock->advance(60);
    d.web.serve(mirror, Served { 200, std::string(list_text), {} });
    EXPECT_EQ(d.pass(true).results, (ListResults { { "test-list", updated } }));
    EXPECT_EQ(d.state().changed_at, d.clock->secs());
    // Unlike a 304, a full response replaces both validators. Keeping the old ETag would pair it
    // with a text it was not sent with.
    EXPECT_EQ(d.state().etag, std::nullopt) << "exactly what the response gives";
}

TEST(DownloadPass, RefusalsAndErrorTexts)
{
    struct Case {
        Served served;
        std::string error;
    };
    std::string const url = "http://lists.example/x.txt";
    // The first two bodies are shorter than the limit of 64 bytes, so the size check cannot hide
    // the error they are meant to cause. The HTML check has to look past a byte order mark and
    // white space. A header line and comments do not count as rules.
    const Case cases[] = {
        { { 200, "\xEF\xBB\xBF\n  <!DOCTYPE html><html></html>", {} },
            url + ": the response is an HTML page, not a filter list" },
        { { 200, "! only comments\n[Adblock Plus 2.0]\n", {} }, url + ": the list has no rules" },
        { { 404, "missing", {} }, url + ": HTTP 404" },
        { { 304, {}, {} }, url + ": HTTP 304" }, // no validators were sent
        { { 200, std::string(100, 'a'), {} }, url + ": the list is larger than 64 bytes" },
    };
    for (const auto& c : cases) {
        // A fixture for each case, since all of them use the id "x" and a failure recorded by one
        // would put the next into back-off.
        Download d(64);
        d.source = list_source("x", { url });
        d.web.serve(url, c.served);
        EXPECT_EQ(d.pass().results, (ListResults { { "x", failed(c.error) } }));
        EXPECT_FALSE(std::filesystem::exists(d.folder() / "x.txt"));
        EXPECT_EQ(d.blocker->list_state("x")->last_result, failed(c.error));
    }

    Download d;
    d.source = list_source("x", { "http://nowhere.example/x.txt" });
    EXPECT_EQ(d.pass().results,
        (ListResults { { "x",
            failed("http://nowhere.example/x.txt: unexpected HTTP request: "
                   "http://nowhere.example/x.txt") } }));
    // The new id has no recorded failure, so the list is due at once and fails for want of an
    // address.
    d.source = list_source("none", {});
    EXPECT_EQ(d.pass().results, (ListResults { { "none", failed("the list has no download URL") } }));

    // The last error is the one recorded.
    d.source = list_source("two", { "http://a.example/l", "http://b.example/l" });
    d.web.serve("http://a.example/l", Served { 500, "x", {} });
    d.web.serve("http://b.example/l", Served { 200, "<html>", {} });
    EXPECT_EQ(d.pass().results,
        (ListResults { { "two", failed("http://b.example/l: the response is an HTML page, not a filter list") } }));
}

TEST(DownloadPass, FailuresBackOffWithJitterAndKeepTheStoredList)
{
    Download d;
    d.web.serve(primary, Served { 200, std::string(list_text), { { "ETag", "\"v1\"" } } });
    ASSERT_EQ(d.pass().results[0].second, updated);
    ListState good = d.state();

    d.web.serve(primary, Served { 500, "x", {} });
    d.web.serve(mirror, Served { 502, "x", {} });
    // The wait starts at 900 seconds and doubles with each failure, with up to a tenth added as
    // jitter: 900 to 990, then 1800 to 1980, then 3600 to 3960.
    const uint64_t backoff_bounds[][2] = { { 900, 990 }, { 1800, 1980 }, { 3600, 3960 } };
    for (uint32_t failures = 1; failures <= 3; ++failures) {
        // A list is due at the very second of next_fetch, not only after it. In the first round
        // that time comes from the successful download, later from the back-off.
        d.clock->set(int64_t(*d.state().next_fetch));
        uint64_t now = d.clock->secs();
        EXPECT_EQ(d.pass().results[0].second, failed(mirror + ": HTTP 502"));
        ListState state = d.state();
        EXPECT_EQ(state.failures, failures);
        EXPECT_GE(*state.next_fetch, now + backoff_bounds[failures - 1][0]);
        EXPECT_LE(*state.next_fetch, now + backoff_bounds[failures - 1][1]);
        // These fields describe the stored text, not the last attempt. If a failure cleared them,
        // the next request could not be conditional and the state would no longer match the file.
        EXPECT_EQ(state.url, good.url);
        EXPECT_EQ(state.etag, good.etag);
        EXPECT_EQ(state.fetched_at, good.fetched_at);
        EXPECT_EQ(state.content_hash, good.content_hash);
    }
    EXPECT_EQ(TempDir::read(d.file()), list_text) << "the stored list stays";

    // A list that never downloaded waits out its back-off like any other, also without a file.
    Download fresh;
    fresh.web.serve(primary, Served { 500, "x", {} });
    fresh.web.serve(mirror, Served { 500, "x", {} });
    EXPECT_EQ(fresh.pass().results[0].second.kind, UpdateOutcome::Kind::Failed);
    fresh.web.take_requests();
    // After 60 seconds the list is still within the shortest wait of 900. The 990 added below make
    // 1050, beyond the longest first wait.
    fresh.clock->advance(60);
    EXPECT_EQ(fresh.pass().results[0].second, not_due);
    EXPECT_TRUE(fresh.web.take_requests().empty());
    fresh.clock->advance(990);
    EXPECT_EQ(fresh.pass().results[0].second.kind, UpdateOutcome::Kind::Failed);
    EXPECT_EQ(fresh.state().failures, 2u);
}

TEST(DownloadPass, AListThatCannotBeStoredKeepsItsState)
{
    Download d;
    d.web.serve(primary, Served { 200, std::string(list_text), {} });
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directories(d.folder() / "test-list.txt.tmp");
    auto result = d.pass();
    ASSERT_EQ(result.results.size(), 1u);
    EXPECT_EQ(result.results[0].second.kind, UpdateOutcome::Kind::Failed);
    EXPECT_TRUE(result.results[0].second.error.starts_with("could not store the list: "))
        << result.results[0].second.error;
    // Some reason must follow the fixed prefix.
    EXPECT_NE(result.results[0].second.error, "could not store the list: ");
    EXPECT_FALSE(result.written);
    ListState state = d.state();
    EXPECT_EQ(state.last_result, result.results[0].second);
    // The download itself worked, so no failure is counted and no back-off is set; the next pass
    // may try again at once. The hash stays unset because no text was stored.
    EXPECT_EQ(state.failures, 0u);
    EXPECT_EQ(state.next_fetch, std::nullopt) << "due again";
    EXPECT_EQ(state.content_hash, std::nullopt);
}

TEST(DownloadPass, MissingFileMakesASucceededListDueAndHostsListsCount)
{
    Download d;
    std::string const hosts_url = "http://hosts.example/hosts";
    d.web.serve(primary, Served { 200, std::string(list_text), {} });
    d.web.serve(hosts_url, Served { 200, "# hosts\n0.0.0.0 ads.example # x\n0.0.0.0 a.example b.example\n", {} });
    Source hosts = list_source("hosts", { hosts_url }, ListFormat::Hosts);
    auto first = d.pass(false, { d.source, hosts });
    EXPECT_EQ(first.results, (ListResults { { "test-list", updated }, { "hosts", updated } }));
    // Of the two address lines only one counts as a rule.
    EXPECT_EQ(d.blocker->list_state("hosts")->rules, (RuleCounts { 1, 0, 0 }));
    EXPECT_EQ(d.notified, 2) << "once per due list";

    // The schedule alone would say that the list is not due, but without its file there is nothing
    // to use until then. The log is emptied next, so the last check sees only the second pass.
    std::filesystem::remove(d.file());
    d.web.take_requests();
    auto second = d.pass(false, { d.source, hosts });
    EXPECT_EQ(second.results, (ListResults { { "test-list", updated }, { "hosts", not_due } }));
    EXPECT_EQ(d.web.take_urls(), std::vector<std::string> { primary }) << "no validators without a file";
}

// A client made from the simulated web routes through its table after the web itself is gone: a task a test left
// running may still fetch once the test's fixture has ended.
TEST(SimulatedWeb, AClientOutlivingItsWebIsStillAnswered)
{
    // Held by pointer so that the web can be destroyed while its client lives on.
    auto web = std::make_unique<Web>();
    web->serve(primary, Served { 200, std::string(list_text), {} });
    auto client = web->client();
    web.reset();
    auto result = run(http::fetch_with_limit(client, http::HttpRequest::get(primary), 1 << 20));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(std::string(result->body.begin(), result->body.end()), list_text);
}
