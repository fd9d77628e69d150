// The life of the tabs' records: every id in a window's tab order gets an owner of its own, under which its
// `TabState` is created (and whatever view the caller builds for it); an id that leaves the order has its owner
// disposed, which removes the record. This is the part of the document-tabs piece the browser core relies on; the
// window's views use it until that piece builds its pages. Interface thread only.
#pragma once

#include "browser/state.hpp"
#include "qel_base/shared_fn.hpp"

namespace qelapp::browser {

// Called under the tab's owner right after its record exists.
using TabViewBuilder = qel::SharedFn<void(const TabState& tab)>;

// Creates the effect under the current owner; records are made for the ids already in the order at once.
void bind_tab_views(const Browser& browser, TabViewBuilder build = {});

} // namespace qelapp::browser
