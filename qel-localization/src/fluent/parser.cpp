/*
 * Turns Fluent source text into a Resource of messages and terms, with counts of comments and junk
 * and a list of errors. parse_resource unifies line ends and hands the text to Parser, a recursive
 * descent over a Stream whose committed position and look-ahead are shared by the parsing methods.
 * A method that meets bad syntax throws Failure; the entry loop catches it, records an error and
 * resumes at the next line that can open an entry, so one bad entry does not cost the rest.
 * Pattern text is first gathered in raw pieces and loses its common indentation once the whole
 * pattern has been read.
 */
#include "qel_localization/fluent/parser.hpp"

#include "qel_base/utf8.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>

namespace qel_localization::fluent {

namespace {

constexpr char EOL = '\n';

// Thrown to abandon the construct being parsed. It carries no position: the catcher reads the
// stream's index, so a throwing method must leave the stream where the error should be reported.
struct Failure {
    const char* code;
};

bool is_identifier_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_identifier_char(char c)
{
    return is_identifier_start(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

void append_utf8(std::string& out, uint32_t cp)
{
    // An escape may name a surrogate or a value past the last code point; such text stands as U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    qel::utf8::append(out, char32_t(cp));
}

// A cursor with a separate look-ahead position, after the reference parser's stream: `peek*` moves only the
// look-ahead, `skip_to_peek` commits it, `reset_peek` drops it. End of input reads as '\0'.
class Stream {
public:
    explicit Stream(std::string_view source)
        : m_source(source)
    { }

    // A NUL byte in the source reads the same as the end of input, so loops that consume free text
    // test at_end() as well as the character.
    char char_at(size_t offset) const { return offset < m_source.size() ? m_source[offset] : '\0'; }
    char current() const { return char_at(m_index); }
    char current_peek() const { return char_at(m_index + m_peek); }
    bool at_end() const { return m_index >= m_source.size(); }
    size_t index() const { return m_index; }
    size_t peek_offset() const { return m_index + m_peek; }

    // Drops any look-ahead before moving, and stays put at the end of input. Returns the character
    // now under the cursor, not the one just passed.
    char next()
    {
        m_peek = 0;
        if (m_index < m_source.size())
            ++m_index;
        return current();
    }
    char peek()
    {
        ++m_peek;
        return current_peek();
    }
    // The offset counts from the committed index, so a value saved from m_peek stays good only
    // while m_index has not moved.
    void reset_peek(size_t offset = 0) { m_peek = offset; }
    void reset_peek_to(size_t absolute) { m_peek = absolute - m_index; }
    void rewind_to(size_t absolute)
    {
        m_index = absolute;
        m_peek = 0;
    }
    void skip_to_peek()
    {
        m_index += m_peek;
        m_peek = 0;
    }

    // Starts from the look-ahead, not the committed position, so calls can be chained. Only spaces
    // count as inline blank; a tab is ordinary text.
    std::string peek_blank_inline()
    {
        size_t start = m_index + m_peek;
        while (current_peek() == ' ')
            peek();
        return std::string(m_source.substr(start, m_index + m_peek - start));
    }
    std::string skip_blank_inline()
    {
        std::string blank = peek_blank_inline();
        skip_to_peek();
        return blank;
    }

    // Passes over whole blank lines and returns one newline for each, without the spaces they
    // held. At the first line with content the look-ahead goes back to the start of that line, so
    // its indentation can still be measured: before "  \n\n  x" the result is two newlines and the
    // look-ahead rests ahead of the two spaces before x.
    std::string peek_blank_block()
    {
        std::string blank;
        while (true) {
            size_t line_start = m_peek;
            peek_blank_inline();
            if (current_peek() == EOL) {
                blank += EOL;
                peek();
                continue;
            }
            if (m_index + m_peek >= m_source.size())
                return blank;
            reset_peek(line_start);
            return blank;
        }
    }
    std::string skip_blank_block()
    {
        std::string blank = peek_blank_block();
        skip_to_peek();
        return blank;
    }

    void peek_blank()
    {
        while (current_peek() == ' ' || current_peek() == EOL)
            peek();
    }
    void skip_blank()
    {
        peek_blank();
        skip_to_peek();
    }

    // Does not move on a mismatch, so the error is reported at the offending character.
    void expect_char(char c)
    {
        if (current() != c)
            throw Failure { "E0003" };
        next();
    }

    // The end of input counts as a line end, so the last entry needs no newline after it.
    void expect_line_end()
    {
        if (at_end())
            return;
        if (current() == EOL) {
            next();
            return;
        }
        throw Failure { "E0003" };
    }

    bool is_identifier_start_here() const { return is_identifier_start(current()); }

    // A minus counts only with a digit right after it, which tells "-1" from a term such as
    // "-brand". It looks from the committed position and clears the look-ahead, so it must not be
    // called while a look-ahead is still needed.
    bool is_number_start()
    {
        char c = current() == '-' ? peek() : current();
        bool result = is_digit(c);
        reset_peek();
        return result;
    }

    // These four characters at the start of a continuation line belong to the surrounding syntax:
    // the end of a placeable, an attribute or a variant. Text that begins a line with one of them
    // has to be put in a placeable.
    bool is_char_pattern_continuation(char c) const
    {
        if (m_index + m_peek >= m_source.size())
            return false;
        return c != '}' && c != '.' && c != '[' && c != '*';
    }

    bool is_value_start()
    {
        // The look-ahead is on the first character after the blank that follows "=".
        return !(m_index + m_peek >= m_source.size()) && current_peek() != EOL;
    }

    // Decides whether the line at the look-ahead carries on a pattern. It must be indented by at
    // least one space, unless it opens with a brace. On true the look-ahead is back at the start
    // of the line, so the caller can read the indent; on false it may be left past the blank, and
    // callers reset it or go on from there.
    bool is_value_continuation()
    {
        size_t column1 = m_peek;
        peek_blank_inline();
        if (current_peek() == '{') {
            reset_peek(column1);
            return true;
        }
        if (m_peek - column1 == 0)
            return false;
        if (is_char_pattern_continuation(current_peek())) {
            reset_peek(column1);
            return true;
        }
        return false;
    }

    // A star alone is not enough; it must be followed directly by the bracket. The look-ahead is
    // restored either way.
    bool is_variant_start()
    {
        size_t offset = m_peek;
        if (current_peek() == '*')
            peek();
        bool result = current_peek() == '[';
        reset_peek(offset);
        return result;
    }

    bool is_attribute_start() const { return current_peek() == '.'; }

    // Moves to the next line that opens with a letter, a minus or a hash, or to the end of input.
    void skip_to_next_entry_start(size_t junk_start)
    {
        // Going back to the last newline lets the line where parsing failed be an entry itself. In
        // "a = {\nb = x" the failure comes at the second equals sign, index 8; the scan restarts
        // from the newline at 5 and stops at b. The newline must lie after junk_start, or the same
        // bad entry would be found again and the loop in parse() would never advance.
        size_t last_newline = m_source.rfind(EOL, m_index);
        if (last_newline != std::string_view::npos && junk_start < last_newline)
            m_index = last_newline;
        m_peek = 0;
        while (!at_end()) {
            if (current() != EOL) {
                next();
                continue;
            }
            char first = next();
            if (is_identifier_start(first) || first == '-' || first == '#')
                break;
        }
    }

    std::string_view source() const { return m_source; }

private:
    std::string_view m_source;
    size_t m_index { 0 };
    size_t m_peek { 0 };
};

// An indentation run inside a block pattern, kept apart from text until the common indent is known.
struct RawElement {
    enum class Kind { Text, Indent, Placeable } kind;
    std::string text;
    std::unique_ptr<Expression> placeable;
};

class Parser {
public:
    explicit Parser(std::string_view source)
        : m_stream(source)
    { }

    // Each turn handles one entry and the blank lines after it. An entry joins the resource only
    // when its own parse method has returned, so a Failure inside it leaves no half-built message
    // or term behind.
    Resource parse()
    {
        Resource resource;
        m_stream.skip_blank_block();
        while (!m_stream.at_end()) {
            size_t start = m_stream.index();
            try {
                parse_entry(resource);
                m_stream.expect_line_end();
                if (m_bad_attribute) {
                    // The entry kept what came before its bad attribute line; that line onwards is junk.
                    ParseError error = *std::exchange(m_bad_attribute, std::nullopt);
                    // The index is now past the line end that closed the kept entry. Passing it as
                    // the junk start rules out any step back, so the scan only goes forward from
                    // there.
                    m_stream.skip_to_next_entry_start(m_stream.index());
                    ++resource.junk;
                    resource.errors.push_back(error);
                }
            } catch (const Failure& failure) {
                // A message with no value whose first attribute is bad sets this and then throws
                // E0005. Left set, it would be charged to the next entry that parses.
                m_bad_attribute.reset();
                size_t error_index = m_stream.index();
                m_stream.skip_to_next_entry_start(start);
                // Recovery may stop before the point of failure, and the error must not lie beyond
                // the junk it describes. With "a = {\nb = x" the failure is at 8 but parsing
                // resumes at 6, so 6 is reported.
                error_index = std::min(error_index, m_stream.index());
                ++resource.junk;
                resource.errors.push_back(ParseError { failure.code, error_index });
            }
            m_stream.skip_blank_block();
        }
        return resource;
    }

private:
    // The first character picks the kind of entry. Blank lines are skipped beforehand but
    // indentation is not, so an indented line fails here with E0002.
    void parse_entry(Resource& resource)
    {
        char c = m_stream.current();
        if (c == '#') {
            parse_comment();
            ++resource.comments;
            return;
        }
        if (c == '-') {
            resource.terms.push_back(parse_term());
            return;
        }
        if (m_stream.is_identifier_start_here()) {
            resource.messages.push_back(parse_message());
            return;
        }
        throw Failure { "E0002" };
    }

    // Checks the form of a comment and moves past it; the text is not kept. It stops on the line
    // end, which parse() consumes.
    void parse_comment()
    {
        // 0 comment, 1 group comment, 2 resource comment; the lines of one comment share a level.
        int level = -1;
        while (true) {
            int i = -1;
            // The first line may take up to three hashes, giving level 0, 1 or 2; later lines take
            // exactly as many as the first. A fourth hash is left in place and fails the check for
            // a space below.
            while (m_stream.current() == '#' && i < (level == -1 ? 2 : level)) {
                m_stream.next();
                ++i;
            }
            if (level == -1)
                level = i;
            if (m_stream.current() != EOL && !m_stream.at_end()) {
                m_stream.expect_char(' ');
                while (!m_stream.at_end() && m_stream.current() != EOL)
                    m_stream.next();
            }
            if (next_line_is_comment(level))
                m_stream.next();
            else
                break;
        }
    }

    // Reads the source directly and leaves the stream alone. The next line belongs to the same
    // comment only if it has level + 1 hashes followed by a space, a newline or the end, so "# a"
    // followed by "## b" makes two comments.
    bool next_line_is_comment(int level)
    {
        if (m_stream.current() != EOL)
            return false;
        size_t offset = m_stream.index() + 1;
        auto source = m_stream.source();
        for (int i = 0; i <= level; ++i) {
            if (offset >= source.size() || source[offset] != '#')
                return false;
            ++offset;
        }
        if (offset >= source.size())
            return true;
        return source[offset] == ' ' || source[offset] == EOL;
    }

    std::string parse_identifier()
    {
        std::string id;
        if (!is_identifier_start(m_stream.current()))
            throw Failure { "E0004" };
        id += m_stream.current();
        m_stream.next();
        while (is_identifier_char(m_stream.current())) {
            id += m_stream.current();
            m_stream.next();
        }
        return id;
    }

    // The value may be absent if at least one attribute was parsed, so the check has to wait until
    // the attributes have been read.
    Message parse_message()
    {
        Message message;
        message.id = parse_identifier();
        m_stream.skip_blank_inline();
        m_stream.expect_char('=');
        message.value = maybe_pattern();
        message.attributes = parse_attributes();
        if (!message.value && message.attributes.empty())
            throw Failure { "E0005" };
        return message;
    }

    // The stored id leaves out the leading minus. Unlike a message, a term must have a value,
    // whatever attributes follow.
    Term parse_term()
    {
        Term term;
        m_stream.expect_char('-');
        term.id = parse_identifier();
        m_stream.skip_blank_inline();
        m_stream.expect_char('=');
        auto value = maybe_pattern();
        if (!value)
            throw Failure { "E0006" };
        term.value = std::move(*value);
        term.attributes = parse_attributes();
        return term;
    }

    // Expects the stream just after a value, or after the equals sign if there was none. Blanks
    // and newlines before a dot are looked over first and consumed only when an attribute does
    // follow.
    std::vector<Attribute> parse_attributes()
    {
        std::vector<Attribute> attributes;
        m_stream.peek_blank();
        while (m_stream.is_attribute_start()) {
            // A bad attribute line ends the entry where the line begins instead of losing the whole entry.
            size_t entry_end = m_stream.index();
            m_stream.skip_to_peek();
            try {
                Attribute attribute;
                m_stream.expect_char('.');
                attribute.id = parse_identifier();
                m_stream.skip_blank_inline();
                m_stream.expect_char('=');
                auto value = maybe_pattern();
                if (!value)
                    throw Failure { "E0012" };
                attribute.value = std::move(*value);
                attributes.push_back(std::move(attribute));
            } catch (const Failure& failure) {
                // The position of the failure must be saved before the rewind discards it. After
                // the rewind the entry ends as if the bad attribute were not there.
                m_bad_attribute = ParseError { failure.code, m_stream.index() };
                m_stream.rewind_to(entry_end);
                return attributes;
            }
            m_stream.peek_blank();
        }
        // Gives back the newlines looked over in search of another attribute; parse() still needs
        // one of them as the entry's line end.
        m_stream.reset_peek();
        return attributes;
    }

    // Reads a pattern that starts on the same line, or a block that starts on a later, indented
    // one. When there is neither, the committed position has not moved but the look-ahead may
    // have, so callers must throw or continue from it knowingly.
    std::optional<Pattern> maybe_pattern()
    {
        m_stream.peek_blank_inline();
        if (m_stream.is_value_start()) {
            m_stream.skip_to_peek();
            return parse_pattern(false);
        }
        m_stream.peek_blank_block();
        if (m_stream.is_value_continuation()) {
            m_stream.skip_to_peek();
            return parse_pattern(true);
        }
        return std::nullopt;
    }

    // Collects text, indents and placeables until a line that does not continue the pattern. The
    // indent of the first line counts towards the common indent only for a block, since a value
    // beside the equals sign has no indentation of its own; SIZE_MAX stands for no indent seen
    // yet.
    Pattern parse_pattern(bool is_block)
    {
        std::vector<RawElement> elements;
        size_t common_indent = SIZE_MAX;
        if (is_block) {
            std::string indent = m_stream.skip_blank_inline();
            common_indent = indent.size();
            elements.push_back(RawElement { RawElement::Kind::Indent, std::move(indent), nullptr });
        }
        while (!m_stream.at_end()) {
            char c = m_stream.current();
            if (c == EOL) {
                std::string blank_lines = m_stream.peek_blank_block();
                if (m_stream.is_value_continuation()) {
                    m_stream.skip_to_peek();
                    std::string indent = m_stream.skip_blank_inline();
                    common_indent = std::min(common_indent, indent.size());
                    // Newlines go before the spaces because dedent cuts from the end of this
                    // string. Only the spaces count towards the common indent, so a line that
                    // opens with a brace in column 0 brings it to 0 and nothing is stripped.
                    elements.push_back(RawElement { RawElement::Kind::Indent, blank_lines + indent, nullptr });
                    continue;
                }
                // The stream must stay on the line end: expect_line_end and the search for
                // attributes both start from it.
                m_stream.reset_peek();
                break;
            }
            if (c == '{') {
                elements.push_back(RawElement { RawElement::Kind::Placeable, {}, parse_placeable() });
                continue;
            }
            if (c == '}')
                throw Failure { "E0027" };
            std::string text;
            while (!m_stream.at_end()) {
                char t = m_stream.current();
                if (t == '{' || t == '}' || t == EOL)
                    break;
                text += t;
                m_stream.next();
            }
            elements.push_back(RawElement { RawElement::Kind::Text, std::move(text), nullptr });
        }
        return dedent(std::move(elements), common_indent);
    }

    // Strips the common indent from each indent run and joins neighbouring text. For a block with
    // "one" indented by 4 and "two" by 6, the common indent is 4: the first run becomes empty and
    // is dropped, the second shrinks from a newline and 6 spaces to a newline and 2, and the
    // result is the single text "one\n  two".
    static Pattern dedent(std::vector<RawElement> elements, size_t common_indent)
    {
        Pattern pattern;
        auto& out = pattern.elements;
        bool last_is_text = false;
        for (auto& element : elements) {
            if (element.kind == RawElement::Kind::Placeable) {
                out.push_back(PatternElement { {}, std::move(element.placeable) });
                last_is_text = false;
                continue;
            }
            if (element.kind == RawElement::Kind::Indent) {
                size_t keep = element.text.size() - std::min(common_indent, element.text.size());
                element.text.resize(keep);
                if (element.text.empty())
                    continue;
            }
            if (last_is_text) {
                out.back().text += element.text;
                continue;
            }
            out.push_back(PatternElement { std::move(element.text), nullptr });
            last_is_text = true;
        }
        // Trailing blanks go only when the pattern ends in text. After a placeable such text can
        // shrink to nothing, and then the element is removed rather than kept empty.
        if (!out.empty() && !out.back().is_placeable()) {
            auto& text = out.back().text;
            size_t end = text.find_last_not_of(" \n");
            text.resize(end == std::string::npos ? 0 : end + 1);
            if (text.empty())
                out.pop_back();
        }
        return pattern;
    }

    // The closing brace is checked without skipping blanks because parse_expression has already
    // consumed those behind the expression.
    std::unique_ptr<Expression> parse_placeable()
    {
        m_stream.expect_char('{');
        m_stream.skip_blank();
        auto expression = parse_expression();
        m_stream.expect_char('}');
        return expression;
    }

    // Parses an inline expression and, if an arrow follows, makes it the selector of a select
    // expression. Messages, terms without an attribute and nested placeables are refused as
    // selectors; a term with an attribute is refused when there is no arrow.
    std::unique_ptr<Expression> parse_expression()
    {
        auto selector = parse_inline_expression();
        m_stream.skip_blank();
        if (m_stream.current() == '-') {
            if (m_stream.peek() != '>') {
                m_stream.reset_peek();
                return selector;
            }
            switch (selector->kind) {
            case ExpressionKind::Message:
                throw Failure { selector->attribute ? "E0018" : "E0016" };
            case ExpressionKind::Term:
                if (!selector->attribute)
                    throw Failure { "E0017" };
                break;
            case ExpressionKind::Placeable:
                throw Failure { "E0029" };
            default:
                break;
            }
            m_stream.next();
            m_stream.next();
            m_stream.skip_blank_inline();
            // The variants must start on a new line after the arrow.
            m_stream.expect_line_end();
            auto select = std::make_unique<Expression>();
            select->kind = ExpressionKind::Select;
            select->inner = std::move(selector);
            select->variants = parse_variants();
            return select;
        }
        if (selector->kind == ExpressionKind::Term && selector->attribute)
            throw Failure { "E0019" };
        return selector;
    }

    // Picks the form by its first character and stops right behind the expression; callers skip
    // the blanks that follow.
    std::unique_ptr<Expression> parse_inline_expression()
    {
        auto expression = std::make_unique<Expression>();
        char c = m_stream.current();
        if (c == '{') {
            expression->kind = ExpressionKind::Placeable;
            expression->inner = parse_placeable();
            return expression;
        }
        // Must come before the test for a minus, or "-1" would be read as a term and fail on its
        // identifier.
        if (m_stream.is_number_start()) {
            expression->kind = ExpressionKind::NumberLiteral;
            expression->value = parse_number();
            return expression;
        }
        if (c == '"') {
            expression->kind = ExpressionKind::StringLiteral;
            expression->value = parse_string();
            return expression;
        }
        if (c == '$') {
            m_stream.next();
            expression->kind = ExpressionKind::Variable;
            expression->value = parse_identifier();
            return expression;
        }
        if (c == '-') {
            m_stream.next();
            expression->kind = ExpressionKind::Term;
            expression->value = parse_identifier();
            if (m_stream.current() == '.') {
                m_stream.next();
                expression->attribute = parse_identifier();
            }
            // Blanks, even newlines, may stand before the parenthesis. They are consumed only if
            // it is there, so a plain reference ends right after its name.
            m_stream.peek_blank();
            if (m_stream.current_peek() == '(') {
                m_stream.skip_to_peek();
                expression->arguments = parse_call_arguments();
            } else {
                m_stream.reset_peek();
            }
            return expression;
        }
        if (m_stream.is_identifier_start_here()) {
            expression->value = parse_identifier();
            m_stream.peek_blank();
            if (m_stream.current_peek() == '(') {
                const auto& name = expression->value;
                // A function name starts with a capital and holds only capitals, digits,
                // underscores and hyphens: "NUMBER" passes, "Number" gives E0008. Reading name[0]
                // is valid because parse_identifier returns at least one character.
                bool upper = name[0] >= 'A' && name[0] <= 'Z' && std::all_of(name.begin(), name.end(), [](char ch) {
                    return (ch >= 'A' && ch <= 'Z') || is_digit(ch) || ch == '_' || ch == '-';
                });
                if (!upper)
                    throw Failure { "E0008" };
                m_stream.skip_to_peek();
                expression->kind = ExpressionKind::Function;
                expression->arguments = parse_call_arguments();
                return expression;
            }
            m_stream.reset_peek();
            expression->kind = ExpressionKind::Message;
            if (m_stream.current() == '.') {
                m_stream.next();
                expression->attribute = parse_identifier();
            }
            return expression;
        }
        throw Failure { "E0028" };
    }

    // Positional arguments come first, then named ones, each name once. A comma before the closing
    // parenthesis is accepted, because the loop condition is tested again after it.
    CallArguments parse_call_arguments()
    {
        CallArguments arguments;
        m_stream.expect_char('(');
        m_stream.skip_blank();
        while (m_stream.current() != ')') {
            auto expression = parse_inline_expression();
            m_stream.skip_blank();
            if (m_stream.current() == ':') {
                // A name cannot be told from a message reference until the colon shows up, so it
                // was parsed as one. Any other kind, or a reference with an attribute, cannot be a
                // name.
                if (expression->kind != ExpressionKind::Message || expression->attribute)
                    throw Failure { "E0009" };
                m_stream.next();
                m_stream.skip_blank();
                auto value = std::make_unique<Expression>();
                if (m_stream.is_number_start()) {
                    value->kind = ExpressionKind::NumberLiteral;
                    value->value = parse_number();
                } else if (m_stream.current() == '"') {
                    value->kind = ExpressionKind::StringLiteral;
                    value->value = parse_string();
                } else {
                    throw Failure { "E0014" };
                }
                for (const auto& named : arguments.named) {
                    if (named.name == expression->value)
                        throw Failure { "E0022" };
                }
                arguments.named.push_back(NamedArgument { expression->value, std::move(value) });
            } else {
                if (!arguments.named.empty())
                    throw Failure { "E0021" };
                arguments.positional.push_back(std::move(*expression));
            }
            m_stream.skip_blank();
            if (m_stream.current() == ',') {
                m_stream.next();
                m_stream.skip_blank();
                continue;
            }
            break;
        }
        m_stream.expect_char(')');
        return arguments;
    }

    // Requires at least one variant and exactly one default. Each value runs to its line end, so
    // the brace that closes the select has to stand on a later line; on the value's own line it
    // fails inside parse_pattern.
    std::vector<Variant> parse_variants()
    {
        std::vector<Variant> variants;
        bool has_default = false;
        m_stream.skip_blank();
        while (m_stream.is_variant_start()) {
            Variant variant;
            if (m_stream.current() == '*') {
                if (has_default)
                    throw Failure { "E0015" };
                m_stream.next();
                variant.is_default = true;
                has_default = true;
            }
            m_stream.expect_char('[');
            m_stream.skip_blank();
            // key_is_number records which form was written, as the key itself is held as text in
            // both cases.
            if (m_stream.is_number_start()) {
                variant.key = parse_number();
                variant.key_is_number = true;
            } else {
                variant.key = parse_identifier();
            }
            m_stream.skip_blank();
            m_stream.expect_char(']');
            auto value = maybe_pattern();
            if (!value)
                throw Failure { "E0012" };
            variant.value = std::move(*value);
            variants.push_back(std::move(variant));
            m_stream.expect_line_end();
            m_stream.skip_blank();
        }
        if (variants.empty())
            throw Failure { "E0011" };
        if (!has_default)
            throw Failure { "E0010" };
        return variants;
    }

    // Requires at least one digit, so both "1." and a lone minus are refused.
    void append_digits(std::string& out)
    {
        size_t before = out.size();
        while (is_digit(m_stream.current())) {
            out.push_back(m_stream.current());
            m_stream.next();
        }
        if (out.size() == before)
            throw Failure { "E0004" };
    }

    // Keeps the number as it was written instead of converting it: "1.50" keeps its final zero.
    std::string parse_number()
    {
        // Digits are appended in place: building the text from temporaries trips a false -Wrestrict in g++ 12.
        std::string value;
        if (m_stream.current() == '-') {
            m_stream.next();
            value.push_back('-');
        }
        append_digits(value);
        if (m_stream.current() == '.') {
            m_stream.next();
            value.push_back('.');
            append_digits(value);
        }
        return value;
    }

    // Reads exactly count digits and leaves the rest alone, so after four digits a further hex
    // letter is plain text. For "00e9" the value goes 0, 0, 14, then 14 * 16 + 9 = 233. Six
    // digits, the longest used here, fit easily in 32 bits.
    uint32_t parse_hex(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            char c = m_stream.current();
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                throw Failure { "E0026" };
            value = value * 16 + digit;
            m_stream.next();
        }
        return value;
    }

    // Returns the text with its escapes resolved. Braces have no special meaning inside the
    // quotes, so {"{"} is a way to put a literal brace in a pattern.
    std::string parse_string()
    {
        m_stream.expect_char('"');
        std::string value;
        while (!m_stream.at_end() && m_stream.current() != '"' && m_stream.current() != EOL) {
            char c = m_stream.current();
            m_stream.next();
            if (c != '\\') {
                value += c;
                continue;
            }
            char escaped = m_stream.current();
            if (escaped == '\\' || escaped == '"') {
                value += escaped;
                m_stream.next();
            } else if (escaped == 'u') {
                m_stream.next();
                append_utf8(value, parse_hex(4));
            } else if (escaped == 'U') {
                m_stream.next();
                append_utf8(value, parse_hex(6));
            } else {
                throw Failure { "E0025" };
            }
        }
        // A string may not cross a line end, which has its own code; a string cut off by the end
        // of input fails in expect_char instead.
        if (m_stream.current() == EOL)
            throw Failure { "E0020" };
        m_stream.expect_char('"');
        return value;
    }

    Stream m_stream;
    // Set by parse_attributes when it cuts an entry short, and cleared by parse() before the next
    // entry starts.
    std::optional<ParseError> m_bad_attribute;
};

} // namespace

// Error positions are byte offsets into the normalised text, so each CRLF before an error makes
// its offset one less than in the source passed in.
Resource parse_resource(std::string_view source)
{
    // Line ends are normalised first so that CRLF sources parse exactly like LF ones. A carriage return on its own
    // ends no line: it is text.
    std::string normalised;
    normalised.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        // Only the carriage return right before a newline is dropped: "\r\r\n" becomes "\r\n", and
        // one at the very end of the source stays.
        if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n')
            continue;
        normalised += source[i];
    }
    // The parser holds only a view of the normalised text, so that string has to live until
    // parse() returns.
    return Parser(normalised).parse();
}

} // namespace qel_localization::fluent
