/*
 * Turns the host part of a URL into its serialised form and kind, and converts domains between
 * Unicode and ASCII through ICU. parse_host picks the route: brackets lead to the IPv6 parser, an
 * opaque host is checked and percent-encoded, and the rest goes through domain_to_ascii and then,
 * if the last label looks like a number, to the IPv4 parser. A refusal at any step comes back as
 * nullopt and refuses the whole host, while domain_to_unicode falls back to its input. The state
 * shared between calls is a pair of ICU handles, opened on first use and kept.
 */
#include "url_internal.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace qel_url {
namespace detail {
namespace {

// '%' is not in this list, so an opaque host may carry percent escapes. Bytes of multi-byte UTF-8
// characters don't match either.
bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// '%' is refused here because domains arrive already decoded: "a%2541" decodes once to "a%41" and
// must not be decoded again.
bool is_forbidden_domain_code_point(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters without this cast.
    auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// An IPv4 number; values past 2^32 saturate there, since any of them is refused alike.
std::optional<uint64_t> parse_ipv4_number(std::string_view input)
{
    // An empty part is no number, which is what refuses "1..2" as an address.
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    // "0x" alone leaves no digits and counts as 0. A lone "0" is too short for either prefix and
    // stays decimal, "010" is 8, and "08" fails because 8 is not an octal digit.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    uint64_t value = 0;
    constexpr uint64_t limit = uint64_t { 1 } << 32;
    for (char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex(c))
            digit = static_cast<unsigned>(ascii_hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        // This can't overflow: value is at most 2^32 here, and sixteen times that plus 15 fits
        // easily in 64 bits.
        value = value * radix + digit;
        if (value > limit)
            value = limit;
    }
    return value;
}

bool ends_in_a_number(std::string_view input)
{
    // One trailing dot is allowed for, so "1.2.3.4." is still seen as an address.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty())
            return false;
    }
    size_t dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty())
        return false;
    bool all_digits = true;
    for (char c : last)
        all_digits = all_digits && is_ascii_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input)
{
    if (!input.empty() && input.back() == '.' && input.size() > 1)
        input.remove_suffix(1);
    std::array<uint64_t, 4> numbers {};
    size_t count = 0;
    while (true) {
        size_t dot = input.find('.');
        // Tested before the store, so a fifth part can't write past the array.
        if (count == 4)
            return std::nullopt;
        auto number = parse_ipv4_number(input.substr(0, dot));
        if (!number)
            return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        input.remove_prefix(dot + 1);
    }
    for (size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // The last part may fill 5 - count bytes: below 256 with four parts, below 65536 with three,
    // below 2^32 with one. A number that saturated at 2^32 therefore fails for every count.
    if (numbers[count - 1] >= (uint64_t { 1 } << (8 * (5 - count))))
        return std::nullopt;
    uint64_t ipv4 = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address)
{
    std::string out;
    for (int i = 3; i >= 0; --i) {
        // Three digits are the longest a byte can give, and to_chars writes no terminator.
        char buffer[4];
        auto result = std::to_chars(buffer, buffer + 4, (address >> (8 * i)) & 0xFF);
        out.append(buffer, result.ptr);
        if (i)
            out += '.';
    }
    return out;
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input)
{
    std::array<uint16_t, 8> address {};
    size_t piece_index = 0;
    // The index of the piece that follows "::", or none while no "::" has been met.
    std::optional<size_t> compress;
    size_t pointer = 0;
    // Returns -1 past the end, so looking ahead needs no separate bounds check. The cast keeps the
    // byte 0xFF from being taken for that -1.
    auto at = [&](size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    // A leading colon is valid only as half of "::". The gap takes up one piece index itself,
    // hence the increment before the store.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(pointer) == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress)
                return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && at(pointer) != -1 && is_ascii_hex(static_cast<char>(at(pointer)))) {
            value = value * 16 + static_cast<unsigned>(ascii_hex_value(static_cast<char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so the pointer
            // goes back to read them again as decimal.
            pointer -= length;
            // The tail fills two pieces, so it has to start at piece 6 or earlier.
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer))))
                    return std::nullopt;
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    int number = at(pointer) - '0';
                    // -1 means that no digit has been read yet. A piece that is already 0 takes no
                    // further digit, so leading zeros as in "01" are refused.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            // The inner loop ends only at the end of the input, so nothing can follow the IPv4
            // tail.
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end, as in "1:", is refused. In "1::" the next character is
            // the second colon, which the top of the loop handles.
            if (at(pointer) == -1)
                return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index++] = static_cast<uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For
        // "1::2" compress is 2 and piece_index 3, so one swap exchanges pieces 2 and 7 and gives
        // 1:0:0:0:0:0:0:2.
        size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address)
{
    // Compress the first longest run of two or more zero pieces.
    int compress = -1;
    // Starting at 1 leaves a lone zero piece written out, and the strict comparison below keeps
    // the first of two runs of equal length.
    size_t best = 1;
    for (size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = static_cast<int>(i);
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // After an earlier piece its own ':' is already written, so one more completes the
            // "::"; at the very start both are needed. Pieces 1, six zeros and 1 give "[1::1]".
            out += i == 0 ? "::" : ":";
            // One less than the run, because the loop's own increment adds the last step.
            i += static_cast<int>(best) - 1;
            continue;
        }
        char buffer[4];
        auto result = std::to_chars(buffer, buffer + 4, address[static_cast<size_t>(i)], 16);
        out.append(buffer, result.ptr);
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

} // namespace

