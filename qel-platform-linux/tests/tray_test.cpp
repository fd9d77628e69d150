/*
 * Checks the tray item, its menu and the launcher entry values without a bus. A fixture builds one
 * shared state with an item object and a menu object on top of it, and calls are handed straight
 * to their handlers as if they had come in from a peer. Replies are compared as bus values or, for
 * errors, as one line of text; clicks and scrolls end up in an event list that the tests read
 * back. The helpers take replies apart without checking types, so they fit only replies of the
 * expected shape.
 */
#include "qel_platform_linux/launcher_entry.hpp"
#include "qel_platform_linux/tray.hpp"
#include "qel_platform_linux/tray_menu.hpp"

#include "qel_base/hash.hpp"
#include "qel_base_testing/env_guard.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qel_platform_linux;
using namespace qel_platform_linux::dbus;

namespace {

// The item and the menu share one state, so a change made through the state shows in later calls
// to the objects. Since there is no other thread here, the events are complete as soon as a call
// returns.
struct TrayFixture {
    std::shared_ptr<std::vector<TrayEvent>> events = std::make_shared<std::vector<TrayEvent>>();
    std::shared_ptr<TrayState> state;
    std::shared_ptr<ObjectHandler> item;
    std::shared_ptr<ObjectHandler> menu;

    explicit TrayFixture(TrayProperties properties = tray_properties(), std::vector<TrayMenuItem> items = tray_menu())
    {
        // The callback captures its own shared pointer to the list and not the fixture, so it does
        // not depend on the fixture's address.
        state = std::make_shared<TrayState>(std::move(properties), std::move(items),
            [events = events](const TrayEvent& event) { events->push_back(event); });
        item = status_notifier_object(state);
        menu = dbusmenu_object(state);
    }

    static TrayProperties tray_properties()
    {
        TrayProperties properties;
        properties.id = "wayvane";
        properties.title = "Wayvane";
        properties.icon_name = "web-browser";
        // The second pixmap claims 2 by 2 but has three pixels, so it must be left out when the
        // icon is exported. The tooltip stays unset to exercise the fallback to the title.
        properties.icon_pixmaps = { TrayPixmap { { 0xFF102030 }, 1, 1 }, TrayPixmap { { 1, 2, 3 }, 2, 2 } };
        return properties;
    }

    // 1 "Open_Window"; 2 submenu "More" with 3 "Checked" and 4 separator; 5 "Disabled"; 6 "Unchecked".
    static std::vector<TrayMenuItem> tray_menu()
    {
        TrayMenuItem open { .label = "Open_Window", .id = 1 };
        // Toggle 1 is a checked item and 2 an unchecked one; 0, the default of a separator, means
        // that the item cannot be toggled.
        TrayMenuItem checked { .label = "Checked", .id = 3, .toggle = 1 };
        TrayMenuItem separator = separator_menu_item(4);
        // A toggle on a separator makes no sense and is set to show that the export ignores it.
        separator.toggle = 2;
        TrayMenuItem more { .label = "More", .children = { checked, separator }, .id = 2 };
        TrayMenuItem disabled { .label = "Disabled", .id = 5, .enabled = false };
        TrayMenuItem unchecked { .label = "Unchecked", .id = 6, .toggle = 2 };
        return { open, more, disabled, unchecked };
    }

