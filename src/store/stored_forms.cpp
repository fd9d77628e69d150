/*
 * Converts the stored records to compact JSON text and back. Each record type has a constant field
 * table that drives both directions: encoders walk it to build ordered JSON, and decoders parse
 * the text and pass the value to `read_stored` with the same table. Levels need their own code,
 * because the word under `level` decides whether further options are read at all. Errors pass up
 * through `QEL_TRY`, so a decoder returns either a whole record or an error, and the `_or_`
 * functions replace that error with a default.
 */
#include "store/stored_forms.hpp"

#include "qel_base/try.hpp"
#include "store/stored_fields.hpp"

#include <array>
#include <fmt/format.h>

namespace qelapp::store {

using wayvane_adblock::CustomLevel;
using wayvane_adblock::ListFormat;
using wayvane_adblock::ListPurpose;

namespace {

// A word's position is the numeric value of its enumerator, in both directions: "annoyances" at
// index 3 reads as `ListPurpose(3)`. Reordering the words or the enumerators alone would change
// the meaning of stored texts.
constexpr auto s_purpose_words
    = std::to_array<std::string_view>({ "privacy", "ads", "cookies", "annoyances", "social", "regional", "security" });
constexpr auto s_format_words = std::to_array<std::string_view>({ "adblock", "hosts" });

template<typename Word>
Checked read_word_into(const qel::JsonValue& value, std::span<const std::string_view> words, Word& out)
{
    // The cast is in range only if `Word` has an enumerator for each entry of `words`. On an
    // unknown word the macro returns the error first and `out` keeps its value.
    out = Word(QEL_TRY(detail::read_word(value, words)));
    return {};
}

using SourceField = detail::StoredField<Source>;

// The order here is both the order of the written keys and the positions of the array form, so
// moving or inserting an entry changes how stored arrays are read. A new field belongs at the end
// and must not be required if older texts are to stay readable.
constexpr SourceField s_source_fields[] = {
    detail::member_field<&Source::id>("id", true),
    detail::member_field<&Source::title>("title", true),
    SourceField { "purpose",
        [](const qel::JsonValue& value, Source& source) {
            return read_word_into(value, s_purpose_words, source.purpose);
        },
        [](const Source& source) {
            // Indexes without a range check, so a new enumerator needs its word in the table
            // before it can be written.
            return nlohmann::ordered_json(std::string(s_purpose_words[size_t(source.purpose)]));
        },
        true },
    SourceField { "format",
        [](const qel::JsonValue& value, Source& source) {
            return read_word_into(value, s_format_words, source.format);
        },
        [](const Source& source) {
            return nlohmann::ordered_json(std::string(s_format_words[size_t(source.format)]));
        } },
    detail::member_field<&Source::urls>("urls", true),
    detail::member_field<&Source::homepage>("homepage"),
    detail::member_field<&Source::license>("license"),
    detail::member_field<&Source::languages>("languages"),
};

using ListsField = detail::StoredField<CustomLists>;

// No field is required, which is why `{}` and `[]` both decode to the default record.
constexpr ListsField s_custom_lists_fields[] = {
    detail::member_field<&CustomLists::sources>("sources"),
    detail::member_field<&CustomLists::document_blocking>("document_blocking"),
    detail::member_field<&CustomLists::same_site_blocking>("same_site_blocking"),
    ListsField { "added",
        [](const qel::JsonValue& value, CustomLists& lists) -> Checked {
            const qel::JsonArray* items = value.as_array();
            if (!items)
                return std::unexpected(detail::decode_error("invalid type, expected an array of sources"));
            lists.added.clear();
            for (const auto& item : *items) {
                Source source;
                // `format` is optional in the table, so its default has to be set before the read;
                // a format given in the text then replaces it.
                source.format = ListFormat::Adblock;
                // One bad source returns from the whole reader, so no partial list is accepted.
                QEL_TRY(detail::read_stored<Source>(item, "Source", s_source_fields, source));
                lists.added.push_back(std::move(source));
            }
            return {};
        },
        [](const CustomLists& lists) {
            auto added = nlohmann::ordered_json::array();
            for (const auto& source : lists.added)
                added.push_back(detail::stored_json<Source>(source, s_source_fields));
            return added;
        } },
};

// A custom level's options, after its word.
constexpr detail::StoredField<CustomLevel> s_custom_level_fields[] = {
    detail::member_field<&CustomLevel::sources>("sources", true),
    detail::member_field<&CustomLevel::document_blocking>("document_blocking"),
    detail::member_field<&CustomLevel::same_site_blocking>("same_site_blocking"),
};

// Every entry is required, so the array form needs exactly five values: a shorter one lacks a
// field and a longer one fails the length check.
constexpr detail::StoredField<NavigationState> s_navigation_state_fields[] = {
    detail::member_field<&NavigationState::url>("url", true),
    detail::member_field<&NavigationState::title>("title", true),
    detail::member_field<&NavigationState::can_go_back>("can_go_back", true),
    detail::member_field<&NavigationState::can_go_forward>("can_go_forward", true),
    detail::member_field<&NavigationState::loading>("loading", true),
};

// The word goes in first because ordered JSON keeps insertion order and `write_stored` appends
// after it. A plain level gives just `{"level":"light"}`.
nlohmann::ordered_json level_json(const Level& level)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["level"] = std::string(wayvane_adblock::level_word(level));
    if (const CustomLevel* custom = level.custom())
        detail::write_stored<CustomLevel>(json, *custom, s_custom_level_fields);
    return json;
}

// Takes a plain string only, unlike `read_word`, so `{"level":{"off":null}}` is refused.
[[nodiscard]] Decoded<Level::Kind> read_level_word(const qel::JsonValue& value)
{
    const std::string* word = value.as_string();
    if (!word)
        return std::unexpected(detail::decode_error("the level must be a string"));
    if (auto kind = wayvane_adblock::level_kind_of_word(*word))
        return *kind;
    return std::unexpected(detail::decode_error(fmt::format("unknown level `{}`", *word)));
}

[[nodiscard]] Decoded<Level> read_level(const qel::JsonValue& value)
{
    if (const qel::JsonArray* items = value.as_array()) {
        if (items->empty())
            return std::unexpected(detail::decode_error("a level array needs its word"));
        Level::Kind kind = QEL_TRY(read_level_word(items->front()));
        // The array form refuses values after a plain word, so `["off",1]` fails, while the object
        // form below ignores additional keys.
        if (kind != Level::Kind::Custom) {
            if (items->size() > 1)
                return std::unexpected(detail::decode_error("a plain level has no further values"));
            return wayvane_adblock::level_of_kind(kind);
        }
        CustomLevel custom;
        // Dropping the word makes the positions line up with the field table:
        // `["custom",["easylist"],false,true]` leaves `[["easylist"],false,true]`, with the
        // sources at position 0. `["custom"]` leaves an empty array and fails on the missing
        // sources.
        qel::JsonArray rest(items->begin() + 1, items->end());
        QEL_TRY(
            detail::read_stored<CustomLevel>(qel::JsonValue(std::move(rest)), "Custom", s_custom_level_fields, custom));
        return Level::custom(std::move(custom));
    }
    const qel::JsonObject* members = value.as_object();
    if (!members)
        return std::unexpected(detail::decode_error("a level must be an object or an array"));
    std::optional<Level::Kind> word;
    // The word may come after the options, as in `{"sources":[],"level":"custom"}`, so the other
    // members are set aside until the kind is known. Repeated keys are kept here for `read_stored`
    // to refuse.
    qel::JsonObject others;
    for (const auto& [key, member] : *members) {
        if (key != "level") {
            others.emplace_back(key, member);
            continue;
        }
        // `level` is not in the field table, so its repetition has to be caught here.
        if (word)
            return std::unexpected(detail::decode_error("duplicate field `level`"));
        word = QEL_TRY(read_level_word(member));
    }
    if (!word)
        return std::unexpected(detail::decode_error("missing field `level`"));
    // The members set aside are dropped unread, so even `{"level":"light","sources":5}` decodes as
    // the light level.
    if (*word != Level::Kind::Custom)
        return wayvane_adblock::level_of_kind(*word);
    CustomLevel custom;
    QEL_TRY(
        detail::read_stored<CustomLevel>(qel::JsonValue(std::move(others)), "Custom", s_custom_level_fields, custom));
    return Level::custom(std::move(custom));
}

} // namespace

