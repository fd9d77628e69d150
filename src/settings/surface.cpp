/*
 * Turns the settings model into the framework's preferences surface and installs it once. Data
 * flows from settings_page through page_section and settings_row, which translate pages, groups
 * and rows one for one; choices take a further step that matches option values to the preference's
 * type. Labels become localized texts, and the model's closures become computed flags, handlers
 * and text sources that the framework calls later. They are therefore copied, because the model
 * itself is gone once the preferences are built.
 */
#include "settings/surface.hpp"

#include "qel_base/panic.hpp"
#include "qel_localization_ui/localized_text.hpp"
#include "qel_piece_settings/ids.hpp"
#include "qel_piece_settings/model.hpp"
#include "qel_piece_settings/pieces_support.hpp"
#include "qel_piece_settings/preference_rows.hpp"
#include "qel_pieces/texts.hpp"
#include "settings/prefs.hpp"

namespace qelapp::settings {

namespace ps = qel_piece_settings;
using qel_localization_ui::localized_text_new;
using qel_pieces::FlagSource;

namespace {

// The catalogs the browser ships, each named in its own language.
const ps::LocaleList& browser_locales()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const ps::LocaleList locales = {
        { "ar", "العربية" },
        { "de", "Deutsch" },
        { "en", "English" },
        { "es", "Español" },
        { "fr", "Français" },
        { "hi", "हिन्दी" },
        { "id", "Bahasa Indonesia" },
        { "it", "Italiano" },
        { "ja", "日本語" },
        { "ko", "한국어" },
        { "pt-BR", "Português (Brasil)" },
        { "ru", "Русский" },
        { "zh-CN", "简体中文" },
    };
    return locales;
}

qel_core::TextValue text_of(const std::string& key_or_text, bool is_text)
{
    if (is_text)
        return qel_core::text_fixed(key_or_text);
    return qel_pieces::localized(localized_text_new(key_or_text));
}

// Visiting the preference fixes T, and each option must then hold a T. Values and labels are
// filled in step: the label at index 2 belongs to the value at index 2.
ps::Row choice_row(const SettingsRow& source, const control::Choice& choice)
{
    return std::visit(
        [&]<typename T>(const TypedPref<T>* pref) {
            std::vector<T> values;
            std::vector<qel_core::TextValue> labels;
            for (const ChoiceOption& option : choice.options) {
                // Null when the option holds another type, such as the number 30 under a text
                // preference. That is a mistake in the model, so it panics instead of dropping the
                // option.
                const T* value = std::get_if<T>(&option.value);
                if (!value)
                    qel::panic("settings: a choice's option is not of its preference's type");
                values.push_back(*value);
                labels.push_back(text_of(option.label, option.label_is_text));
            }
            return ps::preference_choice_row(
                *pref, localized_text_new(source.label), std::move(values), std::move(labels));
        },
        choice.pref);
}

// A closure the hooks left empty makes a row that stays but cannot be used.
ps::Row unusable(ps::Row row)
{
    return std::move(row).with_enabled(FlagSource::fixed(false));
}

// Works in two steps: the control's type decides the kind of row, then the caption, conditions and
// id are laid over it. The order matters for enabled and id, where a value set in the first step
// wins.
ps::Row settings_row(const SettingsRow& source)
{
    qel_core::TextValue title = qel_pieces::localized(localized_text_new(source.label));
    ps::Row out = std::visit(
        [&](const auto& control) -> ps::Row {
            using C = std::decay_t<decltype(control)>;
            if constexpr (std::is_same_v<C, control::Switch>) {
                return ps::row(ps::row_kind::Toggle { control.pref->signal() }, title);
            } else if constexpr (std::is_same_v<C, control::TextField>) {
                std::optional<qel_core::TextValue> placeholder;
                if (control.placeholder)
                    placeholder = text_of(*control.placeholder, control.placeholder_is_text);
                return ps::row(ps::row_kind::TextField { placeholder, control.pref->signal(), false }, title);
            } else if constexpr (std::is_same_v<C, control::Choice>) {
                return choice_row(source, control);
            } else if constexpr (std::is_same_v<C, control::Action>) {
                ps::row_kind::Action action;
                if (control.confirm_message)
                    action.confirm_message = qel_pieces::localized(localized_text_new(*control.confirm_message));
                if (control.confirm_label)
                    action.confirm_label = qel_pieces::localized(localized_text_new(*control.confirm_label));
                action.destructive = control.destructive;
                // An empty hook is replaced by a closure that does nothing, so the handler can be
                // called in any case; the row is also disabled below.
                action.handler = control.run ? control.run : qel::SharedFn<void()>([] {});
                ps::Row row = ps::row(std::move(action), title);
                return control.run ? std::move(row) : unusable(std::move(row));
            } else if constexpr (std::is_same_v<C, control::Navigation>) {
                // The page is pushed over the preferences, titled as the row.
                ps::PieceBuilder page
                    = control.page ? control.page : ps::PieceBuilder([] { return ps::empty_piece(); });
                ps::Row row = ps::row(ps::row_kind::Page { std::move(page) }, title);
                return control.page ? std::move(row) : unusable(std::move(row));
            } else {
                static_assert(std::is_same_v<C, control::Status>);
                // The closure is evaluated after the source row is gone, so it holds its own copy.
                // An empty hook shows an empty note, and the row's label is not used for this
                // kind.
                qel::SharedFn<std::string()> text = control.text;
                return ps::row(
                    ps::row_kind::Note {}, qel_core::text_from_fn([text] { return text ? text() : std::string(); }));
            }
        },
        source.control);
    if (source.caption)
        out = std::move(out).with_subtitle(qel_pieces::localized(localized_text_new(*source.caption)));
    // Leaves a state set above untouched. Otherwise a row disabled for want of a handler would
    // become usable as soon as its enabled closure yielded true.
    if (source.enabled && !out.enabled)
        out = std::move(out).with_enabled(FlagSource::computed(source.enabled));
    if (source.visible)
        out = std::move(out).with_visible(FlagSource::computed(source.visible));
    // A row that already has an id keeps it; the others get one from the model's id, which for
    // bound rows is the preference key.
    if (!out.id && !source.id.empty())
        out.id = qel_pieces::keyed_id(ps::ids::pref, source.id);
    return out;
}

ps::Section page_section(const SettingsPage& page)
{
    ps::Section out = ps::section(page.id, qel_pieces::localized(localized_text_new(page.title)));
    // The model's symbol names are matched by spelling. A name not listed here, such as
    // "tab_group", gets the browser icon.
    out.icon = std::string(page.symbol == "search" ? "system-search-symbolic"
            : page.symbol == "lock"                ? "channel-secure-symbolic"
                                                   : "web-browser-symbolic");
    for (const SettingsGroup& group : page.groups) {
        ps::Group built;
        if (group.title)
            built.title = qel_pieces::localized(localized_text_new(*group.title));
        // The builder calls consume the value and return the extended one, so each result must be
        // assigned back.
        for (const SettingsRow& row : group.rows)
            built = std::move(built).add_row(settings_row(row));
        out = std::move(out).add_group(std::move(built));
    }
    return out;
}

} // namespace

// The framework's general section with the language list comes first, then the browser's pages in
// the model's order; the About information is set last.
ps::Preferences browser_preferences(const SettingsHooks& hooks)
{
    ps::Preferences preferences = ps::Preferences {}.add_section(ps::general_section(browser_locales()));
    for (const SettingsPage& page : settings_page(hooks))
        preferences = std::move(preferences).add_section(page_section(page));
    AboutInfo about = about_info();
    ps::AboutInfo shown = ps::about_info_new();
    shown.tagline = qel_pieces::localized(localized_text_new(about.tagline));
    for (const auto& [label, address] : about.links)
        shown = std::move(shown).add_link(qel_pieces::localized(localized_text_new(label)), address);
    return std::move(preferences).set_about(std::move(shown));
}

// Later calls get the model that is already installed, and their hooks are ignored. The hooks must
// therefore be complete on the first call.
std::shared_ptr<ps::SettingsModel> install_settings_surface(const SettingsHooks& hooks)
{
    if (auto installed = ps::installed_model())
        return *installed;
    return browser_preferences(hooks).install();
}

} // namespace qelapp::settings
