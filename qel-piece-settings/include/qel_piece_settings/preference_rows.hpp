// Choice rows bound to typed preferences both ways, and the framework's "general" section: the appearance
// ("qel.appearance", `QEL_THEME`) and language ("qel.locale", `QEL_LOCALE`) choices, with the stored values applied
// once per thread unless the environment overrides them and every later change applied at once.
#pragma once

#include "qel_localization_ui/localized_text.hpp"
#include "qel_part_preferences/typed.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/watch.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_piece_settings {

using ColorScheme = qel_part_preferences::Appearance;
using qel_localization_ui::LocalizedText;

struct ColorSchemeOption {
    LocalizedText label;
    ColorScheme value;
};

struct TextOption {
    std::string value;
    TextValue label;
};

// A row choosing one of the values for the preference, each shown with its label; a stored value that is none of them
// shows the first. A choice travels index, preference, index once: the equal write at the end notifies nobody.
template<typename T>
Row preference_choice_row(const qel_part_preferences::TypedPref<T>& pref, LocalizedText title, std::vector<T> values,
    std::vector<TextValue> labels)
{
    using namespace qel_reactive;
    Signal<T> preference = pref.signal();
    T current = preference.get_untracked();
    uint64_t initial = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] == current) {
            initial = i;
            break;
        }
    }
    Signal<uint64_t> index(create_signal<uint64_t>(root_owner(), initial), SourceLocation::current());
    auto shared_values = std::make_shared<const std::vector<T>>(std::move(values));
    deferred_effect([index] { return index.get(); },
        [pref, shared_values](uint64_t chosen) {
            if (chosen < shared_values->size())
                pref.signal().set_if_changed((*shared_values)[chosen]);
        });
    deferred_effect([preference] { return preference.get(); },
        [index, shared_values](const T& value) {
            for (size_t i = 0; i < shared_values->size(); ++i) {
                if ((*shared_values)[i] == value) {
                    index.set_if_changed(i);
                    return;
                }
            }
        });
    Row out = row(row_kind::Choice { std::move(labels), index, false }, qel_pieces::localized(std::move(title)));
    out.id = qel_pieces::keyed_id(ids::pref, pref.key);
    return out;
}

// The preference's signal and its write-back come from the typed preferences; writing answers whether the store
// kept the value.
bool write_preference_color_scheme(std::string_view key, ColorScheme value);
bool write_preference_text(std::string_view key, std::string_view value);

Row color_scheme_choice_row(const qel_part_preferences::TypedPref<ColorScheme>& pref, LocalizedText title,
    std::array<ColorSchemeOption, 3> options);
Row text_choice_row(
    const qel_part_preferences::TypedPref<std::string>& pref, LocalizedText title, std::vector<TextOption> options);

struct IntegerOption {
    int64_t value;
    TextValue label;
};
Row integer_choice_row(
    const qel_part_preferences::TypedPref<int64_t>& pref, LocalizedText title, std::vector<IntegerOption> options);

// (locale tag, display name) pairs in display order.
using LocaleList = std::vector<std::pair<std::string_view, std::string_view>>;

void settings_env_overrides();
void apply_locale_preference(std::string_view tag);
Row appearance_choice_row();
Row language_choice_row(const LocaleList& locales);
Section general_section(const LocaleList& locales);

} // namespace qel_piece_settings
