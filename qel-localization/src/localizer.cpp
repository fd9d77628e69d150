/*
 * Keeps one localizer per thread, with the app and framework tables, the catalogs bound on demand
 * and a signal that carries the current locale tag, and resolves message keys against them. The
 * localizer is built on first use by ensure_localizer, which has to run before anything looks
 * inside the cell. A lookup tries the requested tag, then a fallback locale, and ends in a
 * bracketed marker that shows the key when no text is found. Argument signals are read, and the
 * locale signal is written, outside any borrow of the cell.
 */
#include "qel_localization/localizer.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/thread_slot.hpp"
#include "qel_base/utf8.hpp"
#include "qel_reactive/owner.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

namespace qel_localization {

namespace {

// The catalog is held by address, which is also its map key. Lookups read its name and default
// locale through this pointer, so a catalog must outlive its entry.
struct BoundCatalog {
    const MessageCatalog* catalog;
    BundleTable bundles;
};

struct Localizer {
    // Applies to the app table and is replaced by install_app_catalog; the framework table falls
    // back to "en" regardless.
    std::string fallback_locale { "en" };
    std::map<const MessageCatalog*, BoundCatalog> bound_catalogs;
    BundleTable app_bundles;
    BundleTable framework_bundles;
    qel_reactive::Signal<std::string> locale;
};

// The optional stays empty until ensure_localizer fills it. Preferred tags live in a cell of their
// own, so they can be registered before a localizer exists.
thread_local qel::ThreadSlot<qel::BorrowCell<std::optional<Localizer>>> t_localizer;
thread_local qel::ThreadSlot<qel::BorrowCell<std::vector<std::string>>> t_preferred;

qel::BorrowCell<std::optional<Localizer>>& localizer_cell()
{
    return t_localizer.expect("qel-localization: localizer");
}

std::string dashed(std::string_view tag)
{
    std::string out(tag);
    // Environment-style tags become hyphenated ones: "pt_BR" turns into "pt-BR".
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// QEL_LOCALE when set and valid Unicode.
std::optional<std::string> locale_override()
{
    const char* value = std::getenv("QEL_LOCALE");
    if (!value || !qel::utf8::is_valid(value))
        return std::nullopt;
    return std::string(value);
}

std::string marker(std::string_view key)
{
    return "\u27E8" + std::string(key) + "\u27E9";
}

fluent::NamedValues convert(const LocalizedArgs& args)
{
    fluent::NamedValues values;
    values.reserve(args.size());
    for (const auto& [name, argument] : args)
        values.emplace_back(name, to_fluent_value(argument));
    return values;
}

std::string finish(std::optional<std::string> text, bool pseudo, std::string missing)
{
    // A missing text returns its marker before the pseudo step, so the key in it stays readable.
    if (!text)
        return missing;
    if (!pseudo)
        return std::move(*text);
    return pseudo_localize(*text) + std::string(pseudo_suffix);
}

std::string format_message(
    const BoundCatalog& entry, std::string_view tag, std::string_view key, const fluent::NamedValues& values)
{
    bool pseudo = is_pseudo_locale(tag);
    // The pseudo ending is three characters long; cutting it off leaves the real locale whose text
    // is then altered by finish.
    std::string_view lookup = pseudo ? tag.substr(0, tag.size() - 3) : tag;
    auto text = format_from_table(entry.bundles, lookup, key, values);
    // A bound catalog falls back to its own default locale, not to the app's.
    if (!text)
        text = format_from_table(entry.bundles, entry.catalog->default_locale, key, values);
    return finish(
        std::move(text), pseudo, "\u27E8" + std::string(entry.catalog->name) + "::" + std::string(key) + "\u27E9");
}

void cache_catalog_bundles(const MessageCatalog& catalog)
{
    ensure_localizer();
    {
        // The block ends this shared borrow before the mutable one below is taken. A catalog that
        // is already bound returns here, so its bundles are built once per thread.
        auto localizer = localizer_cell().borrow();
        if ((*localizer)->bound_catalogs.contains(&catalog))
            return;
    }
    auto localizer = localizer_cell().borrow_mut();
    (*localizer)->bound_catalogs.emplace(&catalog, BoundCatalog { &catalog, build_bundle(catalog.entries) });
}

std::string lookup_message(std::string_view tag, std::string_view key, const LocalizedArgs& args)
{
    // Arguments are read before the localizer is borrowed: reading a signal may reach the runtime, never the localizer.
    fluent::NamedValues values = convert(args);
    auto guard = localizer_cell().borrow();
    const Localizer& localizer = **guard;
    if (key.find("::") != std::string_view::npos) {
        // Splits at the last "::", so the qualifier may contain the separator itself:
        // "a::b::title" looks for "title" in the catalog named "a::b".
        size_t split = key.rfind("::");
        std::string_view qualifier = key.substr(0, split);
        std::string_view message_key = key.substr(split + 2);
        const BoundCatalog* found = nullptr;
        size_t matches = 0;
        for (auto& [address, entry] : localizer.bound_catalogs) {
            if (entry.catalog->name == qualifier) {
                found = &entry;
                ++matches;
            }
        }
        // Catalogs are distinct by address and may share a name. No match and an ambiguous one
        // both give the marker. The search covers catalogs that cache_catalog_bundles has already
        // bound.
        if (matches != 1)
            return marker(key);
        return format_message(*found, tag, message_key, values);
    }
    bool pseudo = is_pseudo_locale(tag);
    std::string_view lookup = pseudo ? tag.substr(0, tag.size() - 3) : tag;
    // The order lets the app override the framework: app in the requested locale, app in its
    // fallback, framework in the requested locale, framework in "en". An app text in the fallback
    // locale therefore wins over a framework text in the requested one.
    auto text = format_from_table(localizer.app_bundles, lookup, key, values);
    if (!text)
        text = format_from_table(localizer.app_bundles, localizer.fallback_locale, key, values);
    if (!text)
        text = format_from_table(localizer.framework_bundles, lookup, key, values);
    if (!text)
        text = format_from_table(localizer.framework_bundles, "en", key, values);
    return finish(std::move(text), pseudo, marker(key));
}

} // namespace

fluent::Value to_fluent_value(const LocalizedArg& argument)
{
    // Signals are read here, so the result holds their value at this moment and does not follow
    // later changes. Numbers start with empty options, and integer signals are widened to double.
    return std::visit(
        [](const auto& value) -> fluent::Value {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>)
                return value;
            else if constexpr (std::is_same_v<T, double>)
                return fluent::Number { value, {} };
            else if constexpr (std::is_same_v<T, qel_reactive::Signal<std::string>>)
                return value.get();
            else if constexpr (std::is_same_v<T, qel_reactive::Signal<int64_t>>)
                return fluent::Number { double(value.get()), {} };
            else
                return fluent::Number { value.get(), {} };
        },
        argument);
}

void ensure_localizer()
{
    auto& cell = localizer_cell();
    // This borrow ends with the condition, which leaves the cell free for the mutable borrow
    // below. Later calls stop here.
    if (cell.borrow()->has_value())
        return;
    std::string initial = "en";
    if (auto value = locale_override())
        initial = dashed(*value);
    // Built before the store: building reads nothing of the localizer.
    BundleTable framework = build_bundle(framework_catalog());
    // The locale belongs to the root owner, so no piece or scope can dispose of it.
    auto created_at = qel_reactive::SourceLocation::current();
    auto locale = qel_reactive::Signal<std::string>(
        qel_reactive::create_signal<std::string>(qel_reactive::root_owner(), initial, created_at), created_at);
    auto localizer = cell.borrow_mut();
    localizer->emplace(Localizer { "en", {}, {}, std::move(framework), locale });
}

void register_preferred_locales(std::span<const std::string> tags)
{
    auto preferred = t_preferred.expect("qel-localization: preferred locales").borrow_mut();
    for (const auto& tag : tags) {
        // Duplicates are skipped and first-seen order is kept, because choose_requested_locale
        // takes the first tag that fits.
        if (std::find(preferred->begin(), preferred->end(), tag) == preferred->end())
            preferred->push_back(tag);
    }
}

std::vector<std::string> preferred_locales()
{
    // Returns a copy, so the borrow doesn't outlast the call.
    return *t_preferred.expect("qel-localization: preferred locales").borrow();
}

std::optional<std::string> choose_requested_locale(
    std::span<const std::string> requested, const BundleTable& app, const BundleTable& framework)
{
    // The framework's locales count just when the app table is empty.
    const BundleTable& table = app.empty() ? framework : app;
    for (const auto& tag : requested) {
        std::string t = dashed(tag);
        // The tag is returned whole even if a shorter form of it matched: with "de" in the table,
        // "de_AT" gives "de-AT". Lookups get the full tag.
        if (table.contains(t) || table.contains(base_tag(t)) || table.contains(language_of(t)))
            return t;
        // A pseudo tag is accepted without a table entry, as its text is derived from another
        // locale.
        if (is_pseudo_locale(t))
            return t;
    }
    return std::nullopt;
}

void install_app_catalog(std::string_view default_locale, std::span<const CatalogEntry> entries)
{
    ensure_localizer();
    BundleTable app = build_bundle(entries);
    std::vector<std::string> requested;
    // The override replaces the preferred list instead of heading it. If it fits no table, the
    // default locale is chosen, not a preferred one.
    if (auto value = locale_override())
        requested.push_back(*value);
    else
        requested = preferred_locales();
    qel_reactive::Signal<std::string> locale;
    std::string chosen;
    {
        auto localizer = localizer_cell().borrow_mut();
        (*localizer)->app_bundles = std::move(app);
        (*localizer)->fallback_locale = std::string(default_locale);
        chosen = choose_requested_locale(requested, (*localizer)->app_bundles, (*localizer)->framework_bundles)
                     .value_or(std::string(default_locale));
        // Copies the signal handle out, so it can be written once the borrow is over.
        locale = (*localizer)->locale;
    }
    // Written after the borrow ends, so a turn that runs at once can resolve texts. Equal tags still notify.
    locale.set(std::move(chosen));
}

void set_locale_tag(std::string_view tag)
{
    // The tag isn't checked against the tables; a locale without texts is dealt with by the
    // fallbacks during lookup.
    current_locale().set(dashed(tag));
}

qel_reactive::Signal<std::string> current_locale()
{
    ensure_localizer();
    // Returns a copy of the handle. Copies share one state, which is why set_locale_tag can write
    // through a temporary.
    return (*localizer_cell().borrow())->locale;
}

std::string localize(std::string_view key)
{
    std::string tag = current_locale().get();
    return lookup_message(tag, key, {});
}

std::string localize_key(std::string_view tag, std::string_view key, const LocalizedArgs& args)
{
    // lookup_message dereferences the optional without a check, so the localizer must exist by
    // then.
    ensure_localizer();
    return lookup_message(tag, key, args);
}

std::string localize_with_args(
    const MessageCatalog& catalog, std::string_view tag, std::string_view key, const LocalizedArgs& args)
{
    // Binds the catalog first, since at() below needs its entry. Arguments are converted before
    // the borrow, as reading a signal may run other code.
    cache_catalog_bundles(catalog);
    fluent::NamedValues values = convert(args);
    auto guard = localizer_cell().borrow();
    return format_message((*guard)->bound_catalogs.at(&catalog), tag, key, values);
}

std::string format_datetime(DateTimeStyle style, double seconds)
{
    std::string tag = current_locale().get();
    return format_datetime_for_tag(tag, style, seconds);
}

} // namespace qel_localization
