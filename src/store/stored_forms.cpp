#include "store/stored_forms.hpp"

#include "qel_base/try.hpp"
#include "store/json_writer.hpp"

#include <array>
#include <fmt/format.h>

namespace qelapp::store {

using detail::Field;
using wayvane_adblock::CustomLevel;
using wayvane_adblock::ListFormat;
using wayvane_adblock::ListPurpose;

namespace {

constexpr std::array<std::string_view, 7> s_purpose_words
    = { "privacy", "ads", "cookies", "annoyances", "social", "regional", "security" };
constexpr std::array<std::string_view, 2> s_format_words = { "adblock", "hosts" };
constexpr std::array<std::string_view, 5> s_level_words = { "off", "light", "strong", "aggressive", "custom" };

nlohmann::ordered_json string_array(const std::vector<std::string>& texts)
{
    auto array = nlohmann::ordered_json::array();
    for (const auto& text : texts)
        array.push_back(text);
    return array;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json source_json(const Source& source)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = source.id;
    json["title"] = source.title;
    json["purpose"] = std::string(s_purpose_words[size_t(source.purpose)]);
    json["format"] = std::string(s_format_words[size_t(source.format)]);
    json["urls"] = string_array(source.urls);
    json["homepage"] = optional_text(source.homepage);
    json["license"] = optional_text(source.license);
    json["languages"] = string_array(source.languages);
    return json;
}

nlohmann::ordered_json level_json(const Level& level)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["level"] = std::string(s_level_words[size_t(level.kind())]);
    if (const CustomLevel* custom = level.custom()) {
        json["sources"] = string_array(custom->sources);
        json["document_blocking"] = custom->document_blocking;
        json["same_site_blocking"] = custom->same_site_blocking;
    }
    return json;
}

[[nodiscard]] Checked read_source(const qel::JsonValue& value, Source& out)
{
    Source source;
    source.format = ListFormat::Adblock;
    std::array fields {
        Field { "id", [&](auto& v) { return detail::read_string(v, source.id); }, true },
        Field { "title", [&](auto& v) { return detail::read_string(v, source.title); }, true },
        Field { "purpose",
            [&](auto& v) -> Checked {
                source.purpose = ListPurpose(QEL_TRY(detail::read_word(v, s_purpose_words)));
                return {};
            },
            true },
        Field { "format",
            [&](auto& v) -> Checked {
                source.format = ListFormat(QEL_TRY(detail::read_word(v, s_format_words)));
                return {};
            } },
        Field { "urls", [&](auto& v) { return detail::read_string_array(v, source.urls); }, true },
        Field { "homepage", [&](auto& v) { return detail::read_optional_string(v, source.homepage); } },
        Field { "license", [&](auto& v) { return detail::read_optional_string(v, source.license); } },
        Field { "languages", [&](auto& v) { return detail::read_string_array(v, source.languages); } },
    };
    if (auto read = detail::read_record(value, "Source", fields); !read)
        return read;
    out = std::move(source);
    return {};
}

[[nodiscard]] Checked read_custom_lists(const qel::JsonValue& value, CustomLists& out)
{
    CustomLists lists;
    std::array fields {
        Field { "sources", [&](auto& v) { return detail::read_string_array(v, lists.sources); } },
        Field { "document_blocking", [&](auto& v) { return detail::read_bool(v, lists.document_blocking); } },
        Field { "same_site_blocking", [&](auto& v) { return detail::read_bool(v, lists.same_site_blocking); } },
        Field { "added",
            [&](const qel::JsonValue& v) -> Checked {
                const qel::JsonArray* items = v.as_array();
                if (!items)
                    return std::unexpected(detail::decode_error("invalid type, expected an array of sources"));
                lists.added.clear();
                for (const auto& item : *items) {
                    if (auto read = read_source(item, lists.added.emplace_back()); !read)
                        return read;
                }
                return {};
            } },
    };
    if (auto read = detail::read_record(value, "CustomLists", fields); !read)
        return read;
    out = std::move(lists);
    return {};
}

[[nodiscard]] Decoded<size_t> read_level_word(const qel::JsonValue& value)
{
    const std::string* word = value.as_string();
    if (!word)
        return std::unexpected(detail::decode_error("the level must be a string"));
    for (size_t i = 0; i < s_level_words.size(); ++i) {
        if (s_level_words[i] == *word)
            return i;
    }
    return std::unexpected(detail::decode_error(fmt::format("unknown level `{}`", *word)));
}

Level plain_level(Level::Kind kind)
{
    switch (kind) {
    case Level::Kind::Off:
        return Level::off();
    case Level::Kind::Strong:
        return Level::strong();
    case Level::Kind::Aggressive:
        return Level::aggressive();
    case Level::Kind::Light:
    case Level::Kind::Custom:
        break;
    }
    return Level::light();
}

[[nodiscard]] Decoded<Level> read_level(const qel::JsonValue& value)
{
    if (const qel::JsonArray* items = value.as_array()) {
        if (items->empty())
            return std::unexpected(detail::decode_error("a level array needs its word"));
        auto kind = Level::Kind(QEL_TRY(read_level_word(items->front())));
        if (kind != Level::Kind::Custom) {
            if (items->size() > 1)
                return std::unexpected(detail::decode_error("a plain level has no further values"));
            return plain_level(kind);
        }
        CustomLevel custom;
        std::array fields {
            Field { "sources", [&](auto& v) { return detail::read_string_array(v, custom.sources); }, true },
            Field { "document_blocking", [&](auto& v) { return detail::read_bool(v, custom.document_blocking); } },
            Field { "same_site_blocking", [&](auto& v) { return detail::read_bool(v, custom.same_site_blocking); } },
        };
        qel::JsonArray rest(items->begin() + 1, items->end());
        QEL_TRY(detail::read_record(qel::JsonValue(std::move(rest)), "Custom", fields));
        return Level::custom(std::move(custom));
    }
    const qel::JsonObject* members = value.as_object();
    if (!members)
        return std::unexpected(detail::decode_error("a level must be an object or an array"));
    std::optional<size_t> word;
    qel::JsonObject others;
    for (const auto& [key, member] : *members) {
        if (key != "level") {
            others.emplace_back(key, member);
            continue;
        }
        if (word)
            return std::unexpected(detail::decode_error("duplicate field `level`"));
        word = QEL_TRY(read_level_word(member));
    }
    if (!word)
        return std::unexpected(detail::decode_error("missing field `level`"));
    auto kind = Level::Kind(*word);
    if (kind != Level::Kind::Custom)
        return plain_level(kind);
    CustomLevel custom;
    std::array fields {
        Field { "sources", [&](auto& v) { return detail::read_string_array(v, custom.sources); }, true },
        Field { "document_blocking", [&](auto& v) { return detail::read_bool(v, custom.document_blocking); } },
        Field { "same_site_blocking", [&](auto& v) { return detail::read_bool(v, custom.same_site_blocking); } },
    };
    QEL_TRY(detail::read_record(qel::JsonValue(std::move(others)), "Custom", fields));
    return Level::custom(std::move(custom));
}

} // namespace