    // The call record takes the member before the interface, the other way round from this
    // function's parameters. A missing interface is passed on as such, since D-Bus allows callers
    // to leave it out.
    [[nodiscard]] MethodAnswer call(std::shared_ptr<ObjectHandler>& object, std::string path,
        std::optional<std::string> interface, std::string member, std::vector<BusValue> body = {})
    {
        return object->handle(IncomingCall {
            std::move(path), std::move(member), std::move(body), std::move(interface), ":1.7", nullptr });
    }
    [[nodiscard]] MethodAnswer item_call(
        std::optional<std::string> interface, std::string member, std::vector<BusValue> body = {})
    {
        return call(item, "/StatusNotifierItem", std::move(interface), std::move(member), std::move(body));
    }
    // Fixes the interface to the menu's own; tests that need the properties interface or none at
    // all go through call().
    [[nodiscard]] MethodAnswer menu_call(std::string member, std::vector<BusValue> body = {})
    {
        return call(menu, "/MenuBar", "com.canonical.dbusmenu", std::move(member), std::move(body));
    }
};

// Folds success and failure into one string, so a single comparison covers both the error name and
// its message.
std::string tray_error(const MethodAnswer& answer)
{
    return answer ? "ok" : answer.error().name + ": " + answer.error().message;
}

// Keeps the order of the entries, which lets the tests pin the order of the properties too.
std::vector<std::string> dict_keys(const BusValue& dict)
{
    std::vector<std::string> keys;
    for (const auto& entry : dict.get_if<BusArray>()->items)
        keys.emplace_back(*entry.get_if<BusDictEntry>()->key->text());
    return keys;
}

// Looks through the variant and returns the value inside. The pointer leads into the dictionary,
// so the dictionary has to outlive it; an absent key gives null, and the callers here dereference
// only keys they expect.
const BusValue* dict_value(const BusValue& dict, std::string_view key)
{
    for (const auto& entry : dict.get_if<BusArray>()->items) {
        if (entry.get_if<BusDictEntry>()->key->text() == key)
            return &*entry.get_if<BusDictEntry>()->value->get_if<BusVariant>()->inner;
    }
    return nullptr;
}

// Returns its argument unchanged; it only gives a braced list a definite type at the call site.
std::vector<BusValue> tray_args(std::vector<BusValue> values)
{
    return values;
}

// The element type is named explicitly because an empty list has no element to take it from.
BusValue tray_names(std::initializer_list<std::string> names)
{
    std::vector<BusValue> items;
    for (const auto& name : names)
        items.push_back(BusValue::string(name));
    return BusValue::array("s", std::move(items));
}

BusValue tray_ids(std::initializer_list<int32_t> ids)
{
    std::vector<BusValue> items;
    for (int32_t id : ids)
        items.push_back(BusValue::int32(id));
    return BusValue::array("i", std::move(items));
}

// (id, properties, children) of a layout structure.
struct Layout {
    int32_t id;
    BusValue properties;
    // The children are still wrapped in variants. To go one level down, unwrap one and pass it to
    // layout_parts again.
    std::vector<BusValue> children;
};
// Copies the parts out, so the result stays valid when the reply it came from is a temporary.
Layout layout_parts(const BusValue& layout)
{
    const auto& fields = layout.get_if<BusStruct>()->fields;
    return { *fields[0].get_if<int32_t>(), fields[1], fields[2].get_if<BusArray>()->items };
}

} // namespace

// GetAll returns the properties in a fixed order, including those that have no value for this
// item.
TEST(TrayItem, PropertiesAreReadInTableOrder)
{
    TrayFixture tray;
    auto all = tray.item_call("org.freedesktop.DBus.Properties", "GetAll", tray_args({ BusValue::string("") }));
    ASSERT_TRUE(all) << tray_error(all);
    const BusValue& dict = all->at(0);
    EXPECT_EQ(dict_keys(dict),
        (std::vector<std::string> { "Category", "Id", "Title", "Status", "WindowId", "IconName", "IconThemePath",
            "IconPixmap", "OverlayIconName", "OverlayIconPixmap", "AttentionIconName", "AttentionIconPixmap",
            "AttentionMovieName", "ToolTip", "ItemIsMenu", "Menu" }));
    EXPECT_EQ(*dict_value(dict, "Category"), BusValue::string("ApplicationStatus"));
    EXPECT_EQ(*dict_value(dict, "Status"), BusValue::string("Active"));
    // Only the well-formed pixmap, its pixels in network order (alpha, red, green, blue).
    EXPECT_EQ(*dict_value(dict, "IconPixmap"),
        BusValue::array("(iiay)",
            { BusValue::structure({ BusValue::int32(1), BusValue::int32(1), byte_array_value("\xFF\x10\x20\x30") }) }));
    // With no overlay icon the property is still present, as an empty array that keeps its element
    // type.
    EXPECT_EQ(*dict_value(dict, "OverlayIconPixmap"), BusValue::array("(iiay)", {}));
    // An empty tooltip shows the title.
    EXPECT_EQ(*dict_value(dict, "ToolTip"),
        BusValue::structure({ BusValue::string(""), BusValue::array("(iiay)", {}), BusValue::string("Wayvane"),
            BusValue::string("") }));

    // Naming the item's interface gives the same dictionary, and the surplus integer is ignored.
    auto same = tray.item_call("org.freedesktop.DBus.Properties", "GetAll",
        tray_args({ BusValue::string("org.kde.StatusNotifierItem"), BusValue::int32(5) }));
    EXPECT_EQ(same->at(0), dict);
    // An interface the object does not have gives an empty dictionary and not an error, whereas
    // Get on a foreign interface is refused.
    auto other
        = tray.item_call("org.freedesktop.DBus.Properties", "GetAll", tray_args({ BusValue::string("org.x.Y") }));
    EXPECT_EQ(other->at(0), BusValue::array("{sv}", {}));
    EXPECT_EQ(
        tray_error(tray.item_call("org.freedesktop.DBus.Properties", "GetAll", tray_args({ BusValue::int32(1) }))),
        "org.freedesktop.DBus.Error.InvalidArgs: argument 0 must be a string");
}

