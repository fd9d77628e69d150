// The one way the backend connects to a GObject signal: the connection owns the C++ callable (freed by GLib's
// destroy notification when the connection or the object goes) and runs it inside the failure guard, so nothing ever
// unwinds through the emitting C frame. The template is the C signature of the handler without its trailing user
// data, instance first; a handler with a result also names the fallback GTK gets after a failure.
#pragma once

#include "qel_process/ffi_guard.hpp"

#include <glib-object.h>

#include <functional>
#include <type_traits>
#include <utility>

namespace qel_toolkit_gtk {

namespace detail {

template<typename Sig> struct SignalThunk;

template<typename R, typename... Args> struct SignalThunk<R(Args...)> {
    struct Closure {
        std::move_only_function<R(Args...)> body;
        R fallback;
    };
    static R call(Args... args, gpointer data)
    {
        auto* closure = static_cast<Closure*>(data);
        return qel_process::ffi_guard(closure->fallback, [&] { return closure->body(args...); });
    }
    static void destroy(gpointer data, GClosure*) { delete static_cast<Closure*>(data); }
};

template<typename... Args> struct SignalThunk<void(Args...)> {
    struct Closure {
        std::move_only_function<void(Args...)> body;
    };
    static void call(Args... args, gpointer data)
    {
        auto* closure = static_cast<Closure*>(data);
        qel_process::ffi_guard([&] { closure->body(args...); });
    }
    static void destroy(gpointer data, GClosure*) { delete static_cast<Closure*>(data); }
};

} // namespace detail

template<typename Sig, typename F>
requires std::is_void_v<typename std::function<Sig>::result_type> gulong connect_signal(
    gpointer instance, const char* signal, F&& body, GConnectFlags flags = GConnectFlags(0))
{
    using Thunk = detail::SignalThunk<Sig>;
    auto* closure = new typename Thunk::Closure { std::forward<F>(body) };
    return g_signal_connect_data(instance, signal, G_CALLBACK(Thunk::call), closure, Thunk::destroy, flags);
}

template<typename Sig, typename F, typename R = typename std::function<Sig>::result_type>
requires(!std::is_void_v<R>) gulong
    connect_signal(gpointer instance, const char* signal, R fallback, F&& body, GConnectFlags flags = GConnectFlags(0))
{
    using Thunk = detail::SignalThunk<Sig>;
    auto* closure = new typename Thunk::Closure { std::forward<F>(body), fallback };
    return g_signal_connect_data(instance, signal, G_CALLBACK(Thunk::call), closure, Thunk::destroy, flags);
}

} // namespace qel_toolkit_gtk
