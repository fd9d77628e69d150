/*
 * Keeps the per-thread state behind the typed preferences and carries their texts to and from
 * storage. Reads, writes and removals go to the store installed on this thread, or to the
 * preference file when the slot is empty. TypedPref::signal looks a key up in the registry first,
 * and on a miss reads the stored text, creates the signal and registers it. The outcome of each
 * later write or removal goes through prefs_note_persisted, which keeps the list of failed keys in
 * step.
 */
#include "qel_part_preferences/typed.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_reactive/thread_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace qel_part_preferences {

namespace {

using FailedKeys = std::vector<std::string>;

// One instance per thread, so no lock is taken here. A null store means the preference file, and
// failed_keys stays empty until the first outcome is noted. The registry holds node keys and
// types, not values; its transparent comparison lets a string_view be looked up without building a
// string.
struct PreferenceThreadState {
    qel::BorrowCell<std::optional<qel_reactive::Signal<FailedKeys>>> failed_keys;
    qel::BorrowCell<std::shared_ptr<PreferenceStore>> store;
    qel::BorrowCell<std::map<std::string, detail::RegistryEntry, std::less<>>> registry;
};

PreferenceThreadState& thread_preferences()
{
    auto& holder = qel_reactive::thread_state<std::unique_ptr<PreferenceThreadState>>(
        [] { return std::make_unique<PreferenceThreadState>(); });
    return *holder;
}

// A share of the installed store, taken out of the slot so that the store may itself use the slot.
std::shared_ptr<PreferenceStore> installed_store()
{
    // The returned copy also keeps the store alive if install_preference_store replaces it while a
    // call on it is still running.
    return *thread_preferences().store.borrow();
}

std::optional<qel_reactive::Signal<FailedKeys>> failed_keys_signal()
{
    return *thread_preferences().failed_keys.borrow();
}

qel_reactive::Signal<FailedKeys> failed_keys_signal_or_create()
{
    if (auto existing = failed_keys_signal())
        return *existing;
    using namespace qel_reactive;
    // Under a root owner of its own, so no view's disposal ever takes it away.
    Signal<FailedKeys> created = with_owner(create_root_owner(), [] { return create_signal<FailedKeys>({}); });
    *thread_preferences().failed_keys.borrow_mut() = created;
    return created;
}

} // namespace

std::optional<std::string> file_store_get(std::string_view key)
{
    return prefs_file_read(key);
}

bool file_store_set(std::string_view key, std::string_view value)
{
    return prefs_file_write(key, value);
}

std::optional<std::string> FileStore::get(std::string_view key)
{
    return file_store_get(key);
}

bool FileStore::set(std::string_view key, std::string_view value)
{
    return file_store_set(key, value);
}

void FileStore::remove(std::string_view key)
{
    prefs_file_remove(key);
}

void install_preference_store(std::shared_ptr<PreferenceStore> store)
{
    // Declared outside the block so that the old store is destroyed after the borrow has ended;
    // its destructor could otherwise reach for a slot that is still borrowed.
    std::shared_ptr<PreferenceStore> previous;
    {
        auto slot = thread_preferences().store.borrow_mut();
        previous = std::exchange(*slot, std::move(store));
    }
}

std::string PrefCodec<bool>::to_text(bool value)
{
    return bool_pref_text(value);
}

std::optional<bool> PrefCodec<bool>::from_text(std::string_view text)
{
    // The match is exact: "1" reads as true although to_text writes "true", while "TRUE" is
    // refused and leaves the preference at its default.
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return std::nullopt;
}

std::string PrefCodec<int64_t>::to_text(int64_t value)
{
    return int_pref_text(value);
}

std::optional<int64_t> PrefCodec<int64_t>::from_text(std::string_view text)
{
    return qel::parse_integer<int64_t>(text);
}

std::string PrefCodec<Appearance>::to_text(Appearance value)
{
    switch (value) {
    case Appearance::Light:
        return "light";
    case Appearance::Dark:
        return "dark";
    case Appearance::System:
        // System leaves the switch for the last return, which also catches a value outside the
        // enum. These words have to match those in from_text, or a saved choice would read back as
        // the default.
        break;
    }
    return "system";
}