std::string encode_custom_lists(const CustomLists& lists)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["sources"] = string_array(lists.sources);
    json["document_blocking"] = lists.document_blocking;
    json["same_site_blocking"] = lists.same_site_blocking;
    auto added = nlohmann::ordered_json::array();
    for (const auto& source : lists.added)
        added.push_back(source_json(source));
    json["added"] = std::move(added);
    return detail::compact_json(json);
}

Decoded<CustomLists> decode_custom_lists(std::string_view text)
{
    qel::JsonValue value = QEL_TRY(detail::parse_stored_json(text));
    CustomLists lists;
    QEL_TRY(read_custom_lists(value, lists));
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
    std::array fields {
        Field { "url", [&](auto& v) { return detail::read_string(v, state.url); }, true },
        Field { "title", [&](auto& v) { return detail::read_string(v, state.title); }, true },
        Field { "can_go_back", [&](auto& v) { return detail::read_bool(v, state.can_go_back); }, true },
        Field { "can_go_forward", [&](auto& v) { return detail::read_bool(v, state.can_go_forward); }, true },
        Field { "loading", [&](auto& v) { return detail::read_bool(v, state.loading); }, true },
    };
    QEL_TRY(detail::read_record(value, "NavigationState", fields));
    return state;
}

std::string_view global_level_word(const Level& level)
{
    return s_level_words[size_t(level.kind())];
}

Level global_level_from_word(std::string_view word, const CustomLists& custom)
{
    if (word == "off")
        return Level::off();
    if (word == "strong")
        return Level::strong();
    if (word == "aggressive")
        return Level::aggressive();
    if (word == "custom")
        return Level::custom(CustomLevel { custom.sources, custom.document_blocking, custom.same_site_blocking });
    return Level::light();
}

} // namespace qelapp::store