// Reads single properties and pins the error name and text of each kind of refusal, then shows
// that a change of state reaches the next read.
TEST(TrayItem, SinglePropertiesAndRefusals)
{
    TrayFixture tray;
    auto get = [&](std::string interface, std::string name) {
        return tray.item_call("org.freedesktop.DBus.Properties", "Get",
            tray_args({ BusValue::string(interface), BusValue::string(name) }));
    };
    EXPECT_EQ(get("", "Menu")->at(0), BusValue::variant(BusValue::object_path("/MenuBar")));
    EXPECT_EQ(get("org.kde.StatusNotifierItem", "ItemIsMenu")->at(0), BusValue::variant(BusValue::boolean(false)));
    EXPECT_EQ(tray_error(get("", "Colour")), "org.freedesktop.DBus.Error.UnknownProperty: no property Colour");
    // Title exists on this object but not under the menu's interface, so the interface is part of
    // the lookup.
    EXPECT_EQ(tray_error(get("com.canonical.dbusmenu", "Title")),
        "org.freedesktop.DBus.Error.UnknownProperty: no property Title");
    EXPECT_EQ(tray_error(tray.item_call(
                  "org.freedesktop.DBus.Properties", "Get", tray_args({ BusValue::string(""), BusValue::uint32(1) }))),
        "org.freedesktop.DBus.Error.InvalidArgs: argument 1 must be a string");
    // The refusal comes even without arguments, so they are not looked at first.
    EXPECT_EQ(tray_error(tray.item_call("org.freedesktop.DBus.Properties", "Set", {})),
        "org.freedesktop.DBus.Error.PropertyReadOnly: properties are read-only");
    EXPECT_EQ(tray_error(tray.item_call("org.freedesktop.DBus.Properties", "Watch", {})),
        "org.freedesktop.DBus.Error.UnknownMethod: no method org.freedesktop.DBus.Properties.Watch on "
        "/StatusNotifierItem");
    // The star in the message takes the place of an interface that the caller left out.
    EXPECT_EQ(tray_error(tray.item_call(std::nullopt, "Fly", {})),
        "org.freedesktop.DBus.Error.UnknownMethod: no method *.Fly on /StatusNotifierItem");
    // The arguments would suit Activate; the foreign interface alone makes the call fail.
    EXPECT_EQ(tray_error(tray.item_call("org.x.Y", "Activate", tray_args({ BusValue::int32(1), BusValue::int32(2) }))),
        "org.freedesktop.DBus.Error.UnknownMethod: no method org.x.Y.Activate on /StatusNotifierItem");
    // The token call is accepted so that callers get no error, but it produces no event, as the
    // check of the empty list below shows.
    EXPECT_EQ(
        tray_error(tray.item_call(std::nullopt, "ProvideXdgActivationToken", tray_args({ BusValue::string("t") }))),
        "ok");
    EXPECT_TRUE(tray.events->empty());

    // The object was built before this change and still answers with the new text, so the tooltip
    // is read from the state at the time of the call. Field 2 is the one that shows the title
    // while no tooltip is set.
    tray.state->set_tooltip("Three tabs");
    EXPECT_EQ(get("", "ToolTip")->at(0).get_if<BusVariant>()->inner->get_if<BusStruct>()->fields[2],
        BusValue::string("Three tabs"));
}