std::optional<Appearance> PrefCodec<Appearance>::from_text(std::string_view text)
{
    if (text == "light")
        return Appearance::Light;
    if (text == "dark")
        return Appearance::Dark;
    if (text == "system")
        return Appearance::System;
    return std::nullopt;
}

std::string bool_pref_text(bool value)
{
    return value ? "true" : "false";
}

std::string int_pref_text(int64_t value)
{
    return qel::format_integer(value);
}

void prefs_remove(std::string_view key)
{
    // The store's remove reports nothing, and prefs_file_remove answers false both for an absent
    // key and for a refused save. Reading the key back settles it: the removal persisted if the
    // key is gone, even if it was never there.
    bool persisted;
    if (auto store = installed_store()) {
        store->remove(key);
        persisted = !store->get(key);
    } else {
        prefs_file_remove(key);
        persisted = !prefs_file_read(key);
    }
    prefs_note_persisted(key, persisted);
}

void prefs_note_persisted(std::string_view key, bool persisted)
{
    auto signal = failed_keys_signal_or_create();
    // The untracked look keeps a calling effect from depending on the list. The list is changed
    // only when the outcome differs from it: a second refusal of the same key logs again but adds
    // nothing, and the next success takes the key out.
    bool listed = signal.with_untracked(
        [&](const FailedKeys& keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); });
    if (!persisted) {
        QEL_LOG_WARN("qel_part_preferences::typed",
            "qel-part-preferences: the store refused to write `{}`; the value will not survive a relaunch", key);
        if (!listed)
            prefs_failed_keys_add(key);
    } else if (listed) {
        prefs_failed_keys_remove(key);
    }
}

std::vector<std::string> prefs_failed_keys()
{
    // Looks without creating the signal, so before any outcome is noted the answer is an empty
    // list. The read is untracked, and a caller is not rerun when the list changes.
    auto signal = failed_keys_signal();
    if (!signal)
        return {};
    return signal->get_untracked();
}

void prefs_failed_keys_add(std::string_view key)
{
    failed_keys_signal_or_create().update([&](FailedKeys& keys) {
        // Appends without looking for a duplicate; prefs_note_persisted checks that the key is not
        // listed before calling.
        keys.emplace_back(key);
        std::stable_sort(keys.begin(), keys.end());
    });
}

void prefs_failed_keys_remove(std::string_view key)
{
    failed_keys_signal_or_create().update([&](FailedKeys& keys) { std::erase(keys, key); });
}

namespace detail {

std::optional<RegistryEntry> registry_lookup(std::string_view key)
{
    auto registry = thread_preferences().registry.borrow();
    auto it = registry->find(key);
    if (it == registry->end())
        return std::nullopt;
    return it->second;
}

void registry_insert(std::string_view key, RegistryEntry entry)
{
    // Replaces an entry already there. TypedPref::signal treats a key registered under another
    // value type as a miss, so the type asked for last holds the key.
    thread_preferences().registry.borrow_mut()->insert_or_assign(std::string(key), entry);
}

std::optional<std::string> store_get(std::string_view key)
{
    if (auto store = installed_store())
        return store->get(key);
    return file_store_get(key);
}

bool store_set(std::string_view key, std::string_view value)
{
    if (auto store = installed_store())
        return store->set(key, value);
    return file_store_set(key, value);
}

bool env_overrides(std::string_view variable)
{
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(variable).c_str());
    return value && value[0] != '\0';
}

} // namespace detail

// These defaults also decide removal: setting the empty text or System erases the stored entry
// instead of writing it.
const TypedPref<std::string> locale_pref { "qel.locale", [] { return std::string(); }, "QEL_LOCALE" };
const TypedPref<Appearance> appearance_pref { "qel.appearance", [] { return Appearance::System; }, "QEL_THEME" };

} // namespace qel_part_preferences
