/*
 * Holds the browsing rules that need no toolkit: naming download files, sorting addresses into web
 * and external ones, turning accept lists into file extensions, and answering prompts. A suggested
 * download name should pass through safe_download_name before unique_download_path claims a file
 * for it. Visited hosts are shared by all threads under a lock, while accepted downloads, download
 * handlers and the canceller are kept per thread, so they must be set and used on the same thread.
 */
#include "qel_piece_webview/browsing.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/format_character.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/tree/access.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace qel_piece_webview::browsing {

namespace {

// Entries must be written in lower case, because file_chooser_filters lowers its input and then
// compares exactly.
struct AcceptRow {
    std::string_view entry;
    std::vector<std::string_view> extensions;
};

const std::vector<AcceptRow>& accept_table()
{
    static const std::vector<AcceptRow> rows {
        { "image/*", { "png", "jpg", "jpeg", "gif", "webp", "heic", "bmp", "svg" } },
        { "video/*", { "mp4", "mov", "m4v", "webm", "mkv", "3gp" } },
        { "audio/*", { "mp3", "m4a", "aac", "wav", "ogg", "flac", "opus" } },
        { "image/png", { "png" } },
        { "image/jpeg", { "jpg", "jpeg" } },
        { "image/gif", { "gif" } },
        { "image/webp", { "webp" } },
        { "application/pdf", { "pdf" } },
        { "text/plain", { "txt" } },
        { "text/csv", { "csv" } },
        { "application/json", { "json" } },
        { "application/zip", { "zip" } },
    };
    return rows;
}

// Extensions that an accept list may name directly, such as ".docx". An extension missing here
// makes file_chooser_filters give up filtering.
constexpr std::array<std::string_view, 37> known_extensions { "png", "jpg", "jpeg", "gif", "webp", "heic", "bmp", "svg",
    "mp4", "mov", "m4v", "webm", "mkv", "3gp", "mp3", "m4a", "aac", "wav", "ogg", "flac", "opus", "pdf", "txt", "csv",
    "json", "zip", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "html", "xml", "md", "rtf", "epub" };

// Works on single bytes, so a non-ASCII character is escaped byte by byte: "é" in UTF-8 becomes
// %C3%A9. The percent sign is escaped too, otherwise a file really named "a%20b" would be read
// back as "a b".
bool encode_in_file_address(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c >= 0x80
        || std::string_view(" \"#%/<>?\\`{}").find(char(c)) != std::string_view::npos;
}

struct VisitedHosts {
    std::mutex lock;
    std::vector<std::string> hosts;
};

VisitedHosts& visited_hosts()
{
    // Allocated once and never destroyed, so the list stays usable while other static objects are
    // torn down at exit.
    static VisitedHosts* instance = new VisitedHosts;
    return *instance;
}

std::unordered_map<uint64_t, std::shared_ptr<const uint64_t>>& accepted_downloads()
{
    thread_local std::unordered_map<uint64_t, std::shared_ptr<const uint64_t>> table;
    return table;
}

struct DownloadEvents {
    std::unordered_map<uint64_t, DownloadEventHandler> handlers;
    std::optional<qel::SharedFn<void(uint64_t)>> canceller;
};

DownloadEvents& download_events()
{
    thread_local DownloadEvents table;
    return table;
}

} // namespace

bool keep_name_character(char32_t c)
{
    // Format characters are not drawn: a right-to-left override shows "\u202Efdp.exe" as "exe.pdf", and a
    // zero-width space hides the dot that makes a name hidden.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || qel::utf8::is_format_character(c))
        return false;
    // Slash and backslash pass this test; safe_download_name has to cut the folder part before it
    // filters.
    return c != U'"' && c != U'*' && c != U':' && c != U'<' && c != U'>' && c != U'?' && c != U'|';
}

