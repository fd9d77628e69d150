// File helpers shared by the preference tests.
#pragma once

#include "qel_base/file_io.hpp"

#include <filesystem>
#include <string>

namespace preferences_test {

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path)
{
    return qel::files::read_whole(path).value_or(std::string());
}

} // namespace preferences_test
