/*
 * Parses JSON text into `qel::JsonValue` by recursive descent, and reports the line and column at
 * which a failure was noticed. Input passes a UTF-8 check first, then one `Reader` walks it byte
 * by byte, each parse method on success leaving the cursor just past what it consumed. Objects
 * keep their members in text order, repeated names included. When the caller passes a log, the
 * reader also records where shallow values and members end, keyed by index path, so that later
 * decoding errors can be placed in the text.
 */
#include "qel_script_protocol/json_text.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/try.hpp"
#include "qel_base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace qel_script_protocol {

std::string position_suffix(TextPosition at)
{
    return " at line " + qel::format_integer(at.line) + " column " + qel::format_integer(at.column);
}

namespace {

// Reads one text once, as nothing rewinds the cursor. The text is held as a view and must outlive
// the reader.
class Reader {
public:
    Reader(std::string_view text, PositionLog* log)
        : m_text(text)
        , m_log(log)
    { }

    // Accepts one value with optional white space around it; anything after that is an error.
    [[nodiscard]] std::expected<qel::JsonValue, JsonTextError> document()
    {
        skip_space();
        if (at_end())
            return fail("EOF while parsing a value");
        std::vector<size_t> path;
        auto value = QEL_TRY(parse_value(path, 0));
        skip_space();
        if (!at_end()) {
            advance();
            return fail("trailing characters");
        }
        return value;
    }

private:
    bool at_end() const { return m_index >= m_text.size(); }
    char peek() const { return m_text[m_index]; }
    // Columns count bytes, not characters, and restart at 0 after a newline, so a position names
    // the last byte consumed on its line. Must not be called at the end of the text, since it
    // reads the current byte.
    void advance()
    {
        if (m_text[m_index] == '\n') {
            ++m_position.line;
            m_position.column = 0;
        } else {
            ++m_position.column;
        }
        ++m_index;
    }
    void skip_space()
    {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }
    // The position is wherever the cursor stands, so a caller that wants an offending character
    // counted steps over it first; at the end of the text there is none to step over.
    std::unexpected<JsonTextError> fail(std::string message) const
    {
        return std::unexpected(JsonTextError { std::move(message), m_position });
    }

    // Wraps the real parser so that the end position is logged in one place for all kinds of
    // value. `path` holds the member or element index at each enclosing level, and is empty for
    // the root.
    [[nodiscard]] std::expected<qel::JsonValue, JsonTextError> parse_value(std::vector<size_t>& path, size_t depth)
    {
        auto value = parse_value_inner(path, depth);
        // Ends are kept for the root and two levels below it; a failed value leaves no entry.
        if (value && m_log && path.size() < 3)
            m_log->value_ends[path] = m_position;
        return value;
    }

    [[nodiscard]] std::expected<qel::JsonValue, JsonTextError> parse_value_inner(
        std::vector<size_t>& path, size_t depth)
    {
        if (at_end())
            return fail("EOF while parsing a value");
        char c = peek();
        switch (c) {
        case '{':
        case '[': {
            // A root container has depth 0 and counts as one level, so a nesting of exactly
            // `json_nesting_limit` is still accepted. The bound limits the recursion, and with it
            // the stack used for deep input.
            if (depth + 1 > json_nesting_limit) {
                advance();
                return fail("recursion limit exceeded");
            }
            return c == '{' ? parse_object(path, depth) : parse_array(path, depth);
        }
        case '"': {
            auto text = QEL_TRY(parse_string());
            return qel::JsonValue(std::move(text));
        }
        case 't':
            return parse_word("true", qel::JsonValue(true));
        case 'f':
            return parse_word("false", qel::JsonValue(false));
        case 'n':
            return parse_word("null", qel::JsonValue());
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return parse_number();
            advance();
            return fail("expected value");
        }
    }

    // Matches letter by letter so that the error falls on the first wrong one. What follows the
    // word is not examined here: `truex` is refused by whichever caller next expects a separator
    // or the end.
    [[nodiscard]] std::expected<qel::JsonValue, JsonTextError> parse_word(std::string_view word, qel::JsonValue value)
    {
        for (char expected : word) {
            if (at_end())
                return fail("EOF while parsing a value");
            if (peek() != expected) {
                advance();
                return fail("expected ident");
            }
            advance();
        }
        return value;
    }

