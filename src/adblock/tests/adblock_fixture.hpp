// Content blocking's browser side on a fresh interface thread: preferences in memory, posted work queued until the
// test settles it, and a blocker on a temporary folder whose lists come from a simulated web.
#pragma once

#include "adblock/blocking.hpp"
#include "blocker_fixture.hpp"

#include "qel_part_preferences/typed.hpp"
#include "testing/interface_thread.hpp"
#include "testing/memory_prefs.hpp"

#include <gtest/gtest.h>
#include <map>

namespace qelapp::adblock::testing {

using BlockingMemoryPrefs = qelapp::testing::MemoryPreferences;

inline void settle_blocking()
{
    qelapp::testing::settle_posted_work();
}

template<typename F> bool settle_blocking_until(F&& condition)
{
    return qelapp::testing::settle_posted_work_until(std::forward<F>(condition));
}

template<typename F> void with_blocking_prefs(std::map<std::string, std::string, std::less<>> stored, F&& body)
{
    qelapp::testing::on_interface_thread([&] {
        auto prefs = std::make_shared<BlockingMemoryPrefs>();
        prefs->entries = std::move(stored);
        qel_part_preferences::install_preference_store(prefs);
        body(*prefs);
        settle_blocking();
        install_content_blocker(nullptr);
        qel_part_preferences::install_preference_store(nullptr);
    });
}

} // namespace qelapp::adblock::testing
