// Model keys: one signed 64-bit id per record. A non-negative id is a plain number and its own key; every other key
// value is interned once per process and named by a negative id in order of first interning. Ids are not stable
// across runs: never store a negative id.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace qel_model {

struct ModelKey {
    std::int64_t id { 0 };
    friend constexpr auto operator<=>(ModelKey, ModelKey) = default;
};

struct Id128 {
    std::uint64_t high { 0 };
    std::uint64_t low { 0 };
    friend constexpr bool operator==(Id128, Id128) = default;
};

struct KeyPair {
    std::uint64_t first { 0 };
    std::uint64_t second { 0 };
    friend constexpr bool operator==(KeyPair, KeyPair) = default;
};

// Shared immutable text; copies share it, and the interner keeps its own share.
using SharedText = std::shared_ptr<const std::string>;

// The four kinds of key value, in their numbered order: Number (0), Id128 (1), SharedText (2), Pair (3).
using KeyValue = std::variant<std::int64_t, Id128, SharedText, KeyPair>;

// The form in which the interner keeps a value: every kind but Number.
using InternedEntry = std::variant<Id128, SharedText, KeyPair>;

inline KeyValue text_key(std::string text)
{
    return KeyValue(std::make_shared<const std::string>(std::move(text)));
}

// The process-wide interner. It is created on first use and never destroyed or shrunk: an id, once handed out,
// names its value until the process ends. A writer that unwinds while holding its write lock poisons it, after
// which every interning and every resolve of a negative id panics with "key interner poisoned".
class KeyInterner {
public:
    // `capacity` bounds the entry count; going past it is the overflow that poisons the interner.
    explicit KeyInterner(std::uint64_t capacity = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1);
    ~KeyInterner();
    KeyInterner(const KeyInterner&) = delete;
    KeyInterner& operator=(const KeyInterner&) = delete;

    static KeyInterner& global();

    // A Number is its own id and touches nothing; other kinds are looked up and interned when new.
    ModelKey intern(const KeyValue& value);
    ModelKey get_or_insert(InternedEntry entry);
    std::optional<KeyValue> resolve(ModelKey key) const;

    std::uint64_t len() const;
    bool poisoned() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The process-wide forms, on `KeyInterner::global()`; a Number never creates the interner.
ModelKey intern_key(const KeyValue& value);
std::optional<KeyValue> resolve_key(ModelKey key);
ModelKey interner_get_or_insert(InternedEntry entry);

} // namespace qel_model
