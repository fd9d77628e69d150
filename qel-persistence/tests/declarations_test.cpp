#include "printers.hpp"
#include <fmt/format.h>

#include "qel_persistence/library_records.hpp"
#include "qel_persistence/row_readers.hpp"
#include "qel_persistence/sql_text.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include <gtest/gtest.h>

using namespace qel_persistence;

namespace {

// Each entry starts with the column name and then the field name. They differ for folder_id and
// folder, so a lookup that mixes the two up is noticed. The first flag is not-null: body has it
// and becomes TEXT NOT NULL, lat lacks it and stays REAL.
constexpr ColumnDecl note_columns[] = {
    { "id", "id", SqlType::Integer, true, true, true },
    { "folder_id", "folder", SqlType::Integer, false, false, false },
    { "body", "body", SqlType::Text, true, false, false },
    { "lat", "lat", SqlType::Real, false, false, false },
};
// The same pair serves as index set and as unique set below, so it yields two indexes, one plain
// and one unique.
constexpr std::string_view note_pair[] = { "body", "lat" };
constexpr ColumnSet note_sets[] = { { note_pair } };

// Three values for four columns: lat has no entry of its own.
std::vector<SqlValue> note_defaults()
{
    return { SqlValue::integer(0), SqlValue::null(), SqlValue::text("") };
}

// The defaults are given as a function because a constexpr object cannot keep a vector's allocated
// storage.
constexpr TableDecl notes_table {
    .name = "notes",
    .schema = std::nullopt,
    .columns = note_columns,
    .indexes = note_sets,
    .unique_sets = note_sets,
    .full_text = std::nullopt,
    .geo = std::nullopt,
    .default_values = &note_defaults,
};

// The foreign key is matched by its field, not its column: with field "nothing" it resolves to no
// column, although folder_id is still named here.
ForeignKeyDecl folder_key(OnDelete action = OnDelete::Cascade, std::string field = "folder")
{
    return { "\"folders\"", "notes", std::move(field), "folder_id", "folders", "id", action };
}

// The expected text is exact. A primary key is written without NOT NULL, and the foreign key is
// deferred, so SQLite checks it at commit and parent and child rows may be written in either order
// within a transaction.
TEST(Declarations, ColumnDefinitions)
{
    std::vector<ForeignKeyDecl> keys = { folder_key(), folder_key(OnDelete::SetNull) };
    auto columns = resolve_columns(notes_table, keys);
    ASSERT_EQ(columns.size(), 4u);
    std::vector<std::string> definitions;
    for (auto& column : columns)
        definitions.push_back(column_definition_sql(column));
    EXPECT_EQ(definitions,
        (std::vector<std::string> {
            "\"id\" INTEGER PRIMARY KEY",
            "\"folder_id\" INTEGER REFERENCES \"folders\"(\"id\") ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED",
            "\"body\" TEXT NOT NULL",
            "\"lat\" REAL",
        }));
    // Only the first foreign key registered for a field counts; one naming an unknown field resolves to nothing.
    EXPECT_EQ(columns[1].foreign_key->on_delete, OnDelete::Cascade);
    auto stray = resolve_columns(notes_table, std::vector { folder_key(OnDelete::Restrict, "nothing") });
    EXPECT_FALSE(stray[1].foreign_key);

    // None of the notes columns above yields UNIQUE, so that suffix is checked on the second
    // column of the history table.
    auto history = resolve_columns(history_table, {});
    EXPECT_EQ(column_definition_sql(history[1]), "\"url\" TEXT NOT NULL UNIQUE");
}

// The order of the result is part of the check: foreign key columns, declared index sets, single
// unique columns, then unique sets. A name joins prefix, table and columns, so body and lat in
// notes give qel_idx_notes_body_lat, with qel_uidx_ for the unique one.
TEST(Declarations, ManagedIndexes)
{
    std::vector<std::string> unique = { "body" };
    auto indexes = build_table_indexes(notes_table, std::vector { folder_key() }, unique);
    EXPECT_EQ(indexes,
        (std::vector<IndexDecl> {
            { "qel_idx_notes_folder_id", { "folder_id" }, false },
            { "qel_idx_notes_body_lat", { "body", "lat" }, false },
            { "qel_uidx_notes_body", { "body" }, true },
            { "qel_uidx_notes_body_lat", { "body", "lat" }, true },
        }));
    // A key for an unknown field adds no index. The two that remain are the plain and the unique
    // index on body and lat.
    EXPECT_EQ(
        build_table_indexes(notes_table, std::vector { folder_key(OnDelete::Cascade, "nothing") }, {}).size(), 2u);

    // The unique url gets no managed index, because SQLite creates one itself for a UNIQUE column.
    EXPECT_EQ(build_table_indexes(history_table, {}, {}),
        (std::vector<IndexDecl> { { "qel_idx_history_last_visit", { "last_visit" }, false } }));
    EXPECT_EQ(build_table_indexes(bookmarks_table, {}, {}),
        (std::vector<IndexDecl> {
            { "qel_idx_bookmarks_url", { "url" }, false }, { "qel_idx_bookmarks_position", { "position" }, false } }));
    // The lookup goes from field to column, so a column name that is not also a field finds
    // nothing.
    EXPECT_EQ(column_for_field(notes_table, "folder"), std::optional<std::string_view>("folder_id"));
    EXPECT_EQ(column_for_field(notes_table, "folder_id"), std::nullopt);
}

TEST(Declarations, FingerprintFollowsDeclarationAndForeignKeys)
{
    auto plain = declaration_fingerprint(notes_table, {});
    // Sixteen lower-case hexadecimal digits, leading zeros included, as in the value starting with
    // 0b further down.
    EXPECT_EQ(plain.size(), 16u);
    EXPECT_EQ(plain.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(plain, declaration_fingerprint(notes_table, {}));
    auto keyed = declaration_fingerprint(notes_table, std::vector { folder_key() });
    EXPECT_NE(plain, keyed);
    EXPECT_NE(keyed, declaration_fingerprint(notes_table, std::vector { folder_key(OnDelete::SetNull) }));
    // Foreign keys of other tables do not count.
    ForeignKeyDecl elsewhere = folder_key();
    elsewhere.child_table = "other";
    EXPECT_EQ(plain, declaration_fingerprint(notes_table, std::vector { elsewhere }));

    // The declared columns are constant, so one flag is flipped in a copy. The indexed flag of
    // body alone must change the fingerprint.
    ColumnDecl changed[std::size(note_columns)];
    std::copy(std::begin(note_columns), std::end(note_columns), changed);
    changed[2].indexed = true;
    TableDecl flagged = notes_table;
    flagged.columns = changed;
    EXPECT_NE(plain, declaration_fingerprint(flagged, {}));
    EXPECT_NE(declaration_fingerprint(history_table, {}), declaration_fingerprint(bookmarks_table, {}));
}

TEST(Declarations, FingerprintsAreStable)
{
    // Fingerprints are stored in the database; a different value would make every existing file look outdated.
    EXPECT_EQ(declaration_fingerprint(notes_table, {}), "d7edec3843f0e33f");
    EXPECT_EQ(declaration_fingerprint(notes_table, std::vector { folder_key() }), "0b264fad0e1ea0cd");
    EXPECT_EQ(declaration_fingerprint(history_table, {}), "37a10c0004869acf");
}

TEST(Declarations, LibraryTablesCreateAsDeclared)
{
    auto connection = open_connection(ConnectionOptions {});
    ASSERT_TRUE(connection);
    auto& db = **connection;
    // The table has to exist before its indexes can be created on it.
    for (auto* table : { &history_table, &bookmarks_table }) {
        auto columns = resolve_columns(*table, {});
        ASSERT_TRUE(create_table_sql(db, qualified_name(std::nullopt, table->name), columns));
        for (auto& index : build_table_indexes(*table, {}, {}))
            ASSERT_TRUE(db.execute(fmt::format("CREATE INDEX {} ON {}({})", quote_identifier(index.name),
                                       quote_identifier(table->name), quoted_column_list(index.columns)),
                {}));
    }
    TableInfo info;
    ASSERT_TRUE(db.query(pragma_text(std::nullopt, "table_info", "history"), {},
        [&](const ValueList& row) { read_table_info_row(row, info); }));
    ASSERT_TRUE(db.query(pragma_text(std::nullopt, "index_list", "history"), {},
        [&](const ValueList& row) { read_index_list_row(row, info); }));
    std::vector<std::string> names;
    for (auto& column : info.columns) {
        names.push_back(column.name);
        // The id column is defined as INTEGER PRIMARY KEY without NOT NULL, so it passes through
        // the second half of the condition.
        EXPECT_TRUE(column.not_null || column.primary_key) << column.name;
    }
    EXPECT_EQ(
        names, (std::vector<std::string> { "id", "url", "title", "visits", "typed", "last_visit", "first_visit" }));
    // SQLite reports origin c for an index made by CREATE INDEX and u for one that backs a UNIQUE
    // constraint. Sorting makes the comparison independent of the order in which they are listed.
    std::vector<std::string> origins;
    for (auto& index : info.indexes)
        origins.push_back(index.name + ":" + index.origin);
    std::sort(origins.begin(), origins.end());
    EXPECT_EQ(origins, (std::vector<std::string> { "qel_idx_history_last_visit:c", "sqlite_autoindex_history_1:u" }));
    // STRICT took effect: a text in an INTEGER column is refused.
    auto strict = db.execute("INSERT INTO history VALUES (1, 'u', 't', 'many', 0, 0, 0)", {});
    // The word lands in visits, the fourth column. A text such as '5' would be converted to an
    // integer even in a STRICT table and show nothing.
    ASSERT_FALSE(strict);
    EXPECT_NE(strict.error().message.find("cannot store TEXT value in INTEGER column"), std::string::npos);
}

TEST(Declarations, RecordRowsRoundTrip)
{
    // The four counters and times all differ, so the comparison after the round trip can notice
    // two columns read in swapped order.
    HistoryRecord history { { 3 }, "https://a.example/", "A", 5, 1, 2000, 1000 };
    auto values = qel_model::RecordTraits<HistoryRecord>::row(history);
    EXPECT_EQ(values.size(), history_table.columns.size());
    EXPECT_EQ(*TableTraits<HistoryRecord>::from_row(values), history);
    EXPECT_EQ(record_default_values(history_table),
        (std::vector<SqlValue> { SqlValue::integer(0), SqlValue::text(""), SqlValue::text(""), SqlValue::integer(0),
            SqlValue::integer(0), SqlValue::integer(0), SqlValue::integer(0) }));
    // Position 9 lies past the end of the bookmark defaults, which gives null instead of an
    // out-of-range read.
    EXPECT_EQ(default_value_at(record_default_values(bookmarks_table), 9), SqlValue::null());

    // A missing column leaves the default; a wrong kind is the decode error of that column.
    std::vector<SqlValue> short_row = { SqlValue::integer(4), SqlValue::text("u") };
    EXPECT_EQ(*TableTraits<BookmarkRecord>::from_row(short_row), (BookmarkRecord { { 4 }, "u", "", 0, 0 }));
    // The second column is url, a text, so the integer 9 is what decoding must refuse.
    std::vector<SqlValue> bad_row = { SqlValue::integer(4), SqlValue::integer(9) };
    auto bad = TableTraits<BookmarkRecord>::from_row(bad_row);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "expected TEXT, found Int(9)");
}

} // namespace
