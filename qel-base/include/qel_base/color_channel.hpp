// How a colour component in 0..1 becomes an 8-bit channel, wherever colours are packed, hashed or written as text.
// One rule everywhere, so the same colour never gives two different bytes.
#pragma once

#include <cstdint>

namespace qel {

// Above 1 gives 255; otherwise the component times 255 truncated toward zero, negative values and NaN giving 0
// (so 0.5 gives 127).
constexpr uint8_t color_channel_byte(double component)
{
    if (component > 1)
        return 255;
    if (!(component > 0))
        return 0;
    return static_cast<uint8_t>(component * 255);
}

} // namespace qel
