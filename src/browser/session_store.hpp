// The stored tab session ("wayvane.session" in the preference store). Writes leave the interface thread: each hands
// its text to one background writer that stores only the newest text it holds, so a burst of changes costs one
// rewrite of the preference file and writes land in the order they were made. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelapp::browser {

inline constexpr std::string_view session_key = "wayvane.session";

std::optional<std::string> session_store_read();
void session_store_write(std::string text);
// Returns once every text handed over so far is stored (or refused by the store).
void session_store_flush();

} // namespace qelapp::browser
