// The preference store: one key-value file of texts that survives relaunches (typed preferences, the tab session,
// the download list, navigation state). Every operation reads the whole file under one process-wide lock, and a
// change rewrites it through "<store>.tmp", flushed to disk and renamed over the store, so a reader never sees half
// a file. A store that cannot be read whole (a line that is not UTF-8 text, or one past `max_entry_bytes`) is never
// overwritten: it is set aside under a new name first, and the entries that could be read are kept.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qel_part_preferences {

// The most bytes one entry's line (its key and value as the file writes them) may hold. The largest values are whole
// records: a saved session of 10,000 tabs of common addresses takes about 1.5 MB, the download list at its 200
// entries under 1 MB even with long signed addresses. A longer line is read as damage, and a write that would make one
// is refused: every operation reads the whole store and every change writes it back whole, so a value of 50 MB cost
// that much memory at each read and disk at each change.
inline constexpr size_t max_entry_bytes = size_t(4) << 20;

// Keys in ascending byte order.
using PrefsMap = std::map<std::string, std::string, std::less<>>;

// "<id>.store" in QEL_PREFS_DIR (set and not empty), else "preferences.store" in the configuration directory.
std::optional<std::filesystem::path> prefs_file_path();
std::filesystem::path prefs_temp_path(const std::filesystem::path& store);

std::string prefs_escape(std::string_view text);
std::string prefs_unescape(std::string_view text);

// The entries that can be read; empty without a path or a readable file. Does not lock.
PrefsMap prefs_load_map();
// Replaces the file with the map's entries; true only once the new file has replaced the old one. Does not lock.
bool prefs_save_map(const PrefsMap& map);

std::optional<std::string> prefs_file_read(std::string_view key);
// Rewrites the file even when the value was already stored.
bool prefs_file_write(std::string_view key, std::string_view value);
// False, writing nothing, when the key is absent.
bool prefs_file_remove(std::string_view key);

// The entry points for untyped values, such as whole serialised records.
std::optional<std::string> prefs_get(std::string_view key);
bool prefs_set(std::string_view key, std::string_view value);

// A store that cannot be read whole (the application looks when it starts): set aside as a write would set it aside,
// and a new store written with the entries that could be read. Answers where the old store was kept, by this call or by
// a write before it, once; none when nothing was set aside, or when the new store was refused (told to the watch below,
// as any refused write).
std::optional<std::filesystem::path> prefs_set_aside_unreadable();

// Told when the store starts refusing writes (false: the first refused write or removal, and the first after one
// that was taken) and when it takes one again (true), so the application can tell the user that what it stores is
// lost. Called on the writing thread, outside the store's lock; when writes were already refused before the watch was
// set, called at once on the setting thread. Set once per process; a later watch is refused.
using StoreWritesWatch = std::function<void(bool taken)>;
bool watch_store_writes(StoreWritesWatch watch);

} // namespace qel_part_preferences
