// The texts of the settings records as views fill them: a row's caption (any kind), the placeholder of a text-entry
// row, the confirmation message and label of an action row, a section's title and the About page's links. A method
// that names a slot the row's kind does not have drops the text and returns the row unchanged. The rows' other
// fields and their rendering belong to the settings pieces.
#pragma once

#include "qel_pieces/texts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_pieces {

enum class SettingsRowKind : uint32_t {
    Action = 0,
    DestructiveAction = 1,
    TextEntry = 6,
};

struct SettingsActionFields {
    std::optional<TextValue> confirm_message;
    std::optional<TextValue> confirm_label;
};

struct SettingsEntryFields {
    std::optional<TextValue> placeholder;
};

struct SettingsRow {
    uint32_t kind { 0 };
    // Kinds 0 and 1 have the action fields, kind 6 the entry fields, every other kind neither.
    std::variant<std::monostate, SettingsActionFields, SettingsEntryFields> fields;
    std::optional<TextValue> caption;

    SettingsRow row_caption(LocalizedText text) &&;
    SettingsRow entry_placeholder(LocalizedText text) &&;
    SettingsRow row_confirm_message(LocalizedText text) &&;
    SettingsRow row_confirm_label(LocalizedText text) &&;
};

// A row of that kind with its kind's fields empty.
SettingsRow settings_row(uint32_t kind);

struct SettingsSection {
    std::string id;
    std::optional<TextValue> title;

    SettingsSection section_title(LocalizedText text) &&;
};

struct AboutLink {
    TextValue label;
    std::string url;
};

struct AboutSpec {
    std::vector<AboutLink> links;

    // Appends; links keep the order they were added in, and a URL may come twice.
    AboutSpec about_link(LocalizedText label, std::string_view url) &&;
};

} // namespace qel_pieces
