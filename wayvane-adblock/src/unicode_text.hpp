// Unicode-aware text helpers (ICU): trimming and splitting at White_Space, and lossy UTF-8 decoding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <utility>
#include <vector>

namespace wayvane_adblock::detail {

// The code point at `pos` and its length in bytes; a negative code point for an invalid sequence. Decodes in a
// window of at most four bytes, so that texts beyond 32-bit sizes are safe.
inline std::pair<UChar32, size_t> next_code_point(std::string_view s, size_t pos)
{
    auto const* data = reinterpret_cast<uint8_t const*>(s.data()) + pos;
    int32_t window = int32_t(std::min<size_t>(4, s.size() - pos));
    int32_t at = 0;
    UChar32 c;
    U8_NEXT(data, at, window, c);
    return { c, size_t(at) };
}

inline std::pair<UChar32, size_t> previous_code_point(std::string_view s, size_t end)
{
    size_t begin = end >= 4 ? end - 4 : 0;
    auto const* data = reinterpret_cast<uint8_t const*>(s.data()) + begin;
    int32_t at = int32_t(end - begin);
    UChar32 c;
    U8_PREV(data, 0, at, c);
    return { c, end - begin - size_t(at) };
}

inline bool is_white(UChar32 c)
{
    return c >= 0 && u_isUWhiteSpace(c);
}

// Unicode White_Space at the front and back; invalid bytes are not white space.
inline std::string_view trim_unicode(std::string_view s)
{
    size_t begin = 0;
    while (begin < s.size()) {
        auto [c, n] = next_code_point(s, begin);
        if (!is_white(c))
            break;
        begin += n;
    }
    size_t end = s.size();
    while (end > begin) {
        auto [c, n] = previous_code_point(s, end);
        if (!is_white(c))
            break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

// Pieces separated by Unicode white space.
inline std::vector<std::string_view> split_white(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    size_t piece = std::string_view::npos;
    while (at < s.size()) {
        auto [c, n] = next_code_point(s, at);
        bool white = is_white(c);
        if (white && piece != std::string_view::npos) {
            out.push_back(s.substr(piece, at - piece));
            piece = std::string_view::npos;
        } else if (!white && piece == std::string_view::npos) {
            piece = at;
        }
        at += n;
    }
    if (piece != std::string_view::npos)
        out.push_back(s.substr(piece));
    return out;
}

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (data[pos] < 0x80) {
            size_t run = pos;
            while (run < bytes.size() && data[run] < 0x80)
                ++run;
            out.append(bytes.substr(pos, run - pos));
            pos = run;
            continue;
        }
        // Decode one sequence in a window of at most four bytes, so that sizes beyond 32 bits are safe.
        int32_t window = int32_t(std::min<size_t>(4, bytes.size() - pos));
        int32_t at = 0;
        UChar32 c;
        U8_NEXT(data + pos, at, window, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(pos, size_t(at)));
        pos += size_t(at);
    }
    return out;
}

} // namespace wayvane_adblock::detail
