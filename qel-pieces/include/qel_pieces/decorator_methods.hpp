// The decorator and modifier builder methods every piece record offers, whatever its kind: each takes the record by
// value, appends one decorator (first added ends innermost) or one content modifier (applied to the kind's own node,
// in the order added) and hands the record back. No method checks its argument; what a value means is decided when
// the piece is built.
#pragma once

#include "qel_pieces/decorators/behaviour.hpp"
#include "qel_pieces/decorators/container_wrappers.hpp"
#include "qel_pieces/decorators/context_menu.hpp"
#include "qel_pieces/decorators/drag_drop.hpp"
#include "qel_pieces/decorators/identity.hpp"
#include "qel_pieces/decorators/interaction.hpp"
#include "qel_pieces/decorators/layout.hpp"

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace qel_pieces {

// Only declared here, because `overlay` needs both names while this header does not need the
// record's contents. The call to `box_record` stands in a template and depends on its argument, so
// the definitions may come later, as long as they are there before `overlay` is used.
template<typename P> struct PieceRecord;
template<typename P> PieceBox box_record(PieceRecord<P> record);

// A base for the record type itself: `Self` must derive from `DecoratorMethods<Self>` and hold the
// lists `decorators` and `content_modifiers`, which `push` and `push_content` fill. The methods
// are `&&`-qualified, so a chain starts from a temporary or an explicit `std::move`. Each call
// move-constructs a new `Self` from the old one, so a named record must not be used again after a
// call unless the result is assigned back to it.
template<typename Self> struct DecoratorMethods {
    Self fill(FillAxes axes) && { return push(std::make_unique<FillDecorator>(fill_flags(axes))); }
    Self padding(Insets insets) && { return push(std::make_unique<PaddingDecorator>(insets)); }
    Self padding(double all) && { return push(std::make_unique<PaddingDecorator>(Insets { all, all, all, all })); }
    Self alignment(Alignment position) && { return push(std::make_unique<AlignmentDecorator>(position)); }
    Self max_width(double limit) && { return push(std::make_unique<MaxWidthDecorator>(limit)); }
    Self min_width(double minimum) && { return push(std::make_unique<MinWidthDecorator>(minimum)); }
    Self min_height(double minimum) && { return push(std::make_unique<MinHeightDecorator>(minimum)); }
    Self aspect_ratio(double ratio) && { return push(std::make_unique<AspectRatioDecorator>(ratio)); }
    Self frame(FrameDimension width, FrameDimension height) &&
    {
        return push(std::make_unique<FrameDecorator>(std::move(width), std::move(height)));
    }
    Self frame(double width, double height) &&
    {
        return push(std::make_unique<FrameDecorator>(FrameDimension::fixed(width), FrameDimension::fixed(height)));
    }
    // Fixes the width alone: the height is passed as absent, not as zero. To fix only the height,
    // use the `FrameDimension` overload.
    Self frame(double width) &&
    {
        return push(std::make_unique<FrameDecorator>(FrameDimension::fixed(width), FrameDimension::absent()));
    }
    Self wrap_in_container(double radius) && { return push(std::make_unique<CornerRadiusDecorator>(radius)); }
    Self wrap_in_surface(double radius, SurfaceStyle style) &&
    {
        return push(std::make_unique<SurfaceDecorator>(radius, style));
    }
    Self wrap_in_container_reactive(Color colour) && { return push(std::make_unique<BackgroundDecorator>(colour)); }
    // Takes part in overload resolution only if the callable, called as an lvalue without
    // arguments, gives something convertible to `Color`. That keeps this template from capturing
    // arguments meant for the two overloads beside it.
    template<typename F>
    requires std::is_invocable_r_v<Color, F&> Self wrap_in_container_reactive(F colour) && {
        return push(std::make_unique<BackgroundDecorator>(qel::SharedFn<Color()>(std::move(colour))));
    }
    Self wrap_in_container_reactive(BackgroundDecorator decorator) &&
    {
        return push(std::make_unique<BackgroundDecorator>(std::move(decorator)));
    }
    Self opacity(double value) && { return push(std::make_unique<OpacityDecorator>(NumberValue::fixed(value))); }
    template<typename F>
    requires std::is_invocable_r_v<double, F&> Self opacity_fn(F value) && {
        return push(
            std::make_unique<OpacityDecorator>(NumberValue::computed(qel::SharedFn<double()>(std::move(value)))));
    }
    // Boxes an unboxed record of another kind `Q`, so both overloads store the same decorator.
    template<typename Q> Self overlay(PieceRecord<Q> piece, Alignment position) &&
    {
        return push(std::make_unique<OverlayDecorator>(box_record(std::move(piece)), position));
    }
    Self overlay(PieceBox piece, Alignment position) &&
    {
        return push(std::make_unique<OverlayDecorator>(std::move(piece), position));
    }
    // False still appends a decorator, one carrying 0. `DestructiveDecorator::destructive()` is
    // true for exactly 1, hence the explicit mapping.
    Self destructive(bool flag) && { return push(std::make_unique<DestructiveDecorator>(flag ? 1 : 0)); }
    Self compact() && { return push(std::make_unique<CompactDecorator>()); }
    Self frameless() && { return push(std::make_unique<FramelessDecorator>()); }
    template<typename F>
    requires std::is_invocable_v<F&> Self on_tap(F handler) && {
        // The tap decorator knows only handlers that take a point, so this adapter drops both
        // coordinates. It is `mutable` because the constraint promises a call on a non-const
        // handler, which may change its own captures.
        return push(
            std::make_unique<TapDecorator>([handler = std::move(handler)](double, double) mutable { handler(); }));
    }
    template<typename F>
    requires std::is_invocable_v<F&, double, double> Self on_tap_at(F handler) && {
        return push(std::make_unique<TapDecorator>(TapHandler(std::move(handler))));
    }
    Self on_hover(qel_reactive::Signal<bool> hovered) && { return push(std::make_unique<HoverDecorator>(hovered)); }
    // Unconstrained, unlike the tap methods: a callable that does not accept a key event fails in
    // the conversion to `KeyHandler`, inside this body, and not at overload selection.
    template<typename F> Self on_key(F handler) &&
    {
        return push(std::make_unique<KeyDecorator>(KeyHandler(std::move(handler))));
    }
    Self on_back(qel::SharedFn<bool()> can_go_back, qel::SharedFn<void()> go_back) &&
    {
        return push(std::make_unique<BackHandlerDecorator>(std::move(can_go_back), std::move(go_back)));
    }
    Self bind_focus(qel::SharedFn<bool()> wanted_focus, qel::SharedFn<void(bool)> focus_changed) &&
    {
        return push(std::make_unique<FocusBindingDecorator>(std::move(wanted_focus), std::move(focus_changed)));
    }
    Self focusable(bool flag) && { return push(std::make_unique<FocusableDecorator>(flag)); }
    Self focus_on_click(bool flag) && { return push(std::make_unique<FocusOnClickDecorator>(flag)); }
    Self context_menu(std::vector<MenuItem> items) &&
    {
        return push(std::make_unique<ContextMenuDecorator>(std::move(items)));
    }
    Self context_menu(MenuProvider provider) &&
    {
        return push(std::make_unique<ContextMenuProviderDecorator>(std::move(provider)));
    }
    template<typename F> Self context_menu_fn(F provider) &&
    {
        return push(std::make_unique<ContextMenuProviderDecorator>(MenuProvider(std::move(provider))));
    }
    // Entries at the request's point, built afresh at each request; no node of its own.
    template<typename F> Self context_menu_at(F entries) &&
    {
        return push(std::make_unique<ContextMenuBuilderDecorator>(MenuBuilder(std::move(entries))));
    }
    Self dismiss_on_tap(DismissSignal signal) && { return push(std::make_unique<DismissDecorator>(signal)); }
    Self menu_action_on_tap(DismissSignal signal, uint64_t action_id) &&
    {
        return push(std::make_unique<MenuActionDecorator>(signal, action_id));
    }
    Self link_on_tap(std::string target) && { return push(std::make_unique<LinkDecorator>(std::move(target))); }
    Self identifier(std::string identifier) &&
    {
        return push(std::make_unique<IdentifierDecorator>(std::move(identifier)));
    }
    // The key comes first here, but the transfer's text puts the source first: key `a` with source
    // 7 is offered as `7:a`.
    Self drag_source(std::string key, uint64_t source) &&
    {
        return push(std::make_unique<DragSourceDecorator>(std::move(key), source));
    }
    Self drop_target(std::vector<std::string> accepted_types,
        qel::SharedFn<qel_core::tree::DropAction(const qel_spec::TransferPayload&)> hover,
        qel::SharedFn<bool(qel_spec::TransferPayload)> drop) &&
    {
        return push(
            std::make_unique<DropTargetDecorator>(std::move(accepted_types), std::move(hover), std::move(drop)));
    }
    // The callable is held in a move-only wrapper, so it may own captures that cannot be copied.
    template<typename F> Self accessibility_description(F describe) &&
    {
        return push(std::make_unique<AccessibilityDescriptionDecorator>(
            std::move_only_function<AccessibilityDescription()>(std::move(describe))));
    }
    Self row_id(RowBinding binding) && { return push(std::make_unique<RowIdDecorator>(std::move(binding))); }

    // Goes to the modifier list, so its place among the decorators in a chain does not matter:
    // `.element_id(x).padding(8)` and `.padding(8).element_id(x)` both put the id on the kind's
    // own node, not on a wrapper's. Only the order among modifiers counts.
    Self element_id(ElementId id) && { return push_content(std::make_unique<ElementIdModifier>(std::move(id))); }
    template<typename F> Self element_id_fn(F text) &&
    {
        return push_content(std::make_unique<KeyedElementIdModifier>(qel::SharedFn<std::string()>(std::move(text))));
    }

private:
    // Horizontal fills the width, vertical the height, every other byte both.
    static FillDecorator fill_flags(FillAxes axes)
    {
        uint8_t byte = uint8_t(axes);
        // The arguments are width, then height: byte 0 gives (true, false), byte 1 gives (false,
        // true), and 2 or more gives (true, true).
        return FillDecorator(byte != 1, byte != 0);
    }
    // The cast is unchecked and holds only because `Self` derives from this base.
    Self& self() { return static_cast<Self&>(*this); }
    // The record takes ownership of the decorator. Appending at the end is what sets the nesting:
    // `.padding(8).opacity(0.5)` stores padding, then opacity, so opacity ends up around the
    // padded piece.
    Self push(DecoratorBox decorator)
    {
        self().decorators.push_back(std::move(decorator));
        // `self()` is an lvalue, so without the move this return would ask for a copy of the whole
        // record.
        return std::move(self());
    }
    Self push_content(ModifierBox modifier)
    {
        self().content_modifiers.push_back(std::move(modifier));
        return std::move(self());
    }
};

} // namespace qel_pieces
