// Hand-overs held back while a transport delivers what one round of its loop brought. A small response's head, body
// and end usually arrive in one round: a caller woken at the head can take the transport's processor before the rest
// is handed over, find the body missing and sleep again, once per event. Within a burst the response head reaches the
// waiting caller only once the round has handed over everything, and the caller is woken once. Outside a burst
// (another thread, or a transport without one) it is handed over at once. Nothing is held past the burst.
#pragma once

#include <functional>
#include <vector>

namespace qel_part_http::client {

// Opened by a transport around one round on its own thread; closing it runs what it holds in the order given. Bursts
// nest: an inner one hands what it holds to the outer one.
class DeliveryBurst {
public:
    DeliveryBurst();
    DeliveryBurst(const DeliveryBurst&) = delete;
    DeliveryBurst& operator=(const DeliveryBurst&) = delete;
    ~DeliveryBurst();

    // Runs what is held now (and anything that holds back in turn); the burst stays open.
    void release();

private:
    friend void wake_after_burst(std::move_only_function<void()> wake);
    std::vector<std::move_only_function<void()>> m_held;
    DeliveryBurst* m_outer;
};

// Runs `wake` when the burst open on this thread is released or closes, or now when none is open. `wake` must not
// throw.
void wake_after_burst(std::move_only_function<void()> wake);
// Releases the innermost burst open on this thread, if any: a transport whose reader must catch up before the round
// ends (its credit runs low) hands over what it holds at once.
void release_open_burst();

} // namespace qel_part_http::client