// Pointer calls work with the interface named or left out, and the events keep the order of the
// calls.
TEST(TrayItem, ClicksAndScrollsBecomeEvents)
{
    TrayFixture tray;
    auto point = [](int32_t x, int32_t y) { return tray_args({ BusValue::int32(x), BusValue::int32(y) }); };
    EXPECT_EQ(tray_error(tray.item_call("org.kde.StatusNotifierItem", "Activate", point(3, 4))), "ok");
    EXPECT_EQ(tray_error(tray.item_call(std::nullopt, "SecondaryActivate", point(5, 6))), "ok");
    EXPECT_EQ(tray_error(tray.item_call(std::nullopt, "ContextMenu", point(7, 8))), "ok");
    // The orientation is compared without regard to case: HORIZONTAL gives true.
    EXPECT_EQ(tray_error(tray.item_call(
                  std::nullopt, "Scroll", tray_args({ BusValue::int32(-2), BusValue::string("HORIZONTAL") }))),
        "ok");
    EXPECT_EQ(tray_error(tray.item_call(
                  std::nullopt, "Scroll", tray_args({ BusValue::int32(1), BusValue::string("vertical") }))),
        "ok");
    // An unknown orientation is not refused; it counts as vertical, so the event is the same as
    // the one before.
    EXPECT_EQ(tray_error(tray.item_call(
                  std::nullopt, "Scroll", tray_args({ BusValue::int32(1), BusValue::string("sideways") }))),
        "ok");
    // Types must match exactly. An unsigned 2 is refused although its value would fit.
    EXPECT_EQ(
        tray_error(tray.item_call(std::nullopt, "Activate", tray_args({ BusValue::int32(1), BusValue::uint32(2) }))),
        "org.freedesktop.DBus.Error.InvalidArgs: expected (ii)");
    // Here a surplus argument is an error, unlike in GetAll.
    EXPECT_EQ(tray_error(tray.item_call(std::nullopt, "Scroll",
                  tray_args({ BusValue::int32(1), BusValue::string("vertical"), BusValue::int32(0) }))),
        "org.freedesktop.DBus.Error.InvalidArgs: expected (is)");
    // Three pointer calls and three scrolls; the two refused calls must not add anything.
    ASSERT_EQ(tray.events->size(), 6u);
    EXPECT_EQ(tray.events->at(0), TrayEvent(TrayActivate { 3, 4 }));
    EXPECT_EQ(tray.events->at(1), TrayEvent(TraySecondaryActivate { 5, 6 }));
    EXPECT_EQ(tray.events->at(2), TrayEvent(TrayContextMenu { 7, 8 }));
    EXPECT_EQ(tray.events->at(3), TrayEvent(TrayScroll { -2, true }));
    EXPECT_EQ(tray.events->at(4), TrayEvent(TrayScroll { 1, false }));
    EXPECT_EQ(tray.events->at(5), TrayEvent(TrayScroll { 1, false }));
    // The 3 in at() is the position in the list, while the expected 3 is the kind number of a
    // scroll.
    EXPECT_EQ(tray_event_kind(tray.events->at(3)), 3);
    EXPECT_EQ(tray_event_text(tray.events->at(0)), "Activate { x: 3, y: 4 }");
    EXPECT_EQ(tray_event_text(TrayMenuClicked { 9 }), "MenuClicked { id: 9 }");
}

// Checks the start and the end of the document and samples one line of each sort from between.
TEST(TrayItem, IntrospectionDescribesTheItem)
{
    TrayFixture tray;
    auto document = tray.item_call(std::nullopt, "Introspect");
    ASSERT_TRUE(document);
    std::string xml(*document->at(0).text());
    EXPECT_TRUE(xml.starts_with("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n"));
    EXPECT_TRUE(xml.ends_with(" </interface>\n</node>\n"));
    // The line breaks at both ends of the fragments make them match whole lines, so an extra
    // attribute or a changed indent is noticed.
    for (std::string_view line : { "\n <interface name=\"org.kde.StatusNotifierItem\">\n  <property name=\"Category\" "
                                   "type=\"s\" access=\"read\"/>\n",
             "\n  <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n",
             "\n  <method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/><arg name=\"orientation\" "
             "type=\"s\" direction=\"in\"/></method>\n",
             "\n  <signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>\n </interface>\n",
             "\n  <method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" "
             "direction=\"out\"/></method>\n" })
        EXPECT_NE(xml.find(line), std::string::npos) << line;
    // This method is answered when called, as the refusal test shows, but it is not advertised.
    // The same holds for Set, which exists only to be refused.
    EXPECT_EQ(xml.find("ProvideXdgActivationToken"), std::string::npos);
    EXPECT_EQ(xml.find("\"Set\""), std::string::npos);
    auto via_interface = tray.item_call("org.freedesktop.DBus.Introspectable", "Introspect");
    EXPECT_EQ(*via_interface, *document);
}

