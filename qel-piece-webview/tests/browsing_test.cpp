/*
 * Checks the browsing helpers, from download names and paths through address and filter parsing to
 * prompts and download events. Several tests walk a table of inputs and print the one that fails.
 * Others touch state outside the test body: real files in a temporary folder, the HOME variable,
 * and remembered hosts and ids that are not cleared here, so a new test should pick values not
 * used yet.
 */
#include "qel_piece_webview/browsing.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace qel_piece_webview::browsing;
namespace fs = std::filesystem;

namespace {
// The process id keeps parallel test processes apart and rand() separates folders within one
// process. The folder and its contents go away with the object, even after a failed ASSERT, since
// that returns from the test body.
struct DownloadFolder {
    fs::path path;
    DownloadFolder()
    {
        path = fs::temp_directory_path()
            / ("qel-webview-dl-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
        fs::create_directories(path);
    }
    ~DownloadFolder() { fs::remove_all(path); }
    void touch(const std::string& name) { std::ofstream(path / name) << "x"; }
};
} // namespace

TEST(WebViewBrowsing, SafeDownloadNames)
{
    // The cases expect the part after the last slash or backslash, without characters unfit for a
    // file name and without dots and spaces at either end. When nothing is left, as for "/", the
    // second argument becomes the name.
    struct Case {
        std::string in, out;
    };
    for (const Case& c : { Case { "../../etc/passwd", "passwd" }, Case { "C:\\temp\\a?b.txt", "ab.txt" },
             Case { " . .hidden. . ", "hidden" }, Case { "/", "download" }, Case { "\"*:<>?|", "download" },
             Case { "a\x01\xc2\x85z", "az" }, Case { "report.pdf", "report.pdf" },
             // Format characters are never drawn: an override that makes a program read as "exe.pdf", a zero-width
             // space in front of a hidden name's dot, joiners, isolates and a byte order mark.
             Case { "\u202Efdp.exe", "fdp.exe" }, Case { "\u200B.bashrc", "bashrc" },
             Case { "\uFEFFin\u200Dvoice\u2066.pdf\u2069", "invoice.pdf" }, Case { "\u200B\u202E", "download" } })
        EXPECT_EQ(safe_download_name(c.in, "download"), c.out) << c.in;
}

// What the engine reports when a download's device fills up, in English and in another locale's words, becomes the
// one message the application names; any other failure keeps the engine's words.
TEST(WebViewBrowsing, ADownloadIntoAFullDeviceFailsWithAMessageTheApplicationCanName)
{
    // localized is the system's own wording for a full device. The permission case passes such a
    // wording that the engine text does not contain, so the engine's message must come back
    // unchanged.
    struct Case {
        std::string engine, localized, message;
    };
    const std::string no_space(download_no_space_message);
    for (const Case& c :
        { Case { "Error writing to file: No space left on device", "No space left on device", no_space },
            Case { "Fehler beim Schreiben in die Datei: Auf dem Gerät ist kein Speicherplatz mehr verfügbar",
                "Auf dem Gerät ist kein Speicherplatz mehr verfügbar", no_space },
            Case { "No space left on device", "", no_space },
            Case { "Error opening file /x/a.bin: Permission denied", "No space left on device",
                "Error opening file /x/a.bin: Permission denied" },
            Case { "Error writing to file: Disk quota exceeded", "", "Error writing to file: Disk quota exceeded" } })
        EXPECT_EQ(download_failure_message(c.engine, c.localized), c.message) << c.engine;
}

TEST(WebViewBrowsing, UniqueDownloadPathsReserveTheirFile)
{
    DownloadFolder folder;
    folder.touch("report.pdf");
    // The existing file counts as the first, so numbering starts at 2. The call creates the file
    // it names, which is why the same request next gives 3.
    auto second = unique_download_path(folder.path, "report.pdf");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "report (2).pdf");
    EXPECT_TRUE(fs::exists(*second)); // reserved, so a second download cannot take it
    EXPECT_EQ(unique_download_path(folder.path, "report.pdf")->filename(), "report (3).pdf");

    struct Case {
        std::string name, second;
    };
    // The number goes before the last dot: "archive.tar.gz" becomes "archive.tar (2).gz". A
    // leading dot starts a hidden name, not an extension, so ".bashrc" gets its number at the end.
    for (const Case& c : { Case { ".bashrc", ".bashrc (2)" }, Case { "archive.tar.gz", "archive.tar (2).gz" },
             Case { "notes", "notes (2)" }, Case { "a.", "a (2)." } }) {
        folder.touch(c.name);
        EXPECT_EQ(unique_download_path(folder.path, c.name)->filename(), c.second) << c.name;
    }
    EXPECT_EQ(unique_download_path(folder.path, "fresh.txt")->filename(), "fresh.txt");

