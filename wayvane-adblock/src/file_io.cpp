#include "file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wayvane_adblock::detail {

namespace {

std::string errno_text(int error)
{
    return std::strerror(error);
}

} // namespace

std::optional<std::string> read_whole_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    struct stat st { };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(size_t(st.st_size));
    else if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buffer, size_t(n));
    }
    ::close(fd);
    return out;
}

std::expected<void, std::string> write_whole_file(std::filesystem::path const& path, std::string_view data)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(errno_text(errno));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return std::unexpected(errno_text(error));
        }
        done += size_t(n);
    }
    if (::close(fd) != 0)
        return std::unexpected(errno_text(errno));
    return {};
}

std::expected<void, std::string> write_file_atomically(std::filesystem::path const& path, std::string_view data)
{
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected(ec.message());
    }
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    if (auto written = write_whole_file(temporary, data); !written)
        return written;
    std::filesystem::rename(temporary, path, ec);
    if (ec)
        return std::unexpected(ec.message());
    return {};
}

} // namespace wayvane_adblock::detail
