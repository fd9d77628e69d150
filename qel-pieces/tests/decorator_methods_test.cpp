/*
 * Calls each decorator method on a fresh leaf and looks at the record it returns, without building
 * anything. A table pairs a call with a check on the stored value; most methods append to the
 * record's decorators, while element ids go to content_modifiers. Odd values such as NaN, negative
 * widths and out-of-range enum bytes are included because the record has to keep them as given. A
 * last test chains several calls and checks the order within both lists.
 */
#include "test_kinds.hpp"

#include "qel_pieces/piece_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <typeinfo>

using namespace qel_pieces;
using namespace qel_pieces::testing;

namespace {

// Gives null both for an index past the end and for a decorator of another type. The checks below
// can therefore test d first and report a failed row instead of crashing.
template<typename D> const D* decorator_at(const PieceRecord<TestLeaf>& record, size_t index)
{
    return index < record.decorators.size() ? dynamic_cast<const D*>(record.decorators[index].get()) : nullptr;
}

// The family behind the element ids in these tests; its name becomes the part before the colon, so
// key 3 gives "tab_card:3".
const IdDeclaration methods_test_family { "tab_card", "qel-pieces", "1", qel_core::conformance::DeclarationKind::Keyed,
    {} };

} // namespace

// What each method appends, and to which list: one row per method form.
TEST(DecoratorMethods, EachMethodAppendsItsValueAsGiven)
{
    using Record = PieceRecord<TestLeaf>;
    // call takes the record by value and moves it into the method, since the methods consume the
    // record and return it. stored then looks at the result and answers whether the expected entry
    // is there.
    struct Case {
        const char* name;
        std::function<Record(Record)> call;
        std::function<bool(const Record&)> stored;
    };
    double nan = std::nan("");
    const Case cases[] = {
        { "fill horizontal", [](Record r) { return std::move(r).fill(FillAxes::Horizontal); },
            [](const Record& r) {
                // The axes are split into two separate settings: Horizontal gives width 1 and
                // height 0, and Vertical the reverse.
                auto* d = decorator_at<FillDecorator>(r, 0);
                return d && d->fill_width == 1 && d->fill_height == 0;
            } },
        { "fill vertical", [](Record r) { return std::move(r).fill(FillAxes::Vertical); },
            [](const Record& r) {
                auto* d = decorator_at<FillDecorator>(r, 0);
                return d && d->fill_width == 0 && d->fill_height == 1;
            } },
        { "fill both", [](Record r) { return std::move(r).fill(FillAxes::Both); },
            [](const Record& r) {
                auto* d = decorator_at<FillDecorator>(r, 0);
                return d && d->fill_width == 1 && d->fill_height == 1;
            } },
        { "fill byte 7", [](Record r) { return std::move(r).fill(FillAxes(7)); },
            [](const Record& r) {
                // 7 is none of the named axes. It ends up like Both, with width and height set to
                // 1, and is not rejected.
                auto* d = decorator_at<FillDecorator>(r, 0);
                return d && d->fill_width == 1 && d->fill_height == 1;
            } },
        { "padding one number", [](Record r) { return std::move(r).padding(8.0); },
            [](const Record& r) {
                // One number is spread over the four sides, so 8.0 is stored as 8, 8, 8, 8.
                auto* d = decorator_at<PaddingDecorator>(r, 0);
                return d && d->insets == Insets { 8, 8, 8, 8 };
            } },
        { "padding insets",
            [](Record r) {
                return std::move(r).padding(Insets { 4, 8, 4, 8 });
            },
            [](const Record& r) {
                auto* d = decorator_at<PaddingDecorator>(r, 0);
                return d && d->insets == Insets { 4, 8, 4, 8 };
            } },
        { "alignment byte above 8", [](Record r) { return std::move(r).alignment(Alignment(9)); },
            [](const Record& r) {
                // The byte is kept as it is: 9 comes back as 9, neither clamped to 8 nor replaced
                // by a default.
                auto* d = decorator_at<AlignmentDecorator>(r, 0);
                return d && uint8_t(d->alignment) == 9;
            } },
        { "max width NaN", [nan](Record r) { return std::move(r).max_width(nan); },
            [](const Record& r) {
                // NaN is unequal to itself, so a plain comparison with the given value would fail
                // even when it was stored correctly.
                auto* d = decorator_at<MaxWidthDecorator>(r, 0);
                return d && std::isnan(d->limit);
            } },
        { "min width negative", [](Record r) { return std::move(r).min_width(-5.0); },
            [](const Record& r) {
                // A negative minimum is stored unchanged; recording the value does not raise it to
                // zero.
                auto* d = decorator_at<MinWidthDecorator>(r, 0);
                return d && d->minimum == -5.0;
            } },
        { "min height", [](Record r) { return std::move(r).min_height(12.0); },
            [](const Record& r) {
                auto* d = decorator_at<MinHeightDecorator>(r, 0);
                return d && d->minimum == 12.0;
            } },
        { "aspect ratio zero", [](Record r) { return std::move(r).aspect_ratio(0.0); },
            [](const Record& r) {
                // A ratio of zero is recorded too, so code that later divides by the ratio cannot
                // count on the record to have filtered it out.
                auto* d = decorator_at<AspectRatioDecorator>(r, 0);
                return d && d->ratio == 0.0;
            } },
        { "frame two numbers", [](Record r) { return std::move(r).frame(120.0, 44.0); },
            [](const Record& r) {
                auto* d = decorator_at<FrameDecorator>(r, 0);
                // Each dimension holds one of several alternatives. std::get throws if the
                // alternative is not the number, so a plain value has to be stored as a double and
                // not as a function.
                return d && std::get<double>(d->width.value) == 120.0 && std::get<double>(d->height.value) == 44.0;
            } },
        { "frame one number", [](Record r) { return std::move(r).frame(120.0); },
            [](const Record& r) {
                auto* d = decorator_at<FrameDecorator>(r, 0);
                // With a single number the height stays at the first alternative, index 0. The
                // computed row finds the same index after passing FrameDimension::absent().
                return d && std::get<double>(d->width.value) == 120.0 && d->height.value.index() == 0;
            } },
        { "frame computed",
            [](Record r) {
                return std::move(r).frame(FrameDimension::computed([] { return 3.0; }), FrameDimension::absent());
            },
            [](const Record& r) {
                auto* d = decorator_at<FrameDecorator>(r, 0);
                return d && d->width.is_computed() && d->height.value.index() == 0;
            } },
        { "wrap in container", [](Record r) { return std::move(r).wrap_in_container(6.0); },
            [](const Record& r) {
                // The container is not made here. The call leaves a radius behind, and the
                // wrapping happens when the record is built.
                auto* d = decorator_at<CornerRadiusDecorator>(r, 0);
                return d && d->radius == 6.0;
            } },
        { "wrap in surface", [](Record r) { return std::move(r).wrap_in_surface(10.0, SurfaceStyle::Card); },
            [](const Record& r) {
                auto* d = decorator_at<SurfaceDecorator>(r, 0);
                return d && d->radius == 10.0 && d->style == SurfaceStyle::Card;
            } },
        { "background fixed",
            [](Record r) {
                return std::move(r).wrap_in_container_reactive(Color { 1, 0, 0, 1 });
            },
            [](const Record& r) {
                // The colour is either a fixed value or a function. Testing is_computed first
                // keeps std::get<Color> from throwing on the other alternative.
                auto* d = decorator_at<BackgroundDecorator>(r, 0);
                return d && !d->is_computed() && std::get<Color>(d->colour) == Color { 1, 0, 0, 1 };
            } },
        { "background computed",
            [](Record r) { return std::move(r).wrap_in_container_reactive([] {
                               return Color { 0, 1, 0, 1 };
                           }); },
            [](const Record& r) {
                auto* d = decorator_at<BackgroundDecorator>(r, 0);
                return d && d->is_computed();
            } },
        { "overlay record", [](Record r) { return std::move(r).overlay(leaf("badge"), Alignment::BottomTrailing); },
            [](const Record& r) {
                // The badge record passed in must arrive as a non-null piece held by the
                // decorator, next to its alignment.
                auto* d = decorator_at<OverlayDecorator>(r, 0);
                return d && d->overlay && d->alignment == Alignment::BottomTrailing;
            } },
        { "destructive", [](Record r) { return std::move(r).destructive(true); },
            [](const Record& r) {
                auto* d = decorator_at<DestructiveDecorator>(r, 0);
                return d && d->flag == 1;
            } },
        { "not focusable", [](Record r) { return std::move(r).focusable(false); },
            [](const Record& r) {
                // The argument false is what gets tested here, because a method that ignored it
                // and stored true would otherwise go unnoticed.
                auto* d = decorator_at<FocusableDecorator>(r, 0);
                return d && !d->focusable;
            } },
        { "no focus on click", [](Record r) { return std::move(r).focus_on_click(false); },
            [](const Record& r) {
                auto* d = decorator_at<FocusOnClickDecorator>(r, 0);
                return d && !d->flag;
            } },
        { "compact", [](Record r) { return std::move(r).compact(); },
            [](const Record& r) { return decorator_at<CompactDecorator>(r, 0) != nullptr; } },
        { "frameless", [](Record r) { return std::move(r).frameless(); },
            [](const Record& r) { return decorator_at<FramelessDecorator>(r, 0) != nullptr; } },
        { "on tap", [](Record r) { return std::move(r).on_tap([] {}); },
            [](const Record& r) { return decorator_at<TapDecorator>(r, 0) != nullptr; } },
        { "on key", [](Record r) { return std::move(r).on_key([](const qel_core::tree::event::Key&) {}); },
            [](const Record& r) { return decorator_at<KeyDecorator>(r, 0) != nullptr; } },
        { "on back", [](Record r) { return std::move(r).on_back([] { return true; }, [] {}); },
            [](const Record& r) { return decorator_at<BackHandlerDecorator>(r, 0) != nullptr; } },
        { "bind focus", [](Record r) { return std::move(r).bind_focus([] { return true; }, [](bool) {}); },
            [](const Record& r) { return decorator_at<FocusBindingDecorator>(r, 0) != nullptr; } },
        { "context menu items",
            [](Record r) { return std::move(r).context_menu(std::vector<MenuItem> { menu_separator() }); },
            [](const Record& r) {
                // A list of items is kept directly, here one separator. The two rows that follow
                // pass a function instead, through context_menu and context_menu_fn, and both must
                // end in the same provider decorator.
                auto* d = decorator_at<ContextMenuDecorator>(r, 0);
                return d && d->items.size() == 1;
            } },
        { "context menu provider",
            [](Record r) { return std::move(r).context_menu(MenuProvider([] { return std::vector<MenuItem> {}; })); },
            [](const Record& r) { return decorator_at<ContextMenuProviderDecorator>(r, 0) != nullptr; } },
        { "context menu fn",
            [](Record r) { return std::move(r).context_menu_fn([] { return std::vector<MenuItem> {}; }); },
            [](const Record& r) { return decorator_at<ContextMenuProviderDecorator>(r, 0) != nullptr; } },
        { "opacity", [](Record r) { return std::move(r).opacity(0.5); },
            [](const Record& r) {
                // Fixed and computed opacity share one decorator, and get works for both: it
                // returns the stored 0.5 here and calls the function for 0.25 in the next row.
                auto* d = decorator_at<OpacityDecorator>(r, 0);
                return d && !d->opacity.is_computed() && d->opacity.get() == 0.5;
            } },
        { "opacity fn", [](Record r) { return std::move(r).opacity_fn([] { return 0.25; }); },
            [](const Record& r) {
                auto* d = decorator_at<OpacityDecorator>(r, 0);
                return d && d->opacity.is_computed() && d->opacity.get() == 0.25;
            } },
        { "context menu at a point",
            [](Record r) {
                return std::move(r).context_menu_at([](double, double) { return std::vector<MenuEntry> {}; });
            },
            [](const Record& r) { return decorator_at<ContextMenuBuilderDecorator>(r, 0) != nullptr; } },
        { "dismiss on tap",
            [](Record r) {
                return std::move(r).dismiss_on_tap(DismissSignal { {}, {} });
            },
            [](const Record& r) { return decorator_at<DismissDecorator>(r, 0) != nullptr; } },
        { "menu action on tap",
            [](Record r) {
                return std::move(r).menu_action_on_tap(DismissSignal { {}, {} }, 9);
            },
            [](const Record& r) {
                // The id 9 is kept next to the dismiss signal, so both parts of the tap travel in
                // one decorator.
                auto* d = decorator_at<MenuActionDecorator>(r, 0);
                return d && d->action_id == 9;
            } },
        { "link on tap", [](Record r) { return std::move(r).link_on_tap("#history"); },
            [](const Record& r) {
                // The target is stored as written, with the leading # still in place.
                auto* d = decorator_at<LinkDecorator>(r, 0);
                return d && d->target == "#history";
            } },
        { "identifier", [](Record r) { return std::move(r).identifier("address:bar"); },
            [](const Record& r) {
                // A colon in the identifier has no special meaning at this point; the whole text
                // is kept.
                auto* d = decorator_at<IdentifierDecorator>(r, 0);
                return d && d->identifier == "address:bar";
            } },
        { "drag source", [](Record r) { return std::move(r).drag_source("a1b2", 7); },
            [](const Record& r) {
                auto* d = decorator_at<DragSourceDecorator>(r, 0);
                return d && d->key == "a1b2" && d->source == 7;
            } },
        { "accessibility description",
            [](Record r) { return std::move(r).accessibility_description([] { return AccessibilityDescription {}; }); },
            [](const Record& r) { return decorator_at<AccessibilityDescriptionDecorator>(r, 0) != nullptr; } },
        { "element id", [](Record r) { return std::move(r).element_id(keyed_id(methods_test_family, uint64_t(3))); },
            [](const Record& r) {
                // The size is tested before index 0 is read, so an empty list gives null instead
                // of an access past its end. The decorators must stay empty as well, which shows
                // that the id went to the other list.
                auto* m = r.content_modifiers.size() == 1
                    ? dynamic_cast<const ElementIdModifier*>(r.content_modifiers[0].get())
                    : nullptr;
                return r.decorators.empty() && m && m->id.view() == "tab_card:3";
            } },
        { "element id fn", [](Record r) { return std::move(r).element_id_fn([] { return std::string("x"); }); },
            [](const Record& r) {
                // The function itself cannot be compared, so the type of the modifier is what
                // tells a computed id from the fixed one in the row above.
                return r.decorators.empty() && r.content_modifiers.size() == 1
                    && dynamic_cast<const KeyedElementIdModifier*>(r.content_modifiers[0].get());
            } },
    };
    // Starting from a new leaf for each row keeps the method's own entry at index 0. The row's
    // name is printed on failure, since the rows share one expectation.
    for (const Case& c : cases) {
        Record record = c.call(leaf());
        EXPECT_TRUE(c.stored(record)) << c.name;
    }
}

TEST(DecoratorMethods, CallsKeepTheirOrderPerList)
{
    // The element id sits in the middle of the chain on purpose: it must not take a place among
    // the decorators or disturb the order around it.
    auto record = leaf()
                      .padding(8.0)
                      .element_id(keyed_id(methods_test_family, std::string_view("a")))
                      .fill(FillAxes::Both)
                      .padding(2.0);
    // Four calls give three decorators and one content modifier. The second padding is a separate
    // entry at index 2 with insets of 2; it neither replaces the first padding nor adds to its 8.
    ASSERT_EQ(record.decorators.size(), 3u);
    EXPECT_TRUE(decorator_at<PaddingDecorator>(record, 0));
    EXPECT_TRUE(decorator_at<FillDecorator>(record, 1));
    EXPECT_EQ(decorator_at<PaddingDecorator>(record, 2)->insets, (Insets { 2, 2, 2, 2 }));
    EXPECT_EQ(record.content_modifiers.size(), 1u);
}
