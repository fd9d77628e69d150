// Per-thread state (reactive runtime, core state, localizer, model scopes) starts fresh on a new thread: tests that
// need a clean slate run their body on one.
#pragma once

#include "qel_base/panic.hpp"

#include <optional>
#include <string>
#include <thread>

namespace qel::testing {

// Runs `body` on a new thread, then `teardown` on the same thread. Answers the text of a failure that escaped the body.
template<typename F, typename T> std::optional<std::string> on_fresh_thread(F&& body, T&& teardown)
{
    std::optional<std::string> failure;
    std::thread thread([&] {
        failure = qel::contain(body);
        teardown();
    });
    thread.join();
    return failure;
}

template<typename F> std::optional<std::string> on_fresh_thread(F&& body)
{
    return on_fresh_thread(std::forward<F>(body), [] {});
}

} // namespace qel::testing
