// Completion reads every library row on every keystroke, and a full URL parse per row costs more than a keystroke
// may. Most stored addresses are already in the parser's normal form; this recognises those and answers from the
// text itself, exactly as the parser would. Anything it is not sure of is left to the parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wayvane_model {

struct SimpleAuthority {
    bool https = false;
    std::string_view host; // lower-case domain, as serialised
    std::optional<uint16_t> port; // an explicit port other than the scheme's default
    size_t end = 0; // offset of the first character after the authority
};

// The scheme, host and port of an http(s) address whose authority the parser would keep as it is. Nothing after
// the authority can make such an address fail to parse.
std::optional<SimpleAuthority> simple_web_authority(std::string_view url);

struct SimpleWebUrl {
    bool https = false;
    std::string_view host; // lower-case domain, as serialised
    std::optional<uint16_t> port; // an explicit port other than the scheme's default
    std::string_view path; // as serialised: starts with "/"; empty when the text omits the root path
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    size_t fragment_start = 0; // offset of '#' in the text, or the text's length
};

// An http(s) address whose serialisation is the text itself, save a missing root path; none when unsure.
std::optional<SimpleWebUrl> simple_web_url(std::string_view url);

// The page key of a simple address without a parse.
std::string simple_canonical(std::string_view url, const SimpleWebUrl& simple);
// Whether the page key of a simple address equals `key`, without building it.
bool simple_canonical_equals(std::string_view url, const SimpleWebUrl& simple, std::string_view key);

} // namespace wayvane_model
