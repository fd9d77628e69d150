// Small builders shared by the engine and compile tests.
#pragma once

#include "wayvane_adblock/engine/engine.hpp"
#include "wayvane_adblock/engines.hpp"

#include <string_view>

namespace adblock_test {

// Each call parses its list into a FilterSet of its own, so rules given to two calls cannot affect
// each other. A hosts file needs ParseFormat::Hosts from the caller, because nothing here detects
// the format.
inline wayvane_adblock::engine::Engine engine_of(
    std::string_view list, wayvane_adblock::engine::ParseFormat format = wayvane_adblock::engine::ParseFormat::Standard)
{
    wayvane_adblock::engine::FilterSet set;
    set.add_list(list, format);
    return wayvane_adblock::engine::Engine(set);
}

inline wayvane_adblock::Level const light = wayvane_adblock::Level::light();
inline wayvane_adblock::Level const aggressive = wayvane_adblock::Level::aggressive();

} // namespace adblock_test
