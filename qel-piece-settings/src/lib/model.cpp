/*
 * Defines the builder methods that settings are described with and the store that the finished
 * model is kept in. Rows go into groups, groups into sections and sections into Preferences; each
 * builder method consumes its object and returns it, so calls chain on temporaries. The installed
 * model, page builders, run-time providers and startup locale are kept per thread, while the
 * provider table is one variable for the whole process. Availability is asked at lookup, so
 * answers can differ between calls.
 */
#include "qel_piece_settings/model.hpp"

#include "qel_base/panic.hpp"
#include "qel_base/thread_slot.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/windows.hpp"

#include <algorithm>

namespace qel_piece_settings {

namespace {

// Each thread has its own copy through state_slot, so a model or page set on one thread is not
// found from another.
struct SettingsState {
    qel::BorrowCell<std::optional<ModelRef>> installed;
    qel::BorrowCell<std::map<std::string, PieceBuilder, std::less<>>> pages;
    qel::BorrowCell<std::vector<const SettingsProvider*>> registered_providers;
    bool applied { false };
    std::optional<std::string> startup_locale;
};

thread_local qel::ThreadSlot<SettingsState> state_slot;

// Creates the state on first use. A null result means the thread's slot is already gone, and a
// panic is preferred to handing out a reference to nothing.
SettingsState& state()
{
    SettingsState* s = state_slot.get_or_init();
    if (!s)
        qel::panic("qel-piece-settings: the settings state was used after the thread ended");
    return *s;
}

// Does not own its entries: the installed array has to outlive its use, and has to be set before
// Preferences::install() reads it.
std::span<const SettingsProvider* const> s_provider_table;

} // namespace

Row Row::set_id(ElementId id) &&
{
    this->id = std::move(id);
    return std::move(*this);
}

// Support is asked each time the row's availability is checked, not when the row is declared. An
// answer other than None counts as available, and an availability set earlier is replaced.
Row Row::requires_feature(qel_core::tree::Feature feature) &&
{
    available = Availability(
        [feature] { return qel_core::tree::tree_supports(feature) != qel_core::tree::FeatureSupport::None; });
    return std::move(*this);
}

Row Row::with_subtitle(TextValue text) &&
{
    subtitle = std::move(text);
    return std::move(*this);
}

Row Row::with_enabled(FlagSource source) &&
{
    enabled = std::move(source);
    return std::move(*this);
}

Row Row::with_visible(FlagSource source) &&
{
    visible = std::move(source);
    return std::move(*this);
}

// Fills Row by position, so these values have to follow the field order of the struct.
Row row(RowKind kind, TextValue title)
{
    return Row { std::nullopt, std::move(kind), std::move(title), std::nullopt, std::nullopt, std::nullopt,
        std::nullopt };
}

Group Group::add_row(Row row) &&
{
    rows.push_back(std::move(row));
    return std::move(*this);
}

Section Section::add_group(Group group) &&
{
    groups.push_back(std::move(group));
    return std::move(*this);
}

// Joins the last group if that group is untitled, otherwise opens a new untitled one. After a
// titled group G, adding rows A and B gives two groups: G, then one with A and B.
Section Section::add_row(Row row) &&
{
    if (!groups.empty() && groups.back().untitled())
        groups.back().rows.push_back(std::move(row));
    else
        groups.push_back(Group { {}, std::nullopt, std::nullopt }.add_row(std::move(row)));
    return std::move(*this);
}

bool Section::is_available() const
{
    return !available || (*available)();
}

Section section(std::string id, TextValue title)
{
    Section s;
    s.id = std::move(id);
    s.title = std::move(title);
    return s;
}

void install_provider_table(std::span<const SettingsProvider* const> table)
{
    s_provider_table = table;
}

std::span<const SettingsProvider* const> provider_table()
{
    return s_provider_table;
}

// Providers are compared by address, so registering the same object twice keeps one entry. The
// pointer is stored, so the provider has to outlive its registration.
void register_settings_provider(const SettingsProvider& provider)
{
    auto registered = state().registered_providers.borrow_mut();
    if (std::find(registered->begin(), registered->end(), &provider) == registered->end())
        registered->push_back(&provider);
}

// Appends to what the list already holds and skips repeats, so a provider that is also in the
// table keeps its table position.
void collect_registered_providers(std::vector<const SettingsProvider*>& list)
{
    auto registered = state().registered_providers.borrow();
    for (const SettingsProvider* provider : *registered)
        if (std::find(list.begin(), list.end(), provider) == list.end())
            list.push_back(provider);
}

AboutInfo AboutInfo::add_link(TextValue label, std::string url) &&
{
    links.push_back({ std::move(label), std::move(url) });
    return std::move(*this);
}

// A name set on the info wins, then a non-empty app name from the stored spec, then the fallback.
std::string about_display_name(const AboutInfo& about)
{
    if (about.name)
        return qel_core::text_get_untracked(*about.name);
    if (auto spec = qel_core::windows::stored_app_spec(); spec && spec->app_name && !spec->app_name->empty())
        return *spec->app_name;
    return std::string(fallback_app_name);
}

AboutInfo about_info_new()
{
    AboutInfo info;
    info.version = "2.0.0";
    info.build = "244";
    return info;
}

Preferences Preferences::add_section(Section section) &&
{
    sections.push_back(std::move(section));
    return std::move(*this);
}

Preferences Preferences::set_about(AboutInfo info) &&
{
    about = std::move(info);
    return std::move(*this);
}

// Keeps a pointer, so the provider has to live at least until install() has run.
Preferences Preferences::add_provider(const SettingsProvider& provider) &&
{
    providers.push_back(&provider);
    return std::move(*this);
}

Preferences Preferences::exclude_provider(std::string id) &&
{
    excluded_providers.push_back(std::move(id));
    return std::move(*this);
}

Preferences Preferences::set_presentation(Presentation value) &&
{
    presentation = value;
    return std::move(*this);
}

Preferences Preferences::set_title(TextValue text) &&
{
    title = std::move(text);
    return std::move(*this);
}

// An unavailable section is passed over, so a later one with the same id can still match. The
// pointer leads into the model's own list and lasts no longer than that list.
const Section* SettingsModel::visible_section(std::string_view id) const
{
    for (const Section& s : sections)
        if (s.id == id && s.is_available())
            return &s;
    return nullptr;
}

std::vector<const Section*> SettingsModel::available_sections() const
{
    std::vector<const Section*> out;
    for (const Section& s : sections)
        if (s.is_available())
            out.push_back(&s);
    return out;
}

std::optional<ModelRef> installed_model()
{
    return *state().installed.borrow();
}

// The old model is moved out and destroyed after the inner block has ended the borrow, so a
// destructor that comes back to this state does not meet a cell still borrowed.
void set_installed_model(ModelRef model)
{
    std::optional<ModelRef> previous;
    {
        auto slot = state().installed.borrow_mut();
        previous = std::exchange(*slot, std::move(model));
    }
}

// A second insert under the same name replaces the builder. As in set_installed_model, the old one
// is destroyed after the borrow has ended.
void page_table_insert(std::string name, PieceBuilder builder)
{
    std::optional<PieceBuilder> previous;
    {
        auto pages = state().pages.borrow_mut();
        auto it = pages->find(name);
        if (it != pages->end())
            previous = std::exchange(it->second, std::move(builder));
        else
            pages->emplace(std::move(name), std::move(builder));
    }
}

// Returns a copy, so the caller runs the builder after the borrow has ended and the builder may
// itself add pages.
std::optional<PieceBuilder> lookup_page_builder(std::string_view name)
{
    auto pages = state().pages.borrow();
    auto it = pages->find(name);
    if (it == pages->end())
        return std::nullopt;
    return it->second;
}

// Returns the earlier value: false on a thread's first call, true from then on.
bool mark_applied()
{
    return std::exchange(state().applied, true);
}

std::optional<std::string> startup_locale()
{
    return state().startup_locale;
}

void remember_startup_locale(std::string locale)
{
    state().startup_locale = std::move(locale);
}

} // namespace qel_piece_settings
