/*
 * Percent-encodes bytes by looking them up in a table built at compile time, and converts name and
 * value pairs to and from form encoding. The parser, the single-string encoders and the form
 * serialiser share percent_encode_append, so a change to the table affects them all. Form parsing
 * reverses the encoding and repairs text that is not valid UTF-8.
 */
#include "url_internal.hpp"

#include <array>

namespace qel_url {
namespace detail {
namespace {

// One bit per encode set; each set is a superset of the one before it except SpecialQuery/Path/Fragment,
// so the table records membership for each set separately.
constexpr uint8_t bit(EncodeSet set)
{
    // A table entry has eight bits, one for each of the eight sets listed in make_table, so a
    // further set needs a wider entry type.
    return static_cast<uint8_t>(1u << static_cast<unsigned>(set));
}

constexpr std::array<uint8_t, 256> make_table()
{
    std::array<uint8_t, 256> table {};
    auto add = [&](EncodeSet set, std::string_view chars) {
        for (char c : chars)
            table[static_cast<unsigned char>(c)] |= bit(set);
    };
    constexpr EncodeSet all[] = { EncodeSet::C0Control, EncodeSet::Fragment, EncodeSet::Query, EncodeSet::SpecialQuery,
        EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded };
    for (unsigned c = 0; c < 256; ++c) {
        // Applies to all sets, so a non-ASCII character is escaped byte by byte: C3 A9 becomes
        // "%C3%A9".
        if (c < 0x20 || c > 0x7E)
            for (EncodeSet set : all)
                table[c] |= bit(set);
    }
    // Fragment encodes '`' but not '#', and Query the reverse, so neither contains the other.
    add(EncodeSet::Fragment, " \"<>`");
    constexpr std::string_view query = " \"#<>";
    add(EncodeSet::Query, query);
    add(EncodeSet::SpecialQuery, query);
    add(EncodeSet::SpecialQuery, "'");
    constexpr std::string_view path = "?^`{}";
    constexpr std::string_view userinfo = "/:;=@[\\]|";
    constexpr std::string_view component = "$%&+,";
    for (EncodeSet set : { EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded }) {
        add(set, query);
        add(set, path);
    }
    for (EncodeSet set : { EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded })
        add(set, userinfo);
    // '%' is encoded only from here on. The Path, Query and Userinfo sets keep "%20" as it is,
    // while Component turns it into "%2520".
    for (EncodeSet set : { EncodeSet::Component, EncodeSet::FormUrlencoded })
        add(set, component);
    // This leaves letters, digits, '*', '-', '.' and '_' unescaped in form encoding.
    add(EncodeSet::FormUrlencoded, "!'()~");
    return table;
}

constexpr std::array<uint8_t, 256> s_table = make_table();
constexpr char s_hex[] = "0123456789ABCDEF";

} // namespace

bool in_encode_set(unsigned char c, EncodeSet set)
{
    return (s_table[c] & bit(set)) != 0;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set, bool space_as_plus)
{
    const uint8_t mask = bit(set);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        // Must come before the table test, because the form set contains the space and would give
        // "%20".
        if (space_as_plus && c == ' ') {
            out += '+';
        } else if (s_table[c] & mask) {
            char encoded[3] = { '%', s_hex[c >> 4], s_hex[c & 15] };
            out.append(encoded, 3);
        } else {
            out += ch;
        }
    }
}

} // namespace detail

std::string percent_encode(std::string_view bytes, EncodeSet set)
{
    std::string out;
    out.reserve(bytes.size());
    detail::percent_encode_append(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view text)
{
    // The qualification is needed: a plain percent_decode would name this function and recurse.
    return qel::percent_decode(text);
}

std::string form_urlencode_component(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    detail::percent_encode_append(out, text, EncodeSet::FormUrlencoded, true);
    return out;
}

std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair writes at least '=', so out is empty only before the first pair, even when
        // names and values are empty.
        if (!out.empty())
            out += '&';
        detail::percent_encode_append(out, name, EncodeSet::FormUrlencoded, true);
        out += '=';
        detail::percent_encode_append(out, value, EncodeSet::FormUrlencoded, true);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input)
{
    std::vector<std::pair<std::string, std::string>> output;
    auto decode = [](std::string_view part) {
        std::string replaced(part);
        // Done before decoding, so that an escaped plus, "%2B", still comes out as '+' and not as
        // a space.
        for (char& c : replaced)
            if (c == '+')
                c = ' ';
        std::string bytes = percent_decode(replaced);
        return detail::is_valid_utf8(bytes) ? bytes : detail::utf8_sanitize(bytes);
    };
    while (!input.empty()) {
        size_t amp = input.find('&');
        std::string_view sequence = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view {} : input.substr(amp + 1);
        // Skips the gaps in input such as "a=1&&b=2".
        if (sequence.empty())
            continue;
        // Splits at the first '=' only: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty
        // value. Order and duplicate names are kept.
        size_t eq = sequence.find('=');
        std::string_view name = sequence.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view {} : sequence.substr(eq + 1);
        output.emplace_back(decode(name), decode(value));
    }
    return output;
}

} // namespace qel_url
