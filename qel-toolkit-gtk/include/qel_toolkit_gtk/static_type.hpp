// Registration of the backend's own GObject types.
#pragma once

#include <glib-object.h>

namespace qel_toolkit_gtk {

// Registers `name` below `parent`, with the parent's class and instance sizes. A name already taken stops the program:
// two types of one name would mix up their instances.
GType register_static_type(GType parent, const char* name, GClassInitFunc class_init, GInstanceInitFunc instance_init);

} // namespace qel_toolkit_gtk