// Keeps only the last path component, filters its characters, then strips dots and spaces from
// both ends. For example "../x/.a:b.txt." becomes ".a:b.txt.", then ".ab.txt.", then "ab.txt".
// When nothing is left, as with ".." or "folder/", the fallback is returned as given, without
// filtering.
std::string safe_download_name(std::string_view suggested, std::string_view fallback)
{
    size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string_view trimmed = qel::utf8::trim(suggested);
    std::string kept;
    std::string lossy = qel::utf8::decode_lossy(trimmed);
    std::string_view rest = lossy;
    while (!rest.empty()) {
        qel::utf8::Step step = qel::utf8::decode_step(rest);
        if (keep_name_character(step.scalar))
            kept.append(rest.substr(0, step.length));
        rest.remove_prefix(step.length);
    }
    // This must come after the filter, since removing a character can bring a dot to the front:
    // ":.profile" becomes ".profile" and only then "profile".
    size_t first = kept.find_first_not_of(". ");
    if (first == std::string::npos)
        return std::string(fallback);
    size_t last = kept.find_last_not_of(". ");
    return kept.substr(first, last - first + 1);
}

// Gives no folder when HOME is unset. The folder is neither checked nor created here.
std::optional<std::filesystem::path> default_download_folder()
{
    const char* home = std::getenv("HOME");
    if (!home)
        return std::nullopt;
    return std::filesystem::path(home) / "Downloads";
}

