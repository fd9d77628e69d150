#include "qel_piece_webview/profile.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/hash.hpp"

#include <fmt/format.h>

namespace qel_piece_webview {

std::string profile_key_text(const WebProfile& profile)
{
    std::string text = profile.name;
    text += ':';
    text += qel::debug_option(profile.storage_dir);
    text += ':';
    text += profile.private_browsing ? "true" : "false";
    return text;
}

std::string profile_key(const WebProfile& profile)
{
    return fmt::format("qel-{:016x}", qel::fnv1a64(profile_key_text(profile)));
}

} // namespace qel_piece_webview
