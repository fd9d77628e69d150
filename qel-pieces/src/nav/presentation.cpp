/*
 * Picks how a navigation view is presented, from feature support, a numeric policy, an optional
 * override and the size classes, and computes the width of its panes. nav_candidate_presentation
 * settles on one presentation. nav_choose_presentation starts from that and, where adapting is
 * only emulated, may give the node a different presentation from the state. Nothing is stored
 * between calls, so the result depends on the arguments alone.
 */
#include "qel_pieces/nav/presentation.hpp"

#include <algorithm>

namespace qel_pieces::nav {

namespace {

constexpr auto native = qel_core::tree::FeatureSupport::Native;
constexpr auto emulated = qel_core::tree::FeatureSupport::Partial;
constexpr auto unsupported = qel_core::tree::FeatureSupport::None;

// Policy 0 becomes 2 when the switcher is unsupported; other values pass through. Both choosing
// functions call this, so they branch on the same policy.
uint8_t effective_policy(const NavFeatureAnswers& answers, uint8_t policy)
{
    return policy == 0 && answers.switcher == unsupported ? 2 : policy;
}

} // namespace

NavPresentation nav_candidate_presentation(const NavFeatureAnswers& answers, uint8_t policy,
    std::optional<NavPresentation> override_presentation, SizeClasses classes)
{
    NavPresentation fallback = answers.split == native ? NavPresentation::Split : NavPresentation::Stacked;
    // An override bypasses the policy and the size classes but not feature support: Split still
    // falls back to Stacked unless split is native.
    if (override_presentation) {
        switch (*override_presentation) {
        case NavPresentation::Split:
            return fallback;
        case NavPresentation::Stacked:
            return NavPresentation::Stacked;
        case NavPresentation::Switcher:
        case NavPresentation::SwitcherMedium:
            return answers.switcher == unsupported ? fallback : *override_presentation;
        }
    }
    uint8_t m = effective_policy(answers, policy);
    if (m == 1)
        return NavPresentation::Switcher;
    if (m == 0) {
        NavPresentation compact
            = answers.compact_switcher == unsupported ? NavPresentation::Stacked : NavPresentation::Switcher;
        if (answers.adaptive == unsupported)
            return answers.split == native ? NavPresentation::Split : compact;
        if (answers.split != native)
            return compact;
        // Split is native and adapting is available from here on. A height of 255 gives Split
        // before the width is looked at; otherwise width 0 gives the compact choice, 1 gives
        // SwitcherMedium and the rest Split.
        if (classes.height == 255)
            return NavPresentation::Split;
        if (classes.width == 0)
            return compact;
        return classes.width == 1 ? NavPresentation::SwitcherMedium : NavPresentation::Split;
    }
    if (answers.split != native)
        return NavPresentation::Stacked;
    if (classes.height != 255 && answers.adaptive != unsupported && classes.width == 0)
        return NavPresentation::Stacked;
    return NavPresentation::Split;
}

NavPresentationChoice nav_choose_presentation(const NavFeatureAnswers& answers, uint8_t policy,
    std::optional<NavPresentation> override_presentation, SizeClasses classes, bool has_middle_builder)
{
    NavPresentation c = nav_candidate_presentation(answers, policy, override_presentation, classes);
    uint8_t m = effective_policy(answers, policy);
    NavPresentationChoice choice { c, c, false };
    if (answers.adaptive == emulated) {
        if (!override_presentation && answers.compact_switcher != unsupported && answers.switcher != unsupported
            && m != 2) {
            choice.node = choice.state = NavPresentation::Switcher;
        } else if (!override_presentation && answers.split == native) {
            // With native split, policy 2 and both size classes 0, the candidate is Stacked: the
            // node becomes Split while the state stays Stacked.
            choice.node = m == 1 ? c : NavPresentation::Split;
            choice.state = c;
        }
    }
    choice.has_middle
        = answers.middle_column != unsupported && has_middle_builder && choice.node != NavPresentation::Switcher;
    return choice;
}

bool nav_adapts(const NavFeatureAnswers& answers, std::optional<NavPresentation> override_presentation)
{
    return answers.adaptive == native && !override_presentation && answers.split == native;
}

double nav_pane_width(NavPresentation state, NavPane pane, double container_width, double middle_width,
    bool middle_shown, bool has_middle)
{
    if (state == NavPresentation::Stacked)
        return container_width;
    switch (pane) {
    case NavPane::Sidebar:
        return nav_sidebar_width;
    case NavPane::Middle:
        return middle_width;
    case NavPane::Content:
        break;
    }
    if (is_switcher(state))
        return container_width;
    double middle = has_middle && middle_shown ? middle_width : 0;
    // The clamp keeps a container narrower than the sidebar, the middle pane and the extra 1 from
    // yielding a negative width.
    return std::max(0.0, container_width - nav_sidebar_width - middle - 1);
}

} // namespace qel_pieces::nav