    // Checks the JSON number grammar by hand and only then converts the token, because
    // `std::from_chars` alone would accept forms such as `01`.
    [[nodiscard]] std::expected<qel::JsonValue, JsonTextError> parse_number()
    {
        size_t start = m_index;
        bool negative = false;
        bool is_float = false;
        if (peek() == '-') {
            negative = true;
            advance();
        }
        // Consumes a run of digits and returns its length, so that zero shows a missing part.
        auto digits = [&] {
            size_t count = 0;
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                advance();
                ++count;
            }
            return count;
        };
        if (at_end())
            return fail("EOF while parsing a value");
        // A leading zero must stand alone: `0`, `0.5` and `0e1` pass, `01` does not.
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9') {
                advance();
                return fail("invalid number");
            }
        } else if (digits() == 0) {
            if (!at_end())
                advance();
            return fail("invalid number");
        }
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (digits() == 0) {
                if (!at_end())
                    advance();
                return fail("invalid number");
            }
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-'))
                advance();
            if (digits() == 0) {
                if (!at_end())
                    advance();
                return fail("invalid number");
            }
        }
        std::string_view token = m_text.substr(start, m_index - start);
        // Integers keep full precision: a minus sign selects `int64_t`, otherwise `uint64_t` is
        // used. A token that does not fit, such as 18446744073709551616, falls through and is read
        // as a double.
        if (!is_float) {
            if (negative) {
                int64_t value {};
                auto result = std::from_chars(token.data(), token.data() + token.size(), value);
                if (result.ec == std::errc() && result.ptr == token.data() + token.size())
                    return qel::JsonValue(value);
            } else {
                uint64_t value {};
                auto result = std::from_chars(token.data(), token.data() + token.size(), value);
                if (result.ec == std::errc() && result.ptr == token.data() + token.size())
                    return qel::JsonValue(value);
            }
        }
        double value {};
        auto result = std::from_chars(token.data(), token.data() + token.size(), value);
        if ((result.ec != std::errc() && result.ec != std::errc::result_out_of_range) || !std::isfinite(value)
            || result.ec == std::errc::result_out_of_range) {
            // An underflow reads as zero; an overflow is refused.
            if (result.ec == std::errc::result_out_of_range && std::abs(value) < 1.0)
                return qel::JsonValue(negative ? -0.0 : 0.0);
            return fail("number out of range");
        }
        return qel::JsonValue(value);
    }

    // Reads exactly four hexadecimal digits in either case, most significant first: `00e9` gives
    // 0xE9. A wrong character has already been consumed when the result is empty.
    std::optional<uint32_t> hex4()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end())
                return std::nullopt;
            char c = peek();
            advance();
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= uint32_t(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // The cursor must be on the opening quote. Ordinary bytes are copied unchanged, which keeps
    // the result UTF-8 because the whole text was checked beforehand; escapes are decoded.
    [[nodiscard]] std::expected<std::string, JsonTextError> parse_string()
    {
        advance(); // the opening quote
        std::string out;
        while (true) {
            if (at_end())
                return fail("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                advance();
                return out;
            }
            // JSON requires these characters to be escaped, so a raw newline or tab inside a
            // string is refused.
            if (c < 0x20) {
                advance();
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out.push_back(char(c));
                advance();
                continue;
            }
            advance();
            if (at_end())
                return fail("EOF while parsing a string");
            char escape = peek();
            advance();
            switch (escape) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto unit = hex4();
                if (!unit)
                    return fail("invalid escape");
                char32_t scalar = *unit;
                // Code points above U+FFFF come as two escapes, so a leading surrogate must be
                // followed at once by a second escape that holds a trailing one.
                if (scalar >= 0xD800 && scalar <= 0xDBFF) {
                    if (at_end() || peek() != '\\')
                        return fail("lone leading surrogate in hex escape");
                    advance();
                    if (at_end() || peek() != 'u')
                        return fail("unexpected end of hex escape");
                    advance();
                    auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return fail("lone leading surrogate in hex escape");
                    // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
                } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
                    // A trailing surrogate on its own is no code point and has no UTF-8 form.
                    return fail("lone trailing surrogate in hex escape");
                }
                qel::utf8::append(out, scalar);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    // The cursor must be on the opening brace. `members` and `ends` grow together, so entry i of
    // the logged ends describes member i, duplicates included.
    [[nodiscard]] std::expected<qel::JsonValue, JsonTextError> parse_object(std::vector<size_t>& path, size_t depth)
    {
        advance(); // '{'
        qel::JsonObject members;
        std::vector<MemberEnd> ends;
        skip_space();
        if (!at_end() && peek() == '}') {
            advance();
            return finish_container(path, qel::JsonValue(std::move(members)), std::move(ends));
        }
        while (true) {
            skip_space();
            if (at_end())
                return fail("EOF while parsing an object");
            if (peek() != '"') {
                advance();
                return fail("key must be a string");
            }
            auto key = QEL_TRY(parse_string());
            MemberEnd end;
            // Taken right after the closing quote, before any space or colon, so key errors point
            // at the key.
            end.key_end = m_position;
            skip_space();
            if (at_end())
                return fail("EOF while parsing an object");
            if (peek() != ':') {
                advance();
                return fail("expected `:`");
            }
            advance();
            skip_space();
            // The index this member is about to get serves as its path step; names would not tell
            // duplicates apart.
            path.push_back(members.size());
            auto value = parse_value(path, depth + 1);
            // Popped before the failure check, so the path names this container again on either
            // outcome.
            path.pop_back();
            if (!value)
                return std::unexpected(value.error());
            end.value_end = m_position;
            members.emplace_back(std::move(key), std::move(*value));
            ends.push_back(end);
            skip_space();
            if (at_end())
                return fail("EOF while parsing an object");
            char c = peek();
            advance();
            if (c == '}')
                break;
            if (c != ',')
                return fail("expected `,` or `}`");
            // Catches `{"a":1,}` here; otherwise the loop would report the brace as a bad key.
            skip_space();
            if (!at_end() && peek() == '}') {
                advance();
                return fail("trailing comma");
            }
        }
        return finish_container(path, qel::JsonValue(std::move(members)), std::move(ends));
    }

    // Same shape as `parse_object`, but a text that ends after `[` or a comma is reported by
    // `parse_value` as a missing value, not as an unfinished list.
    [[nodiscard]] std::expected<qel::JsonValue, JsonTextError> parse_array(std::vector<size_t>& path, size_t depth)
    {
        advance(); // '['
        qel::JsonArray elements;
        std::vector<MemberEnd> ends;
        skip_space();
        if (!at_end() && peek() == ']') {
            advance();
            return finish_container(path, qel::JsonValue(std::move(elements)), std::move(ends));
        }
        while (true) {
            skip_space();
            path.push_back(elements.size());
            auto value = parse_value(path, depth + 1);
            path.pop_back();
            if (!value)
                return std::unexpected(value.error());
            elements.push_back(std::move(*value));
            // Elements have no key, so both ends are the end of the value.
            ends.push_back(MemberEnd { m_position, m_position });
            skip_space();
            if (at_end())
                return fail("EOF while parsing a list");
            char c = peek();
            advance();
            if (c == ']')
                break;
            if (c != ',')
                return fail("expected `,` or `]`");
            skip_space();
            if (!at_end() && peek() == ']') {
                advance();
                return fail("trailing comma");
            }
        }
        return finish_container(path, qel::JsonValue(std::move(elements)), std::move(ends));
    }

    // Empty and filled containers both finish here, so a shallow container has an entry even when
    // it has no members.
    qel::JsonValue finish_container(const std::vector<size_t>& path, qel::JsonValue value, std::vector<MemberEnd> ends)
    {
        // Only the root and its direct children are logged, one level less than for value ends,
        // because the entries already describe the level below.
        if (m_log && path.size() < 2)
            m_log->members[path] = std::move(ends);
        return value;
    }

    std::string_view m_text;
    // May be null, in which case no positions are recorded.
    PositionLog* m_log;
    // Moves together with `m_position`, and only in `advance`, so the two stay in step.
    size_t m_index { 0 };
    TextPosition m_position;
};

} // namespace

// `log` may be null. After a failure it can still hold entries for values finished before the
// error.
std::expected<qel::JsonValue, JsonTextError> read_json_text(std::string_view text, PositionLog* log)
{
    // A bad byte sequence is reported at the start of the text, as the check gives no position.
    if (!qel::utf8::is_valid(text))
        return std::unexpected(JsonTextError { "invalid unicode code point", TextPosition { 1, 0 } });
    Reader reader(text, log);
    return reader.document();
}

} // namespace qel_script_protocol
