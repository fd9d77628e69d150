/*
 * Turns inline Markdown into plain text plus a list of styled runs, each a byte range in that
 * text. Parsing is recursive: a span reads up to its closing marker, and an opening marker or link
 * label inside it starts a nested span that adds its style or target. The spans share one read
 * position, one output string and one run list, so an attempt that finds no closer has to put all
 * three back before its marker is read as ordinary text. Finished runs are ordered by start and do
 * not overlap; text with neither style nor link gets no run.
 */
#include "qel_spec/markdown.hpp"

#include "qel_base/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>

namespace qel_spec {

namespace {

enum Flag : uint8_t {
    Strong = 1,
    Emphasis = 2,
    Code = 4,
    Strike = 8,
};

// A backslash escapes only these characters: before an asterisk it disappears, before a letter or
// a space it stays in the text.
bool is_ascii_punctuation(char c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

class Parser {
public:
    Parser(std::string_view input, const TextFont& font)
        : m_input(input)
        , m_font(font)
    {
        m_output.reserve(input.size());
    }

    MarkdownText run()
    {
        parse_span(0, std::nullopt, {});
        return { std::move(m_output), std::move(m_runs) };
    }

private:
    using Link = std::optional<std::string>;

    // Reads from m_pos to just past the closer and returns whether it was found. segment_start
    // marks where text without a run begins, and a nested construct that succeeds moves it past
    // its own text. For "**a*b*c**" the runs are [0,1) strong, [1,2) strong and italic, [2,3)
    // strong.
    bool parse_span(uint8_t flags, const Link& link, std::string_view closer)
    {
        size_t span_start_pos = m_pos;
        size_t segment_start = m_output.size();
        bool found = false;
        while (m_pos < m_input.size()) {
            std::string_view rest = m_input.substr(m_pos);
            // Tested before the markers below, because a closer such as "**" looks the same as an
            // opener and would otherwise start another span.
            if (!closer.empty() && rest.starts_with(closer)) {
                m_pos += closer.size();
                found = true;
                break;
            }
            char c = rest[0];
            if (c == '\\' && rest.size() > 1 && is_ascii_punctuation(rest[1])) {
                m_output.push_back(rest[1]);
                m_pos += 2;
                continue;
            }
            // Within code, other markers are plain text, though the backslash escapes above still
            // apply.
            if (!(flags & Code)) {
                bool taken = false;
                bool doubled = rest.size() > 1 && rest[1] == c;
                if (c == '*' || c == '_')
                    taken = doubled ? try_construct(rest.substr(0, 2), Strong, flags, link, segment_start)
                                    : try_construct(rest.substr(0, 1), Emphasis, flags, link, segment_start);
                else if (c == '`')
                    taken = try_construct("`", Code, flags, link, segment_start);
                else if (c == '~' && doubled)
                    taken = try_construct("~~", Strike, flags, link, segment_start);
                else if (c == '[')
                    taken = try_link(flags, link, segment_start);
                if (taken)
                    continue;
            }
            append_character();
        }
        if (m_output.size() > segment_start && (link || flags))
            m_runs.push_back(make_run(segment_start, m_output.size(), flags, link));
        if (!found)
            m_failed.emplace(span_start_pos, std::string(closer), flags & Code);
        return found;
    }

    // A span that once ran to the end without its closer fails the same way from the same place, whatever styles
    // surround it; remembering that keeps unmatched markers from costing exponential time.
    bool known_to_fail(std::string_view closer, uint8_t flags) const
    {
        return m_failed.contains({ m_pos, std::string(closer), flags & Code });
    }

    // On failure the caller copies one character as text and goes on from the next. So "**a*"
    // fails as strong, emits "*", then reads "*a*" as emphasis, which gives "*a" with a run over
    // [1,2).
    bool try_construct(std::string_view marker, Flag added, uint8_t flags, const Link& link, size_t& segment_start)
    {
        if (m_depth >= markdown_max_nesting)
            return false;
        size_t saved_output = m_output.size();
        size_t saved_runs = m_runs.size();
        size_t saved_pos = m_pos;
        m_pos += marker.size();
        uint8_t inner = flags | added;
        if (known_to_fail(marker, inner) || !nested([&] { return parse_span(inner, link, marker); })) {
            // Cutting the tail is enough, since whatever the nested span added lies after the runs
            // and text that were there before.
            m_runs.resize(saved_runs);
            m_output.resize(saved_output);
            m_pos = saved_pos;
            return false;
        }
        // The text before the marker gets its run only now; had the construct failed, that text
        // and the marker would have stayed one segment.
        insert_run(segment_start, saved_output, flags, link);
        segment_start = m_output.size();
        return true;
    }

    // Requires "(" right after the first "]" and a later ")" before the label is parsed, and on
    // success jumps past the target. A link inside another link's label takes the outer target.
    bool try_link(uint8_t flags, const Link& link, size_t& segment_start)
    {
        if (m_depth >= markdown_max_nesting)
            return false;
        size_t open = m_pos;
        size_t close_bracket = m_input.find(']', open + 1);
        if (close_bracket == std::string_view::npos || close_bracket + 2 >= m_input.size()
            || m_input[close_bracket + 1] != '(')
            return false;
        size_t open_paren = close_bracket + 1;
        size_t close_paren = m_input.find(')', open_paren + 1);
        if (close_paren == std::string_view::npos)
            return false;
        Link target = link
            ? link
            : Link(std::string(qel::utf8::trim(m_input.substr(open_paren + 1, close_paren - open_paren - 1))));
        size_t saved_output = m_output.size();
        size_t saved_runs = m_runs.size();
        m_pos = open + 1;
        if (known_to_fail("]", flags) || !nested([&] { return parse_span(flags, target, "]"); })) {
            m_runs.resize(saved_runs);
            m_output.resize(saved_output);
            m_pos = open;
            return false;
        }
        m_pos = close_paren + 1;
        insert_run(segment_start, saved_output, flags, link);
        segment_start = m_output.size();
        return true;
    }

    template<typename F> bool nested(F&& body)
    {
        ++m_depth;
        bool found = body();
        --m_depth;
        return found;
    }

    void append_character()
    {
        auto step = qel::utf8::decode_step(m_input.substr(m_pos));
        m_output.append(m_input.substr(m_pos, step.length));
        m_pos += step.length;
    }

    // The nested span has already added its runs, so the text before it must go in ahead of them
    // to keep m_runs ordered by start.
    void insert_run(size_t start, size_t end, uint8_t flags, const Link& link)
    {
        if (end <= start || (!link && !flags))
            return;
        auto position
            = std::find_if(m_runs.begin(), m_runs.end(), [&](const TextRun& run) { return run.start >= end; });
        m_runs.insert(position, make_run(start, end, flags, link));
    }

    TextRun make_run(size_t start, size_t end, uint8_t flags, const Link& link) const
    {
        TextRun run;
        run.start = start;
        run.end = end;
        if (link)
            run.foreground = markdown_link_color;
        run.font = m_font;
        run.weight_step = (flags & Strong) ? 6 : weight_step_unset;
        run.italic = flags & Emphasis;
        run.underline = link.has_value();
        run.strikethrough = flags & Strike;
        run.monospace = flags & Code;
        run.link = link;
        return run;
    }

    std::string_view m_input;
    // The font is a reference and m_input a view, so both must outlive the parser.
    const TextFont& m_font;
    size_t m_pos { 0 };
    size_t m_depth { 0 };
    std::string m_output;
    std::vector<TextRun> m_runs;
    // Each key holds the position just after the opening marker, the closer, and the code bit.
    std::set<std::tuple<size_t, std::string, int>> m_failed;
};

} // namespace

MarkdownText parse_inline_markdown(std::string_view markdown, const TextFont& base_font)
{
    return Parser(markdown, base_font).run();
}

} // namespace qel_spec
