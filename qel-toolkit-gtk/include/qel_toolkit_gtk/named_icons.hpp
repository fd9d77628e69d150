// Theme icons that stand for the built-in symbols: each symbol lists the icon names a desktop theme may have for it,
// in order of preference. Symbols without candidates are always drawn from their own vector drawing.
#pragma once

#include "qel_spec/symbol.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel_toolkit_gtk {

// The candidate names of a symbol, in the order they are tried; empty for symbols without any.
std::span<const std::string_view> symbol_icon_candidates(qel_spec::Symbol symbol);

// Interface thread: the first candidate the default display's icon theme has; none without a display.
std::optional<std::string> lookup_named_icon(qel_spec::Symbol symbol);

} // namespace qel_toolkit_gtk
