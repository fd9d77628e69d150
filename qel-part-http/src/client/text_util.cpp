/*
 * Trims and searches UTF-8 text by Unicode white space, and uppercases ASCII letters. Both scans
 * decode one character at a time and step by the length the decoder reports, which is at least 1,
 * so malformed input cannot stall them.
 */
#include "text_util.hpp"

#include <cstdint>

namespace qel_part_http::client {

namespace {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character at `i`; malformed bytes decode as themselves (never white space) with length 1.
char32_t decode_at(std::string_view text, size_t i, size_t& length)
{
    auto byte = [&](size_t k) { return uint8_t(text[k]); };
    uint8_t lead = byte(i);
    length = 1;
    if (lead < 0x80)
        return lead;
    size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + extra >= text.size())
        return 0xFFFD;
    // Keeps the lead byte's payload bits: for E3 80 80, extra is 2, the mask 0x0F leaves 3, and
    // two shifts by six give 0x3000.
    char32_t c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    length = extra + 1;
    return c;
}

// The start of the last character before `end`.
size_t previous_start(std::string_view text, size_t end)
{
    // Needs `end` > 0. At most three steps back, since a UTF-8 character has no more than three
    // continuation bytes.
    size_t i = end - 1;
    size_t steps = 0;
    while (i > 0 && (uint8_t(text[i]) & 0xC0) == 0x80 && steps < 3) {
        --i;
        ++steps;
    }
    return i;
}

} // namespace

std::string_view trim_unicode(std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t length;
        if (!is_white_space(decode_at(text, start, length)))
            break;
        start += length;
    }
    size_t end = text.size();
    while (end > start) {
        size_t begin = previous_start(text, end);
        size_t length;
        char32_t c = decode_at(text, begin, length);
        // The character must end exactly at `end`: with 20 80, the space decodes to length 1, not
        // 2, so the stray byte stays and trimming stops.
        if (begin + length != end || !is_white_space(c))
            break;
        end = begin;
    }
    // A view into the caller's buffer, empty when all was white space.
    return text.substr(start, end - start);
}

size_t find_unicode_space(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        size_t length;
        if (is_white_space(decode_at(text, i, length)))
            return i;
        i += length;
    }
    return text.size();
}

std::string ascii_uppercase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return out;
}

} // namespace qel_part_http::client
