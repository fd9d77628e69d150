/*
 * Takes a download from a page's request to a record in the list and a file on disk.
 * confirm_download asks the user, accept_download adds the record, and the destination step
 * registers for events, stores the destination and only then answers the prompt; after that
 * on_download_event moves the record to done or failed. The list, the web view's host and the ids
 * of private downloads share one per-thread state, and events find their record by id. The list
 * edits touch only the signal, so a change that must outlive the run needs save_downloads after
 * it. First use of the list restores the stored records and tidies up after interrupted ones.
 */
#include "downloads/downloads.hpp"

#include "fixtures/fixture_web.hpp"
#include "qel_base/format_character.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/present/dialogs.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"
#include "store/download_list_form.hpp"
#include "wayvane_model/visits.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <system_error>
#include <unordered_set>

namespace qelapp::downloads {

using store::Download;
namespace download_state = store::download_state;

namespace {

struct DownloadsThreadState {
    // Empty until the first call of downloads_state, which fills it once for the thread.
    std::optional<DownloadsSignal> list;
    // Null until install_download_host runs; remove_download then leaves a running download as it
    // is.
    std::shared_ptr<DownloadHost> host;
    // The downloads of private tabs, never stored.
    std::unordered_set<uint64_t> unstored;
};

DownloadsThreadState& thread_downloads()
{
    return qel_reactive::thread_state<DownloadsThreadState>();
}

// Edits the first record with this id and stops there. An id without a record, such as one whose
// row was removed, changes nothing, so late events are harmless to the list.
template<typename F> void edit_first(DownloadsSignal list, uint64_t id, F&& edit)
{
    list.update([&](DownloadList& downloads) {
        for (auto& download : downloads) {
            if (download.id == id) {
                edit(download);
                return;
            }
        }
    });
}

// The part from the last dot on, dot included: "archive.tar.gz" gives ".gz". A name whose only dot
// leads, such as ".profile", has no extension.
std::string file_extension(std::string_view name)
{
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string() : std::string(name.substr(dot));
}

// stem + suffix + extension within max_download_name_bytes, the stem cut on a character boundary. An extension of
// more than 32 bytes is no extension worth keeping: the name is cut as a whole.
std::string fitted_download_name(std::string_view name, std::string_view suffix = {})
{
    std::string extension = file_extension(name);
    if (extension.size() > 32)
        extension.clear();
    std::string stem(name.substr(0, name.size() - extension.size()));
    // The limit is 244 bytes (255 less the 11 of ".wkdownload"), so " (1)" and ".pdf" leave 236
    // for the stem. The unsigned subtraction cannot wrap as long as the suffix stays short: the
    // extension takes at most 32 bytes and a numbered suffix at most 23.
    size_t room = max_download_name_bytes - suffix.size() - extension.size();
    if (stem.size() > room) {
        stem.resize(room);
        // The cut may fall inside a multi-byte character; bytes go from the end until the rest is
        // valid again. A stem that was invalid before the cut would shrink back to its first bad
        // byte, so callers pass valid UTF-8.
        while (!stem.empty() && !qel::utf8::is_valid(stem))
            stem.pop_back();
    }
    return stem + std::string(suffix) + extension;
}

} // namespace

DownloadList restored_downloads(std::optional<std::string_view> stored)
{
    if (!stored)
        return {};
    // Text that does not decode counts as no stored list, the same as a missing value.
    auto list = store::decode_download_list(*stored);
    if (!list)
        return {};
    // The complement of the index counts down from the top: record 0 gets 18446744073709551615,
    // record 1 gets 18446744073709551614.
    for (size_t k = 0; k < list->size(); ++k)
        (*list)[k].id = ~uint64_t(k);
    return std::move(*list);
}

bool recover_interrupted_downloads(DownloadList& list)
{
    namespace fs = std::filesystem;
    bool recovered = false;
    for (auto& download : list) {
        if (!is_running(download))
            continue;
        recovered = true;
        download.state = download_state::Failed { std::string(interrupted_reason) };
        fs::path destination(download.location);
        // Without an absolute destination there is no file to look for; a relative path would be
        // resolved against whatever folder this run started in.
        if (download.location.empty() || !destination.is_absolute())
            continue;
        std::error_code error;
        fs::path partial = destination;
        partial += ".wkdownload";
        // symlink_status does not follow links, so a link lying at this path is not a regular file
        // and stays. A failed removal is ignored: the record is recovered either way.
        if (fs::is_regular_file(fs::symlink_status(partial, error)))
            fs::remove(partial, error);
        // Another record may have finished at the same path with a file of zero bytes. That file
        // belongs to the finished record and must not be taken for the engine's empty placeholder.
        bool finished_there = std::any_of(list.begin(), list.end(),
            [&](const Download& other) { return is_done(other) && other.location == download.location; });
        if (!finished_there && fs::is_regular_file(fs::symlink_status(destination, error))
            && fs::file_size(destination, error) == 0 && !error)
            fs::remove(destination, error);
        // The failed record stops naming the path, even when a file with content was kept there.
        download.location.clear();
    }
    return recovered;
}

DownloadsSignal downloads_state()
{
    auto& state = thread_downloads();
    if (!state.list) {
        // The thread's list is still unset here, so nothing called before the assignment below may
        // go through downloads_state, or the restore would start again. save_downloads gets the
        // list as its argument and does not.
        DownloadList initial;
        if (!fixtures::fixture_mode()) {
            initial = restored_downloads(qel_part_preferences::prefs_get(store::downloads_key));
            // Stored again at once, so the next start does not find them running again.
            if (recover_interrupted_downloads(initial))
                save_downloads(initial);
        }
        // Owned by the root owner rather than by the caller's, so the list does not end with the
        // window that first asked for it.
        state.list = DownloadsSignal(
            qel_reactive::create_signal<DownloadList>(qel_reactive::root_owner(), std::move(initial)), {});
    }
    return *state.list;
}

void download_add(DownloadsSignal list, uint64_t id, std::string name, std::string url, std::optional<uint64_t> total)
{
    list.update([&](DownloadList& downloads) {
        // Goes in at the front, which keeps the list newest first; the storage limit relies on
        // that order. The location starts empty and is set once a destination is chosen.
        downloads.insert(downloads.begin(),
            Download { id, std::move(name), std::move(url), {}, 0, total, download_state::Running {} });
    });
}

void download_progress(DownloadsSignal list, uint64_t id, uint64_t received, std::optional<uint64_t> total)
{
    edit_first(list, id, [&](Download& download) {
        download.received = received;
        // A report without a total keeps the one known before, for example the size from the
        // request.
        if (total)
            download.total = total;
    });
}

void download_failed(DownloadsSignal list, uint64_t id, std::string reason)
{
    edit_first(list, id, [&](Download& download) { download.state = download_state::Failed { std::move(reason) }; });
}

std::optional<std::string> finished_file_name(std::string_view path)
{
    if (path.starts_with("content:"))
        return std::nullopt;
    std::filesystem::path parsed { std::string(path) };
    // Trailing separators and "." components do not name the file.
    while (!parsed.empty() && (parsed.filename().empty() || parsed.filename() == ".")) {
        // "/home/u/a.pdf/" has an empty last component, so its parent "/home/u/a.pdf" is tried
        // next. The root is its own parent, and without the check below the loop would never end.
        auto parent = parsed.parent_path();
        if (parent == parsed)
            break;
        parsed = parent;
    }
    std::string name = parsed.filename().string();
    if (name.empty() || name == "." || name == ".." || name == "/" || !qel::utf8::is_valid(name))
        return std::nullopt;
    return name;
}

void download_finished(DownloadsSignal list, uint64_t id, std::string_view path)
{
    auto name = finished_file_name(path);
    edit_first(list, id, [&](Download& download) {
        download.state = download_state::Done {};
        download.location = std::string(path);
        if (name)
            download.name = *name;
        // The bytes counted win over the announced size: 980 received of 1000 announced gives a
        // total of 980. If no progress was ever reported, received is still 0 and the announced
        // 1000 stays.
        if (download.received != 0 || !download.total)
            download.total = download.received;
    });
}

void downloads_clear_inactive(DownloadsSignal list)
{
    list.update(
        [](DownloadList& downloads) { std::erase_if(downloads, [](const auto& d) { return !is_running(d); }); });
}

void download_remove(DownloadsSignal list, uint64_t id)
{
    list.update([&](DownloadList& downloads) { std::erase_if(downloads, [&](const auto& d) { return d.id == id; }); });
}

std::string stored_downloads_text(const DownloadList& list)
{
    DownloadList kept;
    size_t finished = 0;
    for (const auto& download : list) {
        // The counter moves only for finished records, so running ones take none of the limit's
        // places. Failed records match neither branch and are dropped, which is why an interrupted
        // row shows for one run only.
        if (is_done(download) ? finished++ < store::stored_downloads_limit
                              : is_running(download) && !download.location.empty())
            kept.push_back(download);
    }
    return store::encode_download_list(kept);
}

void save_downloads(const DownloadList& list)
{
    if (fixtures::fixture_mode())
        return;
    const auto& unstored = thread_downloads().unstored;
    DownloadList kept;
    // Private downloads are filtered out before the limit is applied, so they do not push older
    // finished records out of the stored list.
    std::copy_if(list.begin(), list.end(), std::back_inserter(kept),
        [&](const Download& download) { return !unstored.contains(download.id); });
    (void)qel_part_preferences::prefs_set(store::downloads_key, stored_downloads_text(kept));
}

void clear_finished_downloads()
{
    auto list = downloads_state();
    downloads_clear_inactive(list);
    // Read untracked, so that a caller which tracks its reads does not come to depend on the list
    // here.
    if (auto current = list.try_get_untracked())
        save_downloads(*current);
}

bool downloads_clearable()
{
    return downloads_state().with([](const DownloadList& list) {
        return std::any_of(list.begin(), list.end(), [](const auto& d) { return !is_running(d); });
    });
}

qel_localization_ui::LocalizedText download_progress_text(std::string received, std::string total)
{
    auto text = qel_localization_ui::localized_text_new("download_progress");
    text = qel_localization_ui::localized_text_arg_text(std::move(text), "received", std::move(received));
    return qel_localization_ui::localized_text_arg_text(std::move(text), "total", std::move(total));
}

StatusText download_status_text(const Download& download)
{
    using wayvane_model::format_byte_size;
    if (is_running(download)) {
        // A total that is unknown or zero cannot be shown as "x of y"; the row then gives the
        // received size alone.
        if (download.total && *download.total != 0)
            return download_progress_text(format_byte_size(download.received), format_byte_size(*download.total));
        return format_byte_size(download.received);
    }
    if (is_done(download))
        return format_byte_size(download.total.value_or(download.received));
    // Running and done have returned above, so the state must be Failed; std::get throws for any
    // other. The reasons are compared as exact text, and one without a message of its own, such as
    // "no Downloads folder", gets the general failure text.
    const auto& reason = std::get<download_state::Failed>(download.state).reason;
    if (reason == store::canceled_reason)
        return qel_localization_ui::localized_text_new("download_canceled");
    if (reason == no_space_reason)
        return qel_localization_ui::localized_text_new("download_failed_no_space");
    if (reason == interrupted_reason)
        return qel_localization_ui::localized_text_new("download_interrupted");
    return qel_localization_ui::localized_text_new("download_failed");
}

DownloadList downloads_matching(const DownloadList& list, std::string_view search)
{
    std::string needle = qel::utf8::to_lower(qel::utf8::trim(search));
    DownloadList rows;
    for (const auto& download : list) {
        // A search of blanks alone trims to nothing and matches every record; " PDF " finds
        // "Report.PDF".
        if (needle.empty() || qel::utf8::to_lower(download.name).find(needle) != std::string::npos)
            rows.push_back(download);
    }
    return rows;
}

std::string safe_download_name(std::string_view suggested)
{
    // Invalid bytes are replaced first, so the steps below work on valid UTF-8 and the result is
    // valid too, as fitted_download_name needs.
    std::string lossless = qel::utf8::decode_lossy(suggested);
    // Only the last component of whatever path the page gave.
    size_t cut = lossless.find_last_of("/\\");
    // Both separators count on every platform: "..\dir/a.txt" becomes "a.txt", and a name that
    // ends in a separator becomes empty and ends as "download".
    std::string_view name
        = cut == std::string::npos ? std::string_view(lossless) : std::string_view(lossless).substr(cut + 1);
    std::string safe;
    for (std::string_view rest = name; !rest.empty();) {
        qel::utf8::Step step = qel::utf8::decode_step(rest);
        // Format characters are not drawn: an override would show "\u202Efdp.exe" as "exe.pdf", and a zero-width
        // space in front of a dot would hide that the name is hidden. They go before the dots are looked at.
        if (step.scalar < 0x20 || step.scalar == 0x7f)
            safe += '_';
        else if (!qel::utf8::is_format_character(step.scalar))
            safe.append(rest.substr(0, step.length));
        rest.remove_prefix(step.length);
    }
    // Dots and blanks go from the front until neither leads, so that no name becomes hidden, "." or "..".
    std::string_view trimmed = qel::utf8::trim(safe);
    // Each round strips the leading dots, then the blanks behind them, which may uncover more
    // dots: ". .a" becomes ".a", then "a". Dots alone leave nothing.
    while (trimmed.starts_with('.')) {
        size_t kept = trimmed.find_first_not_of('.');
        trimmed = qel::utf8::trim(kept == std::string_view::npos ? std::string_view() : trimmed.substr(kept));
    }
    if (trimmed.empty())
        return "download";
    return fitted_download_name(trimmed);
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view name)
{
    std::error_code error;
    std::filesystem::path candidate = folder / std::string(name);
    // The link itself is examined, not its target, so a dangling link also counts as a taken name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
        return candidate;
    for (uint64_t n = 1;; ++n) {
        // The number goes before the last extension: with "a.pdf" and "a (1).pdf" taken the result
        // is "a (2).pdf", and "b.tar.gz" becomes "b.tar (1).gz".
        candidate = folder / fitted_download_name(name, " (" + std::to_string(n) + ")");
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
            return candidate;
    }
}

std::optional<std::filesystem::path> default_download_folder()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::nullopt;
    return std::filesystem::path(home) / "Downloads";
}

