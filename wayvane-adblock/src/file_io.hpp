// File helpers of the content blocker: whole-file reads and writes, and the atomic replace (write to ".tmp",
// then rename) by which every stored file is published.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wayvane_adblock::detail {

std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// A file's bytes mapped read-only for as long as the object lives: a large file read once is given back whole when it
// goes, never left in the heap of the thread that read it. Empty for a file that cannot be read (or is empty).
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const uint8_t> bytes() const { return { m_data, m_size }; }

private:
    const uint8_t* m_data { nullptr };
    size_t m_size { 0 };
};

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
