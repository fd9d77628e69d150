// Effects, untracked scopes, batches and the reactive turn. Writes only mark and queue effects; a turn drains the
// queue in (priority, owner depth, creation) order, at most 100 runs of one effect per drain and at most 8 drains per
// turn, then runs the turn-end callbacks.
#pragma once

#include "qel_base/scope_guard.hpp"
#include "qel_reactive/runtime.hpp"

#include <type_traits>
#include <utility>

namespace qel_reactive {

inline constexpr uint32_t rerun_cap = 100;
inline constexpr uint32_t max_turn_rounds = 8;
// A node counts its runs of one drain in a byte.
static_assert(rerun_cap < UINT8_MAX);

NodeKey create_effect_node(EffectBodyRef body, uint8_t priority, SourceLocation created_at);

// Creates an effect under the current owner and runs it once before returning. Priority 0 runs before 1.
template<typename F>
requires std::is_invocable_v < std::decay_t<F>
& > NodeKey create_effect(F&& body, uint8_t priority = 1, SourceLocation created_at = SourceLocation::current())
{
    return create_effect_node(
        EffectBodyRef(new EffectBodyFor<std::decay_t<F>>(std::forward<F>(body))), priority, created_at);
}

void run_reactive_turn();
void batch_begin();
void batch_end();
// Runs a turn now, even inside a batch, leaving the batch depth as it was.
void flush_now();
// Brings the runtime back to a usable state after a failure was contained: no flush running or requested, no
// batch, nothing queued or observed, the root owner current. Effects that were queued can be queued again.
void reset_runtime();
void on_turn_end(qel::SharedFn<void()> callback);
// Queues the callback to the end of the turn while a batch is open or a turn is running; otherwise hands it back for
// the caller to run at once.
std::optional<Callback> defer_to_turn_end(Callback callback);

bool is_flushing();
bool has_pending_work();

void observer_push(NodeKey observer);
void untracked_scope_end();

// Runs `body` without tracking its reads; the marker is popped also when the body unwinds.
template<typename F> decltype(auto) untrack(F&& body)
{
    observer_push(no_observer);
    qel::ScopeGuard pop([] { untracked_scope_end(); });
    return std::forward<F>(body)();
}

namespace detail {
void run_turn_after_batch();
}

// Runs `body` as one batch: writes inside request no turn; the outermost end runs one when work is waiting.
template<typename F> decltype(auto) batch(F&& body)
{
    struct End {
        bool unwinding { true };
        ~End()
        {
            if (unwinding)
                batch_end();
        }
    };
    batch_begin();
    End end;
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        std::forward<F>(body)();
        end.unwinding = false;
        batch_end();
        detail::run_turn_after_batch();
    } else {
        decltype(auto) result = std::forward<F>(body)();
        end.unwinding = false;
        batch_end();
        detail::run_turn_after_batch();
        return result;
    }
}

} // namespace qel_reactive
