/*
 * Reads, maps and writes files through POSIX calls and the qel base helpers, reporting write
 * failures as system messages. A StreamedFile is used in the order open, fill the buffer with
 * flush_if_full in between, then close, which is where the last write's error appears. Atomic
 * replacement is kept apart from the plain writers, which truncate their target at once.
 */
#include "file_io.hpp"

#include "qel_base/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wayvane_adblock::detail {

std::optional<std::string> read_whole_file(const std::filesystem::path& path)
{
    auto bytes = qel::files::read_whole(path);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

MappedFile::MappedFile(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status { };
    // Only regular files with content are mapped; mmap refuses a length of zero. Any failure
    // leaves the members at null and zero, so bytes() is empty.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        // A mapping stays valid after its descriptor is closed, so the descriptor need not be
        // kept.
        void* mapped = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            m_data = static_cast<const uint8_t*>(mapped);
            m_size = size_t(status.st_size);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<uint8_t*>(m_data), m_size);
}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view data)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(std::strerror(errno));
    bool written = qel::files::write_all(fd, data);
    // Saved at once, because close may overwrite errno. A close error counts only if the write
    // succeeded, so the first failure is the one reported.
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        return std::unexpected(std::strerror(error));
    return {};
}

// Closes without writing: text still in the buffer is lost unless close() was called.
StreamedFile::~StreamedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::expected<void, std::string> StreamedFile::open(const std::filesystem::path& path)
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Drops text left over from an earlier file, which would otherwise land in this one.
    m_buffer.clear();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return std::unexpected(std::strerror(errno));
    return {};
}

std::expected<void, std::string> StreamedFile::write_buffer()
{
    if (m_fd < 0)
        return std::unexpected(std::strerror(EBADF));
    // On failure the buffer keeps its text, though part of it may already be in the file.
    if (!qel::files::write_all(m_fd, m_buffer))
        return std::unexpected(std::strerror(errno));
    m_buffer.clear();
    return {};
}

std::expected<void, std::string> StreamedFile::flush_if_full(size_t bound)
{
    if (m_buffer.size() < bound)
        return {};
    return write_buffer();
}

// Writes first, then closes even if that write failed, and returns the earlier error. Without an
// open file the answer is the EBADF message.
std::expected<void, std::string> StreamedFile::close()
{
    auto written = write_buffer();
    int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0 && written)
        return std::unexpected(std::strerror(errno));
    return written;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view data)
{
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected(ec.message());
    }
    // Writers of one target (two passes fetching the same list) would share its ".tmp" file.
    static std::mutex replacing;
    // One lock for all targets, so writers of different files also wait for each other. It covers
    // threads of this process only.
    std::lock_guard guard(replacing);
    if (auto replaced = qel::files::replace_file(path, data); !replaced)
        return std::unexpected(replaced.error().message());
    return {};
}

} // namespace wayvane_adblock::detail