// Converts bytes in the order red, green, blue, alpha into one number per pixel with alpha on top,
// and refuses sizes that do not fit the data.
TEST(TrayItem, PixmapsFromRgba)
{
    // The first four bytes become 0xFF102030. The second pixel is fully transparent and still
    // keeps its colour, giving 0x00010203, so nothing is multiplied by alpha.
    const uint8_t rgba[] = { 0x10, 0x20, 0x30, 0xFF, 1, 2, 3, 0 };
    auto pixmap = pixmap_from_rgba(2, 1, rgba);
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->pixels, (std::vector<uint32_t> { 0xFF102030, 0x00010203 }));
    EXPECT_TRUE(pixmap->well_formed());
    // Two by two pixels need 16 bytes, so this buffer is one byte short.
    std::vector<uint8_t> fifteen(15);
    EXPECT_FALSE(pixmap_from_rgba(2, 2, fifteen));
    EXPECT_FALSE(pixmap_from_rgba(-1, 2, fifteen));
    // The size check must not wrap around: in 32 unsigned bits this width times height times 4
    // comes out as just 4.
    EXPECT_FALSE(pixmap_from_rgba(INT32_MAX, INT32_MAX, fifteen));
    // An empty image with no data is consistent and therefore accepted.
    EXPECT_TRUE(pixmap_from_rgba(0, 0, {}));
    EXPECT_FALSE((TrayPixmap { { 1, 2, 3 }, 2, 2 }).well_formed());
}

// Walks the fixture's menu at depths 0, 1 and unlimited, then narrows the properties, then tries a
// missing entry and a short argument list.
TEST(TrayMenu, LayoutsByDepthAndFilter)
{
    TrayFixture tray;
    auto layout = [&](int32_t parent, int32_t depth, BusValue names) {
        return tray.menu_call(
            "GetLayout", tray_args({ BusValue::int32(parent), BusValue::int32(depth), std::move(names) }));
    };
    // Depth 0 gives the entry itself with an empty child list. The root has id 0 and is not one of
    // the fixture's items; it is made up for the answer and has only the mark that it holds a
    // submenu.
    auto root = layout(0, 0, tray_names({}));
    ASSERT_TRUE(root) << tray_error(root);
    EXPECT_EQ(root->at(0), BusValue::uint32(0));
    EXPECT_EQ(root->at(1),
        BusValue::structure({ BusValue::int32(0),
            BusValue::array("{sv}",
                { BusValue::dict_entry(
                    BusValue::string("children-display"), BusValue::variant(BusValue::string("submenu"))) }),
            BusValue::array("v", {}) }));

    auto one_level = layout_parts(layout(0, 1, tray_names({}))->at(1));
    ASSERT_EQ(one_level.children.size(), 4u);
    // The children of "More" lie below the requested depth and are left out. The children-display
    // property is still there, so a host can tell that there is more to ask for.
    auto more = layout_parts(*one_level.children[1].get_if<BusVariant>()->inner);
    EXPECT_EQ(more.id, 2);
    EXPECT_TRUE(more.children.empty());
    EXPECT_EQ(
        dict_keys(more.properties), (std::vector<std::string> { "label", "enabled", "visible", "children-display" }));
    auto open = layout_parts(*one_level.children[0].get_if<BusVariant>()->inner);
    EXPECT_EQ(*dict_value(open.properties, "label"), BusValue::string("Open__Window"));

    // A depth of -1 sets no limit, so the entries inside "More" come along.
    auto whole = layout_parts(layout(0, -1, tray_names({}))->at(1));
    auto submenu = layout_parts(*whole.children[1].get_if<BusVariant>()->inner);
    ASSERT_EQ(submenu.children.size(), 2u);
    auto checked = layout_parts(*submenu.children[0].get_if<BusVariant>()->inner);
    // The toggle keys appear only on items that can be toggled, after the common three.
    EXPECT_EQ(dict_keys(checked.properties),
        (std::vector<std::string> { "label", "enabled", "visible", "toggle-type", "toggle-state" }));
    EXPECT_EQ(*dict_value(checked.properties, "toggle-state"), BusValue::int32(1));
    auto separator = layout_parts(*submenu.children[1].get_if<BusVariant>()->inner);
    // The fixture gave this separator a toggle, and no toggle keys are exported for it.
    EXPECT_EQ(dict_keys(separator.properties), (std::vector<std::string> { "type", "visible" }));
    // The item's toggle 2 turns into state 0 on the bus, while toggle 1 stays 1 as checked above.
    auto unchecked = layout_parts(*whole.children[3].get_if<BusVariant>()->inner);
    EXPECT_EQ(*dict_value(unchecked.properties, "toggle-type"), BusValue::string("checkmark"));
    EXPECT_EQ(*dict_value(unchecked.properties, "toggle-state"), BusValue::int32(0));

    // A filter keeps the item's own order; a separator has no label.
    auto filtered = layout_parts(layout(2, 1, tray_names({ "visible", "label" }))->at(1));
    // The names were asked for as visible, label and come back as label, visible.
    EXPECT_EQ(dict_keys(filtered.properties), (std::vector<std::string> { "label", "visible" }));
    EXPECT_TRUE(dict_keys(layout_parts(layout(4, 0, tray_names({ "label" }))->at(1)).properties).empty());
    // A list argument of another type means every property.
    EXPECT_EQ(dict_keys(layout_parts(layout(1, 0, BusValue::int32(0))->at(1)).properties).size(), 3u);

    // An unknown parent is an error, so an empty layout cannot be mistaken for a missing entry.
    EXPECT_EQ(tray_error(layout(99, 0, tray_names({}))), "org.freedesktop.DBus.Error.InvalidArgs: no menu entry 99");
    // A missing third argument is refused, although one of the wrong type is put up with.
    EXPECT_EQ(tray_error(tray.menu_call("GetLayout", tray_args({ BusValue::int32(0), BusValue::int32(0) }))),
        "org.freedesktop.DBus.Error.InvalidArgs: expected (iias)");
}

