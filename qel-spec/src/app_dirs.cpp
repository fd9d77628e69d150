/*
 * Turns an application id into one folder name and picks its data, cache or config directory from
 * the environment. The three app_*_dir functions pass the sanitized app_id to resolve_app_dir,
 * which tries the QEL variables, then the XDG one, then HOME. Nothing is cached or created on
 * disk, so a changed variable takes effect on the next call.
 */
#include "qel_spec/app_dirs.hpp"

#include "qel_base/utf8.hpp"

#include <cstdlib>

namespace qel_spec {

namespace {

// A variable counts as a directory only when it holds an absolute path; anything else is as if it were unset.
std::optional<std::filesystem::path> absolute_dir_var(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

bool is_replaced(char32_t c)
{
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
        return true;
    default:
        return false;
    }
}

} // namespace

// Each replaced scalar becomes one underscore, so "a/b:c" gives "a_b_c". The trim and the dot
// checks come after replacement because they must judge the final name: an empty one, "." or ".."
// would not name a folder of its own.
std::string sanitize_app_dir_name(std::string_view text)
{
    std::string decoded = qel::utf8::decode_lossy(text);
    std::string replaced;
    replaced.reserve(decoded.size());
    std::string_view rest = decoded;
    while (!rest.empty()) {
        auto step = qel::utf8::decode_step(rest);
        if (is_replaced(step.scalar))
            replaced.push_back('_');
        else
            replaced.append(rest.substr(0, step.length));
        rest.remove_prefix(step.length);
    }
    std::string_view trimmed = qel::utf8::trim(replaced);
    if (trimmed.empty() || trimmed == "." || trimmed == "..")
        return "qel-app";
    return std::string(trimmed);
}

std::string app_id()
{
    const char* value = std::getenv("QEL_APP_ID");
    if (value && value[0] != '\0' && qel::utf8::is_valid(value))
        return sanitize_app_dir_name(value);
    return sanitize_app_dir_name(builtin_app_id);
}

std::optional<std::filesystem::path> resolve_app_dir(AppDirKind kind, std::string_view name)
{
    // QEL_CACHE_DIR must be tested first, since QEL_DATA_DIR also answers for the cache. Both name
    // final directories, so the application name is not appended: QEL_DATA_DIR=/d gives /d/cache,
    // while XDG_CACHE_HOME=/c gives /c/name.
    if (kind == AppDirKind::Cache) {
        if (auto dir = absolute_dir_var("QEL_CACHE_DIR"))
            return dir;
    }
    if (auto dir = absolute_dir_var("QEL_DATA_DIR")) {
        switch (kind) {
        case AppDirKind::Data:
            return dir;
        case AppDirKind::Cache:
            return *dir / "cache";
        case AppDirKind::Config:
            return *dir / "config";
        }
    }
    const char* xdg_var = "XDG_DATA_HOME";
    const char* fallback = ".local/share";
    if (kind == AppDirKind::Cache) {
        xdg_var = "XDG_CACHE_HOME";
        fallback = ".cache";
    } else if (kind == AppDirKind::Config) {
        xdg_var = "XDG_CONFIG_HOME";
        fallback = ".config";
    }
    if (auto dir = absolute_dir_var(xdg_var))
        return *dir / name;
    if (auto home = absolute_dir_var("HOME"))
        return *home / fallback / name;
    return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir()
{
    return resolve_app_dir(AppDirKind::Data, app_id());
}

std::optional<std::filesystem::path> app_cache_dir()
{
    return resolve_app_dir(AppDirKind::Cache, app_id());
}

std::optional<std::filesystem::path> app_config_dir()
{
    return resolve_app_dir(AppDirKind::Config, app_id());
}

} // namespace qel_spec
