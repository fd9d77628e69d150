// A downloaded filter list as compilation and the engine builds take it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace wayvane_adblock {

enum class SourceFormat : uint8_t {
    Adblock = 0,
    Hosts = 1,
};

enum class SourcePurpose : uint8_t {
    Privacy = 0,
    Ads = 1,
    Cookies = 2,
    Annoyances = 3,
    Social = 4,
    Regional = 5,
    Security = 6,
};

struct StoredList {
    std::filesystem::path path;
    std::string content_hash;
    std::string id;
    SourceFormat format = SourceFormat::Adblock;
    SourcePurpose purpose = SourcePurpose::Ads;
};

// What compilation and the engine builds need of a blocking level: its key (as `level_key` gives it) and its
// two flags. The caller derives it from its `Level`.
struct LevelInfo {
    std::string key;
    bool document_blocking = false;
    bool same_site_blocking = false;
};

} // namespace wayvane_adblock
