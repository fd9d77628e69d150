#include "browser/profile_notices.hpp"

#include "library/completions.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace qelapp::browser {

namespace {

struct NoticesSlot {
    std::optional<qel_reactive::Signal<std::vector<ProfileNotice>>> signal;
    bool watching { false };
    bool told_damaged { false };
};

NoticesSlot& slot()
{
    return qel_reactive::thread_state<NoticesSlot>();
}

// A notice that arrives while a view is being built or an effect runs is shown from a turn of its own.
void show_soon(ProfileNotice notice)
{
    if (qel_reactive::main_poster_installed())
        qel_reactive::post_to_main([notice = std::move(notice)]() mutable { show_profile_notice(std::move(notice)); });
    else
        show_profile_notice(std::move(notice));
}

} // namespace

qel_reactive::Signal<std::vector<ProfileNotice>> profile_notices_signal()
{
    auto& s = slot();
    if (!s.signal) {
        auto at = qel_reactive::SourceLocation::current();
        s.signal = qel_reactive::Signal<std::vector<ProfileNotice>>(
            qel_reactive::create_signal<std::vector<ProfileNotice>>(qel_reactive::root_owner(), {}, at), at);
    }
    return *s.signal;
}

void show_profile_notice(ProfileNotice notice)
{
    auto notices = profile_notices_signal();
    bool shown = notices.with_untracked([&](const std::vector<ProfileNotice>& list) {
        return std::find(list.begin(), list.end(), notice) != list.end();
    });
    if (shown)
        return;
    notices.update([&](std::vector<ProfileNotice>& list) {
        // One notice of each kind: a newer one replaces it.
        std::erase_if(list, [&](const ProfileNotice& old) { return old.kind == notice.kind; });
        auto at = std::find_if(
            list.begin(), list.end(), [&](const ProfileNotice& other) { return other.kind > notice.kind; });
        list.insert(at, std::move(notice));
    });
}

void dismiss_profile_notice(ProfileNoticeKind kind)
{
    profile_notices_signal().update(
        [&](std::vector<ProfileNotice>& list) { std::erase_if(list, [&](const auto& n) { return n.kind == kind; }); });
}

std::optional<ProfileNotice> library_notice(const store::LibraryOpening& opening)
{
    switch (opening.keeping) {
    case store::LibraryKeeping::Kept:
        return std::nullopt;
    case store::LibraryKeeping::Renewed:
        return ProfileNotice { ProfileNoticeKind::LibraryRenewed, opening.set_aside.value_or("").string() };
    case store::LibraryKeeping::Unkept:
        return ProfileNotice { ProfileNoticeKind::LibraryUnkept, {} };
    }
    return std::nullopt;
}

void watch_profile_files()
{
    auto& s = slot();
    if (std::exchange(s.watching, true))
        return;
    library::set_library_opened_hook(
        qel::SharedFn<void(const store::LibraryOpening&)>([](const store::LibraryOpening& opening) {
            if (auto notice = library_notice(opening))
                show_soon(std::move(*notice));
        }));
    // Told once: every later write fails the same way, and a dismissed notice stays dismissed.
    library::set_damaged_library_hook(qel::SharedFn<void()>([] {
        if (!std::exchange(slot().told_damaged, true))
            show_soon(ProfileNotice { ProfileNoticeKind::LibraryDamaged, {} });
    }));
    // The store is written from any thread (the session from a worker); the notice is shown on this one.
    if (!qel_reactive::main_poster_installed())
        return;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        qel_part_preferences::watch_store_writes([](bool taken) {
            if (!taken)
                qel_reactive::post_to_main([] {
                    show_profile_notice(ProfileNotice { ProfileNoticeKind::SettingsUnkept, {} });
                });
        });
    });
    // Left to the first write, the store would be set aside as silently as it was read empty; one that a write before
    // the window set aside is told all the same.
    if (auto aside = qel_part_preferences::prefs_set_aside_unreadable())
        show_soon(ProfileNotice { ProfileNoticeKind::SettingsReset, aside->string() });
}

} // namespace qelapp::browser
