// Status items in the desktop's tray (status-notifier items with a menu, over the session bus) and the application
// hold that keeps the application running while they are shown. Interface thread only. Connecting to the bus and
// starting an item wait for the bus, so they run on workers and report back through the main loop: nothing here
// ever waits on the bus.
#pragma once

#include "qel_core/tree/status_items.hpp"

#include <gio/gio.h>

#include <vector>

namespace qel_toolkit_gtk {

// Brings the shown items in step with the list: new ones are started, changed ones announce their changes, missing
// ones are taken down.
void start_tray(const std::vector<qel_core::tree::StatusItem>& items);
// Takes every shown item down (also those still starting).
void stop_tray();

// Whether the desktop has a status-notifier watcher, as last found out; false until first known. Answers at once and
// has the answer looked up again in the background for the next query.
bool status_items_available();
// Looks the answer up in the background (once at a time).
void start_tray_probe();

// Holds the application while `hold` is set (once, however often it is asked) and releases it when cleared.
void set_application_hold(bool hold, GApplication* application);

} // namespace qel_toolkit_gtk
