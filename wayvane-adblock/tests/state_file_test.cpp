/*
 * Checks how list downloads are scheduled, how their state is kept on disk and how list files are
 * named, written and read. A recorded fetch sets the next time from an interval plus jitter; that
 * time, the failure count and the presence of the list file then decide whether a list is due.
 * State is saved as JSON with a fixed layout and loads back equal, while a state file that is
 * absent or refused loads as an empty map. The last test covers the filter that picks single lines
 * out of several lists.
 */
#include "wayvane_adblock/update/state_file.hpp"

#include "wayvane_adblock/engines.hpp"

#include "temp_dir.hpp"

#include "qel_base/hash.hpp"
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace wayvane_adblock;

namespace {

UpdateOutcome outcome(UpdateOutcome::Kind kind, std::string error = {})
{
    return UpdateOutcome { kind, std::move(error) };
}

// A record with every field set, used both for the golden JSON and as the starting point for a
// recorded fetch. Its next_fetch is 90000 seconds after fetched_at: the refresh time of 86400 plus
// 3600, which is within the tenth allowed for jitter.
ListState full_state()
{
    ListState s;
    s.url = "https://lists.example/easylist.txt";
    s.etag = "\"abc\"";
    s.last_modified = "Sat, 12 Dec 2026 10:00:00 GMT";
    s.fetched_at = 1700000000;
    s.changed_at = 1690000000;
    s.next_fetch = 1700090000;
    s.refresh_secs = 86400;
    s.failures = 0;
    s.bytes = 1234;
    s.content_hash = "00ff00ff00ff00ff";
    s.rules = { 10, 20, 3 };
    s.last_result = outcome(UpdateOutcome::Kind::Updated);
    return s;
}

} // namespace

TEST(StateFile, RefreshIntervalBackoffAndJitter)
{
    // Without a wish the interval is one day. A given value is held between one hour and fourteen
    // days, so 30 days, or 2592000 seconds, is cut to 1209600.
    EXPECT_EQ(refresh_interval(std::nullopt), 86400u);
    EXPECT_EQ(refresh_interval(0), 3600u);
    EXPECT_EQ(refresh_interval(3599), 3600u);
    EXPECT_EQ(refresh_interval(7200), 7200u);
    EXPECT_EQ(refresh_interval(30 * 86400), 1209600u);

    // The index is the number of failures. Zero and one both wait 900 seconds, then the wait
    // doubles: six failures give 900 * 32 = 28800. Seven would give 57600 and are capped at 43200.
    const uint64_t backoff[] = { 900, 900, 1800, 3600, 7200, 14400, 28800, 43200, 43200 };
    for (uint32_t f = 0; f < std::size(backoff); ++f)
        EXPECT_EQ(failure_backoff(f), backoff[f]) << f;
    // The largest count must still give the cap, so the doubling may not overflow or shift out of
    // range.
    EXPECT_EQ(failure_backoff(UINT32_MAX), 43200u);

    // FNV-1a over the id, then the 8 little-endian bytes of now.
    std::string bytes = "easylist";
    // All eight bytes differ, so hashing them in another order would change the result.
    uint64_t now = 0x0102030405060708ull;
    for (int i = 0; i < 8; ++i)
        bytes.push_back(char((now >> (8 * i)) & 0xff));
    // A tenth of 86400 is 8640, and the remainder by 8641 makes both 0 and 8640 possible. A span
    // of 9 has a tenth of 0, which leaves only 0.
    EXPECT_EQ(schedule_jitter("easylist", now, 86400), qel::fnv1a64(bytes) % 8641);
    EXPECT_EQ(schedule_jitter("x", 5, 9), 0u) << "spans below 10 give no jitter";

    // Lists fetched in the same second spread out, each within a tenth of the span.
    std::set<uint64_t> seen;
    for (int i = 0; i < 50; ++i) {
        uint64_t jitter = schedule_jitter("list-" + std::to_string(i), 1700000000, 86400);
        EXPECT_LE(jitter, 8640u);
        seen.insert(jitter);
    }
    // The jitter depends only on id, time and span, so this count is the same on each run. A few
    // equal values among the 50 are allowed.
    EXPECT_GT(seen.size(), 40u);
}

