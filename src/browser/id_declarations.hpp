// The program's table of declared element id families: the browser's own, the framework pieces' and the settings
// surface's, one record per declaring place. Installed once at start-up, before automation first asks for the id
// catalog; never changes afterwards.
#pragma once

#include "browser/app_entry.hpp"
#include "qel_core/conformance.hpp"

#include <span>
#include <string_view>

namespace qelapp::browser {

inline constexpr std::string_view declared_package = "wayvane";

// Every record of the program's table, in table order.
std::span<const qel_core::conformance::Declaration> program_id_declarations();
// Hands the table to the core; a table installed earlier stays.
void install_program_id_declarations();

} // namespace qelapp::browser
