#pragma once

#include <cstdint>

namespace wayvane_model {

// Private tabs leave no trace: no history visit, no closed-tab entry.
enum class TabPrivacy : uint8_t {
    Normal,
    Private,
};

} // namespace wayvane_model
