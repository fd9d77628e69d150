// Typed preferences: entries of the preference store seen as reactive values. A `TypedPref` descriptor names a key,
// a default and optionally an environment variable; on the interface thread its value is one signal per key, read
// from the store once and persisted by an effect at the end of every turn in which it changed (removed from the
// store while it equals the default). A write the store refuses is logged and listed in the failed keys. Everything
// here belongs to the interface thread; the store underneath takes the file's process-wide lock.
#pragma once

#include "qel_base/type_id.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_reactive/watch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_part_preferences {

// get, set (answers whether the value persisted) and remove of texts by key.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<std::string> get(std::string_view key) = 0;
    virtual bool set(std::string_view key, std::string_view value) = 0;
    virtual void remove(std::string_view key) = 0;
};

// The store on the preference file.
class FileStore final : public PreferenceStore {
public:
    std::optional<std::string> get(std::string_view key) override;
    bool set(std::string_view key, std::string_view value) override;
    void remove(std::string_view key) override;
};

std::optional<std::string> file_store_get(std::string_view key);
bool file_store_set(std::string_view key, std::string_view value);

// Puts a store in this thread's slot (null empties it); every typed read, write and removal then goes to it instead
// of the file. The framework itself never installs one.
void install_preference_store(std::shared_ptr<PreferenceStore> store);

enum class Appearance : uint8_t {
    Light = 0,
    Dark = 1,
    System = 2,
};

// The text form of a value type in the store and its reading rule; text the rule refuses reads as the default.
template<typename T> struct PrefCodec;

template<> struct PrefCodec<std::string> {
    static std::string to_text(const std::string& value) { return value; }
    static std::optional<std::string> from_text(std::string_view text) { return std::string(text); }
};

template<> struct PrefCodec<bool> {
    static std::string to_text(bool value);
    static std::optional<bool> from_text(std::string_view text);
};

template<> struct PrefCodec<int64_t> {
    static std::string to_text(int64_t value);
    static std::optional<int64_t> from_text(std::string_view text);
};

template<> struct PrefCodec<Appearance> {
    static std::string to_text(Appearance value);
    static std::optional<Appearance> from_text(std::string_view text);
};

std::string bool_pref_text(bool value);
std::string int_pref_text(int64_t value);

// Removes the key's entry from the store and notes whether the removal persisted.
void prefs_remove(std::string_view key);
// Keeps the failed-keys list (sorted, each key once) and logs a refused write.
void prefs_note_persisted(std::string_view key, bool persisted);
std::vector<std::string> prefs_failed_keys();
void prefs_failed_keys_add(std::string_view key);
void prefs_failed_keys_remove(std::string_view key);

namespace detail {

struct RegistryEntry {
    qel::TypeId type;
    qel_reactive::NodeKey key;
    qel_reactive::SourceLocation created_at;
};

std::optional<RegistryEntry> registry_lookup(std::string_view key);
void registry_insert(std::string_view key, RegistryEntry entry);
std::optional<std::string> store_get(std::string_view key);
bool store_set(std::string_view key, std::string_view value);
bool env_overrides(std::string_view variable);

} // namespace detail

template<typename T> struct TypedPref {
    std::string_view key;
    T (*default_value)();
    // While this variable is present and not empty, the preference starts from its default.
    std::optional<std::string_view> env_var {};

    // The thread's one signal for the key, created (with its persist effect) on the first call.
    qel_reactive::Signal<T> signal(
        qel_reactive::SourceLocation created_at = qel_reactive::SourceLocation::current()) const;

    // A tracked read.
    T get() const { return signal().get(); }

    // Writes only a different value; the store follows at the next flush.
    void set(T value, qel_reactive::SourceLocation at = qel_reactive::SourceLocation::current()) const
    {
        signal().set_if_changed(std::move(value), at);
    }

    // Calls `callback` untracked with every later value (not the current one), for as long as the current owner lives.
    template<typename F> qel_reactive::NodeKey watch(F callback) const
    {
        auto handle = signal();
        return qel_reactive::deferred_effect([handle] { return handle.get(); },
            [callback = std::move(callback)](const T& value) mutable { callback(value); });
    }
};

template<typename T> qel_reactive::Signal<T> TypedPref<T>::signal(qel_reactive::SourceLocation created_at) const
{
    using namespace qel_reactive;
    if (auto entry = detail::registry_lookup(key); entry && entry->type == qel::type_id<T>())
        return Signal<T>(entry->key, entry->created_at);

    T initial = default_value();
    if (!(env_var && detail::env_overrides(*env_var))) {
        if (auto stored = detail::store_get(key)) {
            if (auto parsed = PrefCodec<T>::from_text(*stored))
                initial = std::move(*parsed);
        }
    }
    NodeKey root = root_owner();
    Signal<T> handle(create_signal<T>(root, std::move(initial), created_at), created_at);
    detail::registry_insert(key, { qel::type_id<T>(), handle.key(), created_at });

    struct PersistState {
        std::optional<T> last_seen;
    };
    auto state = std::make_shared<qel::BorrowCell<PersistState>>();
    std::string pref_key(key);
    T (*defaults)() = default_value;
    with_owner(root, [&] {
        create_effect(
            [handle, state, pref_key, defaults] {
                T value = handle.get();
                bool first;
                {
                    auto seen = state->borrow_mut();
                    first = !seen->last_seen.has_value();
                    seen->last_seen = value;
                }
                if (first)
                    return;
                untrack([&] {
                    if (value == defaults()) {
                        prefs_remove(pref_key);
                    } else {
                        bool persisted = detail::store_set(pref_key, PrefCodec<T>::to_text(value));
                        prefs_note_persisted(pref_key, persisted);
                    }
                });
            },
            1, created_at);
    });
    return handle;
}

// The framework's own preferences.
extern const TypedPref<std::string> locale_pref; // "qel.locale", QEL_LOCALE, the empty text
extern const TypedPref<Appearance> appearance_pref; // "qel.appearance", QEL_THEME, system

} // namespace qel_part_preferences