// Reads the first four characters in either letter case, so the view may run on past the label, as
// it does when domain_to_ascii passes the rest of a domain.
bool has_ace_prefix(std::string_view label)
{
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-'
        && label[3] == '-';
}

const UIDNA* uts46(bool strict)
{
    auto open = [](uint32_t options) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(options, &status);
        return U_SUCCESS(status) ? idna : nullptr;
    };
    // Non-transitional, CheckBidi and CheckJoiners always; STD3 rules only when strict. Hyphen placement and DNS
    // lengths are checked by ICU regardless, so those errors are filtered out below instead.
    constexpr uint32_t base
        = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    // Each handle is opened once, on the first call, and is not closed. If opening fails the null
    // is kept too, so callers have to test for it.
    static const UIDNA* s_lenient = open(base);
    static const UIDNA* s_strict = open(base | UIDNA_USE_STD3_RULES);
    return strict ? s_strict : s_lenient;
}

namespace {

// A Punycode label must not decode to another "xn--" label: such a label would be read as Punycode once more
// by whoever takes it back, so two parsers could disagree on the host.
bool decodes_to_ace_prefix(const UIDNA* idna, std::string_view label)
{
    char buffer[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_labelToUnicodeUTF8(
        idna, label.data(), static_cast<int32_t>(label.size()), buffer, sizeof buffer, &info, &status);
    // ICU gives the length it needs, so the second attempt has room. The status and info must be
    // reset first, since ICU functions return at once when handed a failed status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        std::string decoded(static_cast<size_t>(length), '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), decoded.data(),
            static_cast<int32_t>(decoded.size()), &info, &status);
        return U_FAILURE(status) || has_ace_prefix(std::string_view(decoded).substr(0, static_cast<size_t>(length)));
    }
    // A failed conversion counts as a hit, so the caller refuses the label when it can't be
    // checked.
    return U_FAILURE(status) || has_ace_prefix(std::string_view(buffer, static_cast<size_t>(length)));
}

} // namespace

