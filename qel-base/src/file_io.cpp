/*
 * Reads whole files and replaces files through raw POSIX descriptors, with failures returned as
 * error codes. A replacement goes into a temporary file first and is renamed over the target only
 * after all bytes are written, so the path shows either the old content or the new.
 */
#include "qel_base/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel::files {

namespace {

std::error_code last_error()
{
    return { errno, std::system_category() };
}

} // namespace

std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means a parent in the path is not a folder, so the file is just as absent; both
        // cases share one code for callers to test.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        return std::unexpected(last_error());
    }
    std::string out;
    struct stat st { };
    // The size is only a hint for reserving: the loop reads until end of file, so a file that
    // reports 0 or grows meanwhile is still read to its end.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(size_t(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Taken before close, which may overwrite errno.
            auto error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0)
            break;
        out.append(buffer, size_t(n));
    }
    ::close(fd);
    return out;
}

bool write_all(int fd, std::string_view data)
{
    // write may accept fewer bytes than offered, so each pass drops what was taken and offers the
    // rest.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

std::expected<void, std::error_code> replace_file(
    const std::filesystem::path& path, std::string_view data, const ReplaceOptions& options)
{
    std::filesystem::path temporary = options.temporary.value_or(std::filesystem::path(path) += ".tmp");
    // A leftover temporary would make the O_EXCL open below fail; having none to remove is the
    // normal case.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(last_error());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0)
        return std::unexpected(last_error());
    // The data is synced before the rename, so that after a crash the new name does not point at
    // unwritten content.
    bool written = write_all(fd, data) && (!options.durable || ::fsync(fd) == 0);
    auto error = last_error();
    if (::close(fd) != 0 && written) {
        written = false;
        error = last_error();
    }
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (written)
            error = last_error();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    // The rename is an entry in the folder, which needs its own sync. A failure here is not
    // reported, as the new content is already in place.
    if (options.durable) {
        auto folder = path.parent_path();
        int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

} // namespace qel::files
