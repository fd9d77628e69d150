/*
 * Carries the framework's accessible properties to GTK widgets and reads them back. Each widget
 * that needs one gets a side record, hung on the object and freed with it, which holds what the
 * framework declared beside a label derived from the content; applying merges into that record and
 * then sends the result to GTK, while reading combines the record with what GTK reports.
 * Identifiers travel as widget names, and for mapped widgets they wait in a per-thread registry
 * until an idle callback or a read applies them. Announcements go their own way, through GTK
 * functions looked up at run time.
 */
#include "qel_toolkit_gtk/accessibility.hpp"

#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/registry.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace qel_toolkit_gtk {

using qel_core::tree::AccessibleProps;
using qel_core::tree::AccessibleRole;
using qel_core::tree::NativeState;

namespace {

// Searched from the top in both directions, so the first match decides if a role is ever listed
// twice. GTK roles that share one framework role are folded together in framework_role_of instead.
constexpr std::array<std::pair<AccessibleRole, GtkAccessibleRole>, 12> role_table { {
    { AccessibleRole::Button, GTK_ACCESSIBLE_ROLE_BUTTON },
    { AccessibleRole::Switch, GTK_ACCESSIBLE_ROLE_SWITCH },
    { AccessibleRole::Slider, GTK_ACCESSIBLE_ROLE_SLIDER },
    { AccessibleRole::TextBox, GTK_ACCESSIBLE_ROLE_TEXT_BOX },
    { AccessibleRole::Heading, GTK_ACCESSIBLE_ROLE_HEADING },
    { AccessibleRole::Image, GTK_ACCESSIBLE_ROLE_IMG },
    { AccessibleRole::Meter, GTK_ACCESSIBLE_ROLE_METER },
    { AccessibleRole::Group, GTK_ACCESSIBLE_ROLE_GROUP },
    { AccessibleRole::Tree, GTK_ACCESSIBLE_ROLE_TREE },
    { AccessibleRole::TreeItem, GTK_ACCESSIBLE_ROLE_TREE_ITEM },
    { AccessibleRole::Tab, GTK_ACCESSIBLE_ROLE_TAB },
    { AccessibleRole::TabList, GTK_ACCESSIBLE_ROLE_TAB_LIST },
} };

// The framework's record and the label derived from the widget's content, kept apart so that neither overwrites the
// other: the framework's label is what GTK shows whenever there is one.
struct AccessibleSideRecord {
    AccessibleProps declared;
    std::optional<std::string> derived_label;
};

GQuark side_record_quark()
{
    static const GQuark quark = g_quark_from_static_string("qel-accessible-record");
    return quark;
}

AccessibleSideRecord* find_side_record(GtkWidget* widget)
{
    return static_cast<AccessibleSideRecord*>(g_object_get_qdata(G_OBJECT(widget), side_record_quark()));
}

// Creates the record on first use. GObject owns it from then on and runs the deleter when the
// widget is finalized, so callers must not free it or keep the reference longer than the widget.
AccessibleSideRecord& side_record(GtkWidget* widget)
{
    if (AccessibleSideRecord* record = find_side_record(widget))
        return *record;
    auto* record = new AccessibleSideRecord;
    g_object_set_qdata_full(G_OBJECT(widget), side_record_quark(), record,
        [](gpointer data) { delete static_cast<AccessibleSideRecord*>(data); });
    return *record;
}

// Names given to shown widgets, waiting for the loop to go idle after the frame under way. GTK gives a widget's name to
// its style as its id, and styles it again: in a list whose rows are rebound as a filter is typed, that came to more
// than laying out the rows' text, in the frame the user waits for.
WidgetRegistry<std::string>& pending_names()
{
    static thread_local WidgetRegistry<std::string> registry;
    return registry;
}

// Taking the entry out before setting the name makes a second call harmless: whichever of the idle
// callback and accessible_read comes first applies the name, and the other finds nothing.
void apply_pending_name(GtkWidget* widget)
{
    if (std::optional<std::string> name = pending_names().remove(widget))
        gtk_widget_set_name(widget, name->c_str());
}

void set_widget_name(GtkWidget* widget, const std::string& name)
{
    // An unmapped widget is named at once. A name still waiting from when it was mapped is dropped
    // first, or the idle callback would later put the older name over this one.
    if (!gtk_widget_get_mapped(widget)) {
        pending_names().remove(widget);
        gtk_widget_set_name(widget, name.c_str());
        return;
    }
    // Must be read before the insert. An empty registry means a callback has to be posted; ten
    // names set in a row thus post one callback, which applies them together.
    bool first = pending_names().size() == 0;
    pending_names().insert(widget, name);
    if (!first)
        return;
    post_idle_once(
        [] {
            for (auto& [key, name] : pending_names().entries())
                apply_pending_name(static_cast<GtkWidget*>(const_cast<void*>(key)));
        },
        G_PRIORITY_DEFAULT_IDLE);
}

void update_text(GtkWidget* widget, GtkAccessibleProperty property, const std::string& text)
{
    // The property list is variadic, so the closing -1 is required; without it GTK would read past
    // the arguments.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), property, text.c_str(), -1);
}

} // namespace

std::optional<GtkAccessibleRole> accessible_role_for(AccessibleRole role)
{
    for (auto [framework_role, gtk_role] : role_table)
        if (framework_role == role)
            return gtk_role;
    return std::nullopt;
}

