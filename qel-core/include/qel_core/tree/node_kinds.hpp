// The built-in node kinds, each bound at compile time to the name the tree knows it by, the props it is built with
// and the values it takes afterwards (kind_shape.hpp). Framework code builds and updates nodes through the descriptor
// (typed_ops.hpp), so a value of another kind does not compile; a backend takes the erased props and values out of
// their boxes by the same binding. `WidgetTweak` goes to any kind.
#pragma once

#include "qel_core/tree/container_records.hpp"
#include "qel_core/tree/kind_shape.hpp"
#include "qel_core/tree/records.hpp"

#include <string_view>
#include <type_traits>
#include <vector>

namespace qel_core::tree {

template<typename V, typename K>
concept UpdateOf = NodeKind<K> &&(in_type_list<V, typename K::Updates> || std::is_same_v<V, WidgetTweak>);

namespace kinds {

struct Layout : KindShape<EmptyProps> {
    static constexpr std::string_view name = "qel.layout";
};
struct Container : KindShape<ContainerProps, ContainerSurface> {
    static constexpr std::string_view name = "qel.container";
};
struct Label : KindShape<LabelProps, LabelValue> {
    static constexpr std::string_view name = "qel.label";
};
struct Button : KindShape<ButtonProps, ButtonValue> {
    static constexpr std::string_view name = "qel.button";
};
struct Toggle : KindShape<ToggleProps, ToggleValue> {
    static constexpr std::string_view name = "qel.toggle";
};
struct Slider : KindShape<SliderProps, SliderValue> {
    static constexpr std::string_view name = "qel.slider";
};
// Automation types into a field with `TextFieldValue`, into an area with `TextAreaValue`.
struct TextField : KindShape<TextFieldProps, TextFieldValue, TextFieldChange> {
    static constexpr std::string_view name = "qel.text_field";
};
struct TextArea : KindShape<TextAreaProps, TextAreaValue, TextAreaUpdate> {
    static constexpr std::string_view name = "qel.text_area";
};
struct Picker : KindShape<PickerProps, PickerValue> {
    static constexpr std::string_view name = "qel.picker";
};
struct Divider : KindShape<DividerProps> {
    static constexpr std::string_view name = "qel.divider";
};
struct Scroll : KindShape<ScrollProps> {
    static constexpr std::string_view name = "qel.scroll";
};
// A new source is the whole props again.
struct Image : KindShape<ImageProps, ImageProps> {
    static constexpr std::string_view name = "qel.image";
};
struct Progress : KindShape<ProgressProps, ProgressValue> {
    static constexpr std::string_view name = "qel.progress";
};
// Built with the drawing it starts with; later drawings come through `set_drawing`.
struct Canvas : KindShape<std::vector<qel_spec::DrawCommand>> {
    static constexpr std::string_view name = "qel.canvas";
};
// The bool shows or hides the search bar.
struct Nav : KindShape<NavNodeProps, NavPageLabels, NavHoldValue, SearchUpdate, NavNodeValue, NavTabMenus, bool> {
    static constexpr std::string_view name = "qel.nav";
};
struct NavPage : KindShape<NavPageProps> {
    static constexpr std::string_view name = "qel.nav_page";
};
struct NavMenu : KindShape<NavMenuProps, NavMenuValue, NavMenuRowValues, NavMenuToggleValue> {
    static constexpr std::string_view name = "qel.nav_menu";
};
// Lists and tree views change through the tree's list operations, not values.
struct List : KindShape<ListNodeProps> {
    static constexpr std::string_view name = "qel.list";
};
struct TreeView : KindShape<TreeNodeProps> {
    static constexpr std::string_view name = "qel.tree";
};
struct Cover : KindShape<CoverProps, CoverUpdate> {
    static constexpr std::string_view name = "qel.cover";
};
struct Inspector : KindShape<InspectorProps, InspectorShown> {
    static constexpr std::string_view name = "qel.inspector";
};
struct InspectorPane : KindShape<PaneProps> {
    static constexpr std::string_view name = "qel.inspector_pane";
};
struct Split : KindShape<SplitProps, SplitChange> {
    static constexpr std::string_view name = "qel.split";
};
struct SplitPane : KindShape<PaneProps> {
    static constexpr std::string_view name = "qel.split_pane";
};
// A row's update is the whole row again.
struct ListItem : KindShape<ListItemProps, ListItemProps> {
    static constexpr std::string_view name = "qel.list_item";
};

} // namespace kinds

} // namespace qel_core::tree
