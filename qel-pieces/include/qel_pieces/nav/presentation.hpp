// How a split navigation view arranges its sidebar, middle column and content: side by side, stacked (one pane at a
// time, pages pushed over the sidebar) or as switchable views, chosen from the props, from what the backend says it
// supports and from the window's size classes; and the widths its layout gives the panes. Pure functions: the split
// build asks the node tree and reads the size classes, then hands the answers here.
#pragma once

#include <cstdint>
#include <optional>

namespace qel_pieces::nav {

enum class NavPresentation : uint8_t {
    Split = 0,
    Stacked = 1,
    Switcher = 2,
    // Shown and handled as `Switcher`; the policy chooses it for medium widths.
    SwitcherMedium = 3,
};

constexpr bool is_switcher(NavPresentation presentation)
{
    return presentation == NavPresentation::Switcher || presentation == NavPresentation::SwitcherMedium;
}

// 0 follows the window's width class, 1 always switcher views, 2 and above side by side, stacked on compact widths.
enum class PresentationPolicy : uint8_t {
    Adaptive = 0,
    AlwaysSwitcher = 1,
    Collapsible = 2,
};

// The node tree's support levels (0 native, 1 emulated, 2 unsupported) of the five presentation features.
struct NavFeatureAnswers {
    uint8_t split { 0 };
    uint8_t switcher { 0 };
    uint8_t compact_switcher { 2 };
    uint8_t adaptive { 2 };
    uint8_t middle_column { 0 };
};

inline constexpr uint8_t feature_split = 34;
inline constexpr uint8_t feature_switcher = 35;
inline constexpr uint8_t feature_compact_switcher = 36;
inline constexpr uint8_t feature_adaptive = 37;
inline constexpr uint8_t feature_middle_column = 38;
// Whether the sidebar list moves its own rows (1) or the navigation menu does (0).
inline constexpr uint8_t feature_nav_reorder = 20;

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
