/*
 * Builds confirmation specs out of plain strings. Localized texts are resolved at the moment a
 * setter runs, through untracked reads, so a spec keeps the wording it was given and no enclosing
 * effect starts to depend on the language. The setters take the spec by value and return it, which
 * lets calls be chained.
 */
#include "qel_pieces/kinds/confirm_spec.hpp"

namespace qel_pieces {

namespace {

std::string resolve_now(LocalizedText text)
{
    return qel_core::text_get_untracked(localized(std::move(text)));
}

} // namespace

ConfirmSpec confirm_dialog(LocalizedText title)
{
    ConfirmSpec spec;
    spec.title = resolve_now(std::move(title));
    spec.confirm_label = resolve_now(qel_localization_ui::localized_text_new("qel_ok"));
    spec.cancel_label = resolve_now(qel_localization_ui::localized_text_new("qel_cancel"));
    return spec;
}

ConfirmSpec confirm_label(ConfirmSpec spec, LocalizedText label)
{
    spec.confirm_label = resolve_now(std::move(label));
    return spec;
}

ConfirmSpec message(ConfirmSpec spec, TextValue text)
{
    spec.message = qel_core::text_get_untracked(text);
    return spec;
}

ConfirmSpec confirm_message(ConfirmSpec spec, LocalizedText text)
{
    return message(std::move(spec), localized(std::move(text)));
}

qel_spec::WindowSpec version(qel_spec::WindowSpec spec, std::string_view text)
{
    spec.version = std::string(text);
    return spec;
}

} // namespace qel_pieces
