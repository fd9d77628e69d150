/*
 * Records the name, version and time of the launch and, when QEL_MEMORY_PROFILE is "1", samples
 * the process's resident memory about once a second on a detached thread. start_memory_profiler
 * takes the first sample, stores the statistics and starts the loop, which adds samples until the
 * statistics are gone or marked finished. Both records sit behind a mutex with a poison flag and
 * are reached through with_locked.
 */
#include "qel_core/memory_profile.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_base/utf8.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace qel_core::memory_profile {

namespace {

// A lock with the poisoning of its holder's panic: set when a write guard unwinds.
template<typename T> struct Poisonable {
    std::mutex mutex;
    T value;
    bool poisoned { false };
};

Poisonable<std::optional<LaunchRecord>> s_launch;
Poisonable<std::optional<ProfileStats>> s_stats;
// Guarded by the mutex of s_stats. It is not cleared when the loop ends, so it tells that a thread
// was started, not that one still runs.
bool s_thread_started { false };

template<typename T, typename F> auto with_locked(Poisonable<T>& cell, F&& body)
{
    // Declared before the guard and so released after it: the poison flag is written while the
    // mutex is still held.
    std::lock_guard lock(cell.mutex);
    // A body that unwinds leaves the cell poisoned.
    qel::ScopeGuard poison([&cell] { cell.poisoned = true; });
    if constexpr (std::is_void_v<std::invoke_result_t<F, Poisonable<T>&>>) {
        body(cell);
        poison.dismiss();
    } else {
        auto result = body(cell);
        poison.dismiss();
        return result;
    }
}

void memory_profiler_loop()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        bool end = with_locked(s_stats, [](auto& cell) {
            if (cell.poisoned)
                qel::panic("memory profile statistics lock poisoned");
            if (!cell.value || cell.value->finished)
                return true;
            cell.value->add(sample_statm());
            return false;
        });
        if (end)
            return;
    }
}

} // namespace

void ProfileStats::add(Sample sample)
{
    // A failed sample clears last but leaves the totals alone: 4096, a failure, then 8192 give
    // count 2, sum 12288, minimum 4096 and maximum 8192.
    last = sample.ok ? std::optional<uint64_t>(sample.bytes) : std::nullopt;
    if (!sample.ok)
        return;
    ++count;
    sum += sample.bytes;
    minimum = minimum ? std::min(*minimum, sample.bytes) : sample.bytes;
    maximum = maximum ? std::max(*maximum, sample.bytes) : sample.bytes;
}

// Takes the second whitespace-separated field, the resident pages in statm, times the page size:
// "120 30 9" with pages of 4096 bytes gives 122880. Fewer than two fields, or a second one that is
// no unsigned number, gives a default Sample.
Sample sample_from_statm(std::string_view content, long page_size)
{
    if (!qel::utf8::is_valid(content))
        return {};
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::string_view rest = content;
    std::string_view fields[2];
    for (std::string_view& field : fields) {
        while (!rest.empty() && is_space(rest.front()))
            rest.remove_prefix(1);
        size_t end = 0;
        while (end < rest.size() && !is_space(rest[end]))
            ++end;
        if (end == 0)
            return {};
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    std::string_view pages_text = fields[1];
    if (!pages_text.empty() && pages_text.front() == '-')
        return {};
    std::optional<uint64_t> pages = qel::parse_integer<uint64_t>(pages_text);
    if (!pages)
        return {};
    // sysconf returns -1 on failure, which falls back to 4096 here.
    uint64_t page = page_size < 1 ? 4096 : uint64_t(page_size);
    return { true, *pages * page };
}

Sample sample_statm()
{
    std::ifstream file("/proc/self/statm", std::ios::binary);
    if (!file)
        return {};
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return {};
    return sample_from_statm(content, sysconf(_SC_PAGESIZE));
}

void start_memory_profiler(std::string name, std::optional<std::string> version)
{
    const char* flag = std::getenv("QEL_MEMORY_PROFILE");
    if (flag && std::string_view(flag) == "1") {
        with_locked(s_stats, [](auto& cell) {
            if (cell.poisoned)
                qel::panic("memory profile statistics lock poisoned");
            // A repeated call keeps the running statistics and starts no second thread.
            if (cell.value)
                return;
            ProfileStats stats;
            stats.add(sample_statm());
            // The lock is held until the value is stored and the thread started, so the loop
            // cannot find the statistics missing and quit early.
            cell.value = stats;
            try {
                std::thread(memory_profiler_loop).detach();
            } catch (const std::system_error&) {
                qel::panic("failed to spawn thread");
            }
            s_thread_started = true;
        });
    }
    with_locked(s_launch, [&](auto& cell) {
        if (cell.poisoned)
            return;
        cell.value = LaunchRecord { std::move(name), std::move(version), std::chrono::steady_clock::now() };
    });
}

std::optional<LaunchRecord> launch_record()
{
    return with_locked(s_launch, [](auto& cell) -> std::optional<LaunchRecord> {
        if (cell.poisoned)
            return std::nullopt;
        return cell.value;
    });
}

// The edit runs with the mutex held, so it must not call with_profile_stats or
// profiler_thread_started, which would lock it again. If it throws, the cell stays poisoned: later
// calls return false.
bool with_profile_stats(const std::function<void(ProfileStats&)>& edit)
{
    return with_locked(s_stats, [&](auto& cell) {
        if (cell.poisoned || !cell.value)
            return false;
        edit(*cell.value);
        return true;
    });
}

bool profiler_thread_started()
{
    return with_locked(s_stats, [](auto&) { return s_thread_started; });
}

} // namespace qel_core::memory_profile
