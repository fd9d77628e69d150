// Unicode format characters (general category Cf): not drawn themselves, they change how the text around them is
// (bidirectional overrides and isolates, zero-width spaces and joiners, the byte order mark, the soft hyphen). Text
// that names something a user must judge, such as a file name, shows what they hide only once they are gone.
#pragma once

namespace qel::utf8 {

bool is_format_character(char32_t scalar);

} // namespace qel::utf8
