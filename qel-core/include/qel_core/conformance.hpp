// The per-thread conformance recorder: while capture is on, opened URLs are recorded instead of reaching the desktop.
#pragma once

#include "qel_core/core_state.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qel_core::conformance {

void set_url_capture(bool on);
void set_second_capture(bool on);
// Records the URL and answers true while capture is on; answers false otherwise.
bool offer_opened_url(std::string_view url);
std::optional<std::vector<std::string>> captured_urls();
void set_case_record(std::shared_ptr<void> record);
// Appends every recorded entry whose key the list does not hold yet.
void conformance_copy_entries(std::vector<std::pair<std::string, std::string>>& out);

} // namespace qel_core::conformance
