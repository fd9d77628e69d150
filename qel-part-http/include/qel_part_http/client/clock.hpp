// The time source a transport may hand the client with each exchange (the simulated transport does), so that its
// time-outs run on the same clock as its deliveries.
#pragma once

#include "qel_part_http/client/request.hpp"

#include <functional>

namespace qel_part_http::client {

class Clock {
public:
    virtual ~Clock() = default;
    // The time since a fixed monotonic origin. Must not call back into an exchange.
    virtual Duration now() = 0;
    // Runs `callback` once after `delay`, possibly on another thread. A scheduled callback cannot be cancelled.
    virtual void schedule(Duration delay, std::move_only_function<void()> callback) = 0;
};

// The instant the client measures elapsed times from, fixed on first use; and the time elapsed since it.
Duration process_clock_elapsed();

} // namespace qel_part_http::client
