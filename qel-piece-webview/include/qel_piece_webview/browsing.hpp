// What the application needs around pages: placing a download (a safe name, the default folder, a fresh path),
// telling web addresses from those another application opens, opening files and addresses outside the application,
// the file-chooser filters of a page's accepted types, the hosts the user chose to visit anyway, and the one-shot
// responder through which every prompt is answered exactly once.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_piece_webview/records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace qel_piece_webview::browsing {

// False for control characters, format characters (Unicode category Cf, never drawn) and the characters file systems
// or shells treat specially.
bool keep_name_character(char32_t c);
// The last path component of the suggestion, trimmed and cleaned; the fallback when nothing is left.
std::string safe_download_name(std::string_view suggested, std::string_view fallback);
// $HOME/Downloads, or none without HOME. Not created here.
std::optional<std::filesystem::path> default_download_folder();
// Creates a new empty file in the folder under the name, or under "stem (n).ext" for the first n from 2 whose file
// does not exist yet, and answers its path. The creation is exclusive, so two downloads never get the same file and
// an existing file is never taken over; an error other than "exists" is answered as it is.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> unique_download_path(
    const std::filesystem::path& folder, std::string_view name);

// True for addresses the web view shows itself (no scheme, or http, https, blob, data, file, about, chrome,
// javascript, view-source, qel-tab, qel-resource); false for those another application opens.
bool is_web_scheme(std::string_view address);
// The "file://" address of an absolute path, each component percent-encoded; none for a relative path.
std::optional<std::string> file_address_of_path(const std::filesystem::path& path);
// Hands the file's address to the desktop; false (and nothing opened) for a relative path.
bool open_externally(const std::filesystem::path& path);
// Hands the address, unchanged, to the application's URL handlers or the desktop; the caller has asked the user.
[[nodiscard]] std::expected<void, std::string> open_address_externally(std::string_view address);

// The extensions (without the dot, no repeats, in first-seen order) a page's accept entries name; empty, meaning
// no filter, when any entry is unknown.
std::vector<std::string> file_chooser_filters(const std::vector<std::string>& accept);
// The texts without their leading dots.
std::vector<std::string> strip_leading_dots(const std::vector<std::string>& texts);

// Process-wide, ASCII case folded.
void remember_visited_host(std::string_view host);
bool host_is_remembered(std::string_view host);

// Per thread: the download prompts the application answered with a destination.
void remember_accepted_download(uint64_t prompt_id, uint64_t value);
bool accepted_download_known(uint64_t prompt_id);

// What the realised view reports of a download once its prompt was answered with a path, keyed by the prompt's id.
namespace download_event {
struct Progress {
    uint64_t received { 0 };
    std::optional<uint64_t> total;
    friend bool operator==(const Progress&, const Progress&) = default;
};
struct Finished {
    std::string path;
    friend bool operator==(const Finished&, const Finished&) = default;
};
// A download the user stopped fails with `download_canceled_message`.
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
} // namespace download_event
using DownloadEvent = std::variant<download_event::Progress, download_event::Finished, download_event::Failed>;
using DownloadEventHandler = qel::SharedFn<void(const DownloadEvent&)>;
inline constexpr std::string_view download_canceled_message = "canceled";
// A download whose file could not be written because its device is full fails with this message.
inline constexpr std::string_view download_no_space_message = "no space left on the device";

// The message a failed download is reported with, from the engine's: a full device, named in English or in
// `localized_no_space` (the system's words for it in the locale), becomes `download_no_space_message`; any other
// message is kept as it is.
std::string download_failure_message(std::string_view engine_message, std::string_view localized_no_space);

// Per thread: keeps the handler of a download's events, answering the one it replaces.
std::optional<DownloadEventHandler> register_download_events(uint64_t id, DownloadEventHandler handler);
// The realisation's report of one event, on the interface thread; an id with no handler is dropped.
void deliver_download_event(uint64_t id, const DownloadEvent& event);
// Stops a running download through the realisation (which then reports it failed as cancelled); an id the
// realisation does not run, or no realisation, does nothing.
void cancel_download(uint64_t id);
// Installed by the realisation on its thread; a later one replaces it.
void install_download_canceller(qel::SharedFn<void(uint64_t)> canceller);

// The answer handle of one pending prompt: the first answer operation sends, later ones do nothing, and dropping it
// unanswered sends the cancel answer.
class PromptResponder {
public:
    using AnswerFn = std::move_only_function<void(uint64_t id, const content::PromptReply& reply)>;
    PromptResponder(uint64_t id, AnswerFn answer)
        : m_id(id)
        , m_answer(std::move(answer))
    { }
    PromptResponder(PromptResponder&& other) noexcept
        : m_id(other.m_id)
        , m_answer(std::exchange(other.m_answer, nullptr))
    { }
    PromptResponder& operator=(PromptResponder&&) = delete;
    ~PromptResponder();

    uint64_t id() const { return m_id; }
    bool answered() const { return !m_answer; }

    void answer(const content::PromptReply& reply);
    void answer_text(std::string text);
    void accept();
    void cancel();

private:
    uint64_t m_id;
    AnswerFn m_answer;
};

} // namespace qel_piece_webview::browsing
