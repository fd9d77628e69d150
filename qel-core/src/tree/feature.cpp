#include "qel_core/tree/feature.hpp"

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
static_assert(s_feature_names[uint8_t(Feature::Appearance)] == "Appearance");
static_assert(s_feature_names[uint8_t(Feature::CoverSheet)] == "CoverSheet");
static_assert(s_feature_names[uint8_t(Feature::Announce)] == "Announce");
static_assert(s_feature_names[uint8_t(Feature::StatusItem)] == "StatusItem");
static_assert(s_feature_names[uint8_t(Feature::ShareActions)] == "ShareActions");

} // namespace

std::string_view feature_name(Feature feature)
{
    auto code = uint8_t(feature);
    return code < feature_count ? s_feature_names[code] : std::string_view("Unknown");
}

} // namespace qel_core::tree
