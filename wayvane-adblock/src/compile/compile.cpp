#include "wayvane_adblock/compile/compile.hpp"

#include "wayvane_adblock/compile/rule_json.hpp"
#include "wayvane_adblock/engine/convert.hpp"
#include "wayvane_adblock/list_text.hpp"

#include "../file_io.hpp"

#include <fmt/format.h>
#include <functional>
#include <qel_base/utf8.hpp>

namespace wayvane_adblock::compile {

using engine::ContentRule;
using engine::RuleActionType;

namespace {

constexpr uint64_t fnv_prime = 0x100000001b3ull;

void fnv(uint64_t& state, std::string_view bytes)
{
    for (char c : bytes) {
        state ^= static_cast<unsigned char>(c);
        state *= fnv_prime;
    }
}

void fnv_byte(uint64_t& state, uint8_t byte)
{
    state ^= byte;
    state *= fnv_prime;
}

void fnv_le(uint64_t& state, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        fnv_byte(state, uint8_t(value >> (8 * i)));
}

std::string_view const procedural_operators[] = {
    ":has-text(",
    ":-abp-",
    ":xpath(",
    ":upward(",
    ":matches-css",
    ":matches-attr(",
    ":matches-path(",
    ":min-text-length(",
    ":watch-attr(",
    ":remove(",
    ":style(",
    ":others(",
};

std::string_view const engine_hidden_markers[] = { "#$#", "#@$#", "#%#", "#@%#", "##+js(", "#@#+js(" };

void star_domains(std::optional<std::vector<std::string>>& domains)
{
    if (!domains)
        return;
    for (auto& entry : *domains) {
        if (!entry.starts_with('*'))
            entry.insert(entry.begin(), '*');
    }
}

bool names_regular_file(std::filesystem::path const& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

uint64_t input_fingerprint(Level const& level, std::span<StoredList const> lists)
{
    uint64_t state = 0xdb9c1247035e4a2eull;
    fnv(state, level_key(level));
    for (auto const& list : lists) {
        fnv(state, list.id);
        fnv_byte(state, 0);
        fnv_byte(state, uint8_t(list.purpose));
        fnv_byte(state, uint8_t(list.format));
        fnv(state, list.content_hash);
        fnv_byte(state, 0);
    }
    return state;
}

std::string output_version(Level const& level, uint64_t fingerprint, uint64_t limit)
{
    uint64_t state = 0xcbf29ce484222325ull;
    fnv_le(state, fingerprint, 8);
    fnv(state, "webkit");
    fnv_le(state, 2, 4);
    fnv_le(state, limit, 8);
    return fmt::format("webkit-{}-{:016x}", level_key(level), state);
}

StoredTexts read_stored_lists(std::span<StoredList const> lists)
{
    StoredTexts out;
    for (auto const& list : lists) {
        auto bytes = detail::read_whole_file(list.path);
        if (!bytes) {
            out.missing.push_back(list.id);
            continue;
        }
        std::string decoded = qel::utf8::decode_lossy(*bytes);
        bytes.reset();
        std::string text;
        text.reserve(decoded.size());
        std::string_view rest = decoded;
        while (true) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (end != std::string_view::npos && line.ends_with('\r'))
                line.remove_suffix(1);
            line = qel::utf8::trim(line);
            bool hidden = false;
            for (auto marker : engine_hidden_markers) {
                if (line.find(marker) != std::string_view::npos) {
                    hidden = true;
                    break;
                }
            }
            if (!hidden) {
                text.append(line);
                text.push_back('\n');
            }
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        out.texts.push_back(ListText { list.id, std::move(text), list.format, list.purpose });
    }
    return out;
}

void remove_stale_outputs(std::filesystem::path const& dir, std::string_view prefix, std::filesystem::path const& keep)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        auto const& path = it->path();
        if (path == keep)
            continue;
        std::string name = qel::utf8::decode_lossy(path.filename().string());
        if (!name.starts_with(prefix))
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

ContentRule const& same_site_exception()
{
    static ContentRule const rule = [] {
        using engine::RuleResourceType;
        ContentRule r;
        r.trigger.url_filter = ".*";
        r.trigger.load_type = { engine::RuleLoadType::FirstParty };
        r.trigger.resource_type = std::vector { RuleResourceType::Image, RuleResourceType::StyleSheet,
            RuleResourceType::Script, RuleResourceType::Font, RuleResourceType::Raw, RuleResourceType::SvgDocument,
            RuleResourceType::Media };
        r.action.type = RuleActionType::IgnorePreviousRules;
        return r;
    }();
    return rule;
}

namespace {

// Screens and encodes converted rules one at a time, in the engine's order.
class Screener {
public:
    explicit Screener(Level const& level)
        : m_level(level)
    { }

    // False when a rule cannot be encoded; the error is then kept.
    bool add(ContentRule& rule)
    {
        if (m_level.document_blocking() && rule == engine::first_party_document_exception())
            return true;
        // Generic element hiding is the page side's job.
        if (rule.action.type == RuleActionType::CssDisplayNone && !rule.trigger.if_domain)
            return true;
        if (rule.action.selector) {
            for (auto op : procedural_operators) {
                if (rule.action.selector->find(op) != std::string::npos)
                    return true;
            }
        }
        star_domains(rule.trigger.if_domain);
        star_domains(rule.trigger.unless_domain);
        auto encoded = encode_content_rule(rule);
        if (!encoded) {
            m_error = BlockerError::compile(encoded.error().message);
            return false;
        }
        auto& target = rule.action.type == RuleActionType::IgnorePreviousRules ? m_out.exceptions : m_out.blocking;
        target.push_back(std::move(*encoded));
        return true;
    }

    std::expected<ScreenedRules, BlockerError> finish()
    {
        if (m_error)
            return std::unexpected(*m_error);
        if (!m_level.same_site_blocking()) {
            auto encoded = encode_content_rule(same_site_exception());
            if (!encoded)
                return std::unexpected(BlockerError::compile(encoded.error().message));
            m_out.exceptions.push_back(std::move(*encoded));
        }
        return std::move(m_out);
    }

    std::optional<BlockerError> const& error() const { return m_error; }

private:
    Level const& m_level;
    ScreenedRules m_out;
    std::optional<BlockerError> m_error;
};

} // namespace

std::expected<ScreenedRules, BlockerError> screen_rules(std::vector<ContentRule> rules, Level const& level)
{
    Screener screener(level);
    for (auto& rule : rules) {
        if (!screener.add(rule))
            break;
    }
    return screener.finish();
}

std::expected<ContentRules, BlockerError> compile_content_rules(
    std::filesystem::path const& cache_dir, Level const& level, std::span<StoredList const> lists, uint64_t limit)
{
    uint64_t fingerprint = input_fingerprint(level, lists);
    std::string version = output_version(level, fingerprint, limit);
    std::filesystem::path output = cache_dir / version;

    // 1. Cache test: a manifest of this version whose rule files all exist is the answer.
    if (auto text = detail::read_whole_file(output / "manifest.json")) {
        if (auto manifest = decode_content_rules(*text); manifest && manifest->version == version) {
            bool complete = true;
            for (auto const& list : manifest->lists)
                complete = complete && names_regular_file(list.path);
            if (complete)
                return *manifest;
        }
    }

    // 2–3. Read every list.
    StoredTexts stored = read_stored_lists(lists);
    if (!stored.missing.empty())
        return std::unexpected(BlockerError::cache(fmt::format("stored list {} is missing", stored.missing.front())));

    // 4–5. Parse and convert.
    // 4–7. Parse, convert, screen and encode, one rule at a time: no rule but the current one is held.
    Screener screener(level);
    {
        engine::FilterSet set(engine::RawLines::Keep);
        for (auto const& list : stored.texts) {
            auto format = list.format == SourceFormat::Hosts ? engine::ParseFormat::Hosts
                                                             : detect_list_format(list.text, DeclaredFormat::Adblock);
            set.add_list(list.text, format);
        }
        stored.texts.clear();
        auto converted
            = engine::convert_each_to_content_rule(set, [&](ContentRule&& rule) { return screener.add(rule); });
        if (!converted) {
            if (screener.error())
                return std::unexpected(*screener.error());
            return std::unexpected(BlockerError::compile("content blocking export failed"));
        }
    }
    auto screened = screener.finish();
    if (!screened)
        return std::unexpected(screened.error());
    auto const& blocking = screened->blocking;
    auto const& exceptions = screened->exceptions;

    // 8. Room under the limit for blocking rules once every exception is repeated in each file.
    uint64_t room = limit > exceptions.size() ? limit - exceptions.size() : 0;
    if (room == 0 && !blocking.empty())
        return std::unexpected(BlockerError::compile(
            fmt::format("{} exception rules leave no room under the limit of {}", exceptions.size(), limit)));

    // 9. A fresh temporary folder.
    std::filesystem::path temporary = cache_dir / (version + ".tmp");
    std::error_code ec;
    std::filesystem::remove_all(temporary, ec);
    std::filesystem::create_directories(temporary, ec);
    if (ec)
        return std::unexpected(BlockerError::cache(ec.message()));

    // 10. Rule files: a run of blocking rules followed by all exceptions.
    ContentRules result;
    result.version = version;
    uint64_t chunk = std::max<uint64_t>(room, 1);
    size_t next = 0;
    for (size_t index = 0; next < blocking.size(); ++index) {
        size_t count = size_t(std::min<uint64_t>(chunk, blocking.size() - next));
        std::vector<std::reference_wrapper<nlohmann::json const>> values;
        values.reserve(count + exceptions.size());
        for (size_t i = 0; i < count; ++i)
            values.emplace_back(blocking[next + i]);
        for (auto const& exception : exceptions)
            values.emplace_back(exception);
        std::string buffer;
        buffer.reserve(128);
        if (auto written = write_rule_array(values, buffer); !written)
            return std::unexpected(BlockerError::compile(written.error().message));
        std::string name = fmt::format("rules-{}.json", index);
        if (auto written = detail::write_whole_file(temporary / name, buffer); !written)
            return std::unexpected(BlockerError::cache(written.error()));
        result.lists.push_back(ContentRuleList {
            fmt::format("qel-adblock-{}-{}", level_key(level), index), output / name, uint64_t(values.size()) });
        next += count;
    }

    // 11. The manifest.
    auto manifest = encode_content_rules(result);
    if (!manifest)
        return std::unexpected(BlockerError::compile(manifest.error()));
    if (auto written = detail::write_whole_file(temporary / "manifest.json", *manifest); !written)
        return std::unexpected(BlockerError::cache(written.error()));

    // 12. Publish with one rename.
    std::filesystem::remove_all(output, ec);
    std::filesystem::rename(temporary, output, ec);
    if (ec)
        return std::unexpected(BlockerError::cache(ec.message()));

    // 13. Older outputs of this level go.
    remove_stale_outputs(cache_dir, fmt::format("webkit-{}-", level_key(level)), output);
    return result;
}

} // namespace wayvane_adblock::compile
