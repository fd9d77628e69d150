#pragma once

#include "qel_url/url.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/utf8.hpp"

#include <unicode/uidna.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_url::detail {

using HostKind = Url::HostKind;

// The URL record of the standard, with the path kept serialised: "/a/b" is the list ["a", "b"], "" the empty list;
// an opaque path is kept as it stands.
struct Components {
    std::string scheme;
    std::string username;
    std::string password;
    std::string host; // serialised; meaningful unless host_kind is None
    HostKind host_kind = HostKind::None;
    std::optional<uint16_t> port;
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

enum class State : uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Returns 0 for schemes without a default port; special schemes are the ones with an entry (and "file").
bool is_special_scheme(std::string_view scheme);
uint16_t default_port(std::string_view scheme);

// The basic URL parser. Without an override, `url` must be fresh; with one, `url` is changed in place and false
// means the input was refused (the caller keeps its copy untouched).
bool basic_parse(std::string_view input, const Components* base, Components& url, std::optional<State> state_override);

struct ParsedHost {
    std::string text;
    HostKind kind;
};
std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque);

// "xn--" in any letter case.
bool has_ace_prefix(std::string_view label);
// ICU's UTS 46 processing, shared by every thread; null when ICU cannot give it.
const UIDNA* uts46(bool strict);

// Appends `bytes` to `out`, percent-encoding each byte in `set` (every non-ASCII byte is in every set).
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set, bool space_as_plus = false);
bool in_encode_set(unsigned char c, EncodeSet set);

// Replaces each ill-formed UTF-8 sequence with U+FFFD (the WHATWG "UTF-8 decode without BOM" on bytes).
inline std::string utf8_sanitize(std::string_view bytes)
{
    return qel::utf8::decode_lossy(bytes);
}
inline bool is_valid_utf8(std::string_view bytes)
{
    return qel::utf8::is_valid(bytes);
}

inline bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
inline bool is_ascii_hex(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
using qel::ascii_hex_value;
using qel::ascii_lower;

} // namespace qel_url::detail
