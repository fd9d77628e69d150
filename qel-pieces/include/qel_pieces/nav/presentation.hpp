// How a split navigation view arranges its sidebar, middle column and content: side by side, stacked (one pane at a
// time, pages pushed over the sidebar) or as switchable views, chosen from the props, from what the backend says it
// supports and from the window's size classes; and the widths its layout gives the panes. Pure functions: the split
// build asks the node tree and reads the size classes, then hands the answers here.
#pragma once

#include "qel_core/tree/feature.hpp"
#include "qel_core/tree/node_id.hpp"
#include "qel_core/tree/node_records.hpp"

#include <cstdint>
#include <optional>

namespace qel_pieces::nav {

using qel_core::tree::is_switcher;
using qel_core::tree::NavPresentation;

// 0 follows the window's width class, 1 always switcher views, 2 and above side by side, stacked on compact widths.
enum class PresentationPolicy : uint8_t {
    Adaptive = 0,
    AlwaysSwitcher = 1,
    Collapsible = 2,
};

// The node tree's support levels of the five presentation features (partial support is framework emulation).
struct NavFeatureAnswers {
    qel_core::tree::FeatureSupport split { qel_core::tree::FeatureSupport::Native };
    qel_core::tree::FeatureSupport switcher { qel_core::tree::FeatureSupport::Native };
    qel_core::tree::FeatureSupport compact_switcher { qel_core::tree::FeatureSupport::None };
    qel_core::tree::FeatureSupport adaptive { qel_core::tree::FeatureSupport::None };
    qel_core::tree::FeatureSupport middle_column { qel_core::tree::FeatureSupport::Native };
};

inline constexpr qel_core::tree::Feature feature_split = qel_core::tree::Feature::NavSplit;
inline constexpr qel_core::tree::Feature feature_switcher = qel_core::tree::Feature::NavTabs;
inline constexpr qel_core::tree::Feature feature_compact_switcher = qel_core::tree::Feature::NavTabsAdaptive;
inline constexpr qel_core::tree::Feature feature_adaptive = qel_core::tree::Feature::NavRepresent;
inline constexpr qel_core::tree::Feature feature_middle_column = qel_core::tree::Feature::NavContentList;
// Whether the sidebar list moves its own rows (partial) or the navigation menu does (native).
inline constexpr qel_core::tree::Feature feature_nav_reorder = qel_core::tree::Feature::NavReorder;

// A window's size classes: the height class (255: not known yet) and the width class (0 below 600 pixels, 1 below
// 840, 2 below 1200, 3 below 1600, 4 from 1600).
struct SizeClasses {
    uint8_t height { 255 };
    uint8_t width { 0 };
};

// What the backend shows (node) and what the page logic and the layout follow (state); they differ only where the
// framework emulates stacking or switching inside a backend split.
struct NavPresentationChoice {
    NavPresentation node { NavPresentation::Split };
    NavPresentation state { NavPresentation::Split };
    bool has_middle { false };
    friend bool operator==(const NavPresentationChoice&, const NavPresentationChoice&) = default;
};

// The presentation before the emulation rule: an override wins subject to support, else the policy with the size
// classes.
NavPresentation nav_candidate_presentation(const NavFeatureAnswers& answers, uint8_t policy,
    std::optional<NavPresentation> override_presentation, SizeClasses classes);

NavPresentationChoice nav_choose_presentation(const NavFeatureAnswers& answers, uint8_t policy,
    std::optional<NavPresentation> override_presentation, SizeClasses classes, bool has_middle_builder);

// Whether the presentation follows the size classes after the build (only where the backend adapts natively).
bool nav_adapts(const NavFeatureAnswers& answers, std::optional<NavPresentation> override_presentation);

inline constexpr double nav_sidebar_width = 240;
inline constexpr double nav_default_middle_width = 300;

enum class NavPane : uint8_t {
    Sidebar,
    Middle,
    Content,
};

// The width a pane gets in a container of the width: the sidebar 240 unless stacked, the middle column its width,
// the content the rest when side by side (never below 0), every pane the full width when stacked, the content the
// full width in the switcher presentations.
double nav_pane_width(NavPresentation state, NavPane pane, double container_width, double middle_width,
    bool middle_shown, bool has_middle);

} // namespace qel_pieces::nav
