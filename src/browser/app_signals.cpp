/*
 * Hands out one signal per tag and thread, created lazily. Each accessor names a tag and an
 * initial value; app_signal finds the thread's slot for them, creates the signal on the first call
 * and afterwards returns a handle to that same signal. Callers on one thread therefore share its
 * state.
 */
#include "browser/app_signals.hpp"

#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"

namespace qelapp::browser {

namespace {

template<typename Tag, typename T> struct AppSignalSlot {
    std::optional<qel_reactive::Signal<T>> signal;
};

// Distinct slot types per signal even where two share a value type.
template<typename Tag, typename T> qel_reactive::Signal<T> app_signal(T initial)
{
    auto& slot = qel_reactive::thread_state<AppSignalSlot<Tag, T>>();
    // The initial value counts on the first call only; later calls drop it.
    if (!slot.signal) {
        auto at = qel_reactive::SourceLocation::current();
        slot.signal = qel_reactive::Signal<T>(
            qel_reactive::create_signal<T>(qel_reactive::root_owner(), std::move(initial), at), at);
    }
    return *slot.signal;
}

// Tags without a definition, used as template arguments alone. The first three signals all hold
// uint64_t and would share one slot without them.
struct BlockingState;
struct RequestedGeneration;
struct FinishedGeneration;
struct KeptError;
struct ReloadOffer;
struct AddList;

} // namespace

qel_reactive::Signal<uint64_t> blocking_state_signal()
{
    return app_signal<BlockingState, uint64_t>(0);
}

qel_reactive::Signal<uint64_t> blocking_requested_generation()
{
    return app_signal<RequestedGeneration, uint64_t>(0);
}

qel_reactive::Signal<uint64_t> blocking_finished_generation()
{
    return app_signal<FinishedGeneration, uint64_t>(0);
}

qel_reactive::Signal<std::optional<std::string>> blocking_kept_error()
{
    return app_signal<KeptError, std::optional<std::string>>(std::nullopt);
}

qel_reactive::Signal<bool> reload_offer_signal()
{
    return app_signal<ReloadOffer, bool>(false);
}

qel_reactive::Signal<AddListState> add_list_state_signal()
{
    return app_signal<AddList, AddListState>(add_list::Idle {});
}

bool reload_offer_up()
{
    return reload_offer_signal().get();
}

} // namespace qelapp::browser
