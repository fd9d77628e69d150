/*
 * Parses JSON text into a tree of `JsonValue` and gives typed access to it. A `Reader` moves one
 * cursor forward: `read_value` chooses a reader by the next character, and on success that reader
 * leaves the cursor just past what it consumed. The first failure is recorded with its position,
 * and the nested calls unwind by returning false until `read_document` returns the error. Integers
 * that fit 64 bits stay exact, unsigned unless negative, and the number accessors build on that
 * split.
 */
#include "qel_base/strict_json.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <fmt/core.h>
#include <limits>
#include <tuple>
#include <unordered_set>

namespace qel {

std::optional<bool> JsonValue::as_bool() const
{
    if (auto* value = std::get_if<bool>(&m_value))
        return *value;
    return std::nullopt;
}

// Non-negative integers are stored unsigned by the reader, so both integer forms are tried. Values
// from 2^63 up give nullopt, and so does a float such as 1.0.
std::optional<int64_t> JsonValue::as_i64() const
{
    if (auto* value = std::get_if<int64_t>(&m_value))
        return *value;
    if (auto* value = std::get_if<uint64_t>(&m_value); value && *value <= uint64_t(std::numeric_limits<int64_t>::max()))
        return int64_t(*value);
    return std::nullopt;
}

std::optional<uint64_t> JsonValue::as_u64() const
{
    // Looks at the unsigned form alone: the reader stores an integer as signed only when it is
    // below zero, which has no unsigned equivalent.
    if (auto* value = std::get_if<uint64_t>(&m_value))
        return *value;
    return std::nullopt;
}

// Integers are converted too; beyond 2^53 the result may be rounded.
std::optional<double> JsonValue::as_f64() const
{
    if (auto* value = std::get_if<double>(&m_value))
        return *value;
    if (auto* value = std::get_if<int64_t>(&m_value))
        return double(*value);
    if (auto* value = std::get_if<uint64_t>(&m_value))
        return double(*value);
    return std::nullopt;
}

// Searches in document order, so with kept duplicates the first one wins. The result is null for a
// missing key and for a value that is not an object; otherwise it points into this value and lasts
// only as long as the member does.
const JsonValue* JsonValue::find(std::string_view key) const
{
    if (auto* object = as_object()) {
        for (const auto& [name, value] : *object) {
            if (name == key)
                return &value;
        }
    }
    return nullptr;
}

std::string JsonError::text() const
{
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// Serves a single document, since cursor and error are never reset. The text is only viewed and
// must outlive the reader.
class Reader {
public:
    Reader(std::string_view text, const StrictJsonOptions& options)
        : m_text(text)
        , m_depth_limit(options.depth_limit)
        , m_keep_duplicates(options.keep_duplicate_keys)
        , m_minus_zero_as_float(options.minus_zero_as_float)
    { }

    [[nodiscard]] std::expected<JsonValue, JsonError> read_document()
    {
        skip_white_space();
        JsonValue value;
        // Each path that returns false has gone through `fail`, so `m_error` is set here.
        if (!read_value(value, 0))
            return std::unexpected(std::move(*m_error));
        skip_white_space();
        // A document is one value: in "1 2" the 2 is an error.
        if (m_pos != m_text.size())
            return std::unexpected(error_at(m_pos, "trailing characters"));
        return value;
    }

private:
    // Records the first error; the readers then unwind by returning false.
    bool fail(size_t pos, std::string message)
    {
        m_error = error_at(pos, std::move(message));
        return false;
    }

    JsonError error_at(size_t pos, std::string message) const
    {
        JsonError error { std::move(message), 1, 1 };
        size_t line_start = 0;
        for (size_t i = 0; i < pos && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++error.line;
                line_start = i + 1;
            }
        }
        error.column = 1 + utf8::scalar_count(m_text.substr(line_start, pos - line_start));
        return error;
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    // Needs `at_end` to be false, which callers must check first.
    char peek() const { return m_text[m_pos]; }

    void skip_white_space()
    {
        // JSON allows just these four characters, fewer than the Unicode White_Space set.
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }

    bool expect_literal(std::string_view literal)
    {
        // Compares only the literal's own length: in "nullx" the x is left for the caller, which
        // refuses it as trailing or as a missing separator. Text that ends early, such as "nul",
        // fails to match.
        if (m_text.substr(m_pos, literal.size()) != literal)
            return fail(m_pos, "expected value");
        m_pos += literal.size();
        return true;
    }

    // Expects white space to be skipped already. `depth` is the number of arrays and objects open
    // around the value; only the container readers get it raised by one.
    bool read_value(JsonValue& out, size_t depth)
    {
        if (at_end())
            return fail(m_pos, "EOF while parsing a value");
        switch (peek()) {
        case 'n':
            if (!expect_literal("null"))
                return false;
            out = JsonValue();
            return true;
        case 't':
            if (!expect_literal("true"))
                return false;
            out = JsonValue(true);
            return true;
        case 'f':
            if (!expect_literal("false"))
                return false;
            out = JsonValue(false);
            return true;
        case '"': {
            std::string text;
            if (!read_string(text))
                return false;
            out = JsonValue(std::move(text));
            return true;
        }
        case '[':
            return read_array(out, depth + 1);
        case '{':
            return read_object(out, depth + 1);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return read_number(out);
            return fail(m_pos, "expected value");
        }
    }

    // Bounds the recursion and with it the stack that nested input can use. With a limit of 2,
    // "[[1]]" is read and "[[[1]]]" is refused.
    bool enter(size_t depth)
    {
        if (depth > m_depth_limit)
            return fail(m_pos, "recursion limit exceeded");
        return true;
    }

    bool read_array(JsonValue& out, size_t depth)
    {
        if (!enter(depth))
            return false;
        ++m_pos; // '['
        JsonArray elements;
        skip_white_space();
        // The only place where `]` may come without a value before it. After a comma the loop goes
        // on to `read_value`, so "[1,]" fails with "expected value".
        if (!at_end() && peek() == ']') {
            ++m_pos;
            out = JsonValue(std::move(elements));
            return true;
        }
        while (true) {
            skip_white_space();
            // The element is read in place. The reference holds during the nested call, because
            // deeper levels fill lists of their own.
            if (!read_value(elements.emplace_back(), depth))
                return false;
            skip_white_space();
            if (at_end())
                return fail(m_pos, "EOF while parsing a list");
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                out = JsonValue(std::move(elements));
                return true;
            }
            return fail(m_pos, "expected `,` or `]`");
        }
    }

    bool read_object(JsonValue& out, size_t depth)
    {
        if (!enter(depth))
            return false;
        ++m_pos; // '{'
        JsonObject members;
        // Small objects are searched directly; a set is built only once an object grows large.
        std::unordered_set<std::string> key_set;
        skip_white_space();
        // As with arrays, an empty object ends here, so a `}` after a comma fails as a key that is
        // not a string.
        if (!at_end() && peek() == '}') {
            ++m_pos;
            out = JsonValue(std::move(members));
            return true;
        }
        while (true) {
            skip_white_space();
            if (at_end())
                return fail(m_pos, "EOF while parsing an object");
            if (peek() != '"')
                return fail(m_pos, "key must be a string");
            // Kept so that a duplicate is reported at the opening quote of its key and not after
            // it.
            size_t key_pos = m_pos;
            std::string key;
            if (!read_string(key))
                return false;
            if (!m_keep_duplicates && has_key(members, key_set, key))
                return fail(key_pos, fmt::format("duplicate key {}", quote_key(key)));
            skip_white_space();
            if (at_end())
                return fail(m_pos, "EOF while parsing an object");
            if (peek() != ':')
                return fail(m_pos, "expected `:`");
            ++m_pos;
            skip_white_space();
            // Builds the member in place with the key and an empty value, which the next call
            // fills.
            auto& member
                = members.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::tuple<>());
            if (!read_value(member.second, depth))
                return false;
            skip_white_space();
            if (at_end())
                return fail(m_pos, "EOF while parsing an object");
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                out = JsonValue(std::move(members));
                return true;
            }
            return fail(m_pos, "expected `,` or `}`");
        }
    }

    // Looks through the members directly while there are fewer than 16, then switches to the set,
    // so that large objects do not cost quadratic time. When this returns false, the caller must
    // add the key to `members`.
    static bool has_key(const JsonObject& members, std::unordered_set<std::string>& key_set, const std::string& key)
    {
        constexpr size_t linear_limit = 16;
        if (members.size() < linear_limit) {
            for (const auto& member : members) {
                if (member.first == key)
                    return true;
            }
            return false;
        }
        // Runs once, when the object reaches 16 members: the set takes over the keys added so far.
        if (key_set.empty()) {
            for (const auto& member : members)
                key_set.insert(member.first);
        }
        // One insert both tests and records the key, which keeps the set in step with `members`
        // for the next call.
        return !key_set.insert(key).second;
    }

    static std::string quote_key(std::string_view key)
    {
        std::string out = "\"";
        for (char c : key) {
            if (c == '"' || c == '\\')
                out += '\\';
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04x}", unsigned(c));
            else
                out += c;
        }
        return out + "\"";
    }

    bool read_hex4(uint32_t& out)
    {
        // The subtraction cannot wrap, as the cursor never passes the end of the text.
        if (m_text.size() - m_pos < 4)
            return fail(m_text.size(), "EOF while parsing a string");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_pos];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = uint32_t(c - 'A' + 10);
            else
                return fail(m_pos, "invalid escape");
            out = out * 16 + digit;
            ++m_pos;
        }
        return true;
    }

    // Starts at the opening quote and appends the decoded text to `out`. Plain characters are
    // copied and escapes go to `read_escape`; on failure `out` may hold the part read so far.
    bool read_string(std::string& out)
    {
        ++m_pos; // opening quote
        while (true) {
            if (at_end())
                return fail(m_pos, "EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_pos;
                return true;
            }
            // JSON requires control characters to be escaped, so a raw newline or tab inside a
            // string is an error.
            if (c < 0x20)
                return fail(m_pos, "control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                if (!read_escape(out))
                    return false;
                continue;
            }
            if (c < 0x80) {
                out += char(c);
                ++m_pos;
                continue;
            }
            // Multi-byte sequences are checked one at a time and copied as they stand, so
            // ill-formed bytes are refused and not replaced by U+FFFD.
            utf8::Step step = utf8::decode_step(m_text.substr(m_pos));
            if (!step.valid)
                return fail(m_pos, "invalid UTF-8");
            out.append(m_text.substr(m_pos, step.length));
            m_pos += step.length;
        }
    }

    bool read_escape(std::string& out)
    {
        // Most errors below point at this backslash and not at the character where reading
        // stopped.
        size_t start = m_pos;
        ++m_pos; // backslash
        if (at_end())
            return fail(m_pos, "EOF while parsing a string");
        char c = peek();
        ++m_pos;
        switch (c) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return fail(start, "invalid escape");
        }
        uint32_t unit;
        if (!read_hex4(unit))
            return false;
        // A trailing surrogate has meaning only as the second half of a pair, which is consumed
        // further down.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return fail(start, "lone trailing surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (m_text.substr(m_pos, 2) != "\\u")
                return fail(start, "lone leading surrogate in hex escape");
            size_t second_start = m_pos;
            m_pos += 2;
            uint32_t low;
            if (!read_hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail(second_start, "lone leading surrogate in hex escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, char32_t(unit));
        return true;
    }

    // Walks the JSON number grammar first, which is stricter than that of `parse_double`: "+1",
    // ".5", "1." and "01" all fail. The token is converted only after its extent and form are
    // known.
    bool read_number(JsonValue& out)
    {
        size_t start = m_pos;
        auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++m_pos;
        }
        if (!digit())
            return fail(m_pos, "invalid number");
        if (peek() == '0') {
            ++m_pos;
            if (digit())
                return fail(m_pos, "invalid number"); // no leading zeros
        } else {
            while (digit())
                ++m_pos;
        }
        // The form decides the type, not the value: "1.0" and "1e2" become floats although they
        // are whole.
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++m_pos;
            if (!digit())
                return fail(m_pos, "invalid number");
            while (digit())
                ++m_pos;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++m_pos;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++m_pos;
            if (!digit())
                return fail(m_pos, "invalid number");
            while (digit())
                ++m_pos;
        }
        std::string_view token = m_text.substr(start, m_pos - start);
        if (!is_float) {
            if (negative) {
                if (auto value = parse_integer<int64_t>(token)) {
                    // An integer cannot hold the sign of "-0", so the option chooses between the
                    // float -0.0 and a plain unsigned 0.
                    if (*value == 0)
                        out = m_minus_zero_as_float ? JsonValue(-0.0) : JsonValue(uint64_t(0));
                    else
                        out = JsonValue(*value);
                    return true;
                }
            } else if (auto value = parse_integer<uint64_t>(token)) {
                out = JsonValue(*value);
                return true;
            }
            // Beyond 64 bits: the nearest float, as other readers do.
        }
        // Also reached by integers that do not fit: 18446744073709551615 stays exact, one more
        // becomes a float. The empty spellings turn off the non-finite words.
        auto value = parse_double(token, NonFiniteSpelling { "", "", "" });
        // `parse_double` gives infinity for "1e999", which JSON cannot express, so it is refused
        // here; "1e-999" passes as zero.
        if (!value || !std::isfinite(*value))
            return fail(start, "number out of range");
        out = JsonValue(*value);
        return true;
    }

    std::string_view m_text;
    // Byte offset of the next unread character, at most the size of the text.
    size_t m_pos { 0 };
    size_t m_depth_limit;
    bool m_keep_duplicates { false };
    bool m_minus_zero_as_float { false };
    // Empty until `fail` sets it; `read_document` moves it out.
    std::optional<JsonError> m_error;
};

} // namespace

std::expected<JsonValue, JsonError> parse_strict_json(std::string_view text, size_t depth_limit)
{
    // Options other than the depth limit keep their defaults.
    return Reader(text, StrictJsonOptions { .depth_limit = depth_limit }).read_document();
}

std::expected<JsonValue, JsonError> parse_strict_json(std::string_view text, const StrictJsonOptions& options)
{
    return Reader(text, options).read_document();
}

} // namespace qel
