/*
 * Derives a stable key for a browsing profile, counts the holds on that key and clears a profile's
 * data. The counts and the two installed callbacks live in one record per thread. A ProfileHold
 * adds one to its key's count and takes it off when released; the last release calls the release
 * callback. clear_profile_data awaits a future that asks the installed clearer once and finishes
 * when the clearer calls back.
 */
#include "qel_piece_webview/profile.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/hash.hpp"
#include "qel_reactive/thread_state.hpp"

#include <fmt/format.h>
#include <memory>
#include <unordered_map>
#include <utility>

namespace qel_piece_webview {

namespace {

struct ProfileHolds {
    // A key is present only while its count is at least 1: the last release erases it, which is
    // what profile_held relies on.
    std::unordered_map<std::string, size_t> counts;
    std::optional<qel::SharedFn<void(const std::string&)>> release;
    std::optional<qel::SharedFn<void(const WebProfile&, ProfileClearDone)>> clearer;
};

// None once the thread's record is gone: a hold let go at thread exit has nothing left to release.
ProfileHolds* profile_holds()
{
    return qel_reactive::thread_slot<ProfileHolds>().get_or_init();
}

// Shared between the future and the clearer's callback, so the callback can still write its
// outcome if the future has already been destroyed.
struct ClearingSlot {
    std::optional<std::expected<void, std::string>> outcome;
    std::optional<qel::Waker> waker;
};

// Asks the realisation at its first poll; ready once the realisation called back.
class ProfileClearing final : public qel::Future<std::expected<void, std::string>> {
public:
    explicit ProfileClearing(WebProfile profile)
        : m_profile(std::move(profile))
    { }
    qel::Poll<std::expected<void, std::string>> poll(qel::Context& cx) override
    {
        // The clearer is called on the first poll and not again; later polls just look for the
        // outcome.
        if (!m_started) {
            m_started = true;
            ProfileHolds* holds = profile_holds();
            auto clearer = holds ? holds->clearer : std::nullopt;
            if (!clearer)
                return std::expected<void, std::string>(std::unexpected(std::string("no web engine")));
            (*clearer)(m_profile, ProfileClearDone([slot = m_slot](std::expected<void, std::string> outcome) {
                // The first outcome wins; a second call of the callback changes nothing.
                if (slot->outcome)
                    return;
                slot->outcome = std::move(outcome);
                if (auto waker = std::exchange(slot->waker, std::nullopt))
                    waker->wake();
            }));
        }
        // Checked after the clearer was called, because it may call back at once. In that case no
        // waker is stored and the first poll is already ready.
        if (m_slot->outcome)
            return std::move(*m_slot->outcome);
        // Replaced on each pending poll, so the callback wakes the most recent waiter.
        m_slot->waker = cx.waker();
        return qel::pending;
    }

private:
    WebProfile m_profile;
    std::shared_ptr<ClearingSlot> m_slot = std::make_shared<ClearingSlot>();
    bool m_started { false };
};

} // namespace

// Joins name, storage directory and private flag with colons. This text is what gets hashed, so a
// change of its format gives existing profiles new keys.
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
    // Pads the hash to 16 hex digits, so a key is 20 characters long: a hash of 0x2a gives
    // qel-000000000000002a.
    return fmt::format("qel-{:016x}", qel::fnv1a64(profile_key_text(profile)));
}

ProfileHold::ProfileHold(const WebProfile& profile)
    : m_key(profile_key(profile))
{
    if (ProfileHolds* holds = profile_holds())
        ++holds->counts[*m_key];
}

// Empties the source's key, so the count stays the same and the moved-from hold releases nothing.
ProfileHold::ProfileHold(ProfileHold&& other) noexcept
    : m_key(std::exchange(other.m_key, std::nullopt))
{ }

ProfileHold& ProfileHold::operator=(ProfileHold&& other) noexcept
{
    // Without this check a self-move would release the hold's own key.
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
    // Taking the key out first makes a second release do nothing, so an explicit release followed
    // by the destructor counts once.
    std::optional<std::string> key = std::exchange(m_key, std::nullopt);
    ProfileHolds* holds = key ? profile_holds() : nullptr;
    if (!holds)
        return;
    auto it = holds->counts.find(*key);
    // With two holds on a key the first release brings the count to 1 and stops here; the second
    // brings it to 0 and goes on.
    if (it == holds->counts.end() || --it->second > 0)
        return;
    // Erased before the callback runs, so profile_held already answers false inside it.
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

qel::Task<std::expected<void, std::string>> clear_profile_data(WebProfile profile)
{
    co_return co_await ProfileClearing(std::move(profile));
}

void install_profile_clearer(qel::SharedFn<void(const WebProfile&, ProfileClearDone done)> clearer)
{
    if (ProfileHolds* holds = profile_holds())
        holds->clearer = std::move(clearer);
}

} // namespace qel_piece_webview
