// The browser's settings model: which pages, groups and rows the settings window shows, which preference each row
// binds, the options of each choice and what each action does. Plain data with closures; the framework's settings
// pieces render it. Rows hold no state: each reads and writes its preference's signal. Interface thread only.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece.hpp"
#include "settings/prefs.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qelapp::settings {

// A choice's value, in the type of its preference.
using ChoiceValue = std::variant<std::string, int64_t, BlockingLevel>;

struct ChoiceOption {
    ChoiceValue value; // what the preference takes ("duckduckgo", 30, `BlockingLevel::Strong`)
    std::string label; // a localization key, or fixed text when `label_is_text`
    bool label_is_text { false };
    friend bool operator==(const ChoiceOption&, const ChoiceOption&) = default;
};

namespace control {
struct Switch {
    const TypedPref<bool>* pref;
};
struct TextField {
    const TypedPref<std::string>* pref;
    std::optional<std::string> placeholder; // a localization key, or fixed text when `placeholder_is_text`
    bool placeholder_is_text { false };
};
struct Choice {
    std::variant<const TypedPref<std::string>*, const TypedPref<int64_t>*, const TypedPref<BlockingLevel>*> pref;
    std::vector<ChoiceOption> options;
};
struct Action {
    qel::SharedFn<void()> run;
    std::optional<std::string> confirm_message; // asks first when present
    std::optional<std::string> confirm_label;
    bool destructive { false };
};
// A row that opens a page of its own, built afresh by `page` each time it opens.
struct Navigation {
    qel::SharedFn<qel_pieces::PieceBox()> page;
};
struct Status {
    qel::SharedFn<std::string()> text;
};
} // namespace control

using RowControl = std::variant<control::Switch, control::TextField, control::Choice, control::Action,
    control::Navigation, control::Status>;

struct SettingsRow {
    std::string label; // localization key
    std::optional<std::string> caption;
    std::string id;
    RowControl control;
    // Read tracked; while it yields false the row stays but cannot be used.
    qel::SharedFn<bool()> enabled;
    // Read tracked; while it yields false the row is not shown.
    qel::SharedFn<bool()> visible;
};

struct SettingsGroup {
    std::optional<std::string> title;
    std::vector<SettingsRow> rows;
};

struct SettingsPage {
    std::string title;
    std::string id;
    std::string symbol;
    std::vector<SettingsGroup> groups;
};

// What other parts of the browser supply to the page: the content blocker's rows and the clearing of website data.
struct SettingsHooks {
    qel::SharedFn<qel_pieces::PieceBox()> filter_lists_page;
    qel::SharedFn<std::string()> blocking_status_text;
    qel::SharedFn<bool()> reload_offer_up;
    qel::SharedFn<void()> accept_reload_offer;
    qel::SharedFn<void()> update_lists_now;
    // Clears the web view's cookies and site data (the favicons are cleared by the page itself).
    qel::SharedFn<void()> clear_site_data;
};

// The About page's additions.
struct AboutInfo {
    std::string tagline;
    std::vector<std::pair<std::string, std::string>> links; // label key, address
};

std::vector<SettingsPage> settings_page(const SettingsHooks& hooks);
AboutInfo about_info();

// The option a choice row shows: the one whose value equals the preference's, else the first.
size_t shown_option(const control::Choice& choice, const ChoiceValue& stored);

} // namespace qelapp::settings
