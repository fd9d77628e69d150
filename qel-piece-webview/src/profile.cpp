#include "qel_piece_webview/profile.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/hash.hpp"
#include "qel_reactive/thread_state.hpp"

#include <fmt/format.h>
#include <unordered_map>
#include <utility>

namespace qel_piece_webview {

namespace {

struct ProfileHolds {
    std::unordered_map<std::string, size_t> counts;
    std::optional<qel::SharedFn<void(const std::string&)>> release;
};

// None once the thread's record is gone: a hold let go at thread exit has nothing left to release.
ProfileHolds* profile_holds()
{
    return qel_reactive::thread_slot<ProfileHolds>().get_or_init();
}

} // namespace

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

ProfileHold::ProfileHold(const WebProfile& profile)
    : m_key(profile_key(profile))
{
    if (ProfileHolds* holds = profile_holds())
        ++holds->counts[*m_key];
}

ProfileHold::ProfileHold(ProfileHold&& other) noexcept
    : m_key(std::exchange(other.m_key, std::nullopt))
{ }

ProfileHold& ProfileHold::operator=(ProfileHold&& other) noexcept
{
    if (this != &other) {
        release();
        m_key = std::exchange(other.m_key, std::nullopt);
    }
    return *this;
}

ProfileHold::~ProfileHold()
{
    release();
}

void ProfileHold::release() noexcept
{
    std::optional<std::string> key = std::exchange(m_key, std::nullopt);
    ProfileHolds* holds = key ? profile_holds() : nullptr;
    if (!holds)
        return;
    auto it = holds->counts.find(*key);
    if (it == holds->counts.end() || --it->second > 0)
        return;
    holds->counts.erase(it);
    // A copy: the realisation may install again while it runs.
    if (auto release = holds->release)
        (*release)(*key);
}

bool profile_held(std::string_view key)
{
    ProfileHolds* holds = profile_holds();
    return holds && holds->counts.contains(std::string(key));
}

void install_profile_release(qel::SharedFn<void(const std::string&)> release)
{
    if (ProfileHolds* holds = profile_holds())
        holds->release = std::move(release);
}

} // namespace qel_piece_webview