TEST(TrayMenu, GroupPropertiesAndSingleProperties)
{
    TrayFixture tray;
    // Reduces the reply to the ids in it. The answer is dereferenced unchecked, so this fits only
    // calls that succeed.
    auto group = [&](std::vector<BusValue> args) {
        auto answer = tray.menu_call("GetGroupProperties", std::move(args));
        std::vector<int32_t> ids;
        for (const auto& entry : answer->at(0).get_if<BusArray>()->items)
            ids.push_back(*entry.get_if<BusStruct>()->fields[0].get_if<int32_t>());
        return ids;
    };
    // An empty id list means all items. They come depth first, with 3 and 4 right after their
    // parent 2, and the root is not among them.
    EXPECT_EQ(group({ tray_ids({}), tray_names({}) }), (std::vector<int32_t> { 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ(group({}), (std::vector<int32_t> { 1, 2, 3, 4, 5, 6 }));
    // Ids that are asked for by number follow the request: the root is included, the unknown 99 is
    // skipped and the repeated 3 is answered twice.
    EXPECT_EQ(group({ tray_ids({ 0, 3, 99, 3 }), tray_names({}) }), (std::vector<int32_t> { 0, 3, 3 }));
    // A list with only unknown ids gives an empty reply and does not fall back to all items.
    EXPECT_TRUE(group({ tray_ids({ 99 }), tray_names({}) }).empty());

    auto property = [&](int32_t id, std::string name) {
        return tray.menu_call("GetProperty", tray_args({ BusValue::int32(id), BusValue::string(name) }));
    };
    EXPECT_EQ(property(5, "enabled")->at(0), BusValue::variant(BusValue::boolean(false)));
    // The root can be asked for single properties although it is not an item of the menu.
    EXPECT_EQ(property(0, "children-display")->at(0), BusValue::variant(BusValue::string("submenu")));
    // Item 1 exists but lacks this property, which is a different error from the unknown id 42
    // below.
    EXPECT_EQ(
        tray_error(property(1, "icon-name")), "org.freedesktop.DBus.Error.UnknownProperty: no property icon-name");
    EXPECT_EQ(tray_error(property(42, "label")), "org.freedesktop.DBus.Error.InvalidArgs: no menu entry 42");
    // The name is required here, while GetGroupProperties accepts a call without arguments.
    EXPECT_EQ(tray_error(tray.menu_call("GetProperty", tray_args({ BusValue::int32(1) }))),
        "org.freedesktop.DBus.Error.InvalidArgs: expected (is)");
}

// A click on something that cannot be clicked is answered normally and then dropped; only an
// unknown id is reported to the caller. The events are counted at the end, after single and
// grouped clicks.
TEST(TrayMenu, ClicksReachTheCallbackOnlyForEnabledItems)
{
    TrayFixture tray;
    auto event = [&](int32_t id, std::string kind) {
        return tray.menu_call("Event",
            tray_args({ BusValue::int32(id), BusValue::string(kind), BusValue::variant(BusValue::int32(0)),
                BusValue::uint32(0) }));
    };
    EXPECT_EQ(tray_error(event(1, "clicked")), "ok");
    EXPECT_EQ(tray_error(event(5, "clicked")), "ok"); // disabled
    EXPECT_EQ(tray_error(event(4, "clicked")), "ok"); // separator
    // Event kinds other than a click are accepted without effect, even on an item that is enabled.
    EXPECT_EQ(tray_error(event(6, "hovered")), "ok");
    EXPECT_EQ(tray_error(event(0, "clicked")), "ok");
    EXPECT_EQ(tray_error(event(77, "clicked")), "org.freedesktop.DBus.Error.InvalidArgs: no menu entry 77");
    EXPECT_EQ(tray_error(tray.menu_call("Event", tray_args({ BusValue::int32(1) }))),
        "org.freedesktop.DBus.Error.InvalidArgs: expected (isvu)");

    // Has the same four fields as the arguments of Event, packed into one structure.
    auto group_event = [](int32_t id) {
        return BusValue::structure({ BusValue::int32(id), BusValue::string("clicked"),
            BusValue::variant(BusValue::int32(0)), BusValue::uint32(0) });
    };
    // The unknown 88 does not stop the group: 6 before it and 3 after it are both delivered, and
    // the reply lists just the ids that were not found.
    auto errors = tray.menu_call(
        "EventGroup", tray_args({ BusValue::array("(isvu)", { group_event(6), group_event(88), group_event(3) }) }));
    ASSERT_TRUE(errors) << tray_error(errors);
    EXPECT_EQ(errors->at(0), tray_ids({ 88 }));
    EXPECT_EQ(tray.menu_call("EventGroup", {})->at(0), tray_ids({}));

    // One single click and two from the group. The disabled item, the separator, the hover and the
    // root have added nothing.
    ASSERT_EQ(tray.events->size(), 3u);
    EXPECT_EQ(tray.events->at(0), TrayEvent(TrayMenuClicked { 1 }));
    EXPECT_EQ(tray.events->at(1), TrayEvent(TrayMenuClicked { 6 }));
    EXPECT_EQ(tray.events->at(2), TrayEvent(TrayMenuClicked { 3 }));

    // False tells the host that the layout it already has is still current.
    EXPECT_EQ(tray.menu_call("AboutToShow", tray_args({ BusValue::int32(1) }))->at(0), BusValue::boolean(false));
    // The reply has two lists: entries that need an update, here none, and ids that were not
    // found, here 99. The root counts as known.
    auto shown = tray.menu_call("AboutToShowGroup", tray_args({ tray_ids({ 0, 99, 2 }) }));
    EXPECT_EQ(*shown, tray_args({ tray_ids({}), tray_ids({ 99 }) }));
}

// The menu object has its own small set of properties and applies the same interface rules as the
// item.
TEST(TrayMenu, MenuObjectProperties)
{
    TrayFixture tray;
    auto all = tray.call(
        tray.menu, "/MenuBar", "org.freedesktop.DBus.Properties", "GetAll", tray_args({ BusValue::string("") }));
    ASSERT_TRUE(all);
    EXPECT_EQ(
        dict_keys(all->at(0)), (std::vector<std::string> { "Version", "TextDirection", "Status", "IconThemePath" }));
    EXPECT_EQ(*dict_value(all->at(0), "Version"), BusValue::uint32(3));
    // An empty list of strings, which still carries its element type.
    EXPECT_EQ(*dict_value(all->at(0), "IconThemePath"), BusValue::array("s", {}));
    auto get = tray.call(tray.menu, "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
        tray_args({ BusValue::string("com.canonical.dbusmenu"), BusValue::string("TextDirection") }));
    EXPECT_EQ(get->at(0), BusValue::variant(BusValue::string("ltr")));
    // Version belongs to the menu's interface, so asking for it under the item's interface fails.
    EXPECT_EQ(tray_error(tray.call(tray.menu, "/MenuBar", "org.freedesktop.DBus.Properties", "Get",
                  tray_args({ BusValue::string("org.kde.StatusNotifierItem"), BusValue::string("Version") }))),
        "org.freedesktop.DBus.Error.UnknownProperty: no property Version");
    // The body is empty too, but the foreign interface is reported, so it is checked before the
    // arguments.
    EXPECT_EQ(tray_error(tray.call(tray.menu, "/MenuBar", "org.x.Y", "GetLayout", {})),
        "org.freedesktop.DBus.Error.UnknownMethod: no method org.x.Y.GetLayout on /MenuBar");
    auto xml = tray.call(tray.menu, "/MenuBar", std::nullopt, "Introspect");
    EXPECT_NE(std::string(*xml->at(0).text())
                  .find("  <method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" "
                        "direction=\"in\"/>"),
        std::string::npos);
}

// The search works on the plain list of items and needs no state or bus object.
TEST(TrayMenu, FindingItems)
{
    auto menu = TrayFixture::tray_menu();
    // Item 3 sits inside "More", so the search has to go down into submenus.
    EXPECT_EQ(find_tray_menu_item(menu, 3)->label, "Checked");
    // The root's id belongs to no item, so code that looks up ids has to treat 0 separately before
    // taking null for an unknown entry.
    EXPECT_EQ(find_tray_menu_item(menu, 0), nullptr);
    EXPECT_EQ(find_tray_menu_item(menu, 99), nullptr);
    TrayMenuItem separator = separator_menu_item(8);
    // A separator counts as enabled, so the enabled flag alone does not tell whether a click may
    // be passed on.
    EXPECT_TRUE(separator.separator && separator.enabled && separator.visible);
    EXPECT_EQ(separator.toggle, 0);
    EXPECT_TRUE(separator.label.empty());
}

// An application id gives both a URI and an object path, and the optional launcher values become a
// dictionary with a fixed set of keys.
TEST(LauncherEntry, AddressesAndProperties)
{
    auto plain = launcher_entry_address("org.tollway.app.Wayvane");
    // The ending is removed before the address is built, so both spellings of the id lead to the
    // same URI and path.
    auto suffixed = launcher_entry_address("org.tollway.app.Wayvane.desktop");
    EXPECT_EQ(plain.application_uri, "application://org.tollway.app.Wayvane.desktop");
    EXPECT_EQ(suffixed.application_uri, plain.application_uri);
    EXPECT_EQ(suffixed.object_path, plain.object_path);
    // The ending is matched by exact case. ".Desktop" stays part of the id, and the usual ending
    // is added after it.
    EXPECT_EQ(launcher_entry_address("app.Desktop").application_uri, "application://app.Desktop.desktop");
    // The last part of the path is the FNV-1a hash of the id, written in decimal.
    EXPECT_EQ(launcher_entry_address("x.Desktop").object_path,
        "/com/canonical/unity/launcherentry/" + std::to_string(qel::fnv1a64("x.Desktop")));
    // Removing the ending leaves nothing to hash, so the path ends in the hash's starting value,
    // the 64-bit FNV offset basis.
    auto empty = launcher_entry_address(".desktop");
    EXPECT_EQ(empty.application_uri, "application://.desktop");
    EXPECT_EQ(empty.object_path, "/com/canonical/unity/launcherentry/14695981039346656037");

    // Drops the keys and keeps the order, so index 2 is the progress and index 4 the urgent flag.
    auto values = [](LauncherProps props) {
        std::vector<BusValue> out;
        BusValue dict = launcher_entry_properties(props);
        for (const auto& entry : dict.get_if<BusArray>()->items)
            out.push_back(*entry.get_if<BusDictEntry>()->value->get_if<BusVariant>()->inner);
        return out;
    };
    // All five keys are sent even when nothing is set, so a value shown earlier can be switched
    // off by a later update.
    EXPECT_EQ(dict_keys(launcher_entry_properties({})),
        (std::vector<std::string> { "count", "count-visible", "progress", "progress-visible", "urgent" }));
    // Unset values go out as zero with their visible flag false, which tells an unset count from a
    // count of 0.
    EXPECT_EQ(values({}),
        (std::vector<BusValue> { BusValue::int64(0), BusValue::boolean(false), BusValue::double_value(0),
            BusValue::boolean(false), BusValue::boolean(false) }));
    // Progress is limited to the range 0 to 1, so 1.5 is sent as 1; below, -0.2 is sent as 0.
    EXPECT_EQ(values({ 7, 1.5, true }),
        (std::vector<BusValue> { BusValue::int64(7), BusValue::boolean(true), BusValue::double_value(1),
            BusValue::boolean(true), BusValue::boolean(true) }));
    EXPECT_EQ(values({ std::nullopt, -0.2, false })[2], BusValue::double_value(0));
    EXPECT_EQ(values({ std::nullopt, -0.2, false })[4], BusValue::boolean(false));
    // NaN is neither below 0 nor above 1, so it passes through the limits unchanged. It never
    // equals itself, hence isnan in place of a comparison.
    EXPECT_TRUE(std::isnan(*values({ std::nullopt, std::nan(""), std::nullopt })[2].get_if<double>()));
}

// The same process gets both answers, so the environment has to be looked at anew on each call and
// not remembered from the first.
TEST(LauncherEntry, SandboxDetection)
{
    // Inside a Flatpak the first expectation could not hold whatever SNAP says, so the test is
    // skipped.
    if (std::filesystem::exists("/.flatpak-info"))
        GTEST_SKIP() << "running inside a Flatpak";
    qel::testing::EnvGuard env;
    env.unset("SNAP");
    EXPECT_FALSE(sandbox_kind());
    env.set("SNAP", "");
    EXPECT_TRUE(sandbox_kind());
}
