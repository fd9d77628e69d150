// The realisation's rules that need no toolkit: where profiles, compiled content rules and inline sites live on
// disk, the names of their files, how storage requests read, and how a snapshot is shrunk. The WebKit side (lib-gtk)
// calls these; tests check them without a display.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qel_piece_webview::renderer {

inline constexpr std::string_view default_program_name = "qel-app";

// The user data (or cache) folder joined with the program name, "qel-app" when it has none.
std::filesystem::path program_folder(const std::filesystem::path& base, std::optional<std::string_view> program_name);

// <storage folder, else data dir/program/"qel-web-profiles">/<profile key>.
std::filesystem::path profile_folder(const std::filesystem::path& user_data_dir,
    std::optional<std::string_view> program_name, const std::optional<std::string>& storage_dir,
    std::string_view profile_key);
std::filesystem::path content_rule_store_folder(
    const std::filesystem::path& user_data_dir, std::optional<std::string_view> program_name);
// Letters, digits and "-" kept, every other character (not byte) replaced by "_".
std::string sanitize_identifier(std::string_view id);
std::filesystem::path content_rule_marker_path(const std::filesystem::path& store_folder, std::string_view id);

// An inline site is one folder of the built-in assets: its name must be a single path component (or empty, for the
// whole asset tree), since its folder is emptied before the assets are copied in.
bool valid_site_name(std::string_view name);
std::filesystem::path inline_site_folder_path(
    const std::filesystem::path& user_cache_dir, std::optional<std::string_view> program_name, std::string_view name);
std::string inline_site_resource_path(std::string_view name);

// Creates the folder and its missing parents readable by the user only. Existing folders are left as they are.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

// A website-data request, read from the JSON after the "qel-web-data:" prefix (text that does not parse reads as
// null, whose members are all absent).
struct StorageRequest {
    std::optional<std::string> operation;
    int32_t width { 0 }; // low 32 bits of a non-negative integer, as signed; 0 otherwise
    std::string url;
    std::string cookie;
};
StorageRequest parse_storage_request(std::string_view json);

// The target size of a snapshot of `width` x `height` shrunk to `target_width`, or none when it keeps its size.
std::optional<std::pair<uint32_t, uint32_t>> shrunk_size(uint32_t width, uint32_t height, int32_t target_width);
// Box-averages 4-byte pixels (rows of 4 x width bytes) down to the target size; integer sums, truncating division.
std::vector<uint8_t> shrink_pixels(
    const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height);

} // namespace qel_piece_webview::renderer
