/*
 * Puts accessibility text, selection state and element ids on the node of an already built piece
 * and keeps them current. The decorated_build overloads build the inner piece first and then write
 * to the node it returned, so they add no node of their own. Accessibility values are resolved
 * untracked and written once, and each computed one then gets an effect that calls its function
 * under tracking and writes only when the result differs from the last one. Tree writes inside the
 * effects run untracked, so nothing read during a write becomes a dependency.
 */
#include "qel_pieces/decorators/identity.hpp"

#include "qel_core/tree/ops.hpp"
#include "qel_pieces/decorated.hpp"
#include "qel_pieces/node_ops.hpp"
#include "qel_reactive/effect.hpp"

namespace qel_pieces {

namespace {

// ValueText breaks out to the last return, so every path yields a reference, even for a value
// outside the enumerators. The reference points into props and lives no longer than it.
std::optional<std::string>& field_of(AccessibleProps& props, AccessibleField field)
{
    switch (field) {
    case AccessibleField::Label:
        return props.label;
    case AccessibleField::Description:
        return props.description;
    case AccessibleField::ValueText:
        break;
    }
    return props.value_text;
}

void resolve_text(const std::optional<TextValue>& text, AccessibleField field, ResolvedAccessibility& resolved)
{
    // A text that was not given leaves the field as the base description set it.
    if (!text)
        return;
    field_of(resolved.props, field) = qel_core::text_get_untracked(*text);
    // A computed text is recorded besides its first value so that decorated_build can follow it; a
    // fixed text needs no binding.
    if (auto* computed = std::get_if<qel_core::TextFn>(&text->value))
        resolved.bindings.push_back({ *computed, field });
}

} // namespace

ResolvedAccessibility resolve_accessibility(const AccessibilityDescription& description)
{
    ResolvedAccessibility resolved { description.base, {} };
    resolve_text(description.label, AccessibleField::Label, resolved);
    resolve_text(description.description, AccessibleField::Description, resolved);
    resolve_text(description.value_text, AccessibleField::ValueText, resolved);
    // When selected holds neither a bool nor a function, the tristate of the base stays.
    if (auto* fixed = std::get_if<bool>(&description.selected))
        resolved.props.tristate = *fixed;
    else if (auto* computed = std::get_if<qel::SharedFn<bool()>>(&description.selected))
        resolved.props.tristate = qel_reactive::untrack([&] { return (*computed)(); });
    return resolved;
}

void ElementIdModifier::apply(NodeId node) &&
{
    tree_set_element_id(node, id.view());
}

void KeyedElementIdModifier::apply(NodeId node) &&
{
    // The last id starts empty, so the first run sets the id even when the text is an empty
    // string. The text is called outside untrack, which is what makes the effect run again.
    qel_reactive::create_effect(
        [text = std::move(text), node, last = std::optional<std::string>()]() mutable {
            std::string next = text();
            if (last == next)
                return;
            qel_reactive::untrack([&] { tree_set_element_id(node, next); });
            last = std::move(next);
        },
        0);
}

PieceBox AccessibilityDescriptionDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

PieceBox RowIdDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

NodeId decorated_build(AccessibilityDescriptionDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    AccessibilityDescription description = decorator.describe();
    ResolvedAccessibility resolved = resolve_accessibility(description);
    tree_update_accessibility(node, resolved.props);
    if (auto* computed = std::get_if<qel::SharedFn<bool()>>(&description.selected)) {
        // Starts from the value just written, so the first run mainly subscribes and pushes only
        // if the result has changed since it was resolved.
        qel_reactive::create_effect(
            [selected = *computed, node, last = resolved.props.tristate.value_or(false)]() mutable {
                bool next = selected();
                if (next == last)
                    return;
                AccessibleProps update;
                update.tristate = next;
                qel_reactive::untrack([&] { tree_update_accessibility(node, std::move(update)); });
                last = next;
            },
            0);
    }
    for (AccessibleBinding& binding : resolved.bindings) {
        // The field holds a value here because resolve_text fills it before it records the
        // binding.
        std::string first = *field_of(resolved.props, binding.field);
        qel_reactive::create_effect(
            [text = std::move(binding.text), field = binding.field, node, last = std::move(first)]() mutable {
                std::string next = text();
                if (next == last)
                    return;
                AccessibleProps update;
                // Copied rather than moved, because the string is still needed as the new last
                // value.
                field_of(update, field) = next;
                qel_reactive::untrack([&] { tree_update_accessibility(node, std::move(update)); });
                last = std::move(next);
            },
            0);
    }
    return node;
}

NodeId decorated_build(RowIdDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_piece(std::move(inner), parent);
    RowBinding binding = std::move(decorator.binding);
    auto set_id_for = [node](const RowBinding& binding, uint64_t key) {
        if (!binding.element_id)
            return;
        if (std::optional<std::string> id = (*binding.element_id)(key))
            tree_set_element_id(node, *id);
    };
    // Must come before the effect: the effect takes the binding over, and its first run returns
    // without setting an id.
    set_id_for(binding, binding.key);
    qel_reactive::create_effect(
        [binding = std::move(binding), set_id_for, first = true]() mutable {
            RowSlot slot = binding.key_source.get();
            // The first run only reads key_source to subscribe. Later runs do not compare slots,
            // so each one goes through the handler.
            if (std::exchange(first, false))
                return;
            // Keeps key_source the only dependency, whatever signals the row handler or the id
            // function reads.
            qel_reactive::untrack([&] {
                binding.row_handler(slot.key);
                if (binding.number)
                    *binding.number = double(slot.number);
                set_id_for(binding, slot.key);
            });
        },
        0);
    qel_core::tree::tree_invalidate(node);
    return node;
}

} // namespace qel_pieces
