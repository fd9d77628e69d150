/*
 * Answers two questions about a feature: its printable name and how far the GTK backend supports
 * it. Names come from a table indexed by the enum's numeric value, so its order must match the
 * enum exactly. Support comes from two lists searched by value, whose order does not matter. A new
 * feature therefore needs a name in the right slot, and an entry in one of the lists unless it is
 * unsupported.
 */
#include "qel_core/tree/feature.hpp"

#include <algorithm>
#include <array>

namespace qel_core::tree {

namespace {

constexpr std::array<std::string_view, feature_count> s_feature_names = { "SearchField", "ComboBox", "Stepper",
    "DateTimePicker", "ColorPicker", "PullRefresh", "Pager", "PullRefreshGesture", "DragDrop", "DragExternalImport",
    "DragExternalExport", "DragMultipleItems", "DragFileReferences", "DragDeferredReceipt", "DragFilePromises",
    "DragExternalMove", "ListRecycling", "UndoBridge", "EditBridge", "ListReorder", "NavReorder", "ListDelete",
    "ListSwipeActions", "ListEditing", "ListItem", "Tree", "TreeMove", "TreeSections", "BaselineAlignment", "TextRuns",
    "TextLinks", "Lottie", "NativeSymbols", "Snapshot", "NavSplit", "NavTabs", "NavTabsAdaptive", "NavRepresent",
    "NavContentList", "NavHeader", "Appearance", "AppMenu", "Dialogs", "FileDialogs", "FolderDialog", "Animation",
    "Cover", "CoverSheet", "StatusBarHidden", "TextEditable", "TextSelectable", "TextSpellCheck", "MultiWindow",
    "AppBadgeCount", "AppBadgeText", "AppBadgeDot", "Toolbar", "ToolbarSearch", "Inspector", "Split", "Cursor",
    "FontList", "ReduceMotion", "Announce", "ImageDecode", "ImageEncode", "ImageProperties", "CanvasBitmap",
    "CanvasPdf", "WindowStates", "WindowFullscreen", "ContentProtection", "WindowTabbing", "DockMenu", "WindowGeometry",
    "WindowPosition", "WindowLevel", "WindowAppearance", "RequestAttention", "FramelessWindow", "OverlayTitleBar",
    "TransparentWindow", "WindowMaterial", "DragRegion", "StatusItem", "AppProgress", "DockVisibility", "Monitors",
    "DynamicShortcuts", "ListSections", "ShareActions" };

// The table is read by code: a name out of place would report the wrong feature.
static_assert(s_feature_names[uint8_t(Feature::NavSplit)] == "NavSplit");
// The checks sample the table at several points, so a name inserted or dropped between two of them
// shifts the later ones and stops the build. Appearance, for example, has to sit at index 40.
static_assert(s_feature_names[uint8_t(Feature::Appearance)] == "Appearance");
static_assert(s_feature_names[uint8_t(Feature::CoverSheet)] == "CoverSheet");
static_assert(s_feature_names[uint8_t(Feature::Announce)] == "Announce");
static_assert(s_feature_names[uint8_t(Feature::StatusItem)] == "StatusItem");
// This checks the last name in the table. With one name missing before it, ShareActions would move
// from index 90 to 89 and leave an empty name in the final slot.
static_assert(s_feature_names[uint8_t(Feature::ShareActions)] == "ShareActions");

} // namespace

std::string_view feature_name(Feature feature)
{
    auto code = uint8_t(feature);
    // The bound check covers values cast from a number outside the enum; they get "Unknown"
    // instead of a read past the table.
    return code < feature_count ? s_feature_names[code] : std::string_view("Unknown");
}

// Searches the native list first, then the partial one. Toolbar is found in the first, Pager in
// the second, and Lottie in neither, which gives None. A feature that is added to the enum but to
// no list thus reports None.
FeatureSupport gtk_feature_support(Feature feature)
{
    using enum Feature;
    static constexpr Feature native[] = { SearchField, ComboBox, Stepper, ColorPicker, DragDrop, DragExternalImport,
        DragExternalExport, DragMultipleItems, DragFileReferences, DragDeferredReceipt, ListRecycling, ListReorder,
        ListItem, Tree, TreeSections, BaselineAlignment, TextRuns, TextLinks, Snapshot, NavSplit, NavTabs,
        NavContentList, Appearance, AppMenu, Dialogs, FileDialogs, FolderDialog, Animation, TextEditable, MultiWindow,
        Toolbar, ToolbarSearch, Inspector, Split, Cursor, FontList, ReduceMotion, ImageDecode, ImageEncode,
        CanvasBitmap, CanvasPdf, WindowStates, WindowFullscreen, WindowGeometry, FramelessWindow, OverlayTitleBar,
        DragRegion, Monitors };
    static constexpr Feature partial[] = { DateTimePicker, PullRefresh, Pager, PullRefreshGesture, NavReorder, Cover,
        AppBadgeCount, AppProgress, ListSections };
    if (std::find(std::begin(native), std::end(native), feature) != std::end(native))
        return FeatureSupport::Native;
    if (std::find(std::begin(partial), std::end(partial), feature) != std::end(partial))
        return FeatureSupport::Partial;
    return FeatureSupport::None;
}

} // namespace qel_core::tree
