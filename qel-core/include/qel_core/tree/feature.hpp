// The features a toolkit is asked about before the framework relies on them, by their fixed one-byte codes, and
// their names as reports print them. Plain values: never reaches the toolkit.
#pragma once

#include "qel_core/tree/node_id.hpp"

#include <cstdint>
#include <string_view>

namespace qel_core::tree {

// The codes are stored and sent to peers as bytes: never renumber. A byte past the last named code is still a
// valid question (every toolkit answers it with no support).
enum class Feature : uint8_t {
    SearchField = 0,
    ComboBox = 1,
    Stepper = 2,
    DateTimePicker = 3,
    ColorPicker = 4,
    PullRefresh = 5,
    Pager = 6,
    PullRefreshGesture = 7,
    DragDrop = 8,
    DragExternalImport = 9,
    DragExternalExport = 10,
    DragMultipleItems = 11,
    DragFileReferences = 12,
    DragDeferredReceipt = 13,
    DragFilePromises = 14,
    DragExternalMove = 15,
    ListRecycling = 16,
    UndoBridge = 17,
    EditBridge = 18,
    ListReorder = 19,
    NavReorder = 20,
    ListDelete = 21,
    ListSwipeActions = 22,
    ListEditing = 23,
    ListItem = 24,
    Tree = 25,
    TreeMove = 26,
    TreeSections = 27,
    BaselineAlignment = 28,
    TextRuns = 29,
    TextLinks = 30,
    Lottie = 31,
    NativeSymbols = 32,
    Snapshot = 33,
    NavSplit = 34,
    NavTabs = 35,
    NavTabsAdaptive = 36,
    NavRepresent = 37,
    NavContentList = 38,
    NavHeader = 39,
    Appearance = 40,
    AppMenu = 41,
    Dialogs = 42,
    FileDialogs = 43,
    FolderDialog = 44,
    Animation = 45,
    Cover = 46,
    CoverSheet = 47,
    StatusBarHidden = 48,
    TextEditable = 49,
    TextSelectable = 50,
    TextSpellCheck = 51,
    MultiWindow = 52,
    AppBadgeCount = 53,
    AppBadgeText = 54,
    AppBadgeDot = 55,
    Toolbar = 56,
    ToolbarSearch = 57,
    Inspector = 58,
    Split = 59,
    Cursor = 60,
    FontList = 61,
    ReduceMotion = 62,
    Announce = 63,
    ImageDecode = 64,
    ImageEncode = 65,
    ImageProperties = 66,
    CanvasBitmap = 67,
    CanvasPdf = 68,
    WindowStates = 69,
    WindowFullscreen = 70,
    ContentProtection = 71,
    WindowTabbing = 72,
    DockMenu = 73,
    WindowGeometry = 74,
    WindowPosition = 75,
    WindowLevel = 76,
    WindowAppearance = 77,
    RequestAttention = 78,
    FramelessWindow = 79,
    OverlayTitleBar = 80,
    TransparentWindow = 81,
    WindowMaterial = 82,
    DragRegion = 83,
    StatusItem = 84,
    AppProgress = 85,
    DockVisibility = 86,
    Monitors = 87,
    DynamicShortcuts = 88,
    ListSections = 89,
    ShareActions = 90,
};

// Named codes run from 0 to the last one without gaps.
inline constexpr uint8_t feature_count = uint8_t(Feature::ShareActions) + 1;

// The code's name ("NavSplit"), or "Unknown" for a byte past the last named code.
std::string_view feature_name(Feature feature);

// What the GTK toolkit supports by its build alone; codes it decides at run time answer "none" here. Kept beside the
// codes so that the recording tree answers as a real window does.
FeatureSupport gtk_feature_support(Feature feature);

} // namespace qel_core::tree
