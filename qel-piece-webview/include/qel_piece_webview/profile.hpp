// A web view's profile: its name, storage folder and private flag select the network session, and its key names the
// profile both in the per-thread session table and as its folder on disk, so the key must never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qel_piece_webview {

struct WebProfile {
    std::string name;
    std::optional<std::string> storage_dir;
    bool private_browsing { false };
    // The default profile: no name, no storage folder, not private.
    bool is_default() const { return name.empty() && !storage_dir && !private_browsing; }
    friend bool operator==(const WebProfile&, const WebProfile&) = default;
};

// name ":" None or Some("folder") ":" true/false.
std::string profile_key_text(const WebProfile& profile);
// "qel-" and the 16 lower-case hexadecimal digits of the FNV-1a 64 hash of the key text.
std::string profile_key(const WebProfile& profile);

} // namespace qel_piece_webview