TEST(StateFile, RecordFetchChangesOnlyTheSchedule)
{
    ListState state = full_state();
    // Starts above zero so that the reset by a successful fetch can be seen.
    state.failures = 4;
    ListState before = state;
    uint64_t now = 1800000000;
    record_fetch(state, "easylist", now, 86400, outcome(UpdateOutcome::Kind::NotModified));
    EXPECT_EQ(state.fetched_at, now);
    EXPECT_EQ(state.failures, 0u);
    EXPECT_GE(*state.next_fetch, now + 86400);
    // The upper bound is the interval of 86400 plus the largest jitter of 8640.
    EXPECT_LE(*state.next_fetch, now + 95040);
    EXPECT_EQ(state.last_result, outcome(UpdateOutcome::Kind::NotModified));
    // Puts back the four fields that a fetch may change. The comparison of the whole record then
    // proves that the rest, such as changed_at, etag and content_hash, was left alone.
    state.fetched_at = before.fetched_at;
    state.failures = before.failures;
    state.next_fetch = before.next_fetch;
    state.last_result = before.last_result;
    EXPECT_EQ(state, before);
}

TEST(StateFile, ListFileNamesAndCustomSources)
{
    std::filesystem::path folder = "/cache/adblock";
    EXPECT_EQ(list_file_path(folder, "easylist"), folder / "easylist.txt");
    // Letters, digits and the hyphen stay as they are; the dot, slash and space each become an
    // underscore, so an id cannot lead into another folder.
    EXPECT_EQ(list_file_path(folder, "a.b/c d-E9"), folder / "a_b_c_d-E9.txt");
    EXPECT_EQ(list_file_path(folder, "\xC3\xA9t\xE2\x82\xAC"), folder / "_t_.txt") << "one _ per character";

    // The address is trimmed before it is hashed, so stray blanks around a pasted address do not
    // give a second id.
    Source source = custom_source("  https://lists.example/mine.txt \n");
    EXPECT_EQ(source, custom_source("https://lists.example/mine.txt"));
    EXPECT_EQ(source.id, fmt::format("custom-{:016x}", qel::fnv1a64("https://lists.example/mine.txt")));
    // "custom-" has 7 characters, and the hash is padded with zeros to 16 hex digits, so the id
    // has a fixed length.
    EXPECT_EQ(source.id.size(), 7u + 16u);
    EXPECT_EQ(source.title, "https://lists.example/mine.txt");
    EXPECT_EQ(source.urls, std::vector<std::string> { "https://lists.example/mine.txt" });
    EXPECT_FALSE(source.homepage || source.license);
    EXPECT_TRUE(source.languages.empty());
    EXPECT_EQ(source.format, ListFormat::Adblock);
    EXPECT_EQ(source.purpose, ListPurpose::Ads);
}

TEST(StateFile, GoldenStateJson)
{
    ListStates lists;
    // Inserted before "a" but written after it: the lists come out sorted by id.
    lists["easylist"] = full_state();
    ListState failing;
    failing.next_fetch = 1000;
    failing.failures = 2;
    failing.last_result = outcome(UpdateOutcome::Kind::Failed, "x: \"q\"\t\x01\xC3\xA9\x7f");
    lists["a"] = failing;

    // The raw string is broken off around the bytes of é and 0x7f, because escapes such as \xC3
    // have no meaning inside a raw string. Unset fields are written as null, while "error" appears
    // only for a failed result.
    std::string const golden = R"({
  "version": 1,
  "lists": {
    "a": {
      "url": null,
      "etag": null,
      "last_modified": null,
      "fetched_at": null,
      "changed_at": null,
      "next_fetch": 1000,
      "refresh_secs": null,
      "failures": 2,
      "bytes": 0,
      "content_hash": null,
      "rules": {
        "network": 0,
        "cosmetic": 0,
        "unsupported": 0
      },
      "last_result": {
        "result": "failed",
        "error": "x: \"q\"\t\u0001)"
                               "\xC3\xA9\x7f"
                               R"("
      }
    },
    "easylist": {
      "url": "https://lists.example/easylist.txt",
      "etag": "\"abc\"",
      "last_modified": "Sat, 12 Dec 2026 10:00:00 GMT",
      "fetched_at": 1700000000,
      "changed_at": 1690000000,
      "next_fetch": 1700090000,
      "refresh_secs": 86400,
      "failures": 0,
      "bytes": 1234,
      "content_hash": "00ff00ff00ff00ff",
      "rules": {
        "network": 10,
        "cosmetic": 20,
        "unsupported": 3
      },
      "last_result": {
        "result": "updated"
      }
    }
  }
})";
    EXPECT_EQ(encode_state_file(lists), golden);
    EXPECT_EQ(encode_state_file({}), "{\n  \"version\": 1,\n  \"lists\": {}\n}");

    TempDir dir;
    // The "adblock" folder does not exist yet, so saving has to create it.
    ASSERT_TRUE(save_state(dir.path() / "adblock", lists));
    EXPECT_EQ(TempDir::read(dir.path() / "adblock" / "state.json"), golden);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "adblock" / "state.json.tmp"));
    EXPECT_EQ(load_state(dir.path() / "adblock"), lists);
}

