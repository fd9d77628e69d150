// What the blocker remembers about each list between runs and how it drives the schedule: the state file, the list
// files, the refresh interval, back-off and jitter of the next download, and the identity of a list added by its
// address. Pure functions and whole-file reads and writes; no locks, no network.
#pragma once

#include "wayvane_adblock/catalog.hpp"
#include "wayvane_adblock/records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wayvane_adblock {

using ListStates = std::map<std::string, ListState>;

constexpr uint64_t default_refresh_secs = 86400;
constexpr uint64_t min_refresh_secs = 3600;
constexpr uint64_t max_refresh_secs = 1209600;

// The folder joined with the id (every character but an ASCII letter, digit or "-" replaced by "_") and ".txt".
std::filesystem::path list_file_path(const std::filesystem::path& folder, std::string_view id);

// A list the user adds by address: id "custom-" and FNV-1a 64 of the trimmed address in 16 hexadecimal digits.
Source custom_source(std::string_view address);

// 86400 without an interval; else clamped to 3600..1209600.
uint64_t refresh_interval(std::optional<uint64_t> interval);
// 900 doubled per failure after the first, at most 43200.
uint64_t failure_backoff(uint32_t failures);
// FNV-1a 64 over the id and the 8 little-endian bytes of now, modulo span / 10 + 1.
uint64_t schedule_jitter(std::string_view id, uint64_t now, uint64_t span);
// A successful fetch: fetched_at, failures, next_fetch and last_result change, nothing else.
void record_fetch(ListState& state, std::string_view id, uint64_t now, uint64_t interval, UpdateOutcome outcome);

// Whether an unforced update fetches the list. A list without a schedule is due, and so is a list whose file went
// missing after a success; a list that keeps failing waits out its back-off even without a file.
bool is_list_due(const ListState& state, bool file_present, uint64_t now);

// The earliest time at which one of the sources is due, by the rule of `is_list_due`; none without sources.
std::optional<uint64_t> earliest_next_fetch(
    std::span<const Source> sources, const std::filesystem::path& folder, const ListStates& lists, uint64_t now);

// Every line of every text that the test accepts, each followed by "\n".
std::string collect_kept_lines(
    std::span<std::string_view const> texts, const std::function<bool(std::string_view)>& line_test);

// "state.json" as pretty JSON, two spaces of indentation, every record member written, no final line feed.
std::string encode_state_file(const ListStates& lists);
// The records of "state.json" in the folder; empty when missing, unreadable, damaged or not version 1.
ListStates load_state(const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> save_state(const std::filesystem::path& folder, const ListStates& lists);

// Creates missing parent folders, writes path + ".tmp" and renames it onto the path; the system's message on failure.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(
    const std::filesystem::path& path, std::string_view data);

// Creates the blocker's folder readable by its owner only; an existing folder is left as it is.
[[nodiscard]] std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

struct StoredListText {
    std::string id;
    std::string tag; // the caller's text, carried along
    std::shared_ptr<std::string const> text;
};

// The whole list file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<StoredListText> read_stored_list(std::string tag, std::string_view id, const std::filesystem::path& path);

} // namespace wayvane_adblock
