#include "qel_base/loop_watch.hpp"

namespace qel {

namespace {

// Weak, so that the slot owns nothing whose teardown would depend on the order of thread-exit destructors.
thread_local std::weak_ptr<LoopWatch> t_loop_watch;

} // namespace

std::shared_ptr<LoopWatch> thread_loop_watch()
{
    return t_loop_watch.lock();
}

void set_thread_loop_watch(std::weak_ptr<LoopWatch> watch)
{
    t_loop_watch = std::move(watch);
}

} // namespace qel
