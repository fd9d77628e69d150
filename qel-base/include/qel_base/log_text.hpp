// What a log record prints of a text from outside the program. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::log {

// The most characters a record prints of a text from outside: a page's address, or an engine's message that quotes
// one. A page can make its address megabytes long, and a failure with it is logged each time it happens.
inline constexpr size_t max_logged_text_length = 300;
// Such a text as a record prints it: whole when it fits, else its start and its end around "…" (what it is about, and
// the reason an engine's message gives last), `max_logged_text_length` characters in all.
std::string bounded_text(std::string_view text);

} // namespace qel::log
