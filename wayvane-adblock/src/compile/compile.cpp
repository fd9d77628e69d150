#include "wayvane_adblock/compile/compile.hpp"

#include "wayvane_adblock/compile/rule_json.hpp"
#include "wayvane_adblock/engine/convert.hpp"
#include "wayvane_adblock/list_text.hpp"

#include "../file_io.hpp"
#include "../lines.hpp"

#include "qel_base/hash.hpp"
#include "qel_base/try.hpp"
#include "qel_base/utf8.hpp"
#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

namespace wayvane_adblock::compile {

using engine::ContentRule;
using engine::RuleActionType;

namespace {

void fnv(uint64_t& state, std::string_view bytes)
{
    state = qel::fnv1a64(bytes, state);
}

void fnv_byte(uint64_t& state, uint8_t byte)
{
    char c = static_cast<char>(byte);
    fnv(state, std::string_view(&c, 1));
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

// White space trimmed as `qel::utf8::trim` does, without decoding lines whose ends are plain ASCII.
std::string_view trim_line(std::string_view line)
{
    auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!line.empty() && ascii_space(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && ascii_space(line.back()))
        line.remove_suffix(1);
    if (line.empty()
        || (static_cast<unsigned char>(line.front()) < 0x80 && static_cast<unsigned char>(line.back()) < 0x80))
        return line;
    return qel::utf8::trim(line);
}

bool names_regular_file(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

uint64_t input_fingerprint(const Level& level, std::span<const StoredList> lists)
{
    uint64_t state = 0xdb9c1247035e4a2eull;
    fnv(state, level_key(level));
    for (const auto& list : lists) {
        fnv(state, list.id);
        fnv_byte(state, 0);
        fnv_byte(state, uint8_t(list.purpose));
        fnv_byte(state, uint8_t(list.format));
        fnv(state, list.content_hash);
        fnv_byte(state, 0);
    }
    return state;
}

std::string output_version(const Level& level, uint64_t fingerprint, uint64_t limit)
{
    uint64_t state = qel::fnv1a64_offset_basis;
    fnv_le(state, fingerprint, 8);
    fnv(state, "webkit");
    // The compiler's format: 4 since a host filter's closing separator no longer reads the rest of the address (3:
    // blocking rules no longer block more than their filters and important blocks follow the exceptions). Outputs of
    // an older compiler are then compiled again rather than reused.
    fnv_le(state, 4, 4);
    fnv_le(state, limit, 8);
    return fmt::format("webkit-{}-{:016x}", level_key(level), state);
}

StoredTexts read_stored_lists(std::span<const StoredList> lists)
{
    StoredTexts out;
    for (const auto& list : lists) {
        auto bytes = detail::read_whole_file(list.path);
        if (!bytes) {
            out.missing.push_back(list.id);
            continue;
        }
        std::string text = qel::utf8::is_valid(*bytes) ? std::move(*bytes) : qel::utf8::decode_lossy(*bytes);
        bytes.reset();
        // The kept lines are written over the text itself: a kept line never grows, and its line end takes the
        // place of the one it had. Only a last line without a line end needs one byte more.
        size_t size = 0;
        std::string_view rest = text;
        while (true) {
            auto taken = detail::take_line(rest);
            std::string_view line = trim_line(taken.text);
            bool hidden = false;
            if (line.find('#') != std::string_view::npos) {
                for (auto marker : engine_hidden_markers) {
                    if (line.find(marker) != std::string_view::npos) {
                        hidden = true;
                        break;
                    }
                }
            }
            if (!hidden) {
                if (taken.ended) {
                    std::memmove(text.data() + size, line.data(), line.size());
                    size += line.size();
                    text[size++] = '\n';
                } else {
                    std::string last(line);
                    text.resize(size);
                    text.append(last);
                    text.push_back('\n');
                    size = text.size();
                }
            }
            if (!taken.ended)
                break;
        }
        text.resize(size);
        out.texts.push_back(ListText { list.id, std::move(text), list.format, list.purpose });
    }
    return out;
}

void remove_stale_outputs(const std::filesystem::path& dir, std::string_view prefix, const std::filesystem::path& keep)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        const auto& path = it->path();
        if (path == keep)
            continue;
        std::string name = qel::utf8::decode_lossy(path.filename().string());
        if (!name.starts_with(prefix))
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

const ContentRule& same_site_exception()
{
    static const ContentRule rule = [] {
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

enum class Group : uint8_t {
    Dropped,
    Blocking,
    Exception,
    Important,
    LevelException,
};

// Decides what becomes of each converted rule, in the engine's order, and adjusts the rules it keeps.
class Screener {
public:
    explicit Screener(const Level& level)
        : m_level(level)
    { }

    Group screen(engine::ConvertedRule& converted) const
    {
        ContentRule& rule = converted.rule;
        bool document_exception = rule == engine::first_party_document_exception();
        if (document_exception)
            return m_level.document_blocking() ? Group::Dropped : Group::LevelException;
        // Generic element hiding is the page side's job.
        if (rule.action.type == RuleActionType::CssDisplayNone && !rule.trigger.if_domain)
            return Group::Dropped;
        if (rule.action.selector) {
            for (auto op : procedural_operators) {
                if (rule.action.selector->find(op) != std::string::npos)
                    return Group::Dropped;
            }
        }
        star_domains(rule.trigger.if_domain);
        star_domains(rule.trigger.unless_domain);
        if (rule.action.type == RuleActionType::IgnorePreviousRules)
            return Group::Exception;
        return converted.precedence == engine::RulePrecedence::Important ? Group::Important : Group::Blocking;
    }

    // The exceptions that the level adds after the engine's rules.
    std::vector<const ContentRule*> added_exceptions() const
    {
        if (m_level.same_site_blocking())
            return {};
        return { &same_site_exception() };
    }

private:
    const Level& m_level;
};

[[nodiscard]] std::expected<std::string, BlockerError> rule_text(const ContentRule& rule)
{
    std::string text;
    if (auto appended = append_content_rule(rule, text); !appended)
        return std::unexpected(BlockerError::compile(appended.error().message));
    return text;
}

// Writes the rule files of a compilation one rule at a time. Blocking rules stream through; the exceptions and the
// important blocks, which every file or the last files need, are held as text.
class RuleFiles {
public:
    RuleFiles(const ScreenedRules& held, uint64_t streamed, uint64_t chunk, std::filesystem::path temporary,
        std::filesystem::path output, std::string level_key)
        : m_held(held)
        , m_streamed(streamed)
        , m_chunk(chunk)
        , m_temporary(std::move(temporary))
        , m_output(std::move(output))
        , m_level_key(std::move(level_key))
    { }

    [[nodiscard]] std::expected<void, BlockerError> add_blocking(const ContentRule& rule)
    {
        if (!m_open) {
            if (auto opened = open(); !opened)
                return opened;
        }
        separate();
        if (auto appended = append_content_rule(rule, m_file.buffer()); !appended)
            return std::unexpected(BlockerError::compile(appended.error().message));
        ++m_in_file;
        ++m_streamed_written;
        if (m_in_file == m_chunk)
            return close();
        if (auto flushed = m_file.flush_if_full(); !flushed)
            return std::unexpected(BlockerError::cache(flushed.error()));
        return {};
    }

    // Closes the last file of streamed rules and writes the files that only important blocks fill.
    [[nodiscard]] std::expected<std::vector<ContentRuleList>, BlockerError> finish()
    {
        if (m_open) {
            QEL_TRY(close());
        }
        while (m_next_important < m_held.important.size()) {
            QEL_TRY(open());
            QEL_TRY(close());
        }
        return std::move(m_lists);
    }

private:
    std::expected<void, BlockerError> open()
    {
        m_name = fmt::format("rules-{}.json", m_lists.size());
        if (auto opened = m_file.open(m_temporary / m_name); !opened)
            return std::unexpected(BlockerError::cache(opened.error()));
        m_open = true;
        m_in_file = 0;
        m_file.buffer().push_back('[');
        m_first = true;
        return {};
    }

    void separate()
    {
        if (!m_first)
            m_file.buffer().push_back(',');
        m_first = false;
    }

    [[nodiscard]] std::expected<void, BlockerError> append_held(const std::string& text)
    {
        separate();
        m_file.buffer().append(text);
        if (auto flushed = m_file.flush_if_full(); !flushed)
            return std::unexpected(BlockerError::cache(flushed.error()));
        return {};
    }

    // The file's streamed rules are written; what follows is the same in every file, but for the important blocks,
    // which fill the files' room once the streamed rules have run out.
    std::expected<void, BlockerError> close()
    {
        size_t important = 0;
        if (m_streamed_written == m_streamed)
            important = size_t(std::min<uint64_t>(m_chunk - m_in_file, m_held.important.size() - m_next_important));
        for (const auto& text : m_held.exceptions) {
            if (auto appended = append_held(text); !appended)
                return appended;
        }
        for (size_t i = 0; i < important; ++i) {
            if (auto appended = append_held(m_held.important[m_next_important + i]); !appended)
                return appended;
        }
        for (const auto& text : m_held.level_exceptions) {
            if (auto appended = append_held(text); !appended)
                return appended;
        }
        m_file.buffer().push_back(']');
        if (auto closed = m_file.close(); !closed)
            return std::unexpected(BlockerError::cache(closed.error()));
        m_open = false;
        m_next_important += important;
        uint64_t rules = m_in_file + important + m_held.exceptions.size() + m_held.level_exceptions.size();
        m_lists.push_back(ContentRuleList {
            fmt::format("qel-adblock-{}-{}", m_level_key, m_lists.size()), m_output / m_name, rules });
        return {};
    }

    const ScreenedRules& m_held;
    uint64_t m_streamed; // blocking rules that are not held
    uint64_t m_chunk;
    std::filesystem::path m_temporary;
    std::filesystem::path m_output;
    std::string m_level_key;
    detail::StreamedFile m_file;
    std::string m_name;
    bool m_open = false;
    bool m_first = true;
    uint64_t m_in_file = 0; // streamed rules in the open file
    uint64_t m_streamed_written = 0;
    size_t m_next_important = 0;
    std::vector<ContentRuleList> m_lists;
};

// Files a screened rule under its group, as text. Blocking rules are only counted unless `blocking` is given.
[[nodiscard]] std::expected<void, BlockerError> hold(
    Group group, const ContentRule& rule, ScreenedRules& held, std::vector<std::string>* blocking)
{
    std::vector<std::string>* target = nullptr;
    switch (group) {
    case Group::Dropped:
        return {};
    case Group::Blocking:
        target = blocking;
        break;
    case Group::Exception:
        target = &held.exceptions;
        break;
    case Group::Important:
        target = &held.important;
        break;
    case Group::LevelException:
        target = &held.level_exceptions;
        break;
    }
    if (!target)
        return {};
    auto text = QEL_TRY(rule_text(rule));
    target->push_back(std::move(text));
    return {};
}

[[nodiscard]] std::expected<void, BlockerError> hold_added_exceptions(const Screener& screener, ScreenedRules& held)
{
    for (const ContentRule* rule : screener.added_exceptions()) {
        auto text = QEL_TRY(rule_text(*rule));
        held.level_exceptions.push_back(std::move(text));
    }
    return {};
}

} // namespace

std::expected<ScreenedRules, BlockerError> screen_rules(std::vector<engine::ConvertedRule> rules, const Level& level)
{
    Screener screener(level);
    ScreenedRules out;
    for (auto& rule : rules) {
        QEL_TRY(hold(screener.screen(rule), rule.rule, out, &out.blocking));
    }
    QEL_TRY(hold_added_exceptions(screener, out));
    return out;
}

std::optional<ContentRules> cached_content_rules(
    const std::filesystem::path& cache_dir, const Level& level, std::span<const StoredList> lists, uint64_t limit)
{
    // A manifest of this version whose rule files all exist is the answer.
    std::string version = output_version(level, input_fingerprint(level, lists), limit);
    auto text = detail::read_whole_file(cache_dir / version / "manifest.json");
    if (!text)
        return std::nullopt;
    auto manifest = decode_content_rules(*text);
    if (!manifest || manifest->version != version)
        return std::nullopt;
    for (const auto& list : manifest->lists) {
        if (!names_regular_file(list.path))
            return std::nullopt;
    }
    return std::move(*manifest);
}

std::expected<ContentRules, BlockerError> compile_content_rules(
    const std::filesystem::path& cache_dir, const Level& level, std::span<const StoredList> lists, uint64_t limit)
{
    // One compilation at a time in the process: two of the same level (a page's rules and a staged configuration)
    // would share the temporary folder and the output.
    static std::mutex compiling;
    std::lock_guard guard(compiling);
    std::string version = output_version(level, input_fingerprint(level, lists), limit);
    std::filesystem::path output = cache_dir / version;

    // 1. Cache test.
    if (auto cached = cached_content_rules(cache_dir, level, lists, limit))
        return *cached;

    // 2–3. Read every list.
    StoredTexts stored = read_stored_lists(lists);
    if (!stored.missing.empty())
        return std::unexpected(BlockerError::cache(fmt::format("stored list {} is missing", stored.missing.front())));

    // 4. Parse.
    engine::FilterSet set(engine::RawLines::Keep);
    for (const auto& list : stored.texts) {
        auto format = list.format == SourceFormat::Hosts ? engine::ParseFormat::Hosts
                                                         : detect_list_format(list.text, DeclaredFormat::Adblock);
        set.add_list(list.text, format);
    }
    stored.texts.clear();
    stored.texts.shrink_to_fit();

    // 5–7. Convert and screen. This first pass keeps only what every file or the last files repeat (exceptions and
    // important blocks) and counts the other blocking rules; the second pass streams those into the files. Converting
    // twice costs far less than holding every rule.
    Screener screener(level);
    ScreenedRules held;
    uint64_t streamed = 0;
    std::optional<BlockerError> failure;
    auto first = engine::convert_each_to_content_rule(set, [&](engine::ConvertedRule&& converted) {
        Group group = screener.screen(converted);
        if (group == Group::Blocking) {
            ++streamed;
            return true;
        }
        if (auto kept = hold(group, converted.rule, held, nullptr); !kept) {
            failure = kept.error();
            return false;
        }
        return true;
    });
    if (failure)
        return std::unexpected(*failure);
    if (!first)
        return std::unexpected(BlockerError::compile("content blocking export failed"));
    QEL_TRY(hold_added_exceptions(screener, held));
    uint64_t exception_count = held.exceptions.size() + held.level_exceptions.size();
    uint64_t blocking_count = streamed + held.important.size();

    // 8. Room under the limit for blocking rules once every exception is repeated in each file.
    uint64_t room = limit > exception_count ? limit - exception_count : 0;
    if (room == 0 && blocking_count > 0)
        return std::unexpected(BlockerError::compile(
            fmt::format("{} exception rules leave no room under the limit of {}", exception_count, limit)));

    // 9. A fresh temporary folder.
    std::filesystem::path temporary = cache_dir / (version + ".tmp");
    std::error_code ec;
    std::filesystem::remove_all(temporary, ec);
    std::filesystem::create_directories(temporary, ec);
    if (ec)
        return std::unexpected(BlockerError::cache(ec.message()));

    // 10. Rule files.
    RuleFiles files(held, streamed, std::max<uint64_t>(room, 1), temporary, output, level_key(level));
    auto second = engine::convert_each_to_content_rule(set, [&](engine::ConvertedRule&& converted) {
        if (screener.screen(converted) != Group::Blocking)
            return true;
        if (auto added = files.add_blocking(converted.rule); !added) {
            failure = added.error();
            return false;
        }
        return true;
    });
    if (failure)
        return std::unexpected(*failure);
    if (!second)
        return std::unexpected(BlockerError::compile("content blocking export failed"));
    auto written = QEL_TRY(files.finish());
    ContentRules result;
    result.version = version;
    result.lists = std::move(written);

    // 11. The manifest.
    auto manifest = encode_content_rules(result);
    if (!manifest)
        return std::unexpected(BlockerError::compile(manifest.error()));
    if (auto written_manifest = detail::write_whole_file(temporary / "manifest.json", *manifest); !written_manifest)
        return std::unexpected(BlockerError::cache(written_manifest.error()));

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
