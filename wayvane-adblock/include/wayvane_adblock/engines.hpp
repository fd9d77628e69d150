// The in-process filter engines of a blocking level, one per list: which list blocks a request, which
// element-hiding selectors apply to a page, and which hide the classes and ids a page reports. An `EngineSet` is
// immutable once built and shared between threads; the queries take no lock.
#pragma once

#include "wayvane_adblock/blocker_error.hpp"
#include "wayvane_adblock/catalog.hpp"
#include "wayvane_adblock/engine/engine.hpp"
#include "wayvane_adblock/stored_list.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_adblock {

// The web view's resource kinds.
enum class RequestKind : uint8_t {
    Document = 0,
    Subdocument = 1,
    Script = 2,
    Stylesheet = 3,
    Image = 4,
    Font = 5,
    Media = 6,
    Xhr = 7,
    Fetch = 8,
    WebSocket = 9,
    Ping = 10,
    Object = 11,
    Other = 12,
    Unknown = 13,
};

// The engine's request type name of a kind ("xmlhttprequest" for xhr and fetch, …); "other" for Unknown.
std::string_view engine_type_name(RequestKind kind);

// The kind a URL's file name extension suggests ("other" without one or for an unknown one); what requests of
// unknown kind are judged as.
RequestKind kind_from_extension(std::string_view url);

struct ListEngine {
    std::string id;
    engine::Engine engine;
    SourcePurpose purpose = SourcePurpose::Ads;
};

struct EngineSet {
    std::vector<ListEngine> engines; // in list order
    std::vector<std::string> missing; // sorted in ascending byte order
    uint64_t fingerprint = 0;
    bool document_blocking = false;
    bool same_site_blocking = false;
    // `generic_key_filter` of the engines, which `build_filter_engines` fills; empty for a set without generic keys
    // (and for one put together by hand, whose answers work it out again).
    std::string key_filter;
    // `listed_generic_selectors` of the engines, which `build_filter_engines` fills alongside `key_filter`.
    std::vector<std::string> generic_selectors;
};

struct RequestInfo {
    std::string url;
    std::string page_url; // may be empty
    RequestKind kind = RequestKind::Other;
    bool top_level = false; // the request loads the page of a tab
};

struct RequestVerdict {
    bool blocked = false;
    std::string id; // the blocking list, when blocked
    SourcePurpose purpose = SourcePurpose::Ads;

    static RequestVerdict not_blocked() { return {}; }
    static RequestVerdict blocked_by(const ListEngine& list) { return { true, list.id, list.purpose }; }
    bool operator==(const RequestVerdict&) const = default;
};

struct CosmeticAnswer {
    std::vector<std::string> hide; // sorted, without the exceptions
    std::vector<std::string> exceptions; // sorted
    bool generichide = false;
};

// "engine-{level key}-{fingerprint as 16 hexadecimal digits}.bin"
std::string engine_cache_file_name(const Level& level, uint64_t fingerprint);

// Loads the engines from the level's cache file when it matches the lists exactly, else builds them from the
// lists and writes the cache file (a write failure is ignored). The file holds every filter; the engines keep the
// parts asked for. One build runs at a time in the process.
[[nodiscard]] std::expected<EngineSet, BlockerError> build_filter_engines(const std::filesystem::path& cache_dir,
    const Level& level, std::span<const StoredList> lists, std::vector<std::string> missing,
    engine::EngineParts parts = engine::EngineParts::All);

RequestVerdict check_request(const EngineSet& set, const RequestInfo& info);

CosmeticAnswer cosmetic_resources(const EngineSet& set, std::string_view page_url);

std::vector<std::string> hidden_selectors(const EngineSet& set, std::span<std::string const> classes,
    std::span<std::string const> ids, std::span<std::string const> exceptions);
// Whether some list of the set hides by a class name or an element id, so that `hidden_selectors` can answer at all.
bool hides_by_class_or_id(const EngineSet& set);

// The page script's first test of a class name or element id: a Bloom filter over the set's generic keys, so that
// a frame reports only the names that may key a selector (the lists then answer exactly). It is written as lowercase
// hexadecimal digits, four bits each (bit b is bit b % 4 of digit b / 4), which the script reads without decoding. A
// name's hash h is 32-bit FNV-1a over its kind ('.' or '#') and then its bytes; it tests `generic_key_probes` bits,
// h + i * step modulo the bit count for i from 0, where step is h rotated by 16 bits with its lowest bit set. Keys
// are ASCII letters, digits, '-' and '_' only. Empty when no list hides by class or id.
inline constexpr uint32_t generic_key_probes = 4;
std::string generic_key_filter(const EngineSet& set);
// Whether the filter passes a name of the kind ('.' or '#'): always for a key of the set, rarely for another name.
bool generic_key_filter_passes(std::string_view filter, char kind, std::string_view name);

// A set whose lists key at most this many generic selectors by a class or an id gives them all in its page answer,
// to be hidden by a style sheet at once: the engine matches a few hundred simple selectors in less time than the
// frame takes to scan its elements for names, which is then not needed.
inline constexpr size_t max_listed_generic_selectors = 256;
// The set's generic selectors keyed by a class or an id, each once, in list order; empty when there are more than
// `max_listed_generic_selectors` (or none).
std::vector<std::string> listed_generic_selectors(const EngineSet& set);

// An "@@" line whose options (after the last "$") include exactly "ghide", "ehide", "elemhide" or "generichide".
bool is_generic_hide_exception(std::string_view line);

} // namespace wayvane_adblock
