// What the window tells the user about the files that keep their profile: a library whose file could not be read
// (set aside, a new one started), a library kept in memory only, one whose file turned out damaged as it was written,
// a preference store that could not be read (set
// aside, the settings and the tab session reset), and one that refuses writes (the settings and the tab session are
// then lost at exit). One list per interface thread, shown by every window until
// the user dismisses a notice. Never calls the toolkit.
#pragma once

#include "qel_reactive/signal.hpp"
#include "store/library_store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelapp::browser {

enum class ProfileNoticeKind : uint8_t {
    // The library's file could not be read; `detail` is where it was set aside.
    LibraryRenewed,
    // History and bookmarks live in memory only.
    LibraryUnkept,
    // A write to the library failed because its file is damaged.
    LibraryDamaged,
    // The preference store could not be read: what it held is reset; `detail` is where it was set aside.
    SettingsReset,
    // The preference store refuses writes.
    SettingsUnkept,
};

struct ProfileNotice {
    ProfileNoticeKind kind { ProfileNoticeKind::LibraryUnkept };
    std::string detail;
    friend bool operator==(const ProfileNotice&, const ProfileNotice&) = default;
};

// Library notices first, in the order of the kinds.
qel_reactive::Signal<std::vector<ProfileNotice>> profile_notices_signal();
void dismiss_profile_notice(ProfileNoticeKind kind);

// The notice an opening of the library calls for, if any.
std::optional<ProfileNotice> library_notice(const store::LibraryOpening& opening);
void show_profile_notice(ProfileNotice notice);

// Has the library's opening and the preference store's refusals reach the list, also those that came before; once
// per interface thread (the store's watch once per process, posting to the interface thread). A store that cannot be
// read is set aside then, so the notice can say where it went before anything else writes.
void watch_profile_files();

} // namespace qelapp::browser