void install_download_host(std::shared_ptr<DownloadHost> host)
{
    thread_downloads().host = std::move(host);
}

void on_download_event(uint64_t id, const DownloadEvent& event)
{
    auto list = downloads_state();
    if (auto* progress = std::get_if<event::Progress>(&event)) {
        // Progress changes the signal only. What is stored for a running download is there for its
        // destination, so the preferences are written when it ends, not at each report.
        download_progress(list, id, progress->received, progress->total);
    } else if (auto* finished = std::get_if<event::Finished>(&event)) {
        download_finished(list, id, finished->path);
        if (auto current = list.try_get_untracked())
            save_downloads(*current);
    } else {
        download_failed(list, id, std::get<event::Failed>(event).message);
        // No longer stored as running: nothing of it is left to recover.
        if (auto current = list.try_get_untracked())
            save_downloads(*current);
    }
}

void answer_download_destination(
    const std::shared_ptr<DownloadPrompt>& prompt, const std::filesystem::path& destination, uint64_t id)
{
    // Registered before the prompt is answered, so that no event of the started download can come
    // before its handler. The handler holds just the id and looks the list up when it runs.
    prompt->register_events(id, [id](const DownloadEvent& event) { on_download_event(id, event); });
    // Stored with its destination before the engine makes any file there, so that a run ended mid-download leaves
    // the next start what to clean up.
    auto list = downloads_state();
    edit_first(list, id, [&](Download& download) { download.location = destination.string(); });
    if (auto current = list.try_get_untracked())
        save_downloads(*current);
    prompt->answer(destination.string());
}