TEST(StateFile, LoadingIsLenientWithinARecordAndStrictAboutStructure)
{
    TempDir dir;
    // Each call puts its text in the same state.json and loads it through the real file path.
    auto load = [&](std::string_view text) {
        dir.write("state.json", text);
        return load_state(dir.path());
    };
    EXPECT_TRUE(load_state(dir.path() / "missing").empty());

    auto lenient = load(R"({"version":1,"lists":{"x":{"failures":3,"extra":[1,2],"next_fetch":null}}})");
    ASSERT_EQ(lenient.size(), 1u);
    EXPECT_EQ(lenient["x"].failures, 3u);
    EXPECT_EQ(lenient["x"].rules, RuleCounts {});

    // From here a refusal shows as an empty map and not as an error, so the caller starts with no
    // state. The first text is well formed and fails only on its version number.
    EXPECT_TRUE(load(R"({"version":2,"lists":{"x":{}}})").empty());
    EXPECT_TRUE(load(R"({"version":1,"lists":{"x":{"failures":1,"failures":2}}})").empty());
    EXPECT_TRUE(load(R"({"version":1,"lists":{"x":{"last_result":{"result":"failed"}}}})").empty());
    EXPECT_TRUE(load(R"({"version":1,"lists":{"x":{"last_result":{"result":"skipped"}}}})").empty());
    EXPECT_TRUE(load(R"({"version":1,"lists":{"x":{"bytes":"12"}}})").empty());
    EXPECT_TRUE(load("{\"version\":1,\"lists\":{}} {}").empty());
    EXPECT_EQ(load(R"({"version":1,"lists":{"x":{"last_result":{"result":"not-due"}}}})")["x"].last_result,
        outcome(UpdateOutcome::Kind::NotDue));
}

TEST(StateFile, AtomicWritesAndThePrivateFolder)
{
    TempDir dir;
    auto folder = dir.path() / "cache" / "adblock";
    ASSERT_TRUE(create_private_folder(folder));
    struct stat st { };
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask keeps just the permission bits, which must grant access to the owner and nobody
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(create_private_folder(folder)) << "an existing folder is fine";

    auto file = dir.path() / "deep" / "er" / "list.txt";
    // Missing parent folders are created, and the second write replaces the first file completely.
    ASSERT_TRUE(write_file_atomically(file, "one"));
    ASSERT_TRUE(write_file_atomically(file, "two"));
    EXPECT_EQ(TempDir::read(file), "two");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "deep" / "er" / "list.txt.tmp"));

    // A parent that is a file: the system's message, and the target untouched.
    dir.write("blocker", "x");
    auto failed = write_file_atomically(dir.path() / "blocker" / "state.json", "{}");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());

    // The tag comes before the id in the arguments, and both are handed back along with the text.
    auto stored = read_stored_list("tag", "list", file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, "list");
    EXPECT_EQ(stored->tag, "tag");
    EXPECT_EQ(*stored->text, "two");
    dir.write("bad.txt", "a\xFF");
    EXPECT_FALSE(read_stored_list("", "bad", dir.path() / "bad.txt")) << "not UTF-8";
    EXPECT_FALSE(read_stored_list("", "none", dir.path() / "none.txt"));
}

