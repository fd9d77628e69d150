// The settings model: what an application describes once, as plain values (sections of groups of rows of eleven
// kinds, the About information, link-time section providers), and the installed `SettingsModel` that the thread's
// settings state holds. Builders take the value and return it. Nothing here touches the node tree; interface thread
// only.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_core/text_value.hpp"
#include "qel_core/tree/feature.hpp"
#include "qel_pieces/element_id.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_spec/symbol.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_piece_settings {

inline constexpr std::string_view log_target = "qel_piece_settings";

using qel_core::TextValue;
using qel_pieces::ElementId;
using qel_pieces::FlagSource;
using qel_pieces::PieceBox;
using PieceBuilder = qel::SharedFn<PieceBox()>;
using Availability = qel::SharedFn<bool()>;
using NavigationPath = std::vector<std::optional<std::string>>;

enum class Presentation : uint8_t {
    Window = 0,
    Route = 1,
    Automatic = 2,
};

// None, a built-in symbol by number, or a named icon.
using SectionIcon = std::variant<std::monostate, qel_spec::Symbol, std::string>;

namespace row_kind {
struct Toggle {
    qel_reactive::Signal<bool> value;
};
struct Choice {
    std::vector<TextValue> options;
    qel_reactive::Signal<uint64_t> selected;
    bool inline_options { false };
};
struct Slider {
    std::optional<double> step;
    double minimum { 0 };
    double maximum { 1 };
    qel_reactive::Signal<double> value;
    std::optional<qel::SharedFn<std::string(double)>> formatter;
};
struct Stepper {
    qel_reactive::Signal<double> value;
    double step { 1 };
    double minimum { 0 };
    double maximum { 0 };
};
struct TextField {
    std::optional<TextValue> placeholder;
    qel_reactive::Signal<std::string> text;
    bool secure { false };
};
struct Action {
    std::optional<FlagSource> busy;
    std::optional<TextValue> confirm_message;
    std::optional<TextValue> confirm_label;
    qel::SharedFn<void()> handler;
    // Drawn as a destructive action (the row in the error style, the button in the destructive style).
    bool destructive { false };
};
struct Link {
    std::string target;
};
struct Page {
    PieceBuilder builder;
};
struct Value {
    TextValue text;
    bool copy { false };
};
struct Note { };
struct Custom {
    PieceBuilder builder;
};
} // namespace row_kind

using RowKind
    = std::variant<row_kind::Toggle, row_kind::Choice, row_kind::Slider, row_kind::Stepper, row_kind::TextField,
        row_kind::Action, row_kind::Link, row_kind::Page, row_kind::Value, row_kind::Note, row_kind::Custom>;

struct Row {
    std::optional<FlagSource> enabled;
    RowKind kind;
    TextValue title;
    std::optional<TextValue> subtitle;
    std::optional<ElementId> id;
    std::optional<Availability> available;
    // Read tracked: while it yields false the row is not shown (it keeps its place for when it shows again).
    std::optional<FlagSource> visible;

    Row set_id(ElementId id) &&;
    // Available only where the toolkit does not answer "unsupported" (2) for the feature.
    Row requires_feature(qel_core::tree::Feature feature) &&;
    Row with_subtitle(TextValue text) &&;
    Row with_enabled(FlagSource source) &&;
    Row with_visible(FlagSource source) &&;
};

Row row(RowKind kind, TextValue title);

struct Group {
    std::vector<Row> rows;
    std::optional<TextValue> title;
    std::optional<TextValue> description;

    Group add_row(Row row) &&;
    bool untitled() const { return !title && !description; }
};

struct Section {
    std::vector<Group> groups;
    TextValue title;
    std::optional<TextValue> subtitle;
    SectionIcon icon;
    std::string id;
    std::optional<PieceBuilder> extra;
    std::optional<Availability> available;
    int32_t order { 0 };

    Section add_group(Group group) &&;
    // Rows added one by one collect in one untitled group; after a titled group a new untitled one starts.
    Section add_row(Row row) &&;
    bool is_available() const;
};

Section section(std::string id, TextValue title);

struct SettingsProvider {
    std::string_view id;
    bool (*enabled)() { nullptr };
    Section (*build)() { nullptr };
    void (*set_up)() { nullptr };
    int32_t order { 0 };
};

// The link-time table of providers. The application hands its one table over at start-up (the table must live for
// the whole run); the framework's own table is empty. A second installation replaces the first.
void install_provider_table(std::span<const SettingsProvider* const> table);
std::span<const SettingsProvider* const> provider_table();

// Providers registered at run time (a plug-in loaded after start-up), kept by identity for the thread. Registering
// one again changes nothing.
void register_settings_provider(const SettingsProvider& provider);
// Appends each registered provider the list does not already hold, in registration order.
void collect_registered_providers(std::vector<const SettingsProvider*>& list);

struct AboutLink {
    TextValue label;
    std::string url;
};

using AboutIcon = std::variant<std::string, qel::SharedFn<std::string()>>;

struct AboutInfo {
    std::vector<AboutLink> links;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> privacy_address;
    std::optional<TextValue> name;
    std::optional<TextValue> tagline;
    std::optional<TextValue> copyright;
    std::optional<AboutIcon> icon;
    std::optional<TextValue> acknowledgements;
    std::optional<TextValue> licences;
    std::optional<qel::SharedFn<std::optional<PieceBox>()>> custom_page;

    AboutInfo add_link(TextValue label, std::string url) &&;
};

// The name shown for the application: the About name, else the application descriptor's name, else "Wayvane".
std::string about_display_name(const AboutInfo& about);

// Version "2.0.0" and build "244", nothing else set.
AboutInfo about_info_new();

inline constexpr std::string_view fallback_app_name = "Wayvane";

struct Preferences {
    std::vector<Section> sections;
    std::vector<const SettingsProvider*> providers;
    std::vector<std::string> excluded_providers;
    std::optional<AboutInfo> about;
    std::optional<TextValue> title;
    double window_width { 560.0 };
    double window_height { 640.0 };
    bool skip_registered_providers { false };
    Presentation presentation { Presentation::Automatic };

    Preferences add_section(Section section) &&;
    Preferences set_about(AboutInfo about) &&;
    Preferences add_provider(const SettingsProvider& provider) &&;
    Preferences exclude_provider(std::string id) &&;
    Preferences set_presentation(Presentation presentation) &&;
    Preferences set_title(TextValue title) &&;

    // Installs the value as the thread's settings model (see install.cpp) and answers it.
    std::shared_ptr<struct SettingsModel> install() &&;
};

struct SettingsModel {
    std::vector<Section> sections;
    std::optional<AboutInfo> about;
    TextValue title;
    qel_reactive::Signal<std::string> selected_section;
    qel_reactive::Signal<NavigationPath> navigation_path;
    bool route_presentation { false };

    // The first section with that id whose availability closure is absent or answers true.
    const Section* visible_section(std::string_view id) const;
    std::vector<const Section*> available_sections() const;
};

using ModelRef = std::shared_ptr<SettingsModel>;

// The per-thread settings state.
std::optional<ModelRef> installed_model();
void set_installed_model(ModelRef model);
// Replaces (and releases) an earlier builder of that name.
void page_table_insert(std::string name, PieceBuilder builder);
std::optional<PieceBuilder> lookup_page_builder(std::string_view name);
// Set once the stored appearance and language were applied; answers whether it was already set.
bool mark_applied();
std::optional<std::string> startup_locale();
void remember_startup_locale(std::string locale);

} // namespace qel_piece_settings