// Returns a path whose file now exists and is empty, so the caller has to write over it or remove
// it. The name must be a bare file name: joining an absolute path would replace the folder.
std::expected<std::filesystem::path, std::error_code> unique_download_path(
    const std::filesystem::path& folder, std::string_view name)
{
    std::string_view stem = name;
    std::string_view extension;
    size_t dot = name.rfind('.');
    // A leading dot does not start an extension. "report.pdf" is tried next as "report (2).pdf",
    // "a.tar.gz" as "a.tar (2).gz" and ".profile" as ".profile (2)".
    if (dot != std::string_view::npos && dot != 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    for (uint64_t n = 1;; ++n) {
        std::filesystem::path candidate
            = n == 1 ? folder / std::string(name) : folder / fmt::format("{} ({}){}", stem, n, extension);
        // O_EXCL makes the check and the creation one step, so two downloads running at once
        // cannot be given the same name.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name leads to another try. Other errors, such as a missing folder, would
        // repeat for each number and keep the loop going.
        if (errno != EEXIST)
            return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

bool is_web_scheme(std::string_view address)
{
    size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return true;
    std::string scheme = qel::ascii_lowercase(address.substr(0, colon));
    for (std::string_view web : { "http", "https", "blob", "data", "file", "about", "chrome", "javascript",
             "view-source", "qel-tab", "qel-resource" })
        if (scheme == web)
            return true;
    return false;
}

std::optional<std::string> file_address_of_path(const std::filesystem::path& path)
{
    if (!path.is_absolute())
        return std::nullopt;
    std::string address = "file://";
    bool any = false;
    for (const auto& component : path.relative_path()) {
        std::string bytes = component.string();
        // A trailing slash shows up as an empty last component, which would otherwise add a second
        // slash.
        if (bytes.empty())
            continue;
        any = true;
        address += '/';
        for (char c : bytes) {
            auto byte = static_cast<unsigned char>(c);
            if (encode_in_file_address(byte))
                address += fmt::format("%{:02X}", byte);
            else
                address += c;
        }
    }
    if (!any)
        address += '/';
    return address;
}

// False means only that the path was not absolute; true does not tell whether a program opened the
// file.
bool open_externally(const std::filesystem::path& path)
{
    auto address = file_address_of_path(path);
    if (!address)
        return false;
    qel_core::tree::open_url_externally(*address);
    return true;
}

std::expected<void, std::string> open_address_externally(std::string_view address)
{
    qel_core::tree::open_url_externally(address);
    return {};
}

// Returns extensions without dots, in first-seen order and without duplicates; an entry may itself
// hold a comma-separated list. {"image/png,.PDF"} gives "png" and "pdf". An empty result means no
// filter.
std::vector<std::string> file_chooser_filters(const std::vector<std::string>& accept)
{
    std::vector<std::string> extensions;
    auto add = [&](std::string_view extension) {
        if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
            extensions.emplace_back(extension);
    };
    for (const std::string& entry : accept) {
        std::string_view rest = entry;
        for (;;) {
            size_t comma = rest.find(',');
            std::string piece = qel::ascii_lowercase(qel::utf8::trim(rest.substr(0, comma)));
            if (!piece.empty()) {
                if (piece.front() == '.') {
                    std::string_view extension = std::string_view(piece).substr(1);
                    if (std::find(known_extensions.begin(), known_extensions.end(), extension)
                        == known_extensions.end())
                        return {};
                    add(extension);
                } else {
                    const auto& rows = accept_table();
                    auto row
                        = std::find_if(rows.begin(), rows.end(), [&](const AcceptRow& r) { return r.entry == piece; });
                    // One unknown entry drops the whole filter, because a filter built from the
                    // rest would hide files that the page accepts.
                    if (row == rows.end())
                        return {};
                    for (std::string_view extension : row->extensions)
                        add(extension);
                }
            }
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return extensions;
}

// Keeps one output for each input, so positions still match; a text made only of dots becomes
// empty.
std::vector<std::string> strip_leading_dots(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        size_t first = text.find_first_not_of('.');
        out.push_back(first == std::string::npos ? std::string() : text.substr(first));
    }
    return out;
}

void remember_visited_host(std::string_view host)
{
    std::string lowered = qel::ascii_lowercase(host);
    VisitedHosts& hosts = visited_hosts();
    std::lock_guard guard(hosts.lock);
    if (std::find(hosts.hosts.begin(), hosts.hosts.end(), lowered) == hosts.hosts.end())
        hosts.hosts.push_back(std::move(lowered));
}

bool host_is_remembered(std::string_view host)
{
    std::string lowered = qel::ascii_lowercase(host);
    VisitedHosts& hosts = visited_hosts();
    std::lock_guard guard(hosts.lock);
    return std::find(hosts.hosts.begin(), hosts.hosts.end(), lowered) != hosts.hosts.end();
}

void remember_accepted_download(uint64_t prompt_id, uint64_t value)
{
    accepted_downloads()[prompt_id] = std::make_shared<const uint64_t>(value);
}

bool accepted_download_known(uint64_t prompt_id)
{
    return accepted_downloads().contains(prompt_id);
}

// Hands back the handler that was registered before under this id, or nothing for a new id.
std::optional<DownloadEventHandler> register_download_events(uint64_t id, DownloadEventHandler handler)
{
    auto& handlers = download_events().handlers;
    std::optional<DownloadEventHandler> replaced;
    if (auto it = handlers.find(id); it != handlers.end())
        replaced = std::exchange(it->second, std::move(handler));
    else
        handlers.emplace(id, std::move(handler));
    return replaced;
}

void deliver_download_event(uint64_t id, const DownloadEvent& event)
{
    auto& handlers = download_events().handlers;
    auto it = handlers.find(id);
    if (it == handlers.end())
        return;
    // A copy: the handler may register or replace handlers while it runs.
    DownloadEventHandler handler = it->second;
    handler(event);
}

std::string download_failure_message(std::string_view engine_message, std::string_view localized_no_space)
{
    // The engine passes the file system's words on inside its own ("Error writing to file: No space left on device"),
    // in English or in the words of the locale.
    for (std::string_view no_space : { std::string_view("No space left on device"), localized_no_space }) {
        // The empty check matters: an empty text is found in every message and would turn each
        // failure into the no-space one.
        if (!no_space.empty() && engine_message.find(no_space) != std::string_view::npos)
            return std::string(download_no_space_message);
    }
    return std::string(engine_message);
}

void cancel_download(uint64_t id)
{
    // Copied before the call, so the canceller may install another one while it runs.
    auto canceller = download_events().canceller;
    if (canceller)
        (*canceller)(id);
}

void install_download_canceller(qel::SharedFn<void(uint64_t)> canceller)
{
    download_events().canceller = std::move(canceller);
}

// Guarantees an answer: a responder dropped without one cancels its prompt.
PromptResponder::~PromptResponder()
{
    cancel();
}

void PromptResponder::answer(const content::PromptReply& reply)
{
    // The function is taken out before it is called, so a second answer does nothing, even one
    // made from inside the call. This also makes the destructor's cancel harmless after accept.
    if (auto answer_fn = std::exchange(m_answer, nullptr))
        answer_fn(m_id, reply);
}

void PromptResponder::answer_text(std::string text)
{
    content::PromptReply reply;
    reply.ok = true;
    reply.text = std::move(text);
    answer(reply);
}

void PromptResponder::accept()
{
    content::PromptReply reply;
    reply.ok = true;
    answer(reply);
}

void PromptResponder::cancel()
{
    answer(content::PromptReply {});
}

} // namespace qel_piece_webview::browsing
