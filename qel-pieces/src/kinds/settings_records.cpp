/*
 * Builds the records that describe settings rows, sections and about links. settings_row picks the
 * field set that fits the kind, and the chained setters then fill it in, consuming the record and
 * returning it.
 */
#include "qel_pieces/kinds/settings_records.hpp"

namespace qel_pieces {

SettingsRow settings_row(uint32_t kind)
{
    SettingsRow row;
    row.kind = kind;
    // Kinds 0 and 1 both carry action fields. Kinds not matched here keep the default alternative
    // of `fields`.
    if (kind <= 1)
        row.fields = SettingsActionFields {};
    else if (kind == uint32_t(SettingsRowKind::TextEntry))
        row.fields = SettingsEntryFields {};
    return row;
}

SettingsRow SettingsRow::row_caption(LocalizedText text) &&
{
    caption = localized(std::move(text));
    return std::move(*this);
}

SettingsRow SettingsRow::entry_placeholder(LocalizedText text) &&
{
    // Both the held alternative and the kind must match. On another row the text is dropped and
    // the row comes back unchanged, with no error.
    if (auto* entry = std::get_if<SettingsEntryFields>(&fields); entry && kind == uint32_t(SettingsRowKind::TextEntry))
        entry->placeholder = localized(std::move(text));
    return std::move(*this);
}

SettingsRow SettingsRow::row_confirm_message(LocalizedText text) &&
{
    if (auto* action = std::get_if<SettingsActionFields>(&fields); action && kind <= 1)
        action->confirm_message = localized(std::move(text));
    return std::move(*this);
}

SettingsRow SettingsRow::row_confirm_label(LocalizedText text) &&
{
    if (auto* action = std::get_if<SettingsActionFields>(&fields); action && kind <= 1)
        action->confirm_label = localized(std::move(text));
    return std::move(*this);
}

SettingsSection SettingsSection::section_title(LocalizedText text) &&
{
    title = localized(std::move(text));
    return std::move(*this);
}

AboutSpec AboutSpec::about_link(LocalizedText label, std::string_view url) &&
{
    links.push_back({ localized(std::move(label)), std::string(url) });
    return std::move(*this);
}

} // namespace qel_pieces
