/*
 * Checks the two ways to get typed props back out of a type-erased value. Asking for props of the
 * wrong type panics and names the expected type, while asking for an update of the wrong type
 * gives a null pointer, so the caller can pass over it. The structs all hold a single int, so only
 * the identity of the type can tell them apart.
 */
#include "qel_pieces/erased_props.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace qel_pieces;

namespace {

// Stand-ins with the names of the renderers' props types; the check names whatever type the renderer expects.
#define QEL_ERASED_TEST_PROPS(Name)                                                                                    \
    struct Name {                                                                                                      \
        int value { 0 };                                                                                               \
        static constexpr std::string_view qel_type_name = #Name;                                                       \
    };
// Each use defines a struct whose qel_type_name is the macro argument as text; the expected
// messages below repeat that name.
QEL_ERASED_TEST_PROPS(WebProps)
QEL_ERASED_TEST_PROPS(RowProps)
QEL_ERASED_TEST_PROPS(SlotProps)
QEL_ERASED_TEST_PROPS(ShellProps)
QEL_ERASED_TEST_PROPS(ColorProps)
QEL_ERASED_TEST_PROPS(SearchProps)
QEL_ERASED_TEST_PROPS(StepperProps)
QEL_ERASED_TEST_PROPS(ComboProps)
QEL_ERASED_TEST_PROPS(DateProps)
QEL_ERASED_TEST_PROPS(TimeProps)
#undef QEL_ERASED_TEST_PROPS

// Same layout as RowProps, another type.
struct RowUpdate {
    int value { 0 };
    // A static member takes no room in the object, so the layout stays that of a single int.
    static constexpr std::string_view qel_type_name = "RowUpdate";
};

// Turns the outcome of a check into text: the panic's message, or "accepted" when nothing was
// thrown. A check that wrongly passes then shows up as a readable mismatch.
std::string mismatch_text(const std::function<void()>& check)
{
    try {
        check();
    } catch (const qel::Panic& panic) {
        return std::string(panic.text());
    }
    return "accepted";
}

// Puts the call in a closure, so the panic is raised inside the try of mismatch_text and not while
// the table of cases is being built.
template<typename T> std::function<void()> check_with(qel::ErasedRef props)
{
    return [props] { renderer_props<T>(props); };
}

} // namespace

TEST(ErasedProps, ARendererRefusesPropsOfAnotherTypeByName)
{
    // One wrong value serves all the cases. Its own name, RowUpdate, is in none of the expected
    // texts, because the message names the type asked for and not the one given.
    RowUpdate other { 3 };
    qel::ErasedRef wrong = qel::ErasedRef::of(other);
    struct Case {
        std::function<void()> check;
        const char* text;
    };
    const Case cases[] = {
        { check_with<WebProps>(wrong), "qel renderer: props are not WebProps" },
        { check_with<RowProps>(wrong), "qel renderer: props are not RowProps" },
        { check_with<SlotProps>(wrong), "qel renderer: props are not SlotProps" },
        { check_with<ShellProps>(wrong), "qel renderer: props are not ShellProps" },
        { check_with<ColorProps>(wrong), "qel renderer: props are not ColorProps" },
        { check_with<SearchProps>(wrong), "qel renderer: props are not SearchProps" },
        { check_with<StepperProps>(wrong), "qel renderer: props are not StepperProps" },
        { check_with<ComboProps>(wrong), "qel renderer: props are not ComboProps" },
        { check_with<DateProps>(wrong), "qel renderer: props are not DateProps" },
        { check_with<TimeProps>(wrong), "qel renderer: props are not TimeProps" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(mismatch_text(c.check), c.text);

    RowProps row { 7 };
    EXPECT_EQ(renderer_props<RowProps>(qel::ErasedRef::of(row)).value, 7);
}

TEST(ErasedProps, UpdatesOfAnotherTypeAreIgnored)
{
    RowProps props { 1 };
    RowUpdate update { 2 };
    // Equal layouts never make equal identities.
    EXPECT_EQ(renderer_update<RowProps>(qel::ErasedRef::of(update)), nullptr);
    EXPECT_EQ(renderer_update<RowUpdate>(qel::ErasedRef::of(props)), nullptr);
    // ASSERT, because a null result here would make the dereference further down pointless to try.
    ASSERT_NE(renderer_update<RowUpdate>(qel::ErasedRef::of(update)), nullptr);
    // An update can also come in an owning box; the type check must work the same way there, for
    // the match and for the mismatch.
    qel::ErasedBox boxed = qel::ErasedBox::of(RowUpdate { 5 });
    EXPECT_EQ(renderer_update<RowUpdate>(boxed)->value, 5);
    EXPECT_EQ(renderer_update<SlotProps>(boxed), nullptr);
}
