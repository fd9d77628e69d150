/*
 * Turns a symbol number into its name, its vector path, an SVG document or an SVG file on disk.
 * The number indexes one constant table, and the results build on each other: the document wraps
 * the path data, and the file holds that document byte for byte. For the file, a per-user folder
 * is made or checked first, then an existing file is compared and rewritten only if it differs.
 * Failures come back as an empty optional without further detail.
 */
#include "qel_spec/symbol.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel_spec {

namespace {

// Both views point at string literals, so callers may keep them for as long as the program runs.
struct SymbolEntry {
    std::string_view name;
    std::string_view path; // empty: no built-in drawing
};

// A symbol's number is its position here, starting at 0 for Add, so inserting or moving a row
// renumbers others. More rows than symbol_count fail to compile, while missing ones would be left
// with an empty name and path.
constexpr std::array<SymbolEntry, symbol_count> symbols { {
    { "Add", "M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z" },
    { "Remove", "M5 11h14v2H5z" },
    { "Delete", "M9 3h6l1 2h4v2H4V5h4zM6 8h12l-1 13H7z" },
    { "Edit", "M3 17.3V21h3.7L17.8 9.9l-3.7-3.7zM20.7 7a1 1 0 0 0 0-1.4l-2.3-2.3a1 1 0 0 0-1.4 0l-1.8 1.8 3.7 3.7z" },
    { "New", "M13 2H6v20h12V7h-5zm2 .5L19.5 7H15z" },
    { "Open", "M2 5h7l2 2h11v12H2z" },
    { "Save", "M3 3h13l5 5v13H3zm5 0h7v6H8zm-1 11h10v7H7z" },
    { "Print", "M7 3h10v4H7zM4 8h16v8h-3v6H7v-6H4z" },
    { "Refresh", "M12 4V1L8 5l4 4V6a6 6 0 1 1-6 6H4a8 8 0 1 0 8-8z" },
    { "Search", "M10 4a6 6 0 1 0 3.5 10.9l4.8 4.8 1.4-1.4-4.8-4.8A6 6 0 0 0 10 4m0 2a4 4 0 1 1 0 8 4 4 0 0 1 0-8" },
    { "Share", "M12 3l5 5h-3v7h-4V8H7zM5 17h14v4H5z" },
    { "Settings",
        "M10.2 4.6L10.4 2.1L13.6 2.1L13.8 4.6L15.9 5.5L17.9 3.9L20.1 6.1L18.5 8.1L19.4 10.2L21.9 10.4L21.9 13.6"
        "L19.4 13.8L18.5 15.9L20.1 17.9L17.9 20.1L15.9 18.5L13.8 19.4L13.6 21.9L10.4 21.9L10.2 19.4L8.1 18.5"
        "L6.1 20.1L3.9 17.9L5.5 15.9L4.6 13.8L2.1 13.6L2.1 10.4L4.6 10.2L5.5 8.1L3.9 6.1L6.1 3.9L8.1 5.5z"
        "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7z" },
    { "Info", "M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20m-1 5h2v2h-2zm0 4h2v6h-2z" },
    { "Star", "M12 2l2.9 6.3 6.9.8-5.1 4.7 1.4 6.8L12 17.3 5.9 20.6l1.4-6.8L2.2 9.1l6.9-.8z" },
    { "Bookmark", "M6 2h12v20l-6-4-6 4z" },
    { "Back", "M15.4 5.4L14 4l-8 8 8 8 1.4-1.4L8.8 12z" },
    { "Forward", "M8.6 5.4L10 4l8 8-8 8-1.4-1.4L15.2 12z" },
    { "Up", "M5.4 15.4L4 14l8-8 8 8-1.4 1.4L12 8.8z" },
    { "Down", "M5.4 8.6L4 10l8 8 8-8-1.4-1.4L12 15.2z" },
    { "Home", "M12 3l9 8h-3v10h-5v-6h-2v6H6V11H3z" },
    { "Sidebar", "M3 4h18v16H3zm2 2v12h4V6zm6 0v12h8V6z" },
    { "Filter", "M3 5h18l-7 8v6l-4 2v-8z" },
    { "Sort", "M8 4v12H4l4 4 4-4H10V4zM14 6h7v2h-7zm0 4h5v2h-5zm0 4h3v2h-3z" },
    { "More", "M6 10a2 2 0 1 0 0 4 2 2 0 0 0 0-4m6 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4m6 0a2 2 0 1 0 0 4 2 2 0 0 0 0-4" },
    { "Play", "M8 5l11 7-11 7z" },
    { "Pause", "M7 5h3v14H7zm7 0h3v14h-3z" },
    { "Stop", "M6 6h12v12H6z" },
    { "Camera",
        "M4 7h3l2-3h6l2 3h3v13H4zM12 9a4.5 4.5 0 1 0 0 9 4.5 4.5 0 0 0 0-9zm0 2a2.5 2.5 0 1 1 0 5 2.5 2.5 0 0 1 0-5z" },
    { "Code", "M9.4 16.6L4.8 12l4.6-4.6L8 6l-6 6 6 6zm5.2 0l4.6-4.6L14.6 7.4 16 6l6 6-6 6z" },
    { "Light",
        "M12 7a5 5 0 1 0 0 10 5 5 0 0 0 0-10zM11 1h2v4h-2zM11 19h2v4h-2zM1 11h4v2H1zM19 11h4v2h-4z"
        "M15.7 17.1L17.8 19.2L19.2 17.8L17.1 15.7zM6.9 15.7L4.8 17.8L6.2 19.2L8.3 17.1z"
        "M8.3 6.9L6.2 4.8L4.8 6.2L6.9 8.3zM17.1 8.3L19.2 6.2L17.8 4.8L15.7 6.9z" },
    { "Dark", "M12 3a9 9 0 1 0 9 9 7 7 0 0 1-9-9" },
    { "Auto", "M12 2a10 10 0 0 0 0 20zM12 4a8 8 0 0 1 0 16v-1.6a6.4 6.4 0 0 0 0-12.8z" },
    { "ZoomIn", "M10 4a6 6 0 1 0 3.5 10.9l4.8 4.8 1.4-1.4-4.8-4.8A6 6 0 0 0 10 4M9 7h2v2h2v2h-2v2H9v-2H7V9h2z" },
    { "ZoomOut", "M10 4a6 6 0 1 0 3.5 10.9l4.8 4.8 1.4-1.4-4.8-4.8A6 6 0 0 0 10 4M7 9h6v2H7z" },
    { "ZoomReset", "M10 4a6 6 0 1 0 3.5 10.9l4.8 4.8 1.4-1.4-4.8-4.8A6 6 0 0 0 10 4M8.5 8l2-1h1v6h-1.5V8.8l-1.5.7z" },
    { "Undo", "M12 5V2L7 7l5 5V9a5 5 0 1 1 0 10H8v2h4a7 7 0 0 0 0-14z" },
    { "Redo", "M12 5V2l5 5-5 5V9a5 5 0 1 0 0 10h4v2h-4a7 7 0 0 1 0-14z" },
    { "Copy", "M8 2h10v14H8zM4 6h2v14h12v2H4z" },
    { "Cut",
        "M7.6 2.7L12 9.6l4.4-6.9 1.7 1.1-4.9 7.6 1.4 2.1-1.7 1.1-.9-1.4-.9 1.4-1.7-1.1 1.4-2.1-4.9-7.6z"
        "M7 14a3 3 0 1 0 0 6 3 3 0 0 0 0-6zm0 1.6a1.4 1.4 0 1 1 0 2.8 1.4 1.4 0 0 1 0-2.8z"
        "M17 14a3 3 0 1 0 0 6 3 3 0 0 0 0-6zm0 1.6a1.4 1.4 0 1 1 0 2.8 1.4 1.4 0 0 1 0-2.8z" },
    { "Paste", "M9 2h6v2h3v18H6V4h3zm0 2v2h6V4z" },
    { "Mail", "M2 5h20v14H2zm2 3.2V17h16V8.2l-8 5z" },
    { "Folder", "M2 5h7l2 2h11v12H2z" },
    { "Document", "M14 2H6v20h12V6zm.5.8L17.2 6H14.5z" },
    { "Check", "M9 16.2L4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z" },
    { "Close", "M19 6.4L17.6 5 12 10.6 6.4 5 5 6.4 10.6 12 5 17.6 6.4 19 12 13.4 17.6 19 19 17.6 13.4 12z" },
    { "Warning", "M12 2l10 19H2zm-1 7h2v6h-2zm0 8h2v2h-2z" },
    { "Rectangle", "M3 5h18v14H3zm2 2v10h14V7z" },
    { "Oval", "M12 5c5 0 9 3.1 9 7s-4 7-9 7-9-3.1-9-7 4-7 9-7zm0 2c-3.9 0-7 2.2-7 5s3.1 5 7 5 7-2.2 7-5-3.1-5-7-5z" },
    { "Circle", "M12 4a8 8 0 1 0 0 16 8 8 0 0 0 0-16zm0 2a6 6 0 1 1 0 12 6 6 0 0 1 0-12z" },
    { "CircleFilled", "M12 4a8 8 0 1 0 0 16 8 8 0 0 0 0-16z" },
    { "Line", "M4.7 17.9l13.2-13.2 1.4 1.4L6.1 19.3z" },
    { "Group", "M8 4h12v12h-4V8H8zM4 8h12v12H4z" },
    { "Ungroup", "M3 3h8v8H3zM13 13h8v8h-8z" },
    { "Text", "" },
    { "Location",
        "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 5a7 7 0 1 0 0 14 7 7 0 0 0 0-14zm0 1.6a5.4 5.4 0 1 1 0 10.8 5.4 5.4 0 0 "
        "1"
        " 0-10.8zM11 1h2v4h-2zM11 19h2v4h-2zM1 11h4v2H1zM19 11h4v2h-4z" },
    { "Tabs", "" },
    { "Book", "" },
    { "History", "" },
} };

std::filesystem::path temporary_dir()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

// The per-user cache folder, made private if it is ours and refused if it is anything else (a link, a file, or a
// folder another user made).
std::optional<std::filesystem::path> private_cache_dir()
{
    std::filesystem::path base = temporary_dir();
    std::error_code ignored;
    // The result needs no check: if the base is still missing, the mkdir below fails.
    std::filesystem::create_directories(base, ignored);
    std::filesystem::path dir = base / fmt::format("qel-symbols-{}", ::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    struct stat info;
    // lstat looks at the entry itself, so a link to a directory fails S_ISDIR, where stat would
    // have followed it.
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return std::nullopt;
    // 0077 picks the group and other bits: a folder found at 0755 gives 0055 and is tightened to
    // 0700.
    if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::nullopt;
    return dir;
}

bool file_holds(const std::filesystem::path& path, std::string_view content)
{
    // O_NOFOLLOW makes the open fail on a link, which counts as a mismatch and leads the caller to
    // replace it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool same = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && size_t(info.st_size) == content.size()) {
        // One byte more than expected is requested, so a file that grew after fstat gives a longer
        // count and doesn't match. A short read is a mismatch too and merely costs a rewrite.
        std::string read(content.size() + 1, '\0');
        ssize_t got = ::read(fd, read.data(), read.size());
        same = got == ssize_t(content.size()) && std::string_view(read.data(), content.size()) == content;
    }
    ::close(fd);
    return same;
}

// Writes beside the target and renames over it, so a reader never sees a half-written file and a link at the target
// is replaced rather than followed.
bool replace_file(const std::filesystem::path& dir, const std::filesystem::path& path, std::string_view content)
{
    // The temporary file sits in the same folder because rename can't cross filesystems. mkstemp
    // fills in the X characters in place, so temp holds the real name afterwards.
    std::string temp = (dir / ".symbol-XXXXXX").string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    std::string_view rest = content;
    while (ok && !rest.empty()) {
        ssize_t written = ::write(fd, rest.data(), rest.size());
        // An interrupted write is tried again with the same bytes; a zero count is a failure,
        // which keeps the loop from spinning.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ok = false;
        else
            rest.remove_prefix(size_t(written));
    }
    // mkstemp creates the file as 0600, hence the wider mode. Each call stands before "&& ok" so
    // that the descriptor is closed even after a failed write.
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // Renaming waits for a successful close, since some write errors surface only there.
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

std::optional<std::string_view> symbol_name(uint8_t number)
{
    if (number >= symbol_count)
        return std::nullopt;
    return symbols[number].name;
}

// Unlike symbol_name, this gives nothing for rows such as Text and Tabs, which have a name but no
// drawing.
std::optional<std::string_view> symbol_path_data(uint8_t number)
{
    if (number >= symbol_count || symbols[number].path.empty())
        return std::nullopt;
    return symbols[number].path;
}

std::optional<std::string> symbol_svg(uint8_t number)
{
    auto path = symbol_path_data(number);
    if (!path)
        return std::nullopt;
    // With evenodd, an inner outline cuts a hole in the outer one, so Rectangle shows as a frame.
    // The braces are the fmt placeholder; a literal brace in this text would have to be doubled.
    return fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill-rule="evenodd" d="{}"/></svg>)",
        *path);
}

std::optional<std::filesystem::path> symbol_svg_cached(uint8_t number)
{
    auto document = symbol_svg(number);
    if (!document)
        return std::nullopt;
    auto dir = private_cache_dir();
    if (!dir)
        return std::nullopt;
    // symbol_svg has already checked the range, so the index is valid. For user 1000 with TMPDIR
    // unset, Add lands in /tmp/qel-symbols-1000/Add.svg.
    std::filesystem::path file = *dir / fmt::format("{}.svg", symbols[number].name);
    if (file_holds(file, *document))
        return file;
    if (!replace_file(*dir, file, *document))
        return std::nullopt;
    return file;
}

} // namespace qel_spec
