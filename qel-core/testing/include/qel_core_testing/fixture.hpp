// Test helpers over the recording tree: a fresh interface thread per test body, a recording tree installed on it,
// and a log sink that keeps records.
#pragma once

#include "qel_base_testing/fresh_thread.hpp"
#include "qel_base_testing/log_capture.hpp"
#include "qel_core/thread_state.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_core_testing/recording_tree.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace qel_core::testing {

// Runs `body` on a new thread, so it starts with a fresh core state and reactive runtime; the core state is
// destroyed before the thread ends. Answers the text of a failure that escaped the body.
template<typename F> std::optional<std::string> on_fresh_thread(F&& body)
{
    return qel::testing::on_fresh_thread(std::forward<F>(body), [] { core_state_destroy(); });
}

// The same, failing the current test with the failure that escaped the body.
template<typename F> void run_fresh(F&& body)
{
    auto failure = on_fresh_thread(std::forward<F>(body));
    EXPECT_FALSE(failure) << *failure;
}

// Installs a recording tree on the calling thread and answers it (owned by the thread's core state).
inline RecordingTree& install_recording_tree()
{
    auto owned = std::make_unique<RecordingTree>();
    RecordingTree& tree = *owned;
    tree::install_tree(std::move(owned));
    tree.clear_calls();
    return tree;
}

using qel::testing::CapturedRecord;
using qel::testing::LogCapture;

} // namespace qel_core::testing
