// The realisation's rules that need no toolkit: where profiles, compiled content rules and inline sites live on
// disk, the names of their files, how storage requests read, and how a snapshot is shrunk. The WebKit side (lib-gtk)
// calls these; tests check them without a display.
#pragma once

#include "qel_piece_webview/records.hpp"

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
[[nodiscard]] std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

// A website-data request, read from the JSON after the "qel-web-data:" prefix (text that does not parse reads as
// null, whose members are all absent).
struct StorageRequest {
    std::optional<std::string> operation;
    int32_t width { 0 }; // low 32 bits of a non-negative integer, as signed; 0 otherwise
    std::string url;
    std::string cookie;
    // A session history as the "history" operation answers it, for "restore-history".
    std::string history;
};
StorageRequest parse_storage_request(std::string_view json);

// The target size of a snapshot of `width` x `height` shrunk to `target_width`, or none when it keeps its size.
std::optional<std::pair<uint32_t, uint32_t>> shrunk_size(uint32_t width, uint32_t height, int32_t target_width);
// Box-averages 4-byte pixels (rows of 4 x width bytes) down to the target size; integer sums, truncating division.
std::vector<uint8_t> shrink_pixels(
    const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height);

// Where an engine's load failure comes from: the error domains the realisation tells apart.
enum class FailureDomain : uint8_t { Network, Policy, Media, Resolver, Io, Tls, Other };
// The engine's codes the kinds depend on (WebKit's network, policy and plugin errors, GIO's I/O errors).
namespace failure_code {
inline constexpr int network_cancelled = 302;
inline constexpr int network_unknown_protocol = 301;
inline constexpr int network_file_missing = 303;
inline constexpr int policy_cannot_show_mime = 100;
inline constexpr int policy_cannot_show_uri = 101;
inline constexpr int policy_interrupted = 102;
inline constexpr int policy_cannot_use_restricted_port = 103;
// The engine's code for a frame load a content rule blocked (not among the policy errors its header names).
inline constexpr int policy_blocked_by_content_rule = 104;
inline constexpr int io_cancelled = 19;
inline constexpr int io_timed_out = 24;
inline constexpr int io_host_unreachable = 37;
inline constexpr int io_network_unreachable = 38;
inline constexpr int io_connection_refused = 39;
} // namespace failure_code
// The kind of error page a failed load shows, or none for a failure that is no error to the user: a cancelled load
// (stopped, or replaced by another navigation), a load handed over to a download or to the media player. Without a
// network every other failure reads as offline, except a refused connection, which is an answer from the other end.
std::optional<content::LoadErrorKind> load_failure_kind(FailureDomain domain, int code, bool network_available);
// Whether a load the view asked for is asked again (after `retries` times already) when the engine ended it as
// cancelled although nothing stopped or replaced it; a stop or a newer load ends it as the engine's own cancellation.
// The engine does that when the early connection it makes for the load gives up on a certificate it does not trust
// just as the load's request takes the connection over; asked again, the load meets the certificate itself.
bool retry_dropped_load(FailureDomain domain, int code, uint32_t retries);
// Whether the engine refused a load the view asked for because of its port: it answers an http or https address on
// one of its restricted ports (9, 25, 6000 and the like) with a blank page in its place and reports no failure, so a
// load of `asked`, an address with a port of its own, that commits "about:blank" was refused.
bool refused_for_its_port(std::string_view asked, std::string_view committed);
inline constexpr std::string_view restricted_port_text = "Not allowed to use restricted network port";
// The engine follows at most this many redirects in one load; at the next it fails the load with an error of no
// domain of its own.
inline constexpr uint32_t engine_redirect_limit = 20;
// Whether a failure came from the engine's redirect limit: one of no known domain, after `redirects` redirects.
bool failed_at_redirect_limit(FailureDomain domain, uint32_t redirects);
// How long a load waits for the site's answer (from its start or its last redirect until its page commits) before
// it fails as timed out: the engine itself waits as long as the connection stays open, a site that never answers
// included. A minute, the request time-out the engine's other ports keep by default.
inline constexpr uint32_t answer_timeout_seconds = 60;
inline constexpr std::string_view answer_timeout_text = "the site did not answer in time";

} // namespace qel_piece_webview::renderer
