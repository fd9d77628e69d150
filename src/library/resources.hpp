// The library lists of the views, filled from read jobs: each resource reads its key (a trigger, the library
// revision and, for the history list, the filter text) with tracking, starts a load when the key changed, and writes
// the rows and `Ready` when the latest load settles. A load superseded by a newer one is cancelled and writes
// nothing, neither rows nor state. Interface thread only.
#pragma once

#include "library/database.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelapp::library {

enum class LoadState : uint8_t {
    Loading = 0,
    Ready = 1,
};

struct ResourceHandles {
    // Any new value starts a new load.
    qel_reactive::Signal<uint64_t> trigger;
    qel_reactive::Signal<LoadState> state;
};

// The history rows as a read answered them, shared: readers keep them, or any of them, without copying a thousand
// records per answer. Never null once the resource has written it.
using SharedHistory = std::shared_ptr<const std::vector<HistoryRecord>>;

// Each creates its signals and effect under the current owner; disposing the owner cancels a running load.
ResourceHandles recent_history_resource(
    qel_reactive::Signal<std::string> filter, qel_reactive::Signal<SharedHistory> rows);
ResourceHandles bookmarks_resource(qel_reactive::Signal<std::vector<BookmarkRecord>> rows);
ResourceHandles recent_entries_resource(qel_reactive::Signal<std::vector<LibraryEntry>> rows);

} // namespace qelapp::library
