// File helpers of the content blocker: whole-file reads and writes, and the atomic replace (write to ".tmp",
// then rename) by which every stored file is published.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wayvane_adblock::detail {

std::optional<std::string> read_whole_file(std::filesystem::path const& path);

// One write call for the whole content; the system's message on failure.
std::expected<void, std::string> write_whole_file(std::filesystem::path const& path, std::string_view data);

// Creates the missing parent folders (mode 0777 before the umask), writes `path` + ".tmp", renames it onto `path`.
std::expected<void, std::string> write_file_atomically(std::filesystem::path const& path, std::string_view data);

} // namespace wayvane_adblock::detail
