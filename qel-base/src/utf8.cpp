/*
 * Reads UTF-8 from byte strings to check, repair, count, trim, shorten and case-map text. The
 * scanning functions rest on decode_step, which takes one scalar or one ill-formed run off the
 * front and says how many bytes it spans; that length is at least 1, so their loops end. Functions
 * that return a new string replace each ill-formed run by U+FFFD, while the trimming ones return
 * views into the caller's bytes, which must outlive them. Case mapping repairs its input first and
 * then goes through one ICU case map shared by the process.
 */
#include "qel_base/utf8.hpp"

#include "qel_base/format_character.hpp"
#include "qel_base/panic.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

namespace qel::utf8 {

namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr std::string_view ellipsis = "\u2026";

bool in(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

const UCaseMap* root_case_map()
{
    // Opened on first use and kept until the process ends. A function-local static is initialized
    // once even when several threads arrive together.
    static UCaseMap* map = [] {
        UErrorCode error = U_ZERO_ERROR;
        UCaseMap* opened = ucasemap_open("", U_FOLD_CASE_DEFAULT, &error);
        if (U_FAILURE(error))
            panic("qel utf8: ICU case map unavailable");
        return opened;
    }();
    return map;
}

using CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseFunction function)
{
    // ICU gets well-formed text only: ill-formed runs have become U+FFFD before the mapping
    // starts.
    std::string source = is_valid(text) ? std::string(text) : decode_lossy(text);
    if (source.empty())
        return source;
    // A first guess, since mapping can lengthen text: 10 bytes get room for 10 + 5 + 8 = 23.
    std::string out(source.size() + source.size() / 2 + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reset for each attempt, because ICU functions return at once when handed a code that
        // already holds a failure.
        UErrorCode error = U_ZERO_ERROR;
        int32_t length
            = function(root_case_map(), out.data(), int32_t(out.size()), source.data(), int32_t(source.size()), &error);
        // On overflow ICU still answers the full length needed, so the second attempt has exactly
        // enough room. The missing terminator is then only a warning, which U_FAILURE does not
        // count.
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(size_t(length), '\0');
            continue;
        }
        if (U_FAILURE(error))
            panic("qel utf8: ICU case mapping failed");
        out.resize(size_t(length));
        return out;
    }
    panic("qel utf8: ICU case mapping failed");
}

} // namespace

// Precondition: bytes is not empty. The lead byte gives the number of continuation bytes and the
// top bits, and each continuation byte adds six more: E2 82 AC goes 0x2, 0x82, 0x20AC with length
// 3.
Step decode_step(std::string_view bytes)
{
    if (bytes.empty())
        panic("qel utf8: decode_step on empty input");
    auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = b(0);
    if (lead < 0x80)
        return { lead, 1, true };
    size_t needed;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    char32_t scalar;
    // C0 and C1 could only start overlong forms of ASCII, so they fall to the last branch, with
    // stray continuation bytes and F5 to FF.
    if (in(lead, 0xC2, 0xDF)) {
        needed = 1;
        scalar = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        needed = 2;
        scalar = lead & 0x0F;
        // After E0, a second byte below A0 would be an overlong form of something under U+0800. F0
        // has the same limit at 90, for scalars under U+10000.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (in(lead, 0xF0, 0xF4)) {
        needed = 3;
        scalar = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return { replacement, 1, false };
    }
    size_t i = 1;
    for (; i <= needed; ++i) {
        if (i >= bytes.size())
            return { replacement, i, false };
        unsigned char next = b(i);
        // The byte that does not fit is left out of the length, so it is decoded afresh next time:
        // E2 82 41 gives one ill-formed step of 2 bytes, then the letter A.
        if (i == 1 ? !in(next, low, high) : !in(next, 0x80, 0xBF))
            return { replacement, i, false };
        scalar = (scalar << 6) | (next & 0x3F);
    }
    return { scalar, i, true };
}

