#include "qel_persistence/fold.hpp"

#include <cstring>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <vector>

namespace qel_persistence {

namespace {

bool is_valid_utf8(std::string_view bytes)
{
    int32_t length = int32_t(bytes.size());
    int32_t i = 0;
    auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    // Most stored text is ASCII: it is passed over eight bytes at a time, and only what follows the first word holding
    // another byte is decoded.
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ull)
            break;
    }
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// UTF-8 to UTF-16; ill-formed subsequences become U+FFFD (ICU substitutes maximal subparts).
std::u16string to_utf16(std::string_view bytes)
{
    std::u16string out(bytes.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(
        out.data(), int32_t(out.size()), &length, bytes.data(), int32_t(bytes.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return out;
}

std::string to_utf8(std::u16string_view text)
{
    std::string out(text.size() * 3 + 1, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), &status);
    out.resize(U_SUCCESS(status) ? size_t(length) : 0);
    return out;
}

} // namespace

std::string lenient_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    return to_utf8(to_utf16(bytes));
}

std::string fold_text(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    std::u16string source = to_utf16(utf8);
    // Full lower-casing can lengthen the text (İ becomes two characters); retry once with the size ICU asks for.
    std::u16string folded(source.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length
            = u_strToLower(folded.data(), int32_t(folded.size()), source.data(), int32_t(source.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.assign(size_t(length) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return lenient_utf8(utf8);
        folded.resize(size_t(length));
        return to_utf8(folded);
    }
    return lenient_utf8(utf8);
}

size_t scalar_count(std::string_view utf8)
{
    size_t count = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

} // namespace qel_persistence
