// Whether widget changes animate: off when the environment forces reduced motion ("1" in QEL_TEST_FAST or
// QEL_REDUCE_MOTION, read once) or the toolkit's animation setting is off.
// FIXME: stands in for the core's reduced-motion flag until the navigation module keeps it per thread.
#pragma once

namespace qel_toolkit_gtk {

class Backend;

bool reduce_motion_forced_by_environment();
bool reduce_motion_enabled(Backend& backend);

} // namespace qel_toolkit_gtk
