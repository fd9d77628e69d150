/*
 * Holds the C++ function fold_text and the SQL function qel_fold to the same lower-casing. One
 * table of cases feeds both, so a difference between them shows up as a failure. The search test
 * depends on that agreement, since it folds the needle in C++ and the stored text in SQL.
 * Ill-formed UTF-8 is part of the contract: it folds to replacement characters instead of failing.
 */
#include "printers.hpp"

#include "qel_persistence/fold.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include <gtest/gtest.h>

using namespace qel_persistence;

namespace {

// Expected values computed once with Python's str.lower (bytes decoded with errors="replace" for the ill-formed
// cases), an independent implementation of the same full lower-case mapping.
struct FoldCase {
    // Serves as the label in failure messages and has no effect on the folding.
    std::string_view script;
    std::string input;
    std::string expected;
};

// Folding may change the length: the dotted İ becomes i plus U+0307. Sigma depends on its
// surroundings: ΑΣ. ends in ς because a letter comes before and none after, while a lone Σ gives
// σ. A truncated sequence yields one replacement character, but the overlong pair yields two and
// the surrogate three. The literal "A\xFF" "B" is split because B is a hexadecimal digit and would
// otherwise extend the escape.
const std::vector<FoldCase>& fold_cases()
{
    static const std::vector<FoldCase> cases = {
        { "Latin", "ABC", "abc" },
        { "Latin", "Ärger", "ärger" },
        { "Latin", "", "" },
        { "Latin titlecase digraph", "ǅ", "ǆ" },
        { "Greek final sigma", "ΟΔΟΣ", "οδος" },
        { "Greek lone sigma", "Σ", "σ" },
        { "Greek sigma before a letter", "ΣΑ", "σα" },
        { "Greek sigma before a digit", "Σ1", "σ1" },
        { "Greek sigma before punctuation", "ΑΣ.", "ας." },
        { "Greek words", "ὈΔΥΣΣΕΎΣ", "ὀδυσσεύς" },
        { "Greek two words", "ΣΊΣΥΦΟΣ ΚΑΙ", "σίσυφος και" },
        { "Cyrillic", "Привет, МИР", "привет, мир" },
        { "Turkish dotted capital I", "İstanbul", "i\u0307stanbul" },
        { "Turkish dotless I stays plain", "DİYARBAKIR", "di\u0307yarbakir" },
        { "German capital sharp s", "ẞ", "ß" },
        { "German sharp s", "Straße", "straße" },
        { "Armenian", "ՀԱՅԱՍՏԱՆ", "հայաստան" },
        { "Cherokee", "ᏣᎳᎩ", "ꮳꮃꭹ" },
        { "invalid byte",
            "A\xFF"
            "B",
            "a\xEF\xBF\xBD"
            "b" },
        { "truncated sequence", "\xE2\x82Z", "\xEF\xBF\xBDz" },
        { "truncated at the end", "\xF0\x9F\x98", "\xEF\xBF\xBD" },
        { "overlong", "\xC0\xAFX", "\xEF\xBF\xBD\xEF\xBF\xBDx" },
        { "surrogate", "\xED\xA0\x80Q", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDq" },
    };
    return cases;
}

TEST(Fold, MatchesAnIndependentLowerCasing)
{
    for (auto& c : fold_cases())
        EXPECT_EQ(fold_text(c.input), c.expected) << c.script;
}

TEST(Fold, SqlFunctionFoldsTextAndNothingElse)
{
    auto connection = open_connection(ConnectionOptions {});
    ASSERT_TRUE(connection);
    auto& db = **connection;
    for (auto& c : fold_cases()) {
        SqlValue folded;
        // Bound as a blob and cast, so that ill-formed bytes reach the function as stored TEXT.
        ASSERT_TRUE(db.query("SELECT qel_fold(CAST(? AS TEXT))",
            std::vector { SqlValue::blob(Bytes(c.input.begin(), c.input.end())) },
            [&](const ValueList& row) { folded = row.get(0); }));
        EXPECT_EQ(folded, SqlValue::text(c.expected)) << c.script;
    }
    // The blob holds the byte for the letter A and still gives null: the type of the value
    // decides, not its content.
    for (auto& argument : { SqlValue::null(), SqlValue::integer(7), SqlValue::real(1.5), SqlValue::blob({ 0x41 }) }) {
        // The starting text tells a null result apart from a callback that never ran.
        SqlValue folded = SqlValue::text("not called");
        ASSERT_TRUE(db.query(
            "SELECT qel_fold(?)", std::vector { argument }, [&](const ValueList& row) { folded = row.get(0); }));
        EXPECT_EQ(folded, SqlValue::null());
    }
    // SQLite itself refuses the second argument, so the failure arrives as a driver error.
    auto wrong = db.query("SELECT qel_fold('a', 'b')", {}, [](const ValueList&) {});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, ErrorKind::Driver);
    EXPECT_NE(wrong.error().message.find("wrong number of arguments to function qel_fold()"), std::string::npos);
}

TEST(Fold, FoldedSearchMatchesAnyCase)
{
    auto connection = open_connection(ConnectionOptions {});
    ASSERT_TRUE(connection);
    auto& db = **connection;
    // Row 4 has no url. Folding null gives null, the comparison with 0 is then null as well, and
    // the row is left out without an error.
    ASSERT_TRUE(db.execute_batch("CREATE TABLE pages (id INTEGER PRIMARY KEY, url TEXT);"
                                 "INSERT INTO pages VALUES (1, 'https://ABC.example'), (2, 'https://aBc.test'),"
                                 "(3, 'https://xyz.example'), (4, NULL);"));
    std::vector<int64_t> ids;
    // instr takes the needle literally, whereas LIKE would treat % and _ as wildcards.
    ASSERT_TRUE(db.query("SELECT id FROM pages WHERE instr(qel_fold(url), ?) > 0 ORDER BY id",
        std::vector { SqlValue::text(fold_text("ABC")) },
        [&](const ValueList& row) { ids.push_back(*row.at(0).as_int()); }));
    EXPECT_EQ(ids, (std::vector<int64_t> { 1, 2 }));
}

TEST(Fold, LenientUtf8AndScalarCount)
{
    EXPECT_EQ(lenient_utf8("plain"), "plain");
    EXPECT_EQ(lenient_utf8("a\xFF"), "a\xEF\xBF\xBD");
    // Scalars are counted, not bytes or visible characters: é takes two bytes but counts as one,
    // while i with a combining dot counts as two.
    EXPECT_EQ(scalar_count("é"), 1u);
    EXPECT_EQ(scalar_count("i\u0307"), 2u);
}

} // namespace
