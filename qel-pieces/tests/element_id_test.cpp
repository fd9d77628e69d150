/*
 * Checks the text of element ids: the family's name, a colon, then the key, with each byte other
 * than ASCII letters, digits and "-", ".", "_", "~" written as a percent sign and two hex digits.
 * Without a key the id is the bare family name.
 */
#include "qel_pieces/element_id.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace qel_pieces;

namespace {

constexpr auto keyed_kind = qel_core::conformance::DeclarationKind::Keyed;
// An id points back to its declaration, so a declaration has to outlive the ids made from it;
// constants at namespace scope do.
const IdDeclaration tab_card_family { "tab_card", "wayvane", "2.0.0", keyed_kind, {} };
const IdDeclaration pref_family { "pref", "wayvane", "2.0.0", keyed_kind, {} };

} // namespace

TEST(KeyedId, EscapesEveryByteOutsideTheUnreservedSet)
{
    struct Case {
        // A std::string can hold the key with a zero byte, which is built with an explicit length
        // of 2; a plain C string would end before its first byte.
        std::string key;
        std::string id;
    };
    const Case cases[] = {
        { "", "tab_card:" },
        { "a b/c", "tab_card:a%20b%2Fc" },
        { "x-y.z_w~v", "tab_card:x-y.z_w~v" },
        { "50%", "tab_card:50%25" },
        { "k:v", "tab_card:k%3Av" },
        { "\xC3\xA9", "tab_card:%C3%A9" },
        { std::string("\0\xFF", 2), "tab_card:%00%FF" },
        { "AZaz09", "tab_card:AZaz09" },
    };
    for (const Case& c : cases) {
        ElementId id = keyed_id(tab_card_family, std::string_view(c.key));
        EXPECT_EQ(id.view(), c.id) << c.key;
        EXPECT_EQ(id.declaration, &tab_card_family);
    }
    EXPECT_EQ(keyed_id(pref_family, "wayvane.tabs.restore").view(), "pref:wayvane.tabs.restore");
}

TEST(KeyedId, EveryKeyFormGivesTheSameText)
{
    std::string referenced = "a b";
    EXPECT_EQ(keyed_id(tab_card_family, "a b").view(), "tab_card:a%20b");
    EXPECT_EQ(keyed_id(tab_card_family, std::string("a b")).view(), "tab_card:a%20b");
    EXPECT_EQ(keyed_id(tab_card_family, referenced).view(), "tab_card:a%20b");
    // The key was passed as an lvalue and must not be moved from or escaped in place.
    EXPECT_EQ(referenced, "a b");
    EXPECT_EQ(keyed_id(tab_card_family, uint64_t(0)).view(), "tab_card:0");
    // The largest 64-bit value keeps all 20 digits, so it never passes through a signed or
    // floating-point type.
    EXPECT_EQ(keyed_id(tab_card_family, std::numeric_limits<uint64_t>::max()).view(), "tab_card:18446744073709551615");
}

TEST(KeyedId, AFamilyWithoutKeyIsItsNameBorrowed)
{
    ElementId id = element_id_of(pref_family);
    EXPECT_EQ(id.view(), "pref");
    // The string_view alternative shows that no text was built for this id.
    EXPECT_TRUE(std::holds_alternative<std::string_view>(id.text));
}
