// The section a window's library pane shows, as the window's one-byte choice holds it: the chrome, the downloads'
// confirmation and the library pane share it.
#pragma once

#include <cstdint>

namespace wayvane_model {

// A byte outside these values reads as closed.
enum class LibrarySection : uint8_t {
    Bookmarks = 0,
    History = 1,
    Downloads = 2,
    Closed = 255,
};

} // namespace wayvane_model
