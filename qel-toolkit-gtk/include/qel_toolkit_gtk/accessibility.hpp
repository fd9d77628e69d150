// What widgets tell assistive technology, kept on the widget as well. GTK 4.8 sets a widget's accessible label,
// description and value text but cannot read them back, so each widget carries a record of what was set (it goes with
// the widget), and automation reads that record. Every toolkit path that sets an accessible label goes through here.
// Interface thread only; never calls the tree.
#pragma once

#include "qel_core/tree/records.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel_toolkit_gtk {

// The GTK role of a framework role; none for an unset role and unknown numbers.
std::optional<GtkAccessibleRole> accessible_role_for(qel_core::tree::AccessibleRole role);
// The framework role of a GTK role, counting the roles of one kind together (a check box is a switch, a search box a
// text box); unset for roles the framework does not name.
qel_core::tree::AccessibleRole framework_role_of(GtkAccessibleRole role);

// Applies a node's whole record: the identifier becomes the widget's name; the role is set only while the widget is
// outside a window (GTK fixes it once the widget is realised there); label, description and value text, a heading's
// level (0 counts as 1), the selected state and the hidden flag are updated. A label given here wins over the labels
// the toolkit derives from a widget's content.
void accessible_apply(GtkWidget* widget, const qel_core::tree::AccessibleProps& props);
// The label the toolkit derives from what a widget shows (a button's text, a row's texts); a label the framework set
// on the widget stays in place.
void accessible_set_label(GtkWidget* widget, std::string_view label);

// What was set on the widget through the two calls above, the framework's label before the derived one; empty for a
// widget never given any.
qel_core::tree::AccessibleProps accessible_record(GtkWidget* widget);

// Fills the accessibility fields of a native state from the widget: its role as GTK reports it, its name, and the
// texts from its record.
void accessible_read(GtkWidget* widget, qel_core::tree::NativeState& state);

// Speaks the text through assistive technology from the main content (priority 0 normal, 1 urgent). GTK 4.8 has no
// announcement call: the one of later versions is looked up at run time, and without it the text is dropped.
void accessible_announce(GtkWidget* main_content, std::string_view text, qel_core::tree::AnnouncePriority priority);

} // namespace qel_toolkit_gtk
