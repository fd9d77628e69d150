// The per-thread localizer: the framework's and the application's bundles, the catalogs that texts carry, and the
// locale signal whose value is the current locale tag. Every lookup reads the locale signal with a tracked read, so a
// computation that produced localized text runs again when the locale changes; nothing is rebuilt.
// Lookups never fail: a key no catalog defines shows as "⟨key⟩" and nothing is logged.
#pragma once

#include "qel_localization/catalog.hpp"
#include "qel_localization/date_format.hpp"

#include "qel_reactive/signal.hpp"

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_localization {

// The value of one named message argument; the signal variants are read with tracked reads when formatted.
using LocalizedArg = std::variant<std::string, double, qel_reactive::Signal<std::string>, qel_reactive::Signal<int64_t>,
    qel_reactive::Signal<double>>;
using LocalizedArgs = std::vector<std::pair<std::string, LocalizedArg>>;

fluent::Value to_fluent_value(const LocalizedArg& argument);

void ensure_localizer();
// Appends the system's preferred tags (unchanged, without duplicates); may run before the localizer exists.
void register_preferred_locales(std::span<const std::string> tags);
std::vector<std::string> preferred_locales();
// Installs the application's catalog and negotiates the locale against it.
void install_app_catalog(std::string_view default_locale, std::span<const CatalogEntry> entries);
std::optional<std::string> choose_requested_locale(
    std::span<const std::string> requested, const BundleTable& app, const BundleTable& framework);
// Sets the current locale without negotiation ("_" becomes "-").
void set_locale_tag(std::string_view tag);
qel_reactive::Signal<std::string> current_locale();

std::string localize(std::string_view key);
std::string localize_key(std::string_view tag, std::string_view key, const LocalizedArgs& args);
std::string localize_with_args(
    const MessageCatalog& catalog, std::string_view tag, std::string_view key, const LocalizedArgs& args);

// A timestamp in the current locale (tracked read of the locale).
std::string format_datetime(DateTimeStyle style, double seconds);

} // namespace qel_localization