    // A folder that cannot be written is an error, never a path that later fails.
    auto missing = unique_download_path(folder.path / "missing", "a.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(WebViewBrowsing, DefaultDownloadFolderFollowsHome)
{
    const char* home = std::getenv("HOME");
    // Copied because setenv and unsetenv may invalidate the pointer from getenv. The checks are
    // EXPECT, so HOME is restored after a failed one too.
    std::string saved = home ? home : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(default_download_folder(), fs::path("/home/someone/Downloads"));
    unsetenv("HOME");
    EXPECT_EQ(default_download_folder(), std::nullopt);
    if (home)
        setenv("HOME", saved.c_str(), 1);
}

TEST(WebViewBrowsing, WebSchemes)
{
    // Text without a usable scheme counts as web: "no colon" has none and ":start" has an empty
    // one. "localhost:8080" reads as the scheme localhost and falls outside. Letter case does not
    // matter.
    for (std::string_view inside :
        { "about:blank", "JavaScript:void(0)", "qel-tab:3", "no colon", ":start", "qel-resource://p1/", "HTTPS://x" })
        EXPECT_TRUE(is_web_scheme(inside)) << inside;
    for (std::string_view outside : { "mailto:x", "localhost:8080", "C:\\x", "steam://run" })
        EXPECT_FALSE(is_web_scheme(outside)) << outside;
}

TEST(WebViewBrowsing, FileAddresses)
{
    EXPECT_EQ(file_address_of_path("/"), "file:///");
    EXPECT_EQ(file_address_of_path("relative/a"), std::nullopt);
    // Slashes stay as they are. The percent sign itself becomes %25 so that decoding gives the
    // path back, and é is written as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(file_address_of_path("/home/a b/#%?é.txt"), "file:///home/a%20b/%23%25%3F%C3%A9.txt");
}

TEST(WebViewBrowsing, FileChooserFilters)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(file_chooser_filters({ "image/png,.PDF", " image/jpeg " }), (V { "png", "pdf", "jpg", "jpeg" }));
    // One entry without an extension to offer empties the whole list, png included; a partial
    // filter would hide files the page accepts.
    EXPECT_EQ(file_chooser_filters({ "image/png", "image/svg+xml" }), V {});
    EXPECT_EQ(file_chooser_filters({ ",", "text/csv" }), V { "csv" });
    EXPECT_EQ(
        file_chooser_filters({ "image/*", ".png" }), (V { "png", "jpg", "jpeg", "gif", "webp", "heic", "bmp", "svg" }));
    // All leading dots go but inner ones stay, and an entry that becomes empty keeps its place.
    EXPECT_EQ(strip_leading_dots({ "..png", ".", "tar.gz" }), (V { "png", "", "tar.gz" }));
}

TEST(WebViewBrowsing, VisitedHostsAndAcceptedDownloads)
{
    remember_visited_host("Example.COM");
    remember_visited_host("example.com");
    EXPECT_TRUE(host_is_remembered("EXAMPLE.com"));
    EXPECT_FALSE(host_is_remembered("other.example"));
    EXPECT_FALSE(accepted_download_known(41));
    remember_accepted_download(41, 7);
    EXPECT_TRUE(accepted_download_known(41));
}

TEST(WebViewBrowsing, PromptsAreAnsweredExactlyOnce)
{
    std::vector<std::pair<uint64_t, qel_piece_webview::content::PromptReply>> sent;
    auto record
        = [&](uint64_t id, const qel_piece_webview::content::PromptReply& reply) { sent.emplace_back(id, reply); };
    {
        // The inner scopes destroy the responders before the checks. The first is answered, so
        // neither cancel nor its destructor sends again; the second is never answered and sends a
        // default reply when destroyed.
        PromptResponder responder(5, record);
        responder.answer_text("hello");
        responder.cancel();
    }
    {
        PromptResponder dropped(6, record);
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, 5u);
    EXPECT_TRUE(sent[0].second.ok);
    EXPECT_EQ(sent[0].second.text, std::optional<std::string>("hello"));
    EXPECT_EQ(sent[1].first, 6u);
    EXPECT_EQ(sent[1].second, qel_piece_webview::content::PromptReply {});
}

TEST(WebViewBrowsing, DownloadEventsReachTheHandlerRegisteredUnderTheirId)
{
    std::vector<std::pair<int, DownloadEvent>> seen;
    auto handler_for = [&](int which) {
        return DownloadEventHandler([&seen, which](const DownloadEvent& event) { seen.emplace_back(which, event); });
    };
    EXPECT_FALSE(register_download_events(71, handler_for(1)).has_value());
    // A second registration under the same id replaces the first and hands it back.
    auto replaced = register_download_events(71, handler_for(2));
    ASSERT_TRUE(replaced.has_value());
    // From here on the first handler must stay silent, and the event for id 72, which has no
    // handler, must vanish, leaving two entries.
    deliver_download_event(71, download_event::Progress { 10, 100 });
    deliver_download_event(71, download_event::Finished { "/tmp/a.txt" });
    deliver_download_event(72, download_event::Failed { "nobody listens" });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 2);
    EXPECT_EQ(seen[0].second, DownloadEvent(download_event::Progress { 10, 100 }));
    EXPECT_EQ(seen[1].second, DownloadEvent(download_event::Finished { "/tmp/a.txt" }));
    (*replaced)(download_event::Failed { "old" });
    EXPECT_EQ(seen.back(), (std::pair<int, DownloadEvent>(1, download_event::Failed { "old" })));
}

TEST(WebViewBrowsing, CancellingADownloadGoesToTheRealisation)
{
    std::vector<uint64_t> cancelled;
    // A new thread has no canceller installed, so the first call exercises the empty case; join
    // makes the vector complete before it is read.
    std::thread([&] {
        // Without a realisation on the thread nothing happens.
        cancel_download(3);
        install_download_canceller(qel::SharedFn<void(uint64_t)>([&](uint64_t id) { cancelled.push_back(id); }));
        cancel_download(4);
        cancel_download(9);
    }).join();
    EXPECT_EQ(cancelled, (std::vector<uint64_t> { 4, 9 }));
}