std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque)
{
    // Comes before the other routes, because both of them refuse '[' and ':' as forbidden
    // characters.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return ParsedHost { serialize_ipv6(*address), HostKind::Ipv6 };
    }
    if (is_opaque) {
        for (char c : input)
            if (is_forbidden_host_code_point(c))
                return std::nullopt;
        // An opaque host is not mapped or lower-cased, and it may be empty, whereas an empty
        // domain is refused in domain_to_ascii.
        ParsedHost host { {}, input.empty() ? HostKind::Empty : HostKind::Opaque };
        percent_encode_append(host.text, input, EncodeSet::C0Control);
        return host;
    }
    std::optional<std::string> ascii;
    if (input.find('%') == std::string_view::npos) {
        ascii = domain_to_ascii(input);
    } else {
        // Decoded escapes can yield any bytes, so invalid UTF-8 is repaired before the domain
        // mapping sees it.
        std::string domain = percent_decode(input);
        ascii = domain_to_ascii(is_valid_utf8(domain) ? domain : utf8_sanitize(domain));
    }
    if (!ascii)
        return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address)
            return std::nullopt;
        return ParsedHost { serialize_ipv4(*address), HostKind::Ipv4 };
    }
    return ParsedHost { std::move(*ascii), HostKind::Domain };
}

} // namespace detail

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict)
{
    std::string result;
    // Strict callers skip the shortcut, because the STD3 character rules and the length limits are
    // checked by ICU.
    bool simple = !be_strict;
    if (simple) {
        // ASCII without Punycode labels maps to its lower case under UTS 46 (STD3 rules off), so ICU is not needed.
        size_t label_start = 0;
        // Each label is tested for the prefix once, at its fourth character: in "a.xn--b"
        // label_start is 2 and the test comes at index 5. A hit or a non-ASCII byte ends the loop
        // and sends the domain to ICU.
        for (size_t i = 0; i < domain.size() && simple; ++i) {
            auto c = static_cast<unsigned char>(domain[i]);
            if (c >= 0x80)
                simple = false;
            else if (c == '.')
                label_start = i + 1;
            else if (i == label_start + 3 && detail::has_ace_prefix(domain.substr(label_start)))
                simple = false;
        }
    }
    if (simple) {
        result.resize(domain.size());
        for (size_t i = 0; i < domain.size(); ++i)
            result[i] = detail::ascii_lower(domain[i]);
    } else {
        const UIDNA* idna = detail::uts46(be_strict);
        if (!idna)
            return std::nullopt;
        result.resize(domain.size() * 2 + 16);
        while (true) {
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            UErrorCode status = U_ZERO_ERROR;
            int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                result.data(), static_cast<int32_t>(result.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                // The length ICU asks for leaves no room for a terminator. That gives a warning
                // and not a failure, and the text is taken by its length.
                result.resize(static_cast<size_t>(length));
                continue;
            }
            if (U_FAILURE(status))
                return std::nullopt;
            // Hyphen placement is forgiven in both modes, empty labels and excess lengths only in
            // the lenient one. Whatever error bit is left over refuses the domain.
            uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
            if (!be_strict)
                ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
            if (info.errors & ~ignored)
                return std::nullopt;
            result.resize(static_cast<size_t>(length));
            break;
        }
        // Walks the labels of the converted name, so prefixed labels that ICU produced are checked
        // as well as those in the input. The last label ends at the size, which puts start one
        // past it and stops the loop: for "a.b" start goes 0, 2, 4.
        for (size_t start = 0; start <= result.size();) {
            size_t end = std::min(result.find('.', start), result.size());
            std::string_view label = std::string_view(result).substr(start, end - start);
            if (detail::has_ace_prefix(label) && detail::decodes_to_ace_prefix(idna, label))
                return std::nullopt;
            start = end + 1;
        }
    }
    // Catches an empty input, and also one that the mapping empties, such as a lone soft hyphen.
    if (result.empty())
        return std::nullopt;
    // Checked on the result and not on the input, because the mapping can create forbidden
    // characters: a full-width solidus turns into a plain '/'.
    for (char c : result)
        if (detail::is_forbidden_domain_code_point(c))
            return std::nullopt;
    return result;
}

// Gives text in all cases: if ICU can't be opened or the call fails, the input comes back as it
// was. Callers that must know whether a label converted cleanly can't tell from this result.
std::string domain_to_unicode(std::string_view ascii_domain)
{
    const UIDNA* idna = detail::uts46(false);
    if (!idna)
        return std::string(ascii_domain);
    // A first estimate of the size; if it is too small, the loop grows the string to the length
    // ICU reports and converts again.
    std::string result(ascii_domain.size() * 3 + 16, '\0');
    while (true) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = uidna_nameToUnicodeUTF8(idna, ascii_domain.data(), static_cast<int32_t>(ascii_domain.size()),
            result.data(), static_cast<int32_t>(result.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.resize(static_cast<size_t>(length));
            continue;
        }
        // Errors only flag labels; the standard keeps the converted text regardless.
        if (U_FAILURE(status))
            return std::string(ascii_domain);
        result.resize(static_cast<size_t>(length));
        return result;
    }
}

} // namespace qel_url
