// The user's preferred interface languages from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, as language tags without
// duplicates. Reads the environment afresh on every call and keeps nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel_spec {

std::vector<std::string> system_locale_from_env();

// Cuts the codeset, maps "_" to "-", and appends unless empty, "C", "POSIX" or already listed.
void push_locale_candidate(std::vector<std::string>& list, std::string_view raw);

} // namespace qel_spec