TEST(StateFile, DueTimes)
{
    TempDir dir;
    dir.write("present.txt", "||a^");
    dir.write("other.txt", "||b^");
    // Has the name of a list file but is a directory, to show that the path existing is not
    // enough.
    std::filesystem::create_directories(dir.path() / "folder.txt");
    auto source = [](std::string id) {
        Source s;
        s.id = std::move(id);
        return s;
    };
    const uint64_t now = 5000;
    // The stored time counts if the list file is there or the last attempts failed. Otherwise the
    // list is due at once, so "gone", with no file and no failures, is due in spite of its 9000.
    ListStates lists;
    lists["present"].next_fetch = 9000;
    lists["folder"].next_fetch = 9000;
    lists["Other"].next_fetch = 9000;
    lists["gone"].next_fetch = 9000;
    lists["failing"] = ListState {};
    lists["failing"].next_fetch = 7000;
    lists["failing"].failures = 2;
    lists["past"].next_fetch = 100;

    auto earliest = [&](std::vector<std::string> ids) {
        std::vector<Source> sources;
        for (auto& id : ids)
            sources.push_back(source(id));
        // The result is the smallest time over the given sources, and there is none when no source
        // is given.
        return earliest_next_fetch(sources, dir.path(), lists, now);
    };
    EXPECT_EQ(earliest({}), std::nullopt);
    EXPECT_EQ(earliest({ "present" }), 9000u) << "a future time is returned as it is";
    EXPECT_EQ(earliest({ "present", "never" }), now) << "a list never downloaded is due now";
    EXPECT_EQ(earliest({ "folder" }), now) << "a folder is not a list file";
    EXPECT_EQ(earliest({ "other" }), now) << "ids compare byte for byte";
    EXPECT_EQ(earliest({ "gone" }), now) << "a file gone after a success is due";
    EXPECT_EQ(earliest({ "present", "past" }), now) << "no file";
    // One failure makes the stored time of "past" count although it has no file, so the answer
    // moves from now, 5000, to 100.
    lists["past"].failures = 1;
    EXPECT_EQ(earliest({ "present", "past" }), 100u) << "a past time is returned as it is";
    EXPECT_EQ(earliest({ "present", "failing" }), 7000u) << "a failing list waits out its back-off";

    // The second argument says whether the list file is present. A list becomes due at the very
    // second of next_fetch: 9000 is due and 8999 is not.
    EXPECT_TRUE(is_list_due(ListState {}, false, now));
    EXPECT_TRUE(is_list_due(lists["present"], true, 9000));
    EXPECT_FALSE(is_list_due(lists["present"], true, 8999));
    EXPECT_TRUE(is_list_due(lists["gone"], false, now));
    EXPECT_FALSE(is_list_due(lists["failing"], false, now));
    EXPECT_TRUE(is_list_due(lists["failing"], false, 7000));
}

TEST(StateFile, KeptLines)
{
    auto all = [](std::string_view) { return true; };
    // Each kept line is written with a single "\n" whatever ended it, so "c" gains the newline it
    // lacks and cannot run into a following text.
    std::string_view texts[] = { "a\r\nb\n", "c" };
    EXPECT_EQ(collect_kept_lines(texts, all), "a\nb\nc\n");
    std::string_view mac[] = { "a\rb\r\r" };
    EXPECT_EQ(collect_kept_lines(mac, all), "a\nb\n\n") << "a lone carriage return ends a line";
    std::string_view inner[] = { "x\n\ny\n" };
    EXPECT_EQ(collect_kept_lines(inner, all), "x\n\ny\n") << "an inner empty line is a line";
    // A generic hiding rule such as "##.ad" is not an exception, so nothing is kept and the result
    // is empty.
    std::string_view none[] = { "plain\n##.ad\n" };
    EXPECT_EQ(collect_kept_lines(none, is_generic_hide_exception), "");
    // Both generichide and its short form ghide are recognised, also with further options after
    // them. The kept line is copied as it is, with its inner and trailing spaces; only the line
    // ending changes.
    std::string_view kept[] = { "||a^\n@@||site.example^$generichide\r\n", "@@||b.example^$ghide,  ehide \n" };
    EXPECT_EQ(collect_kept_lines(kept, is_generic_hide_exception),
        "@@||site.example^$generichide\n@@||b.example^$ghide,  ehide \n");
}
