// The browser's per-thread signals that belong to no window: the content blocker's status counters and messages, the
// offer to reload after a blocking change and the state of adding a filter list. Each is created on first use under
// the thread's root owner, so it lives as long as the thread's runtime. (The download list, the library revision and
// the favicon revision live with their modules.) Interface thread only; nothing here saves a value.
#pragma once

#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qelapp::browser {

namespace add_list {
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
};
struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct Done {
    std::string title;
    uint32_t rules { 0 };
    uint32_t unsupported { 0 };
    friend bool operator==(const Done&, const Done&) = default;
};
} // namespace add_list
using AddListState = std::variant<add_list::Idle, add_list::Checking, add_list::Failed, add_list::Done>;

// Advanced when a new rule set has been applied.
qel_reactive::Signal<uint64_t> blocking_state_signal();
// The generation of the newest preparation started, and of the last one finished; they differ while preparing.
qel_reactive::Signal<uint64_t> blocking_requested_generation();
qel_reactive::Signal<uint64_t> blocking_finished_generation();
// Why the last preparation failed while the previous rules stayed in force.
qel_reactive::Signal<std::optional<std::string>> blocking_kept_error();
qel_reactive::Signal<bool> reload_offer_signal();
qel_reactive::Signal<AddListState> add_list_state_signal();

// The settings page's "Reload Page" condition: the offer, read tracked.
bool reload_offer_up();

} // namespace qelapp::browser