void save_to_downloads_folder(const std::shared_ptr<DownloadPrompt>& prompt, std::string_view name, uint64_t id)
{
    std::string safe = safe_download_name(name);
    auto folder = default_download_folder();
    std::error_code error;
    if (folder)
        std::filesystem::create_directories(*folder, error);
    // Covers a missing HOME, a folder that could not be created and a path that is not a
    // directory. The record turns failed without a save, since it has no location yet and was
    // never stored.
    if (!folder || error || !std::filesystem::is_directory(*folder, error)) {
        auto list = downloads_state();
        list.update([&](DownloadList& downloads) {
            for (auto& download : downloads) {
                if (download.id == id)
                    download.state = download_state::Failed { "no Downloads folder" };
            }
        });
        // Ends the request on this path; the other path answers it, so the prompt gets exactly one
        // of the two calls.
        prompt->cancel();
        return;
    }
    answer_download_destination(prompt, unique_download_path(*folder, safe), id);
}

void accept_download(
    const DownloadRequest& request, qel_reactive::Signal<wayvane_model::LibrarySection> library_pane_choice)
{
    // Must come before the destination is chosen: that step saves the list, and a private record
    // not yet marked would be written to the preferences.
    if (request.privacy == wayvane_model::TabPrivacy::Private)
        thread_downloads().unstored.insert(request.id);
    download_add(downloads_state(), request.id, request.name, request.url, request.size);
    // Pages choose the suggested name: it becomes one safe component whatever folder it goes to.
    auto fixture_folder = fixtures::fixture_mode() ? fixtures::fixture_downloads_folder() : std::nullopt;
    if (fixture_folder)
        answer_download_destination(
            request.prompt, unique_download_path(*fixture_folder, safe_download_name(request.name)), request.id);
    else
        save_to_downloads_folder(request.prompt, request.name, request.id);
    // Reached even when no folder was available, so the user sees the failed row.
    library_pane_choice.set(wayvane_model::LibrarySection::Downloads);
}

