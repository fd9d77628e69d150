/*
 * Exercises the download list, the naming of saved files and the flow from an accepted download to
 * its stored record, with no browser engine running. accept_download answers a recording prompt
 * with a destination, or cancels it, and the handler registered on the prompt lets the test play
 * the engine's progress, finish and failure events. The list and the preference entry
 * "wayvane.downloads" are then read back. Flow tests set HOME and QEL_PREFS_DIR before a run
 * starts, and two of them begin a second run to see what the stored entry restores.
 */
#include "downloads/downloads.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_reactive/effect.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <unistd.h>

namespace qelapp::downloads {
namespace {

namespace state = store::download_state;

// A folder for one test, removed with its contents when the scope ends. The process id and a
// random number in the name keep test processes running side by side apart. The flow tests declare
// it before the environment guard, so it is destroyed after the guard.
struct ScratchFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("wayvane-downloads-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device {}()));
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
};

// answered stays empty until a destination is given, which tells an unanswered prompt from one
// answered with an empty path. The handler is kept so that the test can send events later, as the
// engine would.
struct RecordingPrompt final : DownloadPrompt {
    std::optional<std::string> answered;
    bool cancelled { false };
    qel::SharedFn<void(const DownloadEvent&)> handler;
    void answer(std::string path) override { answered = std::move(path); }
    void cancel() override { cancelled = true; }
    void register_events(uint64_t, qel::SharedFn<void(const DownloadEvent&)> events) override { handler = events; }
};

// Records the ids it is asked to cancel and reports nothing back, so a download stays running
// until the test sends its failure.
struct RecordingHost final : DownloadHost {
    std::vector<uint64_t> cancelled;
    void cancel_download(uint64_t id) override { cancelled.push_back(id); }
};

std::vector<uint64_t> ids(DownloadsSignal list)
{
    std::vector<uint64_t> out;
    for (const auto& download : list.get_untracked())
        out.push_back(download.id);
    return out;
}

TEST(DownloadList, EditsFollowTheRecordRules)
{
    qel_core::testing::run_fresh([] {
        auto list = DownloadsSignal(qel_reactive::create_signal<DownloadList>({}));
        int runs = 0;
        // The tracked read inside the effect makes it run again when the list announces a change,
        // so runs counts announcements.
        qel_reactive::create_effect([&] {
            (void)list.get();
            ++runs;
        });
        for (uint64_t id : { 1, 2, 3 })
            qel_reactive::batch([&] { download_add(list, id, "f" + std::to_string(id) + ".bin", "u", std::nullopt); });
        EXPECT_EQ(ids(list), (std::vector<uint64_t> { 3, 2, 1 }));
        qel_reactive::batch([&] { download_progress(list, 1, 10, 500); });
        qel_reactive::batch([&] { download_progress(list, 1, 20, std::nullopt); });
        // The newest download comes first, so index 2 is id 1. Its second progress event carried
        // no total, which leaves the 500 from the first in place while received moves to 20.
        EXPECT_EQ(list.get_untracked()[2].total, 500u);
        EXPECT_EQ(list.get_untracked()[2].received, 20u);

        // Finishing takes the name from the last component of the path, so "f1.bin" becomes
        // "a.pdf", and the 20 bytes received replace the announced total of 500.
        qel_reactive::batch([&] { download_finished(list, 1, "/home/u/Downloads/a.pdf"); });
        auto done = list.get_untracked()[2];
        EXPECT_EQ(done.name, "a.pdf");
        EXPECT_EQ(done.location, "/home/u/Downloads/a.pdf");
        EXPECT_EQ(done.total, 20u); // received wins
        qel_reactive::batch([&] { download_failed(list, 2, "canceled"); });
        // A finish after a failure still turns the record into a done one. A content address
        // yields no file name, so "f2.bin" is kept, and with nothing received the total becomes 0.
        qel_reactive::batch([&] { download_finished(list, 2, "content://media/x"); });
        EXPECT_EQ(list.get_untracked()[1].name, "f2.bin");
        EXPECT_EQ(list.get_untracked()[1].total, 0u);
        EXPECT_TRUE(is_done(list.get_untracked()[1]));

        int before = runs;
        qel_reactive::batch([&] { download_progress(list, 999, 1, std::nullopt); });
        EXPECT_EQ(runs, before + 1); // an unknown id still announces a change
        // Ids 1 and 2 are done by now; id 3 is still running, so it is the one that stays.
        qel_reactive::batch([&] { downloads_clear_inactive(list); });
        EXPECT_EQ(ids(list), (std::vector<uint64_t> { 3 }));
    });
    // A trailing slash and "." are passed over, so "/a/b/./" gives "b". A path that ends in "..",
    // is empty or is the root has no name to give, and a content address is not read as a path.
    EXPECT_EQ(finished_file_name("/a/b/./"), "b");
    EXPECT_EQ(finished_file_name("/a/.."), std::nullopt);
    EXPECT_EQ(finished_file_name(""), std::nullopt);
    EXPECT_EQ(finished_file_name("/"), std::nullopt);
    EXPECT_EQ(finished_file_name("content:x/y"), std::nullopt);
}

TEST(DownloadList, StatusTextsAndSearch)
{
    // The fields are in the order id, name, address, location, received, total, state. Sizes count
    // 1000 bytes to the KB, so 1500 reads "1.5 KB". While a download runs, a total that is missing
    // or 0 gives the received size alone, and 1500 of 3000 gives the progress text instead.
    auto text = [](store::Download d) { return download_status_text(d); };
    EXPECT_EQ(std::get<std::string>(text({ 1, "a", "u", "", 0, std::nullopt, state::Running {} })), "0 bytes");
    EXPECT_EQ(std::get<std::string>(text({ 1, "a", "u", "", 1500, 0, state::Running {} })), "1.5 KB");
    auto progress
        = std::get<qel_localization_ui::LocalizedText>(text({ 1, "a", "u", "", 1500, 3000, state::Running {} }));
    EXPECT_EQ(progress.key, "download_progress");
    // A done download shows its total, 5000 bytes, and not the 10 received.
    EXPECT_EQ(std::get<std::string>(text({ 1, "a", "u", "", 10, 5000, state::Done {} })), "5.0 KB");
    EXPECT_EQ(
        std::get<qel_localization_ui::LocalizedText>(text({ 1, "a", "u", "", 0, {}, state::Failed { "canceled" } }))
            .key,
        "download_canceled");
    // A full device and a run that ended mid-download are named; any other failure reads "Failed".
    for (auto [reason, key] : { std::pair { "no Downloads folder", "download_failed" },
             std::pair { "Error writing to file: Permission denied", "download_failed" },
             std::pair { "no space left on the device", "download_failed_no_space" },
             std::pair { "interrupted", "download_interrupted" } })
        EXPECT_EQ(
            std::get<qel_localization_ui::LocalizedText>(text({ 1, "a", "u", "", 0, {}, state::Failed { reason } }))
                .key,
            key)
            << reason;
    DownloadList list { { 1, "Tide-Table.txt", "u", "", 0, {}, state::Done {} },
        { 2, "other", "u", "", 0, {}, state::Done {} } };
    // The search text is trimmed and compared without regard to case, so "  TIDE " finds
    // "Tide-Table.txt". Text that is blank once trimmed matches the whole list.
    EXPECT_EQ(downloads_matching(list, "  TIDE ").size(), 1u);
    EXPECT_EQ(downloads_matching(list, "   ").size(), 2u);
}

TEST(DownloadNames, PageNamesBecomeOneSafeComponentAndNeverOverwrite)
{
    // Both kinds of slash separate components and the last one is kept, which drops the folders a
    // page puts in front. Leading spaces and dots go, a newline becomes "_", and a name with
    // nothing left becomes "download".
    EXPECT_EQ(safe_download_name("../../etc/passwd"), "passwd");
    EXPECT_EQ(safe_download_name("..\\..\\boot.ini"), "boot.ini");
    EXPECT_EQ(safe_download_name("  .hidden"), "hidden");
    EXPECT_EQ(safe_download_name("a\nb.txt"), "a_b.txt");
    EXPECT_EQ(safe_download_name(""), "download");
    EXPECT_EQ(safe_download_name("/"), "download");
    EXPECT_EQ(safe_download_name(".."), "download");
    ScratchFolder folder;
    EXPECT_EQ(unique_download_path(folder.path, "report.pdf"), folder.path / "report.pdf");
    std::ofstream(folder.path / "report.pdf") << "1";
    std::ofstream(folder.path / "report (1).pdf") << "2";
    // The number goes before the extension and counts up past names already on disk: report.pdf
    // and report (1).pdf exist, so the next is report (2).pdf. A name without an extension gets it
    // at the end.
    EXPECT_EQ(unique_download_path(folder.path, "report.pdf"), folder.path / "report (2).pdf");
    std::ofstream(folder.path / "notes") << "1";
    EXPECT_EQ(unique_download_path(folder.path, "notes"), folder.path / "notes (1)");
}

TEST(DownloadNames, HostileNamesFromTheFixtureAreSavedWhereTheEngineCanWriteThem)
{
    std::ifstream file(std::string(WAYVANE_DOWNLOADS_FIXTURES) + "/hostile_names.json");
    ASSERT_TRUE(file);
    auto fixture = nlohmann::json::parse(file);
    ScratchFolder folder;
    for (const auto& entry : fixture.at("names")) {
        std::string suggested = entry.at("suggested").get<std::string>();
        std::string saved = safe_download_name(suggested);
        SCOPED_TRACE(suggested);
        EXPECT_EQ(saved, entry.at("saved").get<std::string>());
        EXPECT_FALSE(saved.empty() || saved.starts_with('.'));
        // The engine writes to the name with ".wkdownload" appended, and a second download of the same name gets a
        // numbered one: both must be names the file system takes.
        auto first = unique_download_path(folder.path, saved);
        // Opening the file for writing is the check itself: the file system refuses a name that is
        // too long, and the stream then converts to false.
        EXPECT_TRUE(std::ofstream(first.string() + ".wkdownload")) << first;
        // Creating this file takes the name, which is what makes the next call return a different
        // path.
        EXPECT_TRUE(std::ofstream(first));
        auto second = unique_download_path(folder.path, saved);
        EXPECT_NE(second, first);
        EXPECT_TRUE(std::ofstream(second.string() + ".wkdownload")) << second;
    }
}

TEST(DownloadFlow, AcceptedDownloadsAreSavedFinishedAndStoredAndRunningOnesCancel)
{
    ScratchFolder home;
    qel::testing::EnvGuard env;
    env.set("HOME", home.path.string());
    env.set("QEL_PREFS_DIR", home.path.string());
    qel_core::testing::run_fresh([&] {
        auto pane = qel_reactive::create_signal(wayvane_model::LibrarySection::History);
        auto first = std::make_shared<RecordingPrompt>();
        auto second = std::make_shared<RecordingPrompt>();
        qel_reactive::batch([&] {
            accept_download({ 7, "../tide table.txt", 12, "https://files.example/t", first }, pane);
        });
        // The test creates the file in the engine's place, so that the second download finds the
        // name taken and is given "tide table (1).txt".
        std::ofstream(*first->answered) << "x";
        qel_reactive::batch([&] {
            accept_download({ 8, "tide table.txt", std::nullopt, "https://files.example/t", second }, pane);
        });
        EXPECT_EQ(pane.get_untracked(), wayvane_model::LibrarySection::Downloads);
        EXPECT_EQ(*first->answered, (home.path / "Downloads" / "tide table.txt").string());
        EXPECT_EQ(*second->answered, (home.path / "Downloads" / "tide table (1).txt").string());

        auto host = std::make_shared<RecordingHost>();
        install_download_host(host);
        auto running = downloads_state().get_untracked().front();
        // The newest record, id 8, is still running, so removing it asks the host to cancel and
        // leaves both records listed. Its end comes with the failure event sent further down.
        remove_download(running);
        EXPECT_EQ(host->cancelled, std::vector<uint64_t> { 8 }); // cancelled through the web view
        EXPECT_EQ(downloads_state().get_untracked().size(), 2u);

        qel_reactive::batch([&] { first->handler(event::Progress { 12, 12 }); });
        qel_reactive::batch([&] { first->handler(event::Finished { *first->answered }); });
        qel_reactive::batch([&] { second->handler(event::Failed { "canceled" }); });
        auto stored = qel_part_preferences::prefs_get("wayvane.downloads");
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored,
            "[{\"id\":7,\"name\":\"tide table.txt\",\"url\":\"https://files.example/t\",\"location\":\""
                + *first->answered + "\",\"received\":12,\"total\":12,\"state\":\"Done\"}]");
        // Clearing writes the stored entry as well, leaving "[]", so the cleared downloads do not
        // come back at the next start.
        EXPECT_TRUE(downloads_clearable());
        clear_finished_downloads();
        EXPECT_TRUE(downloads_state().get_untracked().empty());
        EXPECT_EQ(qel_part_preferences::prefs_get("wayvane.downloads"), "[]");
    });

