// Signals: typed handles of source nodes. Reads are tracked by the current observer; writes replace, replace when
// different, or edit in place, and an accepted write marks the readers' effects dirty and may hand back the flush
// hook, which the entry points here call once every borrow is released. `get` copies the value while the runtime is
// borrowed, and write steps run under it: copying, comparing, editing or destroying a stored value must never reach
// the runtime. `with` closures run with the runtime free and may read other signals.
#pragma once

#include "qel_base/scope_guard.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace qel_reactive {

namespace detail {

// Stops with the disposed-read text naming the signal's creation site, reported at the reader's call site.
[[noreturn]] void disposed_read(SourceLocation created_at, SourceLocation read_at);
[[noreturn]] void write_during_read();
void record_disposed_write(SourceLocation at);
NodeKey create_source(NodeKey owner, ValueCellRef value, SourceLocation created_at);

class ReadBorrow {
public:
    explicit ReadBorrow(ValueCell& cell)
        : m_cell(cell)
    {
        if (m_cell.borrow < 0)
            qel::panic("already mutably borrowed");
        ++m_cell.borrow;
    }
    ReadBorrow(const ReadBorrow&) = delete;
    ReadBorrow& operator=(const ReadBorrow&) = delete;
    ~ReadBorrow() { --m_cell.borrow; }

private:
    ValueCell& m_cell;
};

// How a write ended: the usual ends leave nothing for the caller to do.
enum class WriteEnd : uint8_t {
    Quiet,
    Gone,
    RequestTurn,
};

// The one write path: `step(T&)` changes the value and answers whether it changed. It runs under the runtime's
// borrow and the cell's write borrow, so it must not reach the runtime.
template<typename T, typename Step> WriteEnd node_write(NodeKey key, Step& step)
{
    auto rt = runtime_tls_app().borrow_mut();
    ReactiveNode* node = rt->nodes.get(key);
    if (!node) [[unlikely]]
        return WriteEnd::Gone;
    ValueCell* cell = node->value.get();
    if (!cell) [[unlikely]]
        return WriteEnd::Quiet;
    if (cell->borrow != 0) [[unlikely]]
        write_during_read();
    T* value = cell->template downcast<T>();
    if (!value) [[unlikely]]
        return WriteEnd::Quiet;
    bool changed;
    {
        // The check above left the cell unborrowed (0), which the write borrow gives back.
        qel::TemporaryChange write_borrow(cell->borrow, -1);
        changed = step(*value);
    }
    // The step cannot reach the runtime, so the node it changed is still the live one looked up above.
    if (!changed || !announce_write_of(*rt, *node) || !rt->flush_hook)
        return WriteEnd::Quiet;
    return WriteEnd::RequestTurn;
}

// The flush hook a write that requests a turn hands out (none for the other ends), taken once the write's borrow is
// released.
std::optional<FlushHook> flush_request(WriteEnd end);
// The rarer ends of a write through a signal: a disposed signal's write is recorded, a turn is requested.
[[gnu::noinline]] void finish_write(WriteEnd end, SourceLocation at);

template<typename T, typename F> auto read_cell(NodeKey key, F&& reader)
{
    using R = std::invoke_result_t<F, const T&>;
    using Answer = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    ValueCellRef cell = source_cell_lookup(key);
    if (!cell)
        return Answer {};
    ReadBorrow borrow(*cell);
    const T* value = cell->template downcast<T>();
    if (!value)
        return Answer {};
    if constexpr (std::is_void_v<R>) {
        std::forward<F>(reader)(*value);
        return true;
    } else {
        return Answer(std::forward<F>(reader)(*value));
    }
}

// The copying reads find the value in one step under the runtime's borrow and copy it there: T's copy constructor
// must not reach the runtime. Null for a gone node or another type.
template<typename T> [[gnu::always_inline]] inline const T* tracked_value(Runtime& rt, NodeKey key)
{
    ReactiveNode* node = track_and_find(rt, key);
    if (!node || !node->value) [[unlikely]]
        return nullptr;
    ValueCell& cell = *node->value;
    if (cell.borrow < 0)
        qel::panic("already mutably borrowed");
    return cell.template downcast<T>();
}

// The common read inside an effect, for a value copied without running code of T's: the running effect read this
// source at this position in its previous run, and nothing is writing the value. Null otherwise, having changed
// nothing, so that the full read starts over from the same state.
template<typename T> [[gnu::always_inline]] inline const T* confirmed_value(NodeKey key)
{
    RuntimeCell* cell = t_runtime_cell;
    if (!cell || cell->is_borrowed()) [[unlikely]]
        return nullptr;
    Runtime& rt = cell->unguarded();
    ReactiveNode* observer = rt.tracking_node;
    if (!observer) [[unlikely]]
        return nullptr;
    uint32_t cursor = observer->track_cursor;
    if (cursor >= observer->sources.size() || observer->sources[cursor].key != key) [[unlikely]]
        return nullptr;
    // The link names a live node.
    ReactiveNode* node = rt.nodes.get_issued(key);
    ValueCell* value = node ? node->value.get() : nullptr;
    if (!value || value->borrow < 0) [[unlikely]]
        return nullptr;
    const T* stored = value->template downcast<T>();
    if (!stored) [[unlikely]]
        return nullptr;
    observer->track_cursor = cursor + 1;
    return stored;
}

inline void run_flush(std::optional<FlushHook>&& hook)
{
    if (hook)
        (*hook)();
}

} // namespace detail

// Write paths by mode. Each answers the flush request; the caller runs it after the call returns.
template<typename T> std::optional<FlushHook> signal_write_replace(NodeKey key, T value)
{
    auto step = [&](T& stored) {
        stored = std::move(value);
        return true;
    };
    return detail::flush_request(detail::node_write<T>(key, step));
}

