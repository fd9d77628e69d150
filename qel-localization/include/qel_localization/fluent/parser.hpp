// Fluent 1.0 syntax: turns a resource's source text into messages and terms. Never fails as a whole: an entry with a
// syntax error becomes junk (counted, with its error) and parsing resumes at the next line that can start an entry.
#pragma once

#include "qel_localization/fluent/ast.hpp"

#include <string_view>

namespace qel_localization::fluent {

Resource parse_resource(std::string_view source);

} // namespace qel_localization::fluent
