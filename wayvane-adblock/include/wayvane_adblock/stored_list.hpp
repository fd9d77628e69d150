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

} // namespace wayvane_adblock
