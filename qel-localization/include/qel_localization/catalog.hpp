// Catalogs compiled into the program (a locale tag with the Fluent source of its messages) and the bundle tables the
// localizer builds from them, one bundle per entry, each parsed when it is first asked for: a program carries every
// locale it speaks and a run needs one or two. Building never fails: syntax errors are logged as the bundle is parsed
// and the messages that parsed stay usable.
#pragma once

#include "qel_localization/fluent/bundle.hpp"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qel_localization {

struct CatalogEntry {
    std::string_view tag;
    std::string_view text;
};

// A catalog that a text may carry beside the two global ones; its identity is its address.
struct MessageCatalog {
    std::string_view name;
    std::string_view default_locale;
    std::span<const CatalogEntry> entries;
};

// An entry's bundle, parsed from the entry's text the first time it is asked for. The text must outlive it (the
// program's compiled catalogs live as long as the program).
class LazyBundle {
public:
    explicit LazyBundle(CatalogEntry entry);
    LazyBundle(LazyBundle&&) noexcept;
    LazyBundle& operator=(LazyBundle&&) noexcept;
    ~LazyBundle();

    fluent::Bundle& get() const;
    bool parsed() const { return m_bundle != nullptr; }

private:
    CatalogEntry m_entry;
    mutable std::unique_ptr<fluent::Bundle> m_bundle;
};

using BundleTable = std::map<std::string, LazyBundle, std::less<>>;

// One bundle per entry, in table order; a later entry with the same tag replaces the earlier one.
BundleTable build_bundle(std::span<const CatalogEntry> entries);

// The framework's own catalog: "en", "fr", "es", "de", "ja", "zh", "ar", each defining every qel_ key.
std::span<const CatalogEntry> framework_catalog();

// Formats `key` ("id" or "id.attribute") from the table's bundle for `tag`: under the tag, its base tag (before
// "-u-"), its language, or the Chinese script aliases. None when no bundle or no message answers.
std::optional<std::string> format_from_table(
    const BundleTable& table, std::string_view tag, std::string_view key, const fluent::NamedValues& args);

// The tag cut before "-u-" and before the first "-".
std::string_view base_tag(std::string_view tag);
std::string_view language_of(std::string_view tag);

// Texts that show a missing message and the pseudo-locale.
std::string strip_isolation_marks(std::string_view text);
std::string pseudo_localize(std::string_view text);
bool is_pseudo_locale(std::string_view tag);
inline constexpr std::string_view pseudo_suffix = " \u30FB\u30ED\u30F3\u30B0";

} // namespace qel_localization
