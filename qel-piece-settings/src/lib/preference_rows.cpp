/*
 * Builds the ready-made theme and language rows and keeps the running app in step with the stored
 * preferences behind them. The typed row builders split a list of options into parallel value and
 * label vectors and pass them to preference_choice_row. Applying a choice is separate from showing
 * it: settings_env_overrides applies the stored values and then registers effects that react when
 * a preference signal changes. The ready-made rows and the general section call it first, so
 * showing one of them is enough to make the preferences take effect.
 */
#include "qel_piece_settings/preference_rows.hpp"

#include "qel_core/ambient.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_localization/localizer.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_pieces/texts.hpp"
#include "qel_reactive/watch.hpp"

#include <cstdlib>

namespace qel_piece_settings {

namespace prefs = qel_part_preferences;

namespace {

constexpr auto colour_scheme_feature = qel_core::tree::Feature::Appearance;

// A variable that is set to nothing counts as unset, so an empty QEL_THEME does not hold back the
// stored scheme.
bool env_set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

bool colour_schemes_supported()
{
    return qel_core::tree::tree_supports(colour_scheme_feature) != qel_core::tree::FeatureSupport::None;
}

void apply_color_scheme(ColorScheme scheme)
{
    // The stored preference and the toolkit's scheme are separate vocabularies that happen to share numbers.
    using Toolkit = qel_core::ambient::ColorScheme;
    switch (scheme) {
    case ColorScheme::Light:
        qel_core::ambient::set_color_scheme(Toolkit::Light);
        return;
    case ColorScheme::Dark:
        qel_core::ambient::set_color_scheme(Toolkit::Dark);
        return;
    // System, and a number outside the enum, both end at the toolkit's System scheme below the
    // switch.
    case ColorScheme::System:
        break;
    }
    qel_core::ambient::set_color_scheme(Toolkit::System);
}

} // namespace

bool write_preference_color_scheme(std::string_view key, ColorScheme value)
{
    return prefs::detail::store_set(key, prefs::PrefCodec<ColorScheme>::to_text(value));
}

bool write_preference_text(std::string_view key, std::string_view value)
{
    return prefs::detail::store_set(key, value);
}

Row color_scheme_choice_row(
    const prefs::TypedPref<ColorScheme>& pref, LocalizedText title, std::array<ColorSchemeOption, 3> options)
{
    std::vector<ColorScheme> values;
    std::vector<TextValue> labels;
    // Values and labels are filled in the same pass, so the entry at one index in either vector
    // belongs to the same option. The options are taken by reference so that their labels can be
    // moved out.
    for (ColorSchemeOption& option : options) {
        values.push_back(option.value);
        labels.push_back(qel_pieces::localized(std::move(option.label)));
    }
    return preference_choice_row(pref, std::move(title), std::move(values), std::move(labels));
}

Row text_choice_row(const prefs::TypedPref<std::string>& pref, LocalizedText title, std::vector<TextOption> options)
{
    std::vector<std::string> values;
    std::vector<TextValue> labels;
    for (TextOption& option : options) {
        values.push_back(std::move(option.value));
        labels.push_back(std::move(option.label));
    }
    return preference_choice_row(pref, std::move(title), std::move(values), std::move(labels));
}

Row integer_choice_row(const prefs::TypedPref<int64_t>& pref, LocalizedText title, std::vector<IntegerOption> options)
{
    std::vector<int64_t> values;
    std::vector<TextValue> labels;
    for (IntegerOption& option : options) {
        values.push_back(option.value);
        labels.push_back(std::move(option.label));
    }
    return preference_choice_row(pref, std::move(title), std::move(values), std::move(labels));
}

// Switches the app to the given locale. An empty tag means no choice of its own: the locale
// remembered at startup comes back, or, if none was remembered, the current one is set again.
void apply_locale_preference(std::string_view tag)
{
    if (!tag.empty()) {
        qel_localization::set_locale_tag(tag);
        return;
    }
    std::string back = startup_locale().value_or(qel_localization::current_locale().get_untracked());
    qel_localization::set_locale_tag(back);
}

void settings_env_overrides()
{
    using namespace qel_reactive;
    // A true result ends the call, so the set-up below is not repeated and the effects are not
    // registered again each time a row is built.
    if (mark_applied())
        return;
    std::string now = qel_localization::current_locale().get_untracked();
    // The locale has to be remembered before a stored tag is applied below. Otherwise a later
    // return to the startup locale would only find the stored one.
    if (!startup_locale())
        remember_startup_locale(now);
    // The environment variable holds back just this first use of the stored scheme. The effect
    // registered below does not look at it, so a choice made later in the settings still applies.
    if (!env_set("QEL_THEME")) {
        ColorScheme stored = prefs::appearance_pref.signal().get_untracked();
        if (colour_schemes_supported())
            apply_color_scheme(stored);
    }
    if (!env_set("QEL_LOCALE")) {
        std::string stored = prefs::locale_pref.signal().get_untracked();
        if (!stored.empty())
            apply_locale_preference(stored);
    }
    // The root owner keeps the effects alive beyond the row or page whose building happened to
    // trigger this call. In each effect the first function makes the tracked read and the second
    // applies the value it returned.
    with_owner(root_owner(), [] {
        auto appearance = prefs::appearance_pref.signal();
        deferred_effect([appearance] { return appearance.get(); },
            [](ColorScheme scheme) {
                if (colour_schemes_supported())
                    apply_color_scheme(scheme);
            });
        auto locale = prefs::locale_pref.signal();
        deferred_effect(
            [locale] { return locale.get(); }, [](const std::string& tag) { apply_locale_preference(tag); });
    });
}

Row appearance_choice_row()
{
    settings_env_overrides();
    using qel_localization_ui::localized_text_new;
    Row out = color_scheme_choice_row(prefs::appearance_pref, localized_text_new("qel_settings_theme"),
        { ColorSchemeOption { localized_text_new("qel_theme_light"), ColorScheme::Light },
            ColorSchemeOption { localized_text_new("qel_theme_dark"), ColorScheme::Dark },
            ColorSchemeOption { localized_text_new("qel_theme_system"), ColorScheme::System } });
    // The generic builder returns a plain Row, so this relies on its kind being Choice; std::get
    // throws for another alternative.
    std::get<row_kind::Choice>(out.kind).inline_options = true;
    return std::move(out).set_id(qel_pieces::element_id_of(ids::theme_picker)).requires_feature(colour_scheme_feature);
}

Row language_choice_row(const LocaleList& locales)
{
    settings_env_overrides();
    using qel_localization_ui::localized_text_new;
    std::vector<TextOption> options;
    // The system entry heads the list and the given locales follow in their own order. Its label
    // is localized, while the locale names are fixed text and stay the same in every language.
    options.push_back({ "", qel_pieces::localized(localized_text_new("qel_theme_system")) });
    for (auto [tag, name] : locales)
        options.push_back({ std::string(tag), qel_core::text_fixed(std::string(name)) });
    Row out = text_choice_row(prefs::locale_pref, localized_text_new("qel_settings_language"), std::move(options));
    return std::move(out).set_id(qel_pieces::element_id_of(ids::language_picker));
}

Section general_section(const LocaleList& locales)
{
    // The two row builders make this call as well; the repeats return at once.
    settings_env_overrides();
    Section s
        = section("general", qel_pieces::localized(qel_localization_ui::localized_text_new("qel_settings_general")));
    s.icon = qel_spec::Symbol::Settings;
    s.order = 0;
    return std::move(s).add_row(appearance_choice_row()).add_row(language_choice_row(locales));
}

} // namespace qel_piece_settings
