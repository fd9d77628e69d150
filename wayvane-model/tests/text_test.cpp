// The model's lower-casing shortcuts must give what full Unicode lower-casing gives.
#include "text.hpp"
#include "wayvane_model/complete.hpp"

#include <gtest/gtest.h>

using namespace wayvane_model;

// The full conversion serves as the reference, so the samples are ones where a shortcut could go
// wrong: a sigma that lowers differently at the end of a word, letters that change byte length,
// and malformed bytes.
TEST(Lowering, MatchesFullUnicodeLowerCasing)
{
    for (std::string_view text : {
             "",
             "Plain ASCII Text 123",
             "Straße – Café ÀÉÎÕÜ",
             "İSTANBUL İi",
             "\u212Aelvin \u212B",
             "ΟΔΥΣΣΕΥΣ ΣΑ Σ",
             "ΑΣb ΑΣ. σΣ",
             "Ǆǅǆ ᾈ ＡＢＣ 𐐀",
             "bad \xff bytes \xe2\x82",
             "日本語のテキスト",
         }) {
        EXPECT_EQ(text::lowered(text), qel::utf8::to_lower(text)) << text;
    }
}

TEST(Lowering, RowWordsMeetCharactersThatLowerToAscii)
{
    auto titled = [](std::string title) {
        return LibraryMatch { "https://x.test/", std::move(title), 0, 1, 0, false };
    };
    // 'İ' lower-cases to 'i' and a combining dot, the Kelvin sign to 'k'.
    EXPECT_TRUE(row_matches_words(std::vector<std::string> { "stanbul", "i" }, titled("İSTANBUL")));
    EXPECT_TRUE(row_matches_words(std::vector<std::string> { "kelvin" }, titled("\u212Aelvin scale")));
    EXPECT_TRUE(row_matches_words(std::vector<std::string> { "straße" }, titled("STRASSE or Straße")));
    // Words are matched after lower-casing, which leaves "ß" alone, so "strasse" does not find it.
    EXPECT_FALSE(row_matches_words(std::vector<std::string> { "strasse" }, titled("Straße")));
    // The address is searched as well, so a row without a title can match.
    EXPECT_TRUE(row_matches_words(std::vector<std::string> { "x.test/" }, titled("")));
}