template<typename T> std::optional<FlushHook> signal_write_if_changed(NodeKey key, T value)
{
    auto step = [&](T& stored) {
        if (stored == value)
            return false;
        stored = std::move(value);
        return true;
    };
    return detail::flush_request(detail::node_write<T>(key, step));
}

template<typename T, typename F> std::optional<FlushHook> signal_write_update(NodeKey key, F&& edit)
{
    auto step = [&](T& stored) {
        std::forward<F>(edit)(stored);
        return true;
    };
    return detail::flush_request(detail::node_write<T>(key, step));
}

template<typename T> class Signal {
public:
    using Value = T;

    Signal() = default;
    Signal(NodeKey key, SourceLocation created_at)
        : m_key(key)
        , m_created_at(created_at)
    { }

    NodeKey key() const { return m_key; }
    SourceLocation created_at() const { return m_created_at; }
    friend bool operator==(const Signal& a, const Signal& b) { return a.m_key == b.m_key; }

    // Tracked reads. A disposed signal, or one that holds another type, stops the program at the caller's site.
    [[gnu::always_inline]] T get(SourceLocation at = SourceLocation::current()) const
    {
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (const T* value = detail::confirmed_value<T>(m_key)) [[likely]]
                return *value;
        }
        return read(at);
    }
    template<typename F>
    std::invoke_result_t<F, const T&> with(F&& reader, SourceLocation at = SourceLocation::current()) const
    {
        using R = std::invoke_result_t<F, const T&>;
        auto answer = detail::read_cell<T>(m_key, std::forward<F>(reader));
        if (!answer)
            detail::disposed_read(m_created_at, at);
        if constexpr (!std::is_void_v<R>)
            return std::move(*answer);
    }

    // Tolerant reads: none for a disposed signal or another type. `try_with` of a closure returning nothing
    // answers whether the closure ran.
    std::optional<T> try_get() const
    {
        auto rt = runtime_tls_app().borrow_mut();
        if (const T* value = detail::tracked_value<T>(*rt, m_key))
            return *value;
        return std::nullopt;
    }
    template<typename F> auto try_with(F&& reader) const
    {
        return detail::read_cell<T>(m_key, std::forward<F>(reader));
    }

    T get_untracked(SourceLocation at = SourceLocation::current()) const
    {
        return untrack([&] { return get(at); });
    }
    std::optional<T> try_get_untracked() const
    {
        return untrack([&] { return try_get(); });
    }
    template<typename F> decltype(auto) with_untracked(F&& reader) const
    {
        return untrack([&]() -> decltype(auto) { return with(std::forward<F>(reader)); });
    }

    // Replaces the value; every accepted write counts as a change.
    void set(T value, SourceLocation at = SourceLocation::current()) const
    {
        auto step = [&](T& stored) {
            stored = std::move(value);
            return true;
        };
        finish(detail::node_write<T>(m_key, step), at);
    }
    // Replaces the value only when it differs by T's equality; an equal value is no change.
    void set_if_changed(T value, SourceLocation at = SourceLocation::current()) const
    {
        auto step = [&](T& stored) {
            if (stored == value)
                return false;
            stored = std::move(value);
            return true;
        };
        finish(detail::node_write<T>(m_key, step), at);
    }
    // Edits the value in place; always a change. The edit runs under the runtime's borrow and must not reach it.
    template<typename F> void update(F&& edit, SourceLocation at = SourceLocation::current()) const
    {
        auto step = [&](T& stored) {
            std::forward<F>(edit)(stored);
            return true;
        };
        finish(detail::node_write<T>(m_key, step), at);
    }

private:
    [[gnu::noinline]] T read(SourceLocation at) const
    {
        RuntimeCell& cell = runtime_tls_app();
        if constexpr (std::is_trivially_copyable_v<T>) {
            // The copy runs no code of T's, so the runtime only has to be free, not held.
            if (cell.is_borrowed())
                qel::panic("already borrowed");
            const T* value = detail::tracked_value<T>(cell.unguarded(), m_key);
            if (!value)
                detail::disposed_read(m_created_at, at);
            return *value;
        } else {
            auto rt = cell.borrow_mut();
            const T* value = detail::tracked_value<T>(*rt, m_key);
            if (!value)
                detail::disposed_read(m_created_at, at);
            return *value;
        }
    }

    static void finish(detail::WriteEnd end, SourceLocation at)
    {
        if (end != detail::WriteEnd::Quiet) [[unlikely]]
            detail::finish_write(end, at);
    }

    NodeKey m_key { null_key };
    SourceLocation m_created_at {};
};

// A source node under `owner` holding `initial`; the node records `created_at`.
template<typename T>
NodeKey create_signal(NodeKey owner, T initial, SourceLocation created_at = SourceLocation::current())
{
    return detail::create_source(owner, ValueCellRef(new ValueCellFor<T>(std::move(initial))), created_at);
}

// A signal under the current owner.
template<typename T> Signal<T> create_signal(T initial, SourceLocation created_at = SourceLocation::current())
{
    return Signal<T>(create_signal<T>(current_owner(), std::move(initial), created_at), created_at);
}

// A change counter that readers subscribe to and `notify_node_changed` advances.
Signal<uint64_t> create_stored_signal(SourceLocation created_at = SourceLocation::current());
void notify_node_changed(NodeKey key);
// Publishes a changed optional text (the persistence layer's form of `set`).
void store_signal_set(Signal<std::optional<std::string>> signal, std::optional<std::string> value);

// Where writes to already disposed signals came from (each site once).
std::vector<SourceLocation> disposed_write_sites();

} // namespace qel_reactive
