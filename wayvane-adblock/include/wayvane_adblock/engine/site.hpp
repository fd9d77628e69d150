// Registrable-domain tests through libpsl, with the system's public-suffix data (or libpsl's built-in copy).
#pragma once

#include <string>
#include <string_view>

namespace wayvane_adblock::engine {

// The registrable domain ("eTLD+1") of a lower-case host; the host itself for an IP address, a public suffix or
// a host that libpsl cannot judge.
std::string registrable_domain(std::string_view host);

// Whether two lower-case hosts belong to the same site (equal registrable domains).
bool same_site(std::string_view a, std::string_view b);

} // namespace wayvane_adblock::engine
