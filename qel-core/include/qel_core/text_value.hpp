// The text of a piece property: fixed, or computed by a shared closure each time it is asked for. Resolving a
// computed text runs the closure, so it must not reach anything the caller holds (the tree, when the tree's own
// operations resolve it).
#pragma once

#include "qel_base/shared_fn.hpp"

#include <string>
#include <utility>
#include <variant>

namespace qel_core {

using TextFn = qel::SharedFn<std::string()>;

struct TextValue {
    std::variant<std::string, TextFn> value;
};

inline TextValue text_fixed(std::string text)
{
    return TextValue { std::move(text) };
}

// A computed text around the closure (for example one that resolves a localized text).
template<typename F> TextValue text_from_fn(F&& fn)
{
    return TextValue { TextFn(std::forward<F>(fn)) };
}

// Resolves the text in the current tracking scope: the reads of a closure subscribe the current observer.
std::string text_get(const TextValue& text);
// Resolves the text without tracking: a closure is called inside an untracked scope.
std::string text_get_untracked(const TextValue& text);

} // namespace qel_core
