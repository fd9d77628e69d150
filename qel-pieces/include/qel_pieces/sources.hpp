// Value sources of piece properties: a value is fixed, or computed by a shared callable each time it is needed (by
// the build once, untracked, and then by an effect that reads it tracked). Flags, icons and colours take this form;
// texts are `TextValue`. Plain values: nothing here creates a node or an effect.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_spec/color.hpp"
#include "qel_spec/symbol.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace qel_pieces {

using Color = qel_spec::Color;

template<typename T> struct ValueSource {
    std::variant<T, qel::SharedFn<T()>> value;

    static ValueSource fixed(T value) { return { std::move(value) }; }
    static ValueSource computed(qel::SharedFn<T()> fn) { return { std::move(fn) }; }
    bool is_computed() const { return value.index() == 1; }
    // In the caller's tracking scope.
    T get() const
    {
        if (auto* fn = std::get_if<1>(&value))
            return (*fn)();
        return std::get<0>(value);
    }
    T get_untracked() const
    {
        return qel_reactive::untrack([&] { return get(); });
    }
};

using FlagSource = ValueSource<bool>;
using NumberValue = ValueSource<double>;

// A built-in symbol, or an image asset by name.
struct Icon {
    std::variant<qel_spec::Symbol, std::string> value;

    static Icon symbol(qel_spec::Symbol symbol) { return { symbol }; }
    static Icon asset(std::string name) { return { std::move(name) }; }
    friend bool operator==(const Icon&, const Icon&) = default;
};

// Absent, fixed or computed.
struct IconSource {
    std::variant<std::monostate, Icon, qel::SharedFn<Icon()>> value;
    bool is_absent() const { return value.index() == 0; }
};

// Unset, fixed or computed.
struct ColorSource {
    std::variant<std::monostate, Color, qel::SharedFn<Color()>> value;
    bool is_unset() const { return value.index() == 0; }
};

} // namespace qel_pieces
