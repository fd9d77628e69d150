// A browser window's chrome on a fresh interface thread: the browser core with its fakes (a clock, web views that
// record what they are asked, the library in memory), the recording tree keeping label, button and text-field
// props and canvas drawings, the browser's catalog, and the window content (the page frame and its covers) built under
// a root node.
#pragma once

#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/startup.hpp"
#include "browser/tab_views.hpp"
#include "browser/tabs.hpp"
#include "browser/tests/browser_fixture.hpp"
#include "chrome/context.hpp"
#include "chrome/tab_list.hpp"
#include "chrome/window_root.hpp"
#include "leaf_fixture.hpp"
#include "qel_core/tree/container_records.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelapp::chrome::testing {

using browser::testing::BrowserHarness;
using qel_core::tree::NodeId;
using qel_pieces::leaf_testing::LeafTree;

// The recording tree, reporting a cover's dismissal done once posted work runs, as the toolkit does after hiding it,
// and keeping every fraction a progress indicator was sent, also of indicators since removed.
class ChromeTree : public LeafTree {
public:
    std::vector<std::pair<NodeId, double>> fractions;

    void set_value(NodeId node, qel::ErasedBox value, uint8_t relayout) override
    {
        namespace t = qel_core::tree;
        bool dismissed = false;
        if (is_kind<t::kinds::Cover>(node))
            t::visit_update<t::kinds::Cover::Updates>(value, [&](const t::CoverUpdate& cover) {
                dismissed = std::holds_alternative<t::cover_update::Dismiss>(cover.change);
            });
        if (is_kind<t::kinds::Progress>(node))
            t::visit_update<t::kinds::Progress::Updates>(value, [&](const t::ProgressValue& progress) {
                if (const auto* fraction = std::get_if<t::ProgressValue::Fraction>(&progress.change))
                    fractions.emplace_back(node, fraction->value);
            });
        LeafTree::set_value(node, std::move(value), relayout);
        if (dismissed)
            qel_reactive::post_to_main(
                [node] { qel_core::testing::inject_event(node, qel_core::tree::event::Empty50 {}); });
    }
};

struct ChromeWindow {
    Chrome chrome;
    ChromeTree* tree { nullptr };
    NodeId root {};

    Browser browser() const { return chrome.browser; }
    TabState selected() const { return browser::testing::selected_tab_of(chrome.browser); }
    std::optional<NodeId> find(std::string_view id) const { return tree->find_by_id(id); }
    NodeId node(std::string_view id) const
    {
        auto found = tree->find_by_id(id);
        if (!found)
            throw std::runtime_error("no node " + std::string(id));
        return *found;
    }
    // The progress line is there and no node around it was last faded out.
    bool line_shown() const
    {
        auto line = find("progress");
        for (std::optional<NodeId> at = line; at;) {
            auto faded = tree->opacities.find(*at);
            if (faded != tree->opacities.end() && !faded->second.empty() && faded->second.back() <= 0.0)
                return false;
            const auto* recorded = tree->node(*at);
            at = recorded && recorded->parent != NodeId {} ? std::optional(recorded->parent) : std::nullopt;
        }
        return line.has_value();
    }
};

// A window's browser and chrome under the current owner, its tabs' views watched by the harness.
inline Chrome start_window_chrome(BrowserHarness& harness)
{
    Browser browser = browser::browser_start();
    Chrome chrome = chrome_new(browser);
    browser::bind_tab_views(browser, [web = harness.web, chrome](const TabState& tab) {
        BrowserHarness::watch_view(web, tab);
        find_state_new(chrome, tab.id);
    });
    return chrome;
}

// The window on a fresh interface thread; `before` runs there first, as what the program does before its window.
template<typename B, typename F> void run_chrome_test_after(B&& before, F&& body)
{
    browser::testing::run_browser_test([&](BrowserHarness& harness) {
        before();
        auto owned = std::make_unique<ChromeTree>();
        ChromeTree& tree = *owned;
        tree.keep_props<qel_core::tree::kinds::Label>();
        tree.keep_props<qel_core::tree::kinds::Button>();
        tree.keep_props<qel_core::tree::kinds::TextField>();
        qel_core::tree::install_tree(std::move(owned));
        qel_localization_ui::install_localization_ui("en", browser::browser_catalogs());
        NodeId root = tree.add("test.root");
        tree.add_root(root, 1024, 700);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        ChromeWindow window = qel_reactive::with_owner(owner, [&] {
            Chrome chrome = start_window_chrome(harness);
            chrome.window = root;
            std::move(*build_window_content(chrome)).build(root);
            return ChromeWindow { chrome, &tree, root };
        });
        harness.settle();
        body(harness, window);
        qel_reactive::dispose_owner(owner);
        harness.settle();
    });
}

template<typename F> void run_chrome_test(F&& body)
{
    run_chrome_test_after([] {}, std::forward<F>(body));
}

// A second window of the application on the same thread, with its own browser, strip and pages under `root`.
inline Chrome build_second_window(BrowserHarness& harness, qel_reactive::NodeKey owner, NodeId root)
{
    return qel_reactive::with_owner(owner, [&] {
        Chrome chrome = start_window_chrome(harness);
        chrome.window = root;
        std::move(*build_page_frame(chrome, build_tab_list(chrome).piece)).build(root);
        return chrome;
    });
}

// The start tab on example.com/0 and tabs 2.. opened in the background after it, each on its own page; answers the
// tab order.
inline std::vector<std::string> open_background_tabs(BrowserHarness& harness, const Browser& browser, int count)
{
    browser::navigate_selected(browser, "https://example.com/0", false);
    for (int i = 1; i < count; ++i) {
        browser::insert_new_tab(browser,
            browser::NewTab { std::nullopt, "https://example.com/" + std::to_string(i), "", false, false },
            browser::Select::Background);
    }
    harness.settle();
    return browser.order().get_untracked();
}

inline void send(BrowserHarness& harness, NodeId node, qel_core::tree::EventPayload payload)
{
    qel_core::testing::inject_event(node, std::move(payload));
    harness.settle();
}

// Whether the window's tab view shows its tab bar, as it told the tree last; none before it told.
inline std::optional<bool> tab_bar_shown(const ChromeWindow& window)
{
    namespace t = qel_core::tree;
    std::optional<bool> shown;
    for (const t::NavNodeValue& nav : window.tree->values_of<t::kinds::Nav, t::NavNodeValue>(window.node("tabs"))) {
        if (const auto* bar = std::get_if<t::NavNodeValue::TabBar>(&nav.change))
            shown = bar->shown;
    }
    return shown;
}

inline qel_core::tree::event::Key key(std::string name, KeyModifiers modifiers = {})
{
    return qel_core::tree::event::Key { std::move(name), std::nullopt, modifiers };
}

} // namespace qelapp::chrome::testing