bool is_valid(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (static_cast<unsigned char>(bytes.front()) < 0x80) {
            bytes.remove_prefix(1);
            continue;
        }
        Step step = decode_step(bytes);
        if (!step.valid)
            return false;
        bytes.remove_prefix(step.length);
    }
    return true;
}

// The caller must pass a real scalar value, as surrogates and values above U+10FFFF are not
// checked for. U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string decode_lossy(std::string_view bytes)
{
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        Step step = decode_step(bytes);
        if (step.valid)
            out.append(bytes.substr(0, step.length));
        else
            append(out, replacement);
        bytes.remove_prefix(step.length);
    }
    return out;
}

// An ill-formed run counts as one, so the result matches the number of scalars in
// decode_lossy(text).
size_t scalar_count(std::string_view text)
{
    size_t count = 0;
    while (!text.empty()) {
        text.remove_prefix(decode_step(text).length);
        ++count;
    }
    return count;
}

bool is_white_space(char32_t scalar)
{
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_WHITE_SPACE);
}

bool is_format_character(char32_t scalar)
{
    return u_charType(UChar32(scalar)) == U_FORMAT_CHAR;
}

bool contains_white_space(std::string_view text)
{
    while (!text.empty()) {
        Step step = decode_step(text);
        if (step.valid && is_white_space(step.scalar))
            return true;
        text.remove_prefix(step.length);
    }
    return false;
}

// Ill-formed bytes count as text here and in trim_end, so trimming stops at them.
std::string_view trim_start(std::string_view text)
{
    while (!text.empty()) {
        Step step = decode_step(text);
        if (!step.valid || !is_white_space(step.scalar))
            break;
        text.remove_prefix(step.length);
    }
    return text;
}

std::string_view trim_end(std::string_view text)
{
    // Decoding runs forward only, so remember where the last non-white character ended.
    size_t end = 0;
    // For "a b" and two spaces, end moves to 1, then 3, and stays there. All-white text leaves it
    // at 0 and gives an empty view.
    for (size_t i = 0; i < text.size();) {
        Step step = decode_step(text.substr(i));
        i += step.length;
        if (!step.valid || !is_white_space(step.scalar))
            end = i;
    }
    return text.substr(0, end);
}

std::string elide_end(std::string_view text, size_t max_scalars)
{
    if (max_scalars == 0)
        return {};
    size_t kept = 0;
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        at += decode_step(text.substr(at)).length;
        // One place is kept for the ellipsis. With "abcd" and a limit of 3, kept becomes 2 and the
        // fourth scalar triggers the cut to "ab" plus the ellipsis; "abc" comes back whole. With a
        // limit of 1, kept stays 0 and only the ellipsis is left.
        if (++count == max_scalars - 1)
            kept = at;
        if (count > max_scalars)
            return decode_lossy(text.substr(0, kept)) + std::string(ellipsis);
    }
    return decode_lossy(text);
}

std::string elide_start(std::string_view text, size_t max_scalars)
{
    if (max_scalars == 0)
        return {};
    // Counted from the end by the bytes that start a scalar, which only well-formed text marks reliably.
    if (!is_valid(text))
        return elide_start(decode_lossy(text), max_scalars);
    size_t kept = text.size();
    size_t count = 0;
    for (size_t at = text.size(); at > 0;) {
        --at;
        // Bytes of the form 10xxxxxx continue a scalar, so only lead bytes are counted and the cut
        // never splits a character.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        if (++count == max_scalars - 1)
            kept = at;
        if (count > max_scalars)
            return std::string(ellipsis) + std::string(text.substr(kept));
    }
    return std::string(text);
}

std::string_view trim(std::string_view text)
{
    return trim_end(trim_start(text));
}

std::string to_lower(std::string_view text)
{
    return map_case(text, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view text)
{
    return map_case(text, ucasemap_utf8ToUpper);
}

} // namespace qel::utf8
