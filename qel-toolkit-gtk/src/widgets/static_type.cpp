/*
 * Registers a GType with the parent's own class and instance sizes, so a type's extra state must
 * live in instance private data; a name that is already taken panics.
 */
#include "qel_toolkit_gtk/static_type.hpp"

#include "qel_base/panic.hpp"

#include <fmt/format.h>

namespace qel_toolkit_gtk {

GType register_static_type(GType parent, const char* name, GClassInitFunc class_init, GInstanceInitFunc instance_init)
{
    if (g_type_from_name(name))
        qel::panic(fmt::format("a GType named {} is already registered", name));
    GTypeQuery query;
    g_type_query(parent, &query);
    return g_type_register_static_simple(
        parent, name, query.class_size, class_init, query.instance_size, instance_init, GTypeFlags(0));
}

} // namespace qel_toolkit_gtk
