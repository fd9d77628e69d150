// The application's id and its per-user data, cache and configuration directories, decided from the environment on
// every call. This module only computes paths: it never creates, inspects or caches anything on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel_spec {

enum class AppDirKind : uint8_t {
    Data = 0,
    Cache = 1,
    Config = 2,
};

inline constexpr std::string_view builtin_app_id = "org.tollway.app.Wayvane";

// The id from QEL_APP_ID (present, UTF-8 and not empty) or the built-in one, always sanitised.
std::string app_id();

// A text usable as one directory name: path and control characters become "_", outer white space goes, and an empty,
// "." or ".." result becomes "qel-app".
std::string sanitize_app_dir_name(std::string_view text);

std::optional<std::filesystem::path> resolve_app_dir(AppDirKind kind, std::string_view name);

std::optional<std::filesystem::path> app_data_dir();
std::optional<std::filesystem::path> app_cache_dir();
std::optional<std::filesystem::path> app_config_dir();

} // namespace qel_spec