    // The next run restores the stored finished downloads with ids counted down from the top.
    qel_part_preferences::prefs_set("wayvane.downloads",
        R"([{"id":1,"name":"a","url":"u","state":"Done"},{"id":2,"name":"b","url":"u","state":"Done"}])");
    // The stored ids 1 and 2 are replaced: the first entry gets 2^64 - 1 and the second one less.
    // The entries carry no location or sizes and are still restored.
    qel_core::testing::run_fresh([] {
        EXPECT_EQ(ids(downloads_state()), (std::vector<uint64_t> { 18446744073709551615u, 18446744073709551614u }));
    });
    // Valid JSON that is not an array restores nothing.
    EXPECT_TRUE(restored_downloads(std::string_view("{}")).empty());
}

// A private tab's download is listed like any other while the browser runs, and is never stored: not while it runs
// (when an ordinary one is stored with its destination) and not once it is done.
TEST(DownloadFlow, APrivateTabsDownloadIsListedButNeverStored)
{
    ScratchFolder home;
    qel::testing::EnvGuard env;
    env.set("HOME", home.path.string());
    env.set("QEL_PREFS_DIR", home.path.string());
    qel_core::testing::run_fresh([&] {
        auto pane = qel_reactive::create_signal(wayvane_model::LibrarySection::History);
        auto ordinary = std::make_shared<RecordingPrompt>();
        auto hidden = std::make_shared<RecordingPrompt>();
        qel_reactive::batch([&] {
            accept_download({ 7, "tide.txt", 1, "https://files.example/tide", ordinary }, pane);
            accept_download(
                { 9, "secret.txt", 1, "https://hidden.example/secret", hidden, wayvane_model::TabPrivacy::Private },
                pane);
        });
        EXPECT_EQ(ids(downloads_state()), (std::vector<uint64_t> { 9, 7 }));
        ASSERT_TRUE(hidden->answered);
        // Read while both are still running. Finding the ordinary download shows that the list was
        // stored at all, without which the absence of the private one would prove nothing.
        auto stored = qel_part_preferences::prefs_get("wayvane.downloads").value_or("");
        EXPECT_NE(stored.find("tide.txt"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("hidden.example"), std::string::npos) << stored;
        for (auto* prompt : { ordinary.get(), hidden.get() }) {
            std::ofstream(*prompt->answered) << "x";
            qel_reactive::batch([&] { prompt->handler(event::Finished { *prompt->answered }); });
        }
        EXPECT_EQ(downloads_state().get_untracked().size(), 2u);
        stored = qel_part_preferences::prefs_get("wayvane.downloads").value_or("");
        EXPECT_NE(stored.find("tide.txt"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("hidden.example"), std::string::npos) << stored;
        EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
    });
}

// A run killed mid-download leaves the engine's files: the empty one that holds the download's name and the partial
// beside it. The record stored with its destination when the download began tells the next start whose they are.
TEST(DownloadFlow, ADownloadARunLeftRunningIsListedAsInterruptedAndItsFilesGo)
{
    ScratchFolder home;
    qel::testing::EnvGuard env;
    env.set("HOME", home.path.string());
    env.set("QEL_PREFS_DIR", home.path.string());
    const auto folder = home.path / "Downloads";
    auto tide = std::make_shared<RecordingPrompt>();
    auto whole = std::make_shared<RecordingPrompt>();
    auto dropped = std::make_shared<RecordingPrompt>();
    qel_core::testing::run_fresh([&] {
        auto pane = qel_reactive::create_signal(wayvane_model::LibrarySection::History);
        qel_reactive::batch([&] {
            accept_download({ 5, "tide.bin", 1 << 20, "https://files.example/tide.bin", tide }, pane);
            accept_download({ 6, "whole.bin", 4, "https://files.example/whole.bin", whole }, pane);
            accept_download({ 7, "dropped.bin", std::nullopt, "https://files.example/dropped.bin", dropped }, pane);
        });
        ASSERT_TRUE(tide->answered && whole->answered && dropped->answered);
        // A download that failed is no longer stored as running.
        qel_reactive::batch([&] { dropped->handler(event::Failed { "canceled" }); });
        auto stored = qel_part_preferences::prefs_get("wayvane.downloads");
        ASSERT_TRUE(stored);
        // Newest first, so whole.bin (6) comes before tide.bin (5), and 1 << 20 is written as
        // 1048576. No progress event was sent, so received is 0 in both.
        EXPECT_EQ(*stored,
            "[{\"id\":6,\"name\":\"whole.bin\",\"url\":\"https://files.example/whole.bin\",\"location\":\""
                + *whole->answered
                + "\",\"received\":0,\"total\":4,\"state\":\"Running\"},{\"id\":5,\"name\":\"tide.bin\",\"url\":"
                  "\"https://files.example/tide.bin\",\"location\":\""
                + *tide->answered + "\",\"received\":0,\"total\":1048576,\"state\":\"Running\"}]");
    });
    // Killed here: the engine held tide.bin with an empty file and wrote the partial beside it; whole.bin had been
    // renamed into place, whole, before the end.
    std::ofstream(*tide->answered);
    std::ofstream(*tide->answered + ".wkdownload") << std::string(65536, 't');
    std::ofstream(*whole->answered) << "tide";
    std::ofstream(folder / "empty neighbour.txt");

    // The second run turns a record stored as Running into a failed one with the interrupted
    // reason and no location. That holds for whole.bin too, although its file is complete: the
    // stored state decides how the record is listed, and the file's content decides whether the
    // file stays.
    qel_core::testing::run_fresh([&] {
        auto list = downloads_state().get_untracked();
        ASSERT_EQ(list.size(), 2u);
        for (const auto& download : list) {
            SCOPED_TRACE(download.name);
            EXPECT_EQ(download.state, store::DownloadState(state::Failed { std::string(interrupted_reason) }));
            EXPECT_TRUE(download.location.empty());
            EXPECT_EQ(std::get<qel_localization_ui::LocalizedText>(download_status_text(download)).key,
                "download_interrupted");
        }
        EXPECT_FALSE(std::filesystem::exists(*tide->answered));
        EXPECT_FALSE(std::filesystem::exists(*tide->answered + ".wkdownload"));
        // A file with content is the user's, and so is an empty file no download left.
        EXPECT_TRUE(std::filesystem::exists(*whole->answered));
        EXPECT_TRUE(std::filesystem::exists(folder / "empty neighbour.txt"));
        // Stored again at once: the next start finds nothing left running.
        EXPECT_EQ(qel_part_preferences::prefs_get("wayvane.downloads"), "[]");
        // With the empty file and the partial gone, the same download gets its plain name again
        // and not "tide (1).bin".
        EXPECT_EQ(unique_download_path(folder, "tide.bin"), folder / "tide.bin");
    });
}

TEST(DownloadFlow, WithoutAHomeFolderTheDownloadFailsAndThePromptIsCancelled)
{
    ScratchFolder prefs;
    qel::testing::EnvGuard env;
    // An empty HOME leaves no Downloads folder to save into.
    env.set("HOME", "");
    env.set("QEL_PREFS_DIR", prefs.path.string());
    qel_core::testing::run_fresh([] {
        auto pane = qel_reactive::create_signal(wayvane_model::LibrarySection::Bookmarks);
        auto prompt = std::make_shared<RecordingPrompt>();
        qel_reactive::batch([&] { accept_download({ 3, "x", std::nullopt, "u", prompt }, pane); });
        // The prompt is cancelled rather than left waiting for an answer, and the download is
        // still listed, with the reason it failed.
        EXPECT_TRUE(prompt->cancelled);
        EXPECT_FALSE(prompt->answered);
        auto record = downloads_state().get_untracked().front();
        EXPECT_EQ(record.state, store::DownloadState(state::Failed { "no Downloads folder" }));
    });
}

} // namespace
} // namespace qelapp::downloads
