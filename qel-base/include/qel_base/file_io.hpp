// Whole-file reads and the replace-by-rename write every stored file goes through, so a failed write never leaves a
// truncated file behind.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace qel::files {

// The whole content. A missing file (or a missing folder on its path) answers
// `std::errc::no_such_file_or_directory`; a folder answers the read's error (EISDIR).
[[nodiscard]] std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path);

// Writes every byte to the descriptor, retrying short writes and interruptions.
bool write_all(int fd, std::string_view data);

struct ReplaceOptions {
    // Where the new content is written before the rename; `path` + ".tmp" when unset. Removed first, then created
    // exclusively, so a stale file or link there can neither widen the mode nor redirect the write.
    std::optional<std::filesystem::path> temporary;
    mode_t mode { 0666 }; // before the umask
    // fsync the file before the rename and the folder after it.
    bool durable { false };
};

// Writes `data` to the temporary file and renames it over `path`. On failure the temporary is removed and `path`
// keeps its old content.
[[nodiscard]] std::expected<void, std::error_code> replace_file(
    const std::filesystem::path& path, std::string_view data, const ReplaceOptions& options = {});

} // namespace qel::files
