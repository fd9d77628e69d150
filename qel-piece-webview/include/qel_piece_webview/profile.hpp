// A web view's profile: its name, storage folder and private flag select the network session, and its key names the
// profile both in the per-thread session table and as its folder on disk, so the key must never change. A private
// profile's session goes with its last view unless a hold keeps it. A profile's website data can be cleared with or
// without a view of it.
#pragma once

#include "qel_base/future.hpp"
#include "qel_base/shared_fn.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// Keeps a private profile's session, with its cookies and website data, while the hold lives, also while none of the
// profile's views is left (an application's page put to sleep or moving to another window keeps what it had); once
// the last hold and the last view are gone, so is the session. Interface thread only.
class ProfileHold {
public:
    ProfileHold() = default;
    explicit ProfileHold(const WebProfile& profile);
    ProfileHold(ProfileHold&& other) noexcept;
    ProfileHold& operator=(ProfileHold&& other) noexcept;
    ProfileHold(const ProfileHold&) = delete;
    ProfileHold& operator=(const ProfileHold&) = delete;
    ~ProfileHold();

private:
    void release() noexcept;
    std::optional<std::string> m_key;
};

// Clears every kind of website data the profile keeps (cookies, caches, storage), of any age, whether a view of it is
// open or not; done once the engine is. Fails with the engine's message, or "no web engine" when none is installed.
// Interface thread only.
qel::Task<std::expected<void, std::string>> clear_profile_data(WebProfile profile);

// The realisation's side. Whether a hold keeps the profile with this key.
bool profile_held(std::string_view key);
// Called with the key when the last hold of a profile goes; the realisation lets its session go unless a view still
// uses it.
void install_profile_release(qel::SharedFn<void(const std::string&)> release);
// Starts the clearing of the profile's website data and calls `done` once, on the interface thread, with the outcome.
using ProfileClearDone = qel::SharedFn<void(std::expected<void, std::string>)>;
void install_profile_clearer(qel::SharedFn<void(const WebProfile&, ProfileClearDone done)> clearer);

} // namespace qel_piece_webview
