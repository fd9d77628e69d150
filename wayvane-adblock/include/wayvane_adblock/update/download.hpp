// The download pass: brings every list in effect up to date over HTTP with conditional requests, trying each list's
// addresses in order, checks and stores what arrives, and records each list's new state in "state.json". It never
// compiles anything; it only tells its caller whether a list file was written.
#pragma once

#include "wayvane_adblock/blocker.hpp"

#include "qel_base/future.hpp"

#include <memory>
#include <vector>

namespace wayvane_adblock {

struct DownloadPass {
    ListResults results; // one per source, in source order
    bool written = false; // at least one list file was written
};

// Never fails as a whole: every problem is the `Failed` outcome of one list. Decoding, hashing, checking and writing
// list texts run on the blocking-work pool; the pass continues on whichever thread wakes it.
qel::Task<DownloadPass> update_lists(std::shared_ptr<ContentBlocker> blocker, std::vector<Source> sources, bool force);

} // namespace wayvane_adblock
