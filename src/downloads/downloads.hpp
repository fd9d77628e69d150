// The browser's download list: one list signal per interface thread (newest first) shared by every window, its
// edits, the stored copy of its finished downloads under "wayvane.downloads", the status texts of its rows, and the
// flow from a web view's download request to a saved file. The web view's side (prompts, events, cancelling) is
// reached through `DownloadHost` and `DownloadPrompt`. Interface thread only.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_reactive/signal.hpp"
#include "store/download.hpp"
#include "wayvane_model/library_section.hpp"
#include "wayvane_model/tab_privacy.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qelapp::downloads {

using DownloadList = std::vector<store::Download>;
using DownloadsSignal = qel_reactive::Signal<DownloadList>;

// The reasons a failed download gives besides "canceled" that its row names: the device of its folder was full (the
// web view's report of it), or the browser ended while it ran (found at the next start).
inline constexpr std::string_view no_space_reason = "no space left on the device";
inline constexpr std::string_view interrupted_reason = "interrupted";

// The thread's list, created on first use: the stored downloads (outside fixture mode), each with a new id counted
// down from the largest 64-bit value so none meets an id of the web view, and those that were still running when the
// last run ended recovered as interrupted.
DownloadsSignal downloads_state();
DownloadList restored_downloads(std::optional<std::string_view> stored);
// A download stored as running belongs to a run that ended before it did: it becomes failed as interrupted, and what
// the engine left of it goes, the partial ".wkdownload" file beside its destination and the empty file the engine
// reserves under the destination's own name (never a file with content). Answers whether any was recovered.
bool recover_interrupted_downloads(DownloadList& list);

// The list edits. Each announces a change whenever it reached the list, even when no record matched.
void download_add(DownloadsSignal list, uint64_t id, std::string name, std::string url, std::optional<uint64_t> total);
void download_progress(DownloadsSignal list, uint64_t id, uint64_t received, std::optional<uint64_t> total);
void download_failed(DownloadsSignal list, uint64_t id, std::string reason);
void download_finished(DownloadsSignal list, uint64_t id, std::string_view path);
void downloads_clear_inactive(DownloadsSignal list);
void download_remove(DownloadsSignal list, uint64_t id);

// The file name a finished path gives the record: its last component when there is one, it is valid UTF-8 and the
// path does not begin with "content:".
std::optional<std::string> finished_file_name(std::string_view path);

// Stores the finished downloads (at most 200, newest first) and the running ones that have their destination, so
// that a run ended mid-download leaves a trace of its files; never a private tab's, and nothing in fixture mode.
void save_downloads(const DownloadList& list);
std::string stored_downloads_text(const DownloadList& list);
// The downloads pane's "Clear" action: keeps the running downloads and stores the list.
void clear_finished_downloads();
// Whether the list holds a download that is not running (tracked).
bool downloads_clearable();

using StatusText = std::variant<std::string, qel_localization_ui::LocalizedText>;
StatusText download_status_text(const store::Download& download);
qel_localization_ui::LocalizedText download_progress_text(std::string received, std::string total);
// The downloads whose lower-cased name holds the trimmed, lower-cased search text, in list order.
DownloadList downloads_matching(const DownloadList& list, std::string_view search);

// The engine writes a download to its name with ".wkdownload" appended and renames it when done: a name leaves room
// for that within the 255 bytes a file name may have.
inline constexpr size_t max_download_name_bytes = 255 - std::string_view(".wkdownload").size();

// A file name from a page, made one safe path component: separators go, control characters become "_", format
// characters (Unicode category Cf, never drawn) go, leading dots and blanks go until neither leads (never hidden, ".",
// ".." or empty), and a longer name is cut to max_download_name_bytes keeping its extension; "download" when nothing
// is left.
std::string safe_download_name(std::string_view suggested);
// The name itself when no such file exists in the folder, else "name (n).ext" with the first free n from 1, its stem
// cut so that the whole stays within max_download_name_bytes.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view name);
std::optional<std::filesystem::path> default_download_folder();

// The web view's side of one download.
namespace event {
struct Progress {
    uint64_t received { 0 };
    std::optional<uint64_t> total;
};
struct Finished {
    std::string path;
};
struct Failed {
    std::string message;
};
} // namespace event
using DownloadEvent = std::variant<event::Progress, event::Finished, event::Failed>;

class DownloadPrompt {
public:
    virtual ~DownloadPrompt() = default;
    // Exactly one of the two is called.
    virtual void answer(std::string path) = 0;
    virtual void cancel() = 0;
    virtual void register_events(uint64_t id, qel::SharedFn<void(const DownloadEvent&)> handler) = 0;
};

class DownloadHost {
public:
    virtual ~DownloadHost() = default;
    virtual void cancel_download(uint64_t id) = 0;
};

// The web view's host for this thread (installed by the web-view set-up).
void install_download_host(std::shared_ptr<DownloadHost> host);

struct DownloadRequest {
    uint64_t id { 0 };
    std::string name;
    std::optional<uint64_t> size;
    std::string url;
    std::shared_ptr<DownloadPrompt> prompt;
    // A private tab's download is listed for this run only.
    wayvane_model::TabPrivacy privacy { wayvane_model::TabPrivacy::Normal };
};

// Asks the user; accepting adds the record, picks the destination and shows the Downloads pane.
void confirm_download(DownloadRequest request, qel_reactive::Signal<wayvane_model::LibrarySection> library_pane_choice);
void accept_download(
    const DownloadRequest& request, qel_reactive::Signal<wayvane_model::LibrarySection> library_pane_choice);
void save_to_downloads_folder(const std::shared_ptr<DownloadPrompt>& prompt, std::string_view name, uint64_t id);
// Registers the download's events, stores the record with the destination as its location (a running download's
// location is where the engine writes it) and answers the prompt with the destination.
void answer_download_destination(
    const std::shared_ptr<DownloadPrompt>& prompt, const std::filesystem::path& destination, uint64_t id);
void on_download_event(uint64_t id, const DownloadEvent& event);
// The row action: a running download is cancelled through the web view; any other is removed and the list stored.
void remove_download(const store::Download& download);

} // namespace qelapp::downloads
