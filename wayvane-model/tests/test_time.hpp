// Time units shared by the model's tests, in milliseconds as the model counts them.
#pragma once

#include <cstdint>

namespace model_test {

inline constexpr std::int64_t day = 86'400'000;

} // namespace model_test
