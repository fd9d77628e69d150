#include "delivery_burst.hpp"

#include <utility>

namespace qel_part_http::client {

namespace {

thread_local DeliveryBurst* t_open_burst = nullptr;
// The memory of the last outermost burst's list: a transport opens one every round, and a round that holds anything
// back would otherwise take memory for it every time.
thread_local std::vector<std::move_only_function<void()>> t_spare_list;

} // namespace

DeliveryBurst::DeliveryBurst()
    : m_outer(std::exchange(t_open_burst, this))
{
    if (!m_outer)
        m_held.swap(t_spare_list);
}

DeliveryBurst::~DeliveryBurst()
{
    t_open_burst = m_outer;
    if (m_outer) {
        for (auto& wake : m_held)
            m_outer->m_held.push_back(std::move(wake));
        return;
    }
    release();
    t_spare_list.swap(m_held);
}

void DeliveryBurst::release()
{
    // What runs here may hold back more (it delivers into an exchange): taken in turn until nothing is left.
    for (size_t next = 0; next < m_held.size(); ++next) {
        auto wake = std::move(m_held[next]);
        wake();
    }
    m_held.clear();
}

void wake_after_burst(std::move_only_function<void()> wake)
{
    if (DeliveryBurst* burst = t_open_burst) {
        burst->m_held.push_back(std::move(wake));
        return;
    }
    wake();
}

void release_open_burst()
{
    if (DeliveryBurst* burst = t_open_burst)
        burst->release();
}

} // namespace qel_part_http::client
