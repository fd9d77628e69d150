// The content blocker's error kinds, each with its fixed display text.
#pragma once

#include <cstdint>
#include <string>

namespace wayvane_adblock {

struct BlockerError {
    enum class Kind : uint8_t {
        NoCacheDir = 0, // "no cache directory is available"
        Cache = 1, // "cache file error: {}"
        Compile = 2, // "filter compiler error: {}"
        JobLost = 3, // "the background job did not run"
    };
    Kind kind;
    std::string message;

    static BlockerError cache(std::string message) { return { Kind::Cache, std::move(message) }; }
    static BlockerError compile(std::string message) { return { Kind::Compile, std::move(message) }; }

    std::string text() const;
    bool operator==(const BlockerError&) const = default;
};

} // namespace wayvane_adblock
