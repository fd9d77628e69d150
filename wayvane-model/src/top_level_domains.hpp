#pragma once

#include <string_view>

namespace wayvane_model {

// Whether the lower-case ASCII label is a row of the country-code or the generic top-level-domain list.
bool top_level_domain_listed(std::string_view label);

} // namespace wayvane_model