std::string encode_custom_lists(const CustomLists& lists)
{
    return detail::compact_json(detail::stored_json<CustomLists>(lists, s_custom_lists_fields));
}

Decoded<CustomLists> decode_custom_lists(std::string_view text)
{
    qel::JsonValue value = QEL_TRY(detail::parse_stored_json(text));
    CustomLists lists;
    QEL_TRY(detail::read_stored<CustomLists>(value, "CustomLists", s_custom_lists_fields, lists));
    return lists;
}

CustomLists custom_lists_or_default(std::string_view text)
{
    return decode_custom_lists(text).value_or(CustomLists {});
}

std::string encode_site_levels(const SiteLevels& sites)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, level] : sites)
        json[key] = level_json(level);
    return detail::compact_json(json);
}

Decoded<SiteLevels> decode_site_levels(std::string_view text)
{
    qel::JsonValue value = QEL_TRY(detail::parse_stored_json(text));
    const qel::JsonObject* members = value.as_object();
    if (!members)
        return std::unexpected(detail::decode_error("the site levels must be an object"));
    SiteLevels sites;
    for (const auto& [key, member] : *members) {
        // Each occurrence of a repeated key is decoded before it replaces the last one, so an
        // invalid earlier level fails the text even when a valid one follows.
        sites.insert_or_assign(key, QEL_TRY(read_level(member)));
    }
    return sites;
}

SiteLevels site_levels_or_empty(std::string_view text)
{
    return decode_site_levels(text).value_or(SiteLevels {});
}

std::string encode_level(const Level& level)
{
    return detail::compact_json(level_json(level));
}

Decoded<Level> decode_level(std::string_view text)
{
    return read_level(QEL_TRY(detail::parse_stored_json(text)));
}

Decoded<NavigationState> decode_navigation_state(std::string_view text)
{
    qel::JsonValue value = QEL_TRY(detail::parse_stored_json(text));
    NavigationState state;
    QEL_TRY(detail::read_stored<NavigationState>(value, "NavigationState", s_navigation_state_fields, state));
    return state;
}

} // namespace qelapp::store
