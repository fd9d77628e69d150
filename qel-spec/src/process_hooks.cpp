/*
 * Holds process-wide hooks and a one-slot mailbox for a pending URL. A new URL replaces one not
 * yet taken, and the waker then tells the receiver to collect it. Hooks are installed once and
 * read without a lock.
 */
#include "qel_spec/process_hooks.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace qel_spec {

namespace {

std::mutex s_mailbox_lock;
std::optional<std::string> s_mailbox;

std::atomic<PlainHook> s_waker { nullptr };
std::atomic<PlainHook> s_panic_reset { nullptr };
std::atomic<ResourceReader> s_resource_reader { nullptr };

// The exchange succeeds only while the cell is null, so the first hook stays and later calls
// change nothing.
template<typename T> void set_once(std::atomic<T>& cell, T value)
{
    T expected = nullptr;
    cell.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

} // namespace

void set_pending_url_waker(PlainHook waker)
{
    set_once(s_waker, waker);
}

void set_pending_url(std::string_view url)
{
    std::string copy(url);
    // Declared outside the locked block so that the replaced string is freed after the lock is
    // released.
    std::optional<std::string> previous;
    {
        std::lock_guard lock(s_mailbox_lock);
        previous = std::exchange(s_mailbox, std::move(copy));
    }
    // Called after unlocking, so the waker can itself call take_pending_url. A waker installed
    // later is not called for a URL already waiting.
    if (PlainHook waker = s_waker.load(std::memory_order_acquire))
        waker();
}

std::optional<std::string> take_pending_url()
{
    std::lock_guard lock(s_mailbox_lock);
    return std::exchange(s_mailbox, std::nullopt);
}

// Leaves the URL in place, unlike take_pending_url.
std::optional<std::string> peek_pending_url()
{
    std::lock_guard lock(s_mailbox_lock);
    return s_mailbox;
}

void set_panic_reset_hook(PlainHook hook)
{
    set_once(s_panic_reset, hook);
}

PlainHook panic_reset_hook()
{
    return s_panic_reset.load(std::memory_order_acquire);
}

void set_resource_reader(ResourceReader reader)
{
    set_once(s_resource_reader, reader);
}

ResourceReader resource_reader()
{
    return s_resource_reader.load(std::memory_order_acquire);
}

} // namespace qel_spec
