/*
 * Shows the open tabs of a wide window as a list beside its content. The list is made from the
 * browser's tab order, and each row holds the same tab button that the tab list code builds.
 * Selection runs both ways through row keys derived from tab numbers: one function gives the
 * selected tab's key to the list, another finds the tab for a key the list reports.
 */
#include "chrome/tab_sidebar.hpp"

#include "browser/tabs.hpp"
#include "chrome/pieces.hpp"
#include "chrome/tab_list.hpp"
#include "qel_core/ambient.hpp"
#include "qel_pieces/kinds/divider.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/kinds/sidebar_effects.hpp"

#include <string>
#include <vector>

namespace qelapp::chrome {

using qel_pieces::FillAxes;
using qel_pieces::FrameDimension;
using qel_pieces::Insets;

// Class 4 and above show the sidebar, class 3 does not. The test for known classes comes first, as
// the width means nothing without them.
bool tab_sidebar_shown(const Chrome& chrome)
{
    auto classes = browser::window_size_classes(chrome.window);
    return classes.known() && classes.width >= tab_sidebar_width_class;
}

std::optional<uint64_t> tab_sidebar_selected_key(const Browser& browser)
{
    std::optional<TabId> number = browser::selected_tab_id(browser.tabs_model);
    return number ? std::optional<uint64_t>(qel_pieces::row_key(number->number)) : std::nullopt;
}

void tab_sidebar_select(const Browser& browser, std::optional<uint64_t> key)
{
    if (!key)
        return;
    // The two vectors run in parallel: ids[i] is the parsed form of order[i], empty where the text
    // does not parse, and such entries are skipped. A key that matches no open tab leaves the
    // selection alone.
    std::vector<std::string> order = browser.order().get_untracked();
    std::vector<std::optional<TabId>> ids = browser::tab_ids_of(order);
    for (size_t i = 0; i < order.size(); ++i) {
        if (ids[i] && qel_pieces::row_key(ids[i]->number) == *key) {
            browser::select_tab(browser, order[i]);
            return;
        }
    }
}

PieceBox build_tab_sidebar(const Chrome& chrome)
{
    Browser browser = chrome.browser;
    // Rows are keyed by tab number, so a row can follow its tab when the order changes.
    auto source = qel_pieces::list_source([order = browser.order()] { return order.get(); },
        [](const std::string& id) { return browser::parse_tab_id(id).value_or(TabId {}).number; });
    // A cell the list hands another tab rebuilds its button for that tab.
    auto list
        = qel_pieces::list_new(std::move(source), [chrome](const qel_pieces::CellRecord<std::string, uint64_t>& cell) {
              Signal<std::string> id = cell.row;
              return box_record(row(boxes(keyed([id] { return id.get(); },
                                        [chrome](const std::string& tab) { return build_tab_button(chrome, tab); })),
                  0)
                                    .padding(Insets { 2, 6, 2, 6 })
                                    .fill(FillAxes::Horizontal)
                                    .element_id_fn([id] { return qel_pieces::sidebar_row_id(id.get()); }));
          });
    // All three functions go through row_key, the last one for the list's own keys, so the
    // selected row is found by comparing like with like.
    list.props.selection_binding = qel_pieces::SelectionBinding<uint64_t> {
        qel::SharedFn<std::optional<uint64_t>()>([browser] { return tab_sidebar_selected_key(browser); }),
        qel::SharedFn<void(std::optional<uint64_t>)>(
            [browser](std::optional<uint64_t> key) { tab_sidebar_select(browser, key); }),
        qel::SharedFn<uint64_t(const uint64_t&)>([](const uint64_t& key) { return qel_pieces::row_key(key); }),
    };
    list.props.separators = 0;
    return box_record(std::move(list)
                          .element_id(element("tab_sidebar"))
                          .frame(FrameDimension::fixed(tab_sidebar_width), FrameDimension::absent())
                          .fill(FillAxes::Vertical)
                          .wrap_in_container_reactive([] { return palette(PaletteRole::SecondaryBackground); }));
}

PieceBox with_tab_sidebar(const Chrome& chrome, PieceBox content)
{
    // Only the sidebar and its divider depend on the width. The content stays outside the
    // condition, so resizing the window past the limit does not rebuild the pages.
    PieceBox sidebar = when([chrome] { return tab_sidebar_shown(chrome); },
        [chrome] {
            return box_record(row(boxes(build_tab_sidebar(chrome),
                                      box_record(qel_pieces::divider(qel_pieces::DividerOrientation::Vertical))),
                0)
                                  .fill(FillAxes::Vertical));
        });
    return box_record(row(boxes(std::move(sidebar), expand(std::move(content), true, true)), 0).fill(FillAxes::Both));
}

} // namespace qelapp::chrome
