/*
 * Checks how element IDs are matched against declared families and which IDs a step refers to. The
 * first test runs one declaration list against a table of IDs, and the second builds steps with a
 * few fields set and compares the collected references, order included.
 */
#include "qel_script_protocol/ids.hpp"

#include <gtest/gtest.h>

namespace qel_script_protocol {
namespace {

// S cannot be deduced, so callers name it; fields the callback leaves alone keep their
// value-initialised state.
template<typename S, typename F> S make_id_step(F fill)
{
    S step {};
    fill(step);
    return step;
}

TEST(ElementIds, ResolutionTable)
{
    // The last flag marks a keyed family: "tab" needs a key after a colon, while "qel::search"
    // refuses one.
    const std::vector<IdDeclaration> declarations {
        { "qel::search", "qel", "1", false },
        { "tab", "wayvane", "1", true },
        { "a::", "x", "1", true },
        { "a", "x", "1", true },
    };
    struct Case {
        std::string_view id;
        std::string_view result; // the family, or the error text
    };
    // "a:::b" could split as "a::" plus "b" or "a" plus "::b", and "a::" must win. %2F is accepted
    // but %2f is not, and %41 is refused because a plain A needs no escape.
    const Case cases[] = {
        { "qel::search", "qel::search" },
        { "qel::search:x", "element ID qel::search:x has wrong static/keyed shape" },
        { "tab", "element ID tab has wrong static/keyed shape" },
        { "tab:3", "tab" },
        { "a:::b", "a::" },
        { "a:", "a" },
        { ":b", "undeclared element ID " },
        { "nope", "undeclared element ID nope" },
        { "tab:a%2Fb", "tab" },
        { "tab:a%2fb", "element key escapes require uppercase hexadecimal" },
        { "tab:%41", "unnecessary element key escape" },
        { "tab:%4", "noncanonical element key; use percent-encoded UTF-8" },
        { "tab:a b", "noncanonical element key; use percent-encoded UTF-8" },
        { "tab:\xC3\xA9", "noncanonical element key; use percent-encoded UTF-8" },
        { "tab:%C3", "element key is not UTF-8" },
        { "tab:%C3%A9", "tab" },
    };
    for (auto& c : cases) {
        auto resolved = resolve_element_id(declarations, c.id);
        EXPECT_EQ(resolved ? resolved->key : resolved.error(), c.result) << c.id;
    }
}

TEST(ElementIds, StepReferencesInOrder)
{
    EXPECT_EQ(step_id_references(make_id_step<step::ContextMenu>([](auto& s) {
        s.id = "row";
        s.item_id = "copy";
    })),
        (std::vector<std::string> { "row", "copy" }));
    EXPECT_EQ(step_id_references(make_id_step<step::Toolbar>([](auto& s) { s.item = "reload"; })),
        (std::vector<std::string> { "reload" }));
    // A menu's item is not an element reference, unlike a toolbar's.
    EXPECT_TRUE(step_id_references(make_id_step<step::Menu>([](auto& s) { s.item = "Quit"; })).empty());
    EXPECT_EQ(step_id_references(make_id_step<step::AssertFrame>([](auto& s) {
        s.id = "a";
        s.relative_to = "b";
    })),
        (std::vector<std::string> { "a", "b" }));
}

} // namespace
} // namespace qel_script_protocol
