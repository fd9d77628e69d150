
#include "printers.hpp"
#include <cmath>

#include "qel_persistence/row_readers.hpp"
#include "qel_persistence/sql_text.hpp"
#include <gtest/gtest.h>

using namespace qel_persistence;

namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(SqlText, QuoteIdentifier)
{
    std::vector<TextCase> cases = {
        { "history", "\"history\"" },
        { "", "\"\"" },
        { "a\"b", "\"a\"\"b\"" },
        { "we ird;--", "\"we ird;--\"" },
        { "\"\"", "\"\"\"\"\"\"" },
    };
    for (auto& c : cases)
        EXPECT_EQ(quote_identifier(c.input), c.expected) << c.input;
    // The input has 3 characters and the result 6: two enclosing quotes, and one more for the
    // quote inside that is doubled.
    EXPECT_EQ(quote_identifier("a\"b").size(), std::string("a\"b").size() + 3);
}

// Undoes the quoting at the start of a longer text and ignores what follows the closing quote. An
// empty name and no name are different answers: two quotes alone give an empty string, while a
// missing opening or closing quote gives `nullopt`. In the last case the two final quotes form an
// escaped pair, so the identifier is never closed.
TEST(SqlText, LeadingQuotedIdentifier)
{
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    std::vector<Case> cases = {
        { "\"history\" rest", "history" },
        { "\"a\"\"b\"", "a\"b" },
        { "\"\"", "" },
        { "history", std::nullopt },
        { "\"", std::nullopt },
        { "\"unterminated", std::nullopt },
        { "\"ends with doubled\"\"", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(leading_quoted_identifier(c.text), c.expected) << c.text;
}

TEST(SqlText, NamesAndPragmas)
{
    EXPECT_EQ(qualified_name(std::nullopt, "history"), "\"history\"");
    EXPECT_EQ(qualified_name("main", "history"), "\"main\".\"history\"");
    // The suffix is joined to the name before quoting; appended afterwards it would land outside
    // the quotes.
    EXPECT_EQ(qualified_companion_name("main", "history", "_fts"), "\"main\".\"history_fts\"");
    EXPECT_EQ(pragma_text(std::nullopt, "table_info", "history"), "PRAGMA table_info(\"history\")");
    EXPECT_EQ(pragma_text("aux", "index_list", "t\"x"), "PRAGMA \"aux\".index_list(\"t\"\"x\")");
    std::vector<std::string> names = { "id", "url" };
    EXPECT_EQ(quoted_column_list(names), "\"id\", \"url\"");
    EXPECT_EQ(quoted_column_list({}), "");
    EXPECT_EQ(quote_all(names), (std::vector<std::string> { "\"id\"", "\"url\"" }));
    // A column with its flag set is selected as NULL instead of being left out, so later columns
    // keep their positions: `title` is still the third.
    std::vector<BindingColumn> columns = { { "id", false }, { "secret", true }, { "title", false } };
    EXPECT_EQ(select_column_list(columns), "\"id\", NULL, \"title\"");
}

// Real values must still read as REAL in SQL, hence "1.0" and not "1", and the sign of negative
// zero is kept. Text doubles its single quotes, and blobs become lower-case hex with two digits
// per byte, so 0x0A gives "0a".
TEST(SqlText, ColumnDefaultLiterals)
{
    struct Case {
        SqlValue value;
        std::string expected;
    };
    std::vector<Case> cases = {
        { SqlValue::null(), "NULL" },
        { SqlValue::integer(42), "42" },
        { SqlValue::integer(INT64_MIN), "-9223372036854775808" },
        { SqlValue::real(1.0), "1.0" },
        { SqlValue::real(-0.0), "-0.0" },
        { SqlValue::real(0.1), "0.1" },
        { SqlValue::real(1e16), "1e16" },
        { SqlValue::real(1.5e-5), "1.5e-5" },
        { SqlValue::real(123456.75), "123456.75" },
        { SqlValue::text("it's"), "'it''s'" },
        { SqlValue::text(""), "''" },
        { SqlValue::blob({ 0x0A, 0xFF }), "X'0aff'" },
        { SqlValue::blob({}), "X''" },
    };
    for (auto& c : cases) {
        auto literal = column_default_literal(c.value);
        ASSERT_TRUE(literal) << c.expected;
        EXPECT_EQ(*literal, c.expected);
    }
    struct Refusal {
        double value;
        std::string text;
    };
    // NaN and the infinities cannot be written as SQL number literals, so they are reported as
    // schema errors and not turned into some other default.
    for (auto& r : std::vector<Refusal> { { NAN, "NaN" }, { INFINITY, "inf" }, { -INFINITY, "-inf" } }) {
        auto literal = column_default_literal(SqlValue::real(r.value));
        ASSERT_FALSE(literal);
        EXPECT_EQ(literal.error().kind, ErrorKind::Schema);
        EXPECT_EQ(literal.error().message, r.text + " has no SQL literal to use as a column default");
    }
}

TEST(SqlText, DebugForms)
{
    EXPECT_EQ(debug_form(SqlValue::null()), "Null");
    EXPECT_EQ(debug_form(SqlValue::integer(-3)), "Int(-3)");
    EXPECT_EQ(debug_form(SqlValue::real(1.0)), "Real(1.0)");
    // The value holds a quote, a backslash and a newline. Each is escaped, so the form stays on
    // one line; the decode errors further down embed these forms.
    EXPECT_EQ(debug_form(SqlValue::text("a\"b\\c\n")), "Text(\"a\\\"b\\\\c\\n\")");
    EXPECT_EQ(debug_form(SqlValue::blob({ 1, 255 })), "Blob([1, 255])");
}

// The name must start with one of the two prefixes, then the exact table name, then an underscore.
// That underscore keeps `history2` from being taken for `history`. Case matters, and nothing needs
// to follow, as the last case shows.
TEST(SqlText, GeneratedIndexNames)
{
    struct Case {
        std::string index;
        bool expected;
    };
    std::vector<Case> cases = {
        { "qel_uidx_history_url", true },
        { "qel_idx_history_url", true },
        { "qel_uidx_historyurl", false },
        { "qel_uidx_history2_url", false },
        { "qel_idx_History_url", false },
        { "my_index", false },
        { "qel_idx_history_", true },
    };
    for (auto& c : cases)
        EXPECT_EQ(is_generated_index(c.index, "history"), c.expected) << c.index;
}

TEST(SqlText, KeyConversionRoundTrips)
{
    EXPECT_EQ(to_sql_value(ModelKey { 7 }), SqlValue::integer(7));
    EXPECT_EQ(key_from_sql(SqlValue::integer(0)), std::optional(ModelKey { 0 }));

    // The bytes count up from 0 to 15 across both halves, so the expected blob fixes the layout:
    // high half first, and the most significant byte first within each half.
    qel_model::Id128 wide { 0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL };
    ModelKey wide_key = intern_key(KeyValue(wide));
    Bytes expected_bytes;
    for (uint8_t i = 0; i < 16; ++i)
        expected_bytes.push_back(i);
    EXPECT_EQ(to_sql_value(wide_key), SqlValue::blob(expected_bytes));
    EXPECT_EQ(key_from_sql(SqlValue::blob(expected_bytes)), std::optional(wide_key));

    ModelKey text_key = intern_key(qel_model::text_key("alpha"));
    EXPECT_EQ(to_sql_value(text_key), SqlValue::text("alpha"));
    EXPECT_EQ(key_from_sql(SqlValue::text("alpha")), std::optional(text_key));

    // Blobs of 15 and 17 bytes sit on either side of the one accepted length, 16. Negative
    // integers are refused although `ModelKey` can hold them.
    for (auto& unusable : { SqlValue::integer(-1), SqlValue::real(1.0), SqlValue::null(), SqlValue::blob(Bytes(15)),
             SqlValue::blob(Bytes(17)) })
        EXPECT_EQ(key_from_sql(unusable), std::nullopt) << debug_form(unusable);
    // An id the interner does not know, and a pair, bind as NULL.
    EXPECT_EQ(to_sql_value(ModelKey { -123456 }), SqlValue::null());
    EXPECT_EQ(to_sql_value(link_pair_key(ModelKey { 1 }, ModelKey { 2 })), SqlValue::null());
}

TEST(SqlText, ValueChecksAndErrorTexts)
{
    auto text = expect_text(SqlValue::integer(3));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ErrorKind::Decode);
    EXPECT_EQ(text.error().message, "expected TEXT, found Int(3)");
    EXPECT_EQ(expect_text(SqlValue::null()).error().message, "expected TEXT, found Null");
    EXPECT_EQ(*expect_text(SqlValue::text("x")), "x");
    EXPECT_EQ(*expect_integer(SqlValue::integer(7)), 7);
    auto integer = expect_integer(SqlValue::real(1.5));
    ASSERT_FALSE(integer);
    EXPECT_EQ(integer.error().message, "expected INTEGER, found Real(1.5)");
    EXPECT_EQ(expect_integer(SqlValue::text("a")).error().message, "expected INTEGER, found Text(\"a\")");

    std::vector<SqlValue> ints = { SqlValue::integer(1) };
    std::vector<SqlValue> reals = { SqlValue::real(1.0) };
    std::vector<SqlValue> nan = { SqlValue::real(NAN) };
    // The kind counts as well as the number, so integer 1 and real 1.0 differ. Reals follow
    // floating-point comparison: NaN is unequal even to itself, and the two zeros are equal.
    EXPECT_FALSE(value_lists_equal(ints, reals));
    EXPECT_FALSE(value_lists_equal(nan, nan));
    EXPECT_TRUE(value_lists_equal(std::vector { SqlValue::real(0.0) }, std::vector { SqlValue::real(-0.0) }));

    EXPECT_EQ((PersistenceError { ErrorKind::Schema, "m" }).text(), "Schema: m");
    EXPECT_EQ((PersistenceError { ErrorKind::CommittedRefreshFailed, "x" }).text(), "CommittedRefreshFailed: x");
    EXPECT_EQ(foreign_key_violation_text({ "notes", 4, "folders", 0 }),
        "foreign key: notes row 4 references missing folders");
    // Without a row id the text leaves out the number and keeps the word "row". The last member
    // does not appear in either message.
    EXPECT_EQ(foreign_key_violation_text({ "notes", std::nullopt, "folders", std::nullopt }),
        "foreign key: notes row references missing folders");
}

TEST(SqlText, UpsertAssignments)
{
    std::vector<std::string> columns = { "id", "url", "title" };
    std::vector<std::string> target = { "id" };
    // Flags go by position in `columns`. `id` is the conflict target and gets no assignment;
    // `title` is flagged, so a NULL coming in leaves the stored title as it is, whereas an
    // unflagged `url` is overwritten even by NULL.
    bool keep[] = { false, false, true };
    EXPECT_EQ(upsert_assignments(columns, target, keep),
        (std::vector<std::string> {
            "\"url\" = excluded.\"url\"", "\"title\" = COALESCE(excluded.\"title\", \"title\")" }));
    // Positions beyond the flags count as clear.
    EXPECT_EQ(upsert_assignments(columns, target, {}).back(), "\"title\" = excluded.\"title\"");
}

TEST(SqlText, FieldNameHashMatchesTheModelStores)
{
    EXPECT_EQ(field_name_hash("visits"), 0x41b28a3c592e98bdULL);
    EXPECT_EQ(field_name_hash("position"), 0xad36d326fca1d74aULL);
    // FNV-1a starts from the offset basis and mixes in one byte at a time, so a name without bytes
    // hashes to the basis itself.
    EXPECT_EQ(field_name_hash(""), qel::fnv1a64_offset_basis);
}

TEST(RowReaders, PragmaRowsWithUnexpectedKinds)
{
    TableInfo info;
    // The values follow the column order of `table_info`: position, name, type, not-null, default,
    // key. The type is upper-cased, so "text" is stored as "TEXT".
    std::vector<SqlValue> good = { SqlValue::integer(0), SqlValue::text("url"), SqlValue::text("text"),
        SqlValue::integer(1), SqlValue::null(), SqlValue::integer(0) };
    read_table_info_row(ValueList(good), info);
    // Odd kinds fall back instead of failing: a NULL type becomes an empty string, and text in the
    // not-null place counts as false. A key value of 2 still marks a key column, since SQLite
    // numbers the columns of a composite key from 1.
    std::vector<SqlValue> null_type = { SqlValue::integer(1), SqlValue::text("x"), SqlValue::null(),
        SqlValue::text("yes"), SqlValue::null(), SqlValue::integer(2) };
    read_table_info_row(ValueList(null_type), info);
    ASSERT_EQ(info.columns.size(), 2u);
    EXPECT_EQ(info.columns[0], (FileColumn { "url", "TEXT", true, false, std::nullopt }));
    EXPECT_EQ(info.columns[1], (FileColumn { "x", "", false, true, std::nullopt }));

    // The fourth value names the referencing column, here `x`, so the key is attached to the
    // second entry of `info`. The columns must therefore have been read first.
    std::vector<SqlValue> foreign_key = { SqlValue::integer(0), SqlValue::integer(0), SqlValue::text("parents"),
        SqlValue::text("x"), SqlValue::text("id"), SqlValue::text("NO ACTION"), SqlValue::text("cascade") };
    read_foreign_key_list_row(ValueList(foreign_key), info);
    // No column is called `nothing`, so this row changes nothing. It also stops after five values,
    // short of the two actions.
    std::vector<SqlValue> stray = { SqlValue::integer(0), SqlValue::integer(0), SqlValue::text("p"),
        SqlValue::text("nothing"), SqlValue::text("id") };
    read_foreign_key_list_row(ValueList(stray), info);
    EXPECT_EQ(info.columns[1].foreign_key, (FileForeignKey { "parents", "id", "CASCADE" }));
    EXPECT_FALSE(info.columns[0].foreign_key);

    std::vector<ForeignKeyViolation> violations;
    // SQLite reports a NULL row id for tables declared WITHOUT ROWID, so the reader keeps it as
    // `nullopt`.
    std::vector<SqlValue> check
        = { SqlValue::text("notes"), SqlValue::null(), SqlValue::text("folders"), SqlValue::integer(0) };
    read_foreign_key_check_row(ValueList(check), violations);
    EXPECT_EQ(violations.front(), (ForeignKeyViolation { "notes", std::nullopt, "folders", 0 }));

    Result<int64_t> count = 0;
    // Text that looks like a number is not converted: the reader replaces the count of 0 with a
    // decode error.
    std::vector<SqlValue> text_count = { SqlValue::text("7") };
    read_count_row(ValueList(text_count), count);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message, "expected INTEGER, found Text(\"7\")");

    // Starts at 9 so that an untouched value would show. The row holds 2^32 + 5, and only the low
    // 32 bits are kept, which gives 5.
    uint32_t version = 9;
    std::vector<SqlValue> wide_version = { SqlValue::integer((int64_t(1) << 32) + 5) };
    read_version_row(ValueList(wide_version), version);
    EXPECT_EQ(version, 5u);
}

} // namespace
