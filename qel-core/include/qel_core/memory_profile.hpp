// The memory profiler: records the launch (name, version, instant) for the exit report and, when QEL_MEMORY_PROFILE
// is exactly "1", samples the resident size once per second on a thread of its own until the exit report closes the
// statistics. Both records are process-wide, each behind its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qel_core::memory_profile {

struct Sample {
    bool ok { false };
    uint64_t bytes { 0 };
};

// The resident set size from /proc/self/statm times the page size.
Sample sample_statm();
// The same over given statm content and page size (a page size below 1 counts as 4096).
Sample sample_from_statm(std::string_view content, long page_size);

struct LaunchRecord {
    std::string name;
    std::optional<std::string> version;
    std::chrono::steady_clock::time_point launched;
};

struct ProfileStats {
    std::optional<uint64_t> minimum;
    std::optional<uint64_t> maximum;
    std::optional<uint64_t> last;
    unsigned __int128 sum { 0 };
    uint64_t count { 0 };
    bool finished { false };
    // Adds one sample as the profiler does: `last` follows every sample, the rest only successful ones.
    void add(Sample sample);
};

void start_memory_profiler(std::string name, std::optional<std::string> version);

// Locked access for the exit report. A poisoned record reads as none.
std::optional<LaunchRecord> launch_record();
// Runs `edit` on the statistics under their lock; false when the profiler never started or the lock is poisoned.
bool with_profile_stats(const std::function<void(ProfileStats&)>& edit);
bool profiler_thread_started();

} // namespace qel_core::memory_profile
