// Small text helpers of the client: Unicode white space (the White_Space property) and ASCII case mapping.
#pragma once

#include "qel_base/ascii.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace qel_part_http::client {

// Trims characters with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// The byte offset of the first White_Space character, or the text's size.
size_t find_unicode_space(std::string_view text);

using qel::ascii_lowercase;
std::string ascii_uppercase(std::string_view text);

} // namespace qel_part_http::client