namespace {

// Takes the request by value because the coroutine's frame must own it while the dialog is open; a
// reference could dangle once the caller returns.
qel::Task<void> confirm_download_task(
    DownloadRequest request, qel_reactive::Signal<wayvane_model::LibrarySection> library_pane_choice)
{
    using namespace qel_core::present;
    auto title = qel_localization_ui::localized_text_arg_text(
        qel_localization_ui::localized_text_new("download_confirm"), "name", request.name);
    dialog::Alert alert;
    alert.title = qel_localization_ui::localized_text_resolve(title);
    alert.buttons = {
        DialogButton {
            qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new("qel_cancel")),
            ButtonRole::Cancel },
        DialogButton { qel_localization_ui::localized_text_resolve(qel_localization_ui::localized_text_new("download")),
            ButtonRole::Default },
    };
    if (request.size)
        alert.message = wayvane_model::format_byte_size(*request.size);
    DialogAnswer answer = co_await present_dialog(DialogSpec(std::move(alert)));
    auto* chosen = std::get_if<answer::ButtonChosen>(&answer);
    // Index 1 is the download button, second in the list above, so reordering the buttons means
    // changing this test. Cancel, or an answer that is no button at all, cancels the prompt, and
    // no record has been added by then.
    if (!chosen || chosen->index != 1) {
        request.prompt->cancel();
        co_return;
    }
    accept_download(request, library_pane_choice);
}

} // namespace

void confirm_download(DownloadRequest request, qel_reactive::Signal<wayvane_model::LibrarySection> library_pane_choice)
{
    qel_core::present::spawn_local_task(confirm_download_task(std::move(request), library_pane_choice));
}

void remove_download(const Download& download)
{
    if (is_running(download)) {
        // The record stays in the list: a later event changes its state, and a second call then
        // removes it. The copied pointer keeps the host alive during the call.
        if (auto host = thread_downloads().host)
            host->cancel_download(download.id);
        return;
    }
    auto list = downloads_state();
    // Takes away the record only; a finished download's file stays on disk.
    download_remove(list, download.id);
    if (auto current = list.try_get_untracked())
        save_downloads(*current);
}

} // namespace qelapp::downloads
