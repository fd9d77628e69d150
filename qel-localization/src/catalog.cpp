/*
 * Keeps catalogs as bundles that are parsed on first use, and formats one message out of them.
 * build_bundle only stores the entries; format_from_table picks the bundle that fits a tag, and
 * its call to LazyBundle::get is what parses the catalog and attaches NUMBER, DATETIME and
 * write_value. A missing tag, message or pattern comes back as nullopt, which leaves the fallback
 * to the caller. The other functions work on tags or on text alone and touch no table.
 */
#include "qel_localization/catalog.hpp"

#include "formatter_memo.hpp"
#include "qel_localization/date_format.hpp"
#include "qel_localization/fluent/parser.hpp"
#include "qel_localization/functions.hpp"
#include "qel_localization/number_format.hpp"

#include "qel_base/log.hpp"

namespace qel_localization {

namespace {

std::optional<std::string> write_value(const fluent::Value& value, fluent::Bundle& bundle)
{
    if (std::holds_alternative<fluent::Number>(value))
        return format_number_value(value, bundle);
    if (const auto* datetime = std::get_if<FluentDateTime>(&value))
        return format_fluent_datetime(*datetime, bundle);
    // Declining hands the value back to Bundle::write_value, which writes strings as they are and
    // any other leftover kind as nothing.
    return std::nullopt;
}

} // namespace

LazyBundle::LazyBundle(CatalogEntry entry)
    : m_entry(entry)
{ }

LazyBundle::LazyBundle(LazyBundle&&) noexcept = default;
LazyBundle& LazyBundle::operator=(LazyBundle&&) noexcept = default;
LazyBundle::~LazyBundle() = default;

fluent::Bundle& LazyBundle::get() const
{
    // The reference stays good for later calls because the bundle is built once and then kept,
    // with its memoized plural rules.
    if (m_bundle)
        return *m_bundle;
    // A tag that is not a well-formed identifier still gets its bundle, with English rules.
    std::string locale_id = parse_locale(m_entry.tag) ? std::string(m_entry.tag) : std::string("en");
    auto bundle = std::make_unique<fluent::Bundle>(std::move(locale_id));
    bundle->set_formatter(write_value);
    bundle->add_function("NUMBER", number_function);
    bundle->add_function("DATETIME", datetime_function);
    auto resource = fluent::parse_resource(m_entry.text);
    // Syntax errors are only counted in the log; whatever the parser did recover is still added
    // below.
    if (!resource.errors.empty())
        QEL_LOG_WARN(
            "qel_localization", "qel-localization: {}: {} syntax error(s)", m_entry.tag, resource.errors.size());
    bundle->add_resource(std::move(resource));
    // Stored last, so an exception during the build leaves the entry unbuilt and the next call
    // starts over.
    m_bundle = std::move(bundle);
    return *m_bundle;
}

BundleTable build_bundle(std::span<const CatalogEntry> entries)
{
    BundleTable table;
    // When two entries share a tag, the later one replaces the earlier.
    for (const auto& entry : entries)
        table.insert_or_assign(std::string(entry.tag), LazyBundle(entry));
    return table;
}

std::string_view base_tag(std::string_view tag)
{
    // Cuts the Unicode extension: "de-DE-u-nu-latn" becomes "de-DE".
    size_t extension = tag.find("-u-");
    return extension == std::string_view::npos ? tag : tag.substr(0, extension);
}

std::string_view language_of(std::string_view tag)
{
    // Without a hyphen, find gives npos and substr returns the whole tag.
    return tag.substr(0, tag.find('-'));
}

std::optional<std::string> format_from_table(
    const BundleTable& table, std::string_view tag, std::string_view key, const fluent::NamedValues& args)
{
    // Tries the closest tag first: "de-AT-u-nu-latn" is looked up whole, then as "de-AT", then as
    // "de".
    auto it = table.find(tag);
    if (it == table.end())
        it = table.find(base_tag(tag));
    if (it == table.end())
        it = table.find(language_of(tag));
    if (it == table.end()) {
        // Reached only when the table has no plain "zh" either, since the language lookup above
        // would have found it.
        std::string_view base = base_tag(tag);
        if (base == "zh-SG" || base == "zh-Hans" || base == "zh-Hans-CN")
            it = table.find(std::string_view("zh-CN"));
        else if (base == "zh-Hant" || base == "zh-Hant-TW")
            it = table.find(std::string_view("zh-TW"));
    }
    if (it == table.end())
        return std::nullopt;
    fluent::Bundle& bundle = it->second.get();

    // "menu.title" asks for attribute "title" of message "menu"; a key without a dot asks for the
    // message's own value.
    size_t dot = key.find('.');
    const fluent::Message* message = bundle.message(key.substr(0, dot));
    if (!message)
        return std::nullopt;
    const fluent::Pattern* pattern = nullptr;
    if (dot == std::string_view::npos) {
        if (message->value)
            pattern = &*message->value;
    } else {
        std::string_view attribute = key.substr(dot + 1);
        for (const auto& candidate : message->attributes) {
            if (candidate.id == attribute)
                pattern = &candidate.value;
        }
    }
    if (!pattern)
        return std::nullopt;
    // Formatting problems are dropped: the text stands as formatted, markers included.
    std::vector<fluent::ResolveError> errors;
    return bundle.format_pattern(*pattern, args, errors);
}

std::string strip_isolation_marks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // U+2068 and U+2069 are E2 81 A8 and E2 81 A9.
        if (i + 2 < text.size() && uint8_t(text[i]) == 0xE2 && uint8_t(text[i + 1]) == 0x81
            && (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) {
            // Two here plus the loop's own increment skip the three bytes of the mark.
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string pseudo_localize(std::string_view text)
{
    std::string out;
    // Each accented letter takes two bytes in UTF-8, so twice the input is the most the result can
    // need.
    out.reserve(text.size() * 2);
    // Going byte by byte is enough: the bytes of a multi-byte character are all above the ASCII
    // range, match no case and are copied unchanged.
    for (char c : text) {
        const char* accented = nullptr;
        // One line per letter reads as the table it is.
        // clang-format off
        switch (c) {
        case 'A': accented = "\u00C1"; break;
        case 'E': accented = "\u00C9"; break;
        case 'I': accented = "\u00CD"; break;
        case 'O': accented = "\u00D3"; break;
        case 'U': accented = "\u00DA"; break;
        case 'Y': accented = "\u00DD"; break;
        case 'a': accented = "\u00E1"; break;
        case 'e': accented = "\u00E9"; break;
        case 'i': accented = "\u00ED"; break;
        case 'o': accented = "\u00F3"; break;
        case 'u': accented = "\u00FA"; break;
        case 'y': accented = "\u00FD"; break;
        default: break;
        }
        // clang-format on
        if (accented)
            out += accented;
        else
            out += c;
    }
    return out;
}

bool is_pseudo_locale(std::string_view tag)
{
    return tag.size() > 2 && tag.ends_with("-XA");
}

} // namespace qel_localization
