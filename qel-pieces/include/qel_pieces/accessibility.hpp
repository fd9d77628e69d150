// How a piece describes itself to assistive technology: static accessibility properties, texts that may be
// computed (a computed text is evaluated once when resolved and then kept current by the decorator's effects), and a
// selected state that is absent, fixed or computed. Resolving reads nothing tracked.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/texts.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace qel_pieces {

using qel_core::tree::AccessibleProps;

struct AccessibilityDescription {
    std::variant<std::monostate, bool, qel::SharedFn<bool()>> selected;
    // The static part: role and heading level, hidden and the second flag, widget name. Selected stays unset here.
    AccessibleProps base;
    std::optional<TextValue> label;
    std::optional<TextValue> description;
    std::optional<TextValue> value_text;

    AccessibilityDescription accessible_label(LocalizedText text) &&
    {
        label = localized(std::move(text));
        return std::move(*this);
    }
};

enum class AccessibleField : uint8_t {
    Label = 0,
    Description = 1,
    ValueText = 2,
};

struct AccessibleBinding {
    qel_core::TextFn text;
    AccessibleField field;
};

struct ResolvedAccessibility {
    AccessibleProps props;
    // The computed texts, in the order label, description, value text.
    std::vector<AccessibleBinding> bindings;
};

ResolvedAccessibility resolve_accessibility(const AccessibilityDescription& description);

} // namespace qel_pieces
