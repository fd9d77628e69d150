/*
 * Decides whether motion is reduced: an environment override, read once per process, wins, and
 * otherwise the backend's toolkit animation setting is asked again at each call.
 */
#include "qel_toolkit_gtk/motion.hpp"

#include "qel_toolkit_gtk/backend.hpp"

#include <cstdlib>
#include <string_view>

namespace qel_toolkit_gtk {

bool reduce_motion_forced_by_environment()
{
    // Worked out on the first call and kept, so setting a variable later changes nothing. Just the
    // exact text "1" counts; "true" or "01" does not.
    static const bool forced = [] {
        for (const char* name : { "QEL_TEST_FAST", "QEL_REDUCE_MOTION" }) {
            const char* value = std::getenv(name);
            if (value && std::string_view(value) == "1")
                return true;
        }
        return false;
    }();
    return forced;
}

bool reduce_motion_enabled(Backend& backend)
{
    return reduce_motion_forced_by_environment() || !backend.toolkit_animations_enabled();
}

} // namespace qel_toolkit_gtk