AccessibleRole framework_role_of(GtkAccessibleRole role)
{
    // These GTK roles have no row of their own in the table. Without the two cases a check box or
    // a search entry would read back as Unset.
    switch (role) {
    case GTK_ACCESSIBLE_ROLE_CHECKBOX:
        return AccessibleRole::Switch;
    case GTK_ACCESSIBLE_ROLE_SEARCH_BOX:
        return AccessibleRole::TextBox;
    default:
        break;
    }
    for (auto [framework_role, gtk_role] : role_table)
        if (gtk_role == role)
            return framework_role;
    return AccessibleRole::Unset;
}

void accessible_apply(GtkWidget* widget, const AccessibleProps& props)
{
    AccessibleSideRecord& record = side_record(widget);
    // What goes to GTK below is the record after the merge, not the bare argument, so properties
    // declared by earlier calls count too.
    merge_accessible_props(record.declared, props);
    const AccessibleProps& merged = record.declared;

    if (merged.identifier)
        set_widget_name(widget, *merged.identifier);
    // The role is set just while the widget has no root, because GTK refuses a change of role once
    // the accessible context is realized. The comparison skips a role the widget already has.
    if (std::optional<GtkAccessibleRole> role = accessible_role_for(merged.role);
        role && !gtk_widget_get_root(widget) && gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget)) != *role)
        g_object_set(widget, "accessible-role", *role, nullptr);

    if (merged.label)
        update_text(widget, GTK_ACCESSIBLE_PROPERTY_LABEL, *merged.label);
    if (merged.description)
        update_text(widget, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, *merged.description);
    if (merged.value_text)
        update_text(widget, GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, *merged.value_text);
    // Heading levels start at 1, so a detail of 0 is sent as level 1.
    if (merged.role == AccessibleRole::Heading)
        gtk_accessible_update_property(
            GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LEVEL, std::max<int>(1, merged.role_detail), -1);
    if (merged.tristate)
        gtk_accessible_update_state(
            GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_SELECTED, gboolean(*merged.tristate), -1);
    if (merged.bits_a) {
        g_object_set_data(G_OBJECT(widget), "qel-declared-hidden", GINT_TO_POINTER(1));
        gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    }
}

void accessible_set_label(GtkWidget* widget, std::string_view label)
{
    AccessibleSideRecord& record = side_record(widget);
    // The derived label is stored even when a declared one hides it, but GTK is told of it just
    // while no label has been declared.
    record.derived_label = std::string(label);
    if (!record.declared.label)
        update_text(widget, GTK_ACCESSIBLE_PROPERTY_LABEL, *record.derived_label);
}

AccessibleProps accessible_record(GtkWidget* widget)
{
    const AccessibleSideRecord* record = find_side_record(widget);
    if (!record)
        return {};
    // Works on a copy, so filling in the derived label does not turn it into a declared one in the
    // stored record.
    AccessibleProps props = record->declared;
    if (!props.label)
        props.label = record->derived_label;
    return props;
}

void accessible_read(GtkWidget* widget, NativeState& state)
{
    // The role comes from the widget itself rather than the record, so a widget whose declared
    // role was not applied reports the one it really has. The record supplies the heading level if
    // it too says Heading; otherwise the level is 1.
    state.role = framework_role_of(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget)));
    AccessibleProps record = accessible_record(widget);
    if (state.role == AccessibleRole::Heading)
        state.role_detail = record.role == AccessibleRole::Heading ? std::max<uint8_t>(1, record.role_detail) : 1;
    state.label = std::move(record.label);
    state.description = std::move(record.description);
    state.value = std::move(record.value_text);
    // A widget without a name of its own answers its class name.
    apply_pending_name(widget);
    const char* name = gtk_widget_get_name(widget);
    if (name && std::strcmp(name, G_OBJECT_TYPE_NAME(widget)) != 0)
        state.identifier = name;
}

void accessible_announce(GtkWidget* main_content, std::string_view text, qel_core::tree::AnnouncePriority priority)
{
    using AnnounceFn = void (*)(GtkAccessible*, const char*, int);
    using ContextFn = GObject* (*)(GtkAccessible*);
    // Both arrived after GTK 4.8; looked up once, since a process keeps the GTK it loaded.
    static const auto announce_fn = reinterpret_cast<AnnounceFn>(dlsym(RTLD_DEFAULT, "gtk_accessible_announce"));
    static const auto context_fn = reinterpret_cast<ContextFn>(dlsym(RTLD_DEFAULT, "gtk_accessible_get_at_context"));
    if (!main_content || !announce_fn || !context_fn)
        return;
    // Only the AT-SPI context speaks; any other (tests, no bus) would drop it or complain.
    GObjectPtr<GObject> context = take_object(context_fn(GTK_ACCESSIBLE(main_content)));
    bool speaks = context && std::strcmp(G_OBJECT_TYPE_NAME(context.get()), "GtkAtSpiContext") == 0;
    // GTK takes a C string, which would end at an embedded NUL and speak half the text, so such a
    // text is not announced.
    if (!speaks || text.find('\0') != std::string_view::npos)
        return;
    std::string owned(text);
    // GTK's priorities: 1 polite, 2 assertive.
    announce_fn(
        GTK_ACCESSIBLE(main_content), owned.c_str(), priority == qel_core::tree::AnnouncePriority::Normal ? 1 : 2);
}

} // namespace qel_toolkit_gtk
