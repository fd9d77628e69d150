// File helpers of the content blocker: whole-file reads and writes, and the atomic replace (write to ".tmp",
// then rename) by which every stored file is published.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wayvane_adblock::detail {

std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// One write call for the whole content; the system's message on failure.
[[nodiscard]] std::expected<void, std::string> write_whole_file(
    const std::filesystem::path& path, std::string_view data);

// A new file written in pieces: text goes into `buffer()` and reaches the file whenever the buffer has grown past
// its bound, so a large file never has to be held whole. Errors are the system's messages.
class StreamedFile {
public:
    StreamedFile() = default;
    ~StreamedFile();
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // Creates or truncates `path`; a file still open is closed first, its error ignored.
    [[nodiscard]] std::expected<void, std::string> open(const std::filesystem::path& path);
    std::string& buffer() { return m_buffer; }
    // Writes the buffer out once it holds at least `bound` bytes.
    [[nodiscard]] std::expected<void, std::string> flush_if_full(size_t bound = 1 << 20);
    // Writes what is left and closes the file.
    [[nodiscard]] std::expected<void, std::string> close();

private:
    [[nodiscard]] std::expected<void, std::string> write_buffer();

    int m_fd = -1;
    std::string m_buffer;
};

// Creates the missing parent folders (mode 0777 before the umask), writes `path` + ".tmp", renames it onto `path`.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(
    const std::filesystem::path& path, std::string_view data);

} // namespace wayvane_adblock::detail
