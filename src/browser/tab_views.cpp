/*
 * An effect follows the window's tab order and compares each new order with a map from id text to
 * owner. Ids that left lose their owner, and new ids get one with a record under it. The map
 * outlives the single run, so a tab that only moves keeps its owner and record.
 */
#include "browser/tab_views.hpp"

#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <map>

namespace qelapp::browser {

void bind_tab_views(const Browser& browser, TabViewBuilder build)
{
    auto owners = std::make_shared<std::map<std::string, qel_reactive::NodeKey>>();
    // Taken outside the effect, so the tabs' owners hang under the caller's owner and not under
    // whatever is current during a run.
    qel_reactive::NodeKey parent = qel_reactive::current_owner();
    qel_reactive::create_effect([browser, build, owners, parent] {
        std::vector<std::string> order = browser.order().get();
        qel_reactive::untrack([&] {
            std::vector<qel_reactive::NodeKey> gone;
            for (auto it = owners->begin(); it != owners->end();) {
                if (std::find(order.begin(), order.end(), it->first) == order.end()) {
                    gone.push_back(it->second);
                    it = owners->erase(it);
                } else {
                    ++it;
                }
            }
            // Disposed after the loop, when the map no longer holds them.
            for (auto owner : gone)
                qel_reactive::dispose_owner(owner);
            for (const auto& id : order) {
                if (owners->contains(id) || !parse_tab_id(id))
                    continue;
                qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(parent);
                owners->emplace(id, owner);
                qel_reactive::with_owner(owner, [&] {
                    TabState tab = tab_state_new(browser, id);
                    if (build)
                        build(tab);
                });
            }
        });
    });
}

} // namespace qelapp::browser
