/*
 * Gives cheap answers for ASCII text and turns to Unicode data for the rest. Lower-casing goes
 * through lower_into, which picks one of three routes by what the text contains; lowered and
 * lower_mapping only supply a buffer for it.
 */
#include "text.hpp"

#include <cstdint>
#include <cstring>
#include <unicode/uchar.h>

namespace wayvane_model::text {

bool is_ascii(std::string_view text)
{
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // The mask picks the top bit of each of the eight bytes, which is set just for non-ASCII.
        // memcpy is used because the text need not be aligned for a 64-bit read.
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && qel::ascii_equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Replaces the contents of `out`. `text` must not be a view into `out`, which is resized or
// cleared before the text has been read.
void lower_into(std::string& out, std::string_view text)
{
    if (is_ascii(text)) {
        out.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            out[i] = ascii_lower(text[i]);
        return;
    }
    // Final sigma depends on the letters around it; leave that to ICU.
    if (text.find("\xCE\xA3") != std::string_view::npos) {
        out = qel::utf8::to_lower(text);
        return;
    }
    // Without a capital sigma the full lower-case mapping is per character, and differs from the simple mapping
    // only for U+0130.
    out.clear();
    for (size_t pos = 0; pos < text.size();) {
        auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            out += ascii_lower(char(c));
            ++pos;
            continue;
        }
        // Advances `pos` itself, so this branch needs no step of its own.
        char32_t scalar = next_char(text, pos);
        if (scalar == 0x130)
            out += "i\xCC\x87";
        else
            qel::utf8::append(out, char32_t(u_tolower(UChar32(scalar))));
    }
}

std::string lowered(std::string_view text)
{
    std::string out;
    lower_into(out, text);
    return out;
}

std::string upper_mapping(char32_t c)
{
    std::string one;
    qel::utf8::append(one, c);
    // Needs a string because the result may be longer than its input: "ß" becomes "SS".
    return qel::utf8::to_upper(one);
}

std::string lower_mapping(char32_t c)
{
    std::string one;
    qel::utf8::append(one, c);
    return lowered(one);
}

bool is_unicode_alphanumeric(char32_t c)
{
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))
        return true;
    // Catches numbers without the alphabetic property, such as "7" and "½".
    auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

} // namespace wayvane_model::text
