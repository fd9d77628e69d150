// The marks that isolate a placeable's text in formatted messages (FIRST STRONG ISOLATE, POP DIRECTIONAL ISOLATE).
#pragma once

#include <string>

namespace localization_test {

inline const std::string fsi = "\u2068";
inline const std::string pdi = "\u2069";

} // namespace localization_test
