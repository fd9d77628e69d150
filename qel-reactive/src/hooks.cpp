/*
 * Connects the reactive runtime to a backend through hooks that can be installed once per process,
 * and keeps timers in a queue ordered by deadline. A delayed call uses both: the callback goes
 * into the queue, while the delayed poster gets a wake-up that runs whatever is due by then.
 * Posting, delaying and spawning panic without their hook, so installation must come first.
 */
#include "qel_reactive/hooks.hpp"

#include "qel_reactive/timer_queue.hpp"

#include <algorithm>
#include <atomic>

namespace qel_reactive {

namespace {

// Reads as installed only once the install has completed.
template<typename Hook> class SetOnce {
public:
    bool install(Hook hook)
    {
        uint8_t expected = 0;
        // Only the caller that moves 0 to 1 may write m_hook. Another caller gets false even while
        // the first is still storing, so false does not mean that get() already returns the hook.
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
            return false;
        m_hook = std::move(hook);
        // Pairs with the acquire load in get(): a reader that sees 2 also sees the finished
        // m_hook.
        m_state.store(2, std::memory_order_release);
        return true;
    }
    const Hook* get() const { return m_state.load(std::memory_order_acquire) == 2 ? &m_hook : nullptr; }

private:
    std::atomic<uint8_t> m_state { 0 };
    Hook m_hook;
};

SetOnce<MainPoster>& main_poster()
{
    static SetOnce<MainPoster> hook;
    return hook;
}

SetOnce<DelayedPoster>& delayed_poster()
{
    static SetOnce<DelayedPoster> hook;
    return hook;
}

SetOnce<KeyFrameHook>& key_frame_hook()
{
    static SetOnce<KeyFrameHook> hook;
    return hook;
}

} // namespace

TaskHandle spawn_task(LocalTask task)
{
    std::optional<Spawner> spawner;
    {
        auto rt = runtime_tls_app().borrow_mut();
        // Copied out so that the borrow has ended when the spawner runs.
        spawner = rt->spawner;
    }
    if (!spawner)
        qel::panic("qel-reactive: no spawner installed (backend not started)");
    return (*spawner)(std::move(task));
}

bool install_main_poster(MainPoster poster)
{
    return main_poster().install(std::move(poster));
}

bool install_delayed_poster(DelayedPoster poster)
{
    return delayed_poster().install(std::move(poster));
}

bool main_poster_installed()
{
    return main_poster().get() != nullptr;
}

bool delayed_poster_installed()
{
    return delayed_poster().get() != nullptr;
}

bool install_key_frame_hook(KeyFrameHook hook)
{
    return key_frame_hook().install(std::move(hook));
}

bool defer_past_key_frame(Callback& callback)
{
    const KeyFrameHook* hook = key_frame_hook().get();
    return hook && (*hook)(callback);
}

void post_to_main(Callback callback)
{
    const MainPoster* poster = main_poster().get();
    if (!poster)
        qel::panic("qel-reactive: no main poster installed (backend not started)");
    (*poster)(std::move(callback));
}

void run_after_delay(uint32_t delay_ms, Callback callback)
{
    const DelayedPoster* poster = delayed_poster().get();
    if (!poster)
        qel::panic("qel-reactive: no delayed poster installed (backend not started)");
    (*poster)(delay_ms, schedule_timer(delay_ms, std::move(callback)));
}

uint64_t run_pending_once(PendingCallbackSlot& slot)
{
    ++slot.generation;
    std::optional<Callback> taken;
    {
        // Emptied before the call, so the callback can fill the slot again and a nested call does
        // not run it twice.
        auto guard = slot.callback.borrow_mut();
        taken = std::exchange(*guard, std::nullopt);
    }
    if (taken && *taken)
        (*taken)();
    // Read after the callback, so the slot must outlive it. From 4, a callback that re-enters once
    // makes this return 6.
    return slot.generation;
}

// The standard heap functions keep the greatest element in front, so comparing by later puts the
// earliest deadline there. Equal deadlines leave in push order: number 3 before number 4.
bool TimerQueue::later(const Entry& a, const Entry& b)
{
    if (a.deadline != b.deadline)
        return a.deadline > b.deadline;
    return a.number > b.number;
}

void TimerQueue::push(Deadline deadline, Callback callback)
{
    std::lock_guard lock(m_mutex);
    m_heap.push_back({ deadline, m_counter++, std::move(callback) });
    std::push_heap(m_heap.begin(), m_heap.end(), later);
}

// Hands out one callback at a time, so the lock is free while it runs and it can push timers
// itself.
std::optional<Callback> TimerQueue::pop_due(Deadline now)
{
    std::lock_guard lock(m_mutex);
    if (m_heap.empty() || m_heap.front().deadline > now)
        return std::nullopt;
    std::pop_heap(m_heap.begin(), m_heap.end(), later);
    Callback callback = std::move(m_heap.back().callback);
    m_heap.pop_back();
    return callback;
}

void TimerQueue::run_due(Deadline deadline)
{
    // A wake-up that fires a little early still runs the entries it was made for. The clock is read again after
    // every callback, so a zero-delay timer that a callback adds runs in this same call.
    for (;;) {
        std::optional<Callback> callback = pop_due(std::max(TimerClock::now(), deadline));
        if (!callback)
            return;
        if (*callback)
            (*callback)();
    }
}

size_t TimerQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_heap.size();
}

TimerQueue& timer_queue()
{
    static TimerQueue queue;
    return queue;
}

Callback schedule_timer(uint32_t delay_ms, Callback callback)
{
    Deadline now = TimerClock::now();
    auto delay = std::chrono::milliseconds(delay_ms);
    // Subtracts because now + delay could itself overflow: with a maximum of 1000 and a delay of
    // 50, a now of 960 exceeds 950 and panics.
    if (now.time_since_epoch() > Deadline::duration::max() - std::chrono::duration_cast<Deadline::duration>(delay))
        qel::panic("qel-reactive: timer deadline overflows the monotonic clock");
    Deadline deadline = now + delay;
    timer_queue().push(deadline, std::move(callback));
    return [deadline] { run_due_timers(deadline); };
}

void run_due_timers(Deadline deadline)
{
    timer_queue().run_due(deadline);
}

} // namespace qel_reactive
