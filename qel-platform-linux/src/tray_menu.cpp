/*
 * Serves a menu tree over D-Bus as a com.canonical.dbusmenu object and announces when the tree is
 * replaced. A call enters through handle, which picks the interface and method, checks the
 * arguments and hands over to one helper per method. The helpers read the tree inside the shared
 * TrayState's with_menu, turn items into property lists and build the reply there, so a reply
 * describes one state of the menu. Clicks go the other way: handle_event checks the item first and
 * then passes the click to the state. Id 0 stands for the root throughout, which has no item of
 * its own in the tree.
 */
#include "qel_platform_linux/tray_menu.hpp"

#include "properties_interface.hpp"
#include "qel_platform_linux/property_values.hpp"

#include <fmt/format.h>

namespace qel_platform_linux {

using namespace dbus;

namespace {

constexpr std::string_view introspectable_interface = "org.freedesktop.DBus.Introspectable";

// The dbusmenu protocol reads a single underscore in a label as the mark of an access key and a
// double one as a literal underscore. Doubling each keeps the label's text as it is: "a_b" goes
// out as "a__b".
std::string doubled_underscores(std::string_view label)
{
    std::string out;
    for (char c : label) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

// Builds the properties that GetLayout, GetGroupProperties and GetProperty all report for an item,
// so the three cannot disagree. A property that does not apply is left out rather than sent with a
// default value.
PropertyList item_properties(const TrayMenuItem& item)
{
    PropertyList properties;
    // A separator gets neither label nor enabled, so asking GetProperty for its label ends in the
    // unknown property error.
    if (item.separator) {
        properties.emplace_back("type", BusValue::string("separator"));
    } else {
        properties.emplace_back("label", BusValue::string(doubled_underscores(item.label)));
        properties.emplace_back("enabled", BusValue::boolean(item.enabled));
    }
    properties.emplace_back("visible", BusValue::boolean(item.visible));
    // Toggle 0 means the item has no check mark at all. Toggle 1 is sent as state 1 and other
    // nonzero values as state 0, so an item with toggle 2 shows a check mark that is off.
    if (item.toggle != 0 && !item.separator) {
        properties.emplace_back("toggle-type", BusValue::string("checkmark"));
        properties.emplace_back("toggle-state", BusValue::int32(item.toggle == 1 ? 1 : 0));
    }
    // Set from the item itself, not from the depth asked for: a layout cut off above the children
    // still tells the host that there is a submenu to fetch.
    if (!item.children.empty())
        properties.emplace_back("children-display", BusValue::string("submenu"));
    return properties;
}

// The root has no TrayMenuItem, so its properties are fixed here. It is marked as a submenu even
// when the menu is empty.
PropertyList root_properties()
{
    PropertyList properties;
    properties.emplace_back("children-display", BusValue::string("submenu"));
    return properties;
}

// The properties of the menu object as a whole, not of an entry; handle passes this function on
// for calls to the Properties interface. Keep the names and types in step with the property
// elements in menu_interface_xml.
PropertyList menu_object_properties()
{
    PropertyList properties;
    properties.emplace_back("Version", BusValue::uint32(3));
    properties.emplace_back("TextDirection", BusValue::string("ltr"));
    properties.emplace_back("Status", BusValue::string("normal"));
    // The element type is given explicitly because an empty array has no element to take it from.
    properties.emplace_back("IconThemePath", array_value("s", {}));
    return properties;
}

// Text elements of a list argument; anything else (or no array at all) means every property.
std::vector<std::string> property_filter(const std::vector<BusValue>& body, size_t index)
{
    std::vector<std::string> names;
    if (index < body.size()) {
        if (auto* array = body[index].get_if<BusArray>()) {
            for (const auto& item : array->items) {
                // Elements that are not text are skipped instead of failing the call. A list with
                // none left therefore acts like an empty one and selects every property.
                if (auto text = item.text())
                    names.emplace_back(*text);
            }
        }
    }
    return names;
}

// Reads a list of ids leniently: a missing argument, one that is not an array, or an array without
// int32 elements gives an empty list. Callers cannot tell these cases apart, and
// get_group_properties takes an empty list as a request for all items.
std::vector<int32_t> id_list(const std::vector<BusValue>& body, size_t index)
{
    std::vector<int32_t> ids;
    if (index < body.size()) {
        if (auto* array = body[index].get_if<BusArray>()) {
            for (const auto& item : array->items) {
                if (auto* id = item.get_if<int32_t>())
                    ids.push_back(*id);
            }
        }
    }
    return ids;
}

MethodError no_menu_entry(int32_t id)
{
    return method_error(error_invalid_args, fmt::format("no menu entry {}", id));
}

// Builds the (ia{sv}av) structure for one entry and, by recursion, for its descendants. The id and
// properties are passed separately from the children so that the root, which is not an item, can
// use the same code.
BusValue layout_of(int32_t id, const PropertyList& properties, const std::vector<TrayMenuItem>& children, int32_t depth,
    const std::vector<std::string>& filter)
{
    std::vector<BusValue> child_layouts;
    if (depth != 0) {
        // A negative depth means no limit and is passed down as -1. Otherwise it counts levels:
        // depth 0 gives the entry with an empty child list, depth 1 adds its children with empty
        // lists of their own, and depth 2 adds the grandchildren.
        int32_t child_depth = depth < 0 ? -1 : depth - 1;
        for (const auto& child : children)
            child_layouts.push_back(
                BusValue::variant(layout_of(child.id, item_properties(child), child.children, child_depth, filter)));
    }
    return BusValue::structure({ BusValue::int32(id), filtered_property_dict(properties, filter),
        array_value("v", std::move(child_layouts)) });
}

// Appends each item before its children, so the order is that of the menu read from top to bottom.
// The pointers lead into the given vectors and hold only while the menu is unchanged, which means
// inside the with_menu callback.
void collect_depth_first(const std::vector<TrayMenuItem>& menu, std::vector<const TrayMenuItem*>& out)
{
    for (const auto& item : menu) {
        out.push_back(&item);
        collect_depth_first(item.children, out);
    }
}

// The description returned by Introspect. It is plain text that nothing checks against the code,
// so a change to a method in handle or to the shape of a reply has to be made here too: the
// (ia{sv}av) of GetLayout, for example, is what layout_of builds.
std::string menu_interface_xml()
{
    return " <interface name=\"com.canonical.dbusmenu\">\n"
           "  <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
           "  <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
           "  <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
           "  <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
           "  <method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
           "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
           "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
           "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
           "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>\n"
           "  <method name=\"GetGroupProperties\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
           "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
           "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>\n"
           "  <method name=\"GetProperty\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
           "<arg type=\"s\" name=\"name\" direction=\"in\"/><arg type=\"v\" name=\"value\" "
           "direction=\"out\"/></method>\n"
           "  <method name=\"Event\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
           "<arg type=\"s\" name=\"eventId\" direction=\"in\"/><arg type=\"v\" name=\"data\" direction=\"in\"/>"
           "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>\n"
           "  <method name=\"EventGroup\"><arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
           "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>\n"
           "  <method name=\"AboutToShow\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
           "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>\n"
           "  <method name=\"AboutToShowGroup\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
           "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
           "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>\n"
           "  <signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\" name=\"updatedProps\"/>"
           "<arg type=\"a(ias)\" name=\"removedProps\"/></signal>\n"
           "  <signal name=\"LayoutUpdated\"><arg type=\"u\" name=\"revision\"/><arg type=\"i\" name=\"parent\"/>"
           "</signal>\n"
           "  <signal name=\"ItemActivationRequested\"><arg type=\"i\" name=\"id\"/>"
           "<arg type=\"u\" name=\"timestamp\"/></signal>\n"
           " </interface>\n"
           " <interface name=\"org.freedesktop.DBus.Properties\">\n"
           "  <method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
           "<arg type=\"v\" direction=\"out\"/></method>\n"
           "  <method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" "
           "direction=\"out\"/></method>\n"
           " </interface>\n";
}

// Wraps a single value as a reply body. The value is moved in, which an initializer list would not
// allow.
std::vector<BusValue> one(BusValue value)
{
    std::vector<BusValue> values;
    values.push_back(std::move(value));
    return values;
}

// Keeps no copy of the menu: each call that needs it asks the shared state, so a replaced menu
// shows from the next call on.
class DbusMenuObject final : public ObjectHandler {
public:
    explicit DbusMenuObject(std::shared_ptr<TrayState> state)
        : m_state(std::move(state))
    { }

    MethodAnswer handle(const IncomingCall& call) override
    {
        const auto& interface = call.interface;
        // D-Bus lets a caller leave out the interface. Introspect is accepted with or without it,
        // and is tested first so that a call without one does not fall through to the menu
        // methods.
        if ((!interface || *interface == introspectable_interface) && call.member == "Introspect")
            return one(BusValue::string(introspection_xml(menu_interface_xml(), {})));
        if (interface == properties_interface)
            return answer_properties_call(call, tray_menu_interface, menu_object_properties);
        // A call without an interface passes this test and is matched by member name alone, as if
        // it had named the menu interface.
        if (interface && *interface != tray_menu_interface)
            return std::unexpected(unknown_method_error(call));

        const auto& body = call.body;
        if (call.member == "GetLayout")
            return get_layout(body);
        if (call.member == "GetGroupProperties")
            return get_group_properties(body);
        if (call.member == "GetProperty")
            return get_property(body);
        if (call.member == "Event") {
            // Only the id and the event name are checked, because the data and timestamp that
            // follow are not used.
            if (body.size() < 2 || !body[0].get_if<int32_t>() || !body[1].text())
                return std::unexpected(method_error(error_invalid_args, "expected (isvu)"));
            if (!handle_event(*body[0].get_if<int32_t>(), *body[1].text()))
                return std::unexpected(no_menu_entry(*body[0].get_if<int32_t>()));
            return std::vector<BusValue> {};
        }
        if (call.member == "EventGroup")
            return event_group(body);
        // False tells the host that it need not fetch the layout again before showing the submenu.
        // Changes are announced with LayoutUpdated instead.
        if (call.member == "AboutToShow")
            return one(BusValue::boolean(false));
        if (call.member == "AboutToShowGroup")
            return about_to_show_group(body);
        return std::unexpected(unknown_method_error(call));
    }

private:
    // Answers with the revision and the layout below one entry. Both come from the same with_menu
    // call, so the revision belongs to exactly the tree that is sent.
    [[nodiscard]] MethodAnswer get_layout(const std::vector<BusValue>& body)
    {
        // The third argument must be present, but its type is not enforced: property_filter turns
        // anything other than an array into an empty filter.
        if (body.size() != 3 || !body[0].get_if<int32_t>() || !body[1].get_if<int32_t>())
            return std::unexpected(method_error(error_invalid_args, "expected (iias)"));
        int32_t parent = *body[0].get_if<int32_t>();
        int32_t depth = *body[1].get_if<int32_t>();
        auto filter = property_filter(body, 2);
        return m_state->with_menu([&](const std::vector<TrayMenuItem>& menu, uint32_t revision) -> MethodAnswer {
            // Only a starting value; each path that reaches the reply assigns the real layout
            // first.
            BusValue layout = BusValue::byte(0);
            if (parent == 0) {
                layout = layout_of(0, root_properties(), menu, depth, filter);
            } else {
                const TrayMenuItem* item = find_tray_menu_item(menu, parent);
                if (!item)
                    return std::unexpected(no_menu_entry(parent));
                layout = layout_of(item->id, item_properties(*item), item->children, depth, filter);
            }
            std::vector<BusValue> reply;
            reply.push_back(BusValue::uint32(revision));
            reply.push_back(std::move(layout));
            return reply;
        });
    }

    // Unlike get_layout and get_property, this does not fail on an unknown id: the entry is left
    // out of the reply. An id listed twice is answered twice, in the order asked.
    [[nodiscard]] MethodAnswer get_group_properties(const std::vector<BusValue>& body)
    {
        auto ids = id_list(body, 0);
        auto filter = property_filter(body, 1);
        return m_state->with_menu([&](const std::vector<TrayMenuItem>& menu, uint32_t) -> MethodAnswer {
            std::vector<BusValue> entries;
            auto add = [&](int32_t id, const PropertyList& properties) {
                entries.push_back(
                    BusValue::structure({ BusValue::int32(id), filtered_property_dict(properties, filter) }));
            };
            // With no ids given, all items are listed depth first. The root is not among them,
            // since it is not in the tree; it is reported only when id 0 is asked for.
            if (ids.empty()) {
                std::vector<const TrayMenuItem*> all;
                collect_depth_first(menu, all);
                for (const auto* item : all)
                    add(item->id, item_properties(*item));
            }
            for (int32_t id : ids) {
                if (id == 0)
                    add(0, root_properties());
                else if (const auto* item = find_tray_menu_item(menu, id))
                    add(id, item_properties(*item));
            }
            return one(array_value("(ia{sv})", std::move(entries)));
        });
    }

    // Builds the entry's whole property list and picks one by name. An unknown id and a property
    // the entry does not have give different errors.
    [[nodiscard]] MethodAnswer get_property(const std::vector<BusValue>& body)
    {
        if (body.size() != 2 || !body[0].get_if<int32_t>() || !body[1].text())
            return std::unexpected(method_error(error_invalid_args, "expected (is)"));
        int32_t id = *body[0].get_if<int32_t>();
        std::string_view name = *body[1].text();
        return m_state->with_menu([&](const std::vector<TrayMenuItem>& menu, uint32_t) -> MethodAnswer {
            PropertyList properties;
            if (id == 0) {
                properties = root_properties();
            } else if (const auto* item = find_tray_menu_item(menu, id)) {
                properties = item_properties(*item);
            } else {
                return std::unexpected(no_menu_entry(id));
            }
            for (auto& [property, value] : properties) {
                // The list is local to this call, so the value can be moved out of it.
                if (property == name)
                    return one(variant_value(std::move(value)));
            }
            return std::unexpected(unknown_property_error(name));
        });
    }

    // False when no item has the id. Delivers a click outside the state's lock.
    bool handle_event(int32_t id, std::string_view event_id)
    {
        // The root exists but cannot be clicked, so its events are accepted and dropped without a
        // lookup that would find nothing.
        if (id == 0)
            return true;
        // Three outcomes leave the callback: no value for an unknown id, false for an item that is
        // disabled or a separator, and true for one that can be clicked. Only a bool is carried
        // out, because the item pointer must not be used once the callback has returned.
        auto clickable
            = m_state->with_menu([&](const std::vector<TrayMenuItem>& menu, uint32_t) -> std::optional<bool> {
                  const auto* item = find_tray_menu_item(menu, id);
                  if (!item)
                      return std::nullopt;
                  return item->enabled && !item->separator;
              });
        if (!clickable)
            return false;
        // Other events, and clicks on an item that cannot take them, still count as handled: the
        // id was found, so the caller gets no error.
        if (*clickable && event_id == "clicked")
            m_state->deliver(TrayMenuClicked { id });
        return true;
    }

    // Handles the events in order, each with its own lookup, and returns the ids that were not
    // found. With only item 5 in the menu, events for 5 and 99 deliver the click on 5 and answer
    // with 99.
    [[nodiscard]] MethodAnswer event_group(const std::vector<BusValue>& body)
    {
        std::vector<BusValue> missing;
        if (!body.empty()) {
            if (auto* events = body[0].get_if<BusArray>()) {
                for (const auto& event : events->items) {
                    auto* fields = event.get_if<BusStruct>();
                    // A malformed event is skipped without being reported, as it may not even hold
                    // an id to report.
                    if (!fields || fields->fields.size() < 2 || !fields->fields[0].get_if<int32_t>()
                        || !fields->fields[1].text())
                        continue;
                    int32_t id = *fields->fields[0].get_if<int32_t>();
                    if (!handle_event(id, *fields->fields[1].text()))
                        missing.push_back(BusValue::int32(id));
                }
            }
        }
        return one(array_value("i", std::move(missing)));
    }

    // The group form of AboutToShow: the first list, of entries needing an update, is always
    // empty, and the second holds the ids that are not in the menu. Id 0 is valid although the
    // lookup does not find it.
    [[nodiscard]] MethodAnswer about_to_show_group(const std::vector<BusValue>& body)
    {
        auto ids = id_list(body, 0);
        return m_state->with_menu([&](const std::vector<TrayMenuItem>& menu, uint32_t) -> MethodAnswer {
            std::vector<BusValue> errors;
            for (int32_t id : ids) {
                if (id != 0 && !find_tray_menu_item(menu, id))
                    errors.push_back(BusValue::int32(id));
            }
            std::vector<BusValue> reply;
            reply.push_back(array_value("i", {}));
            reply.push_back(array_value("i", std::move(errors)));
            return reply;
        });
    }

    // Shared ownership keeps the state alive for as long as this handler exists.
    std::shared_ptr<TrayState> m_state;
};

} // namespace

std::shared_ptr<ObjectHandler> dbusmenu_object(std::shared_ptr<TrayState> state)
{
    return std::make_shared<DbusMenuObject>(std::move(state));
}

// The menu is replaced before the signal goes out, so a host that answers it with GetLayout finds
// the new tree. If sending fails, the new menu stays in place and the error is returned.
BusResult<void> emit_layout_updated(TrayRegistration& registration, std::vector<TrayMenuItem> menu)
{
    uint32_t revision = registration.state()->replace_menu(std::move(menu));
    std::vector<BusValue> body;
    body.push_back(BusValue::uint32(revision));
    // Parent 0 declares the layout changed from the root down, so hosts fetch the whole menu.
    body.push_back(BusValue::int32(0));
    return registration.connection()->emit_signal(
        tray_menu_path, tray_menu_interface, "LayoutUpdated", std::move(body));
}

// Sets the fields explicitly to make a visible entry. The separator flag is what keeps it from
// being clicked, even though enabled is true.
TrayMenuItem separator_menu_item(int32_t id)
{
    TrayMenuItem item;
    item.id = id;
    item.enabled = true;
    item.visible = true;
    item.separator = true;
    item.toggle = 0;
    return item;
}

// Searches depth first, so if an id occurs twice the first in menu order wins. The pointer leads
// into the given menu and is valid only until that menu changes.
const TrayMenuItem* find_tray_menu_item(const std::vector<TrayMenuItem>& menu, int32_t id)
{
    // 0 is reserved for the root, so an item carrying it by mistake is never returned; callers
    // handle the root before they get here.
    if (id == 0)
        return nullptr;
    for (const auto& item : menu) {
        if (item.id == id)
            return &item;
        if (const auto* found = find_tray_menu_item(item.children, id))
            return found;
    }
    return nullptr;
}

} // namespace qel_platform_linux
