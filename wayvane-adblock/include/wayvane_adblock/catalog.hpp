// The vocabulary of content blocking: filter-list sources, the built-in catalog, blocking levels with their presets
// and keys, the per-site level map and the blocker's configuration. Pure data and pure functions: nothing here
// downloads, stores or compiles anything, and every function may run on any thread.
#pragma once

#include "wayvane_adblock/stored_list.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wayvane_adblock {

using SourceId = std::string;
using ListPurpose = SourcePurpose;
using ListFormat = SourceFormat;

// "privacy", "ads", … and "adblock", "hosts".
std::string_view purpose_word(ListPurpose purpose);
std::string_view format_word(ListFormat format);

struct Source {
    SourceId id;
    std::string title;
    ListPurpose purpose = ListPurpose::Ads;
    ListFormat format = ListFormat::Adblock;
    std::vector<std::string> urls; // the primary address first, then mirrors
    std::optional<std::string> homepage;
    std::optional<std::string> license;
    std::vector<std::string> languages;

    bool operator==(const Source&) const = default;
};

struct CustomLevel {
    std::vector<SourceId> sources; // in the chosen order; duplicates and unknown ids are kept
    bool document_blocking = false;
    bool same_site_blocking = false;

    bool operator==(const CustomLevel&) const = default;
};

// A blocking level: one of four presets or a custom choice of lists and options. Two custom levels are equal only
// with the same ids in the same order and the same options.
class Level {
public:
    enum class Kind : uint8_t {
        Off = 0,
        Light = 1,
        Strong = 2,
        Aggressive = 3,
        Custom = 4,
    };

    // Light, the level a new configuration starts with.
    Level() = default;
    static Level off() { return Level(Kind::Off); }
    static Level light() { return Level(Kind::Light); }
    static Level strong() { return Level(Kind::Strong); }
    static Level aggressive() { return Level(Kind::Aggressive); }
    static Level custom(CustomLevel custom);

    Kind kind() const { return m_kind; }
    bool is_off() const { return m_kind == Kind::Off; }
    // The custom choice; null for a preset.
    const CustomLevel* custom() const { return m_kind == Kind::Custom ? &m_custom : nullptr; }
    // Aggressive has both options on, the other presets both off, a custom level its own.
    bool document_blocking() const;
    bool same_site_blocking() const;

    bool operator==(const Level&) const = default;

private:
    explicit Level(Kind kind)
        : m_kind(kind)
    { }
    Kind m_kind = Kind::Light;
    CustomLevel m_custom; // empty unless Custom
};

// "off", "light", "strong", "aggressive" or "custom": the one spelling of each kind, in stored forms and element ids.
std::string_view level_word(Level::Kind kind);
std::string_view level_word(const Level& level);
// The kind whose word this is, byte for byte; none for any other text.
std::optional<Level::Kind> level_kind_of_word(std::string_view word);
// The preset of the kind; Custom takes the given choice.
Level level_of_kind(Level::Kind kind, CustomLevel custom = {});

// "off", "light", "strong", "aggressive"; a custom level "custom-" and eight lower-case hexadecimal digits: the low
// 32 bits of FNV-1a 64 over each id followed by a zero byte, then the document and same-site option bytes.
std::string level_key(const Level& level);

// The ids of the level's lists in order: the preset's, none for Off, a custom level's own sources.
std::vector<SourceId> preset_ids(const Level& level);

// Site key → level, in byte order of the keys.
using SiteLevels = std::map<std::string, Level>;

// The host without surrounding white space and trailing dots, ASCII letters lower-cased, a leading "www." dropped
// when more follows; may be empty.
std::string site_key(std::string_view host);

// The level of the host's site key, else of each parent domain in turn; none when nothing matches.
std::optional<Level> site_level_for_host(const SiteLevels& sites, std::string_view host);

// Sets (a level given) or removes (none) the entry of the host's site key; an empty key changes nothing.
void site_key_edit(SiteLevels& sites, std::string_view host, std::optional<Level> level);

// The sixteen built-in lists in catalog order, built once per process on first use.
std::span<const Source> catalog();

// What the browser hands the blocker.
struct BlockerConfig {
    std::vector<SourceId> extra; // added to every level's lists
    std::vector<Source> added; // lists the user added by address
    Level level; // the default level
    SiteLevels sites;

    bool operator==(const BlockerConfig&) const = default;
};

// The catalog record with that id, else the configuration's added record; a copy.
std::optional<Source> find_source(const BlockerConfig& config, std::string_view id);
std::optional<std::string> source_title(const BlockerConfig& config, std::string_view id);

// The list ids in effect for a level: none for Off; else its preset ids followed by the configuration's extra ids
// that are not yet present.
std::vector<SourceId> ids_for_level(const BlockerConfig& config, const Level& level);

// The default level, then each site's level in key order; Off and repeats left out.
std::vector<Level> levels_in_use(const BlockerConfig& config);

// Every source that some level in use needs, each id once, in first-need order; unknown ids are left out.
std::vector<Source> sources_for_config(const BlockerConfig& config);

} // namespace wayvane_adblock
