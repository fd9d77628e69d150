/*
 * Turns key values into 64-bit model keys and back. Numbers become their own id without any lock,
 * while 128-bit ids, texts and pairs are stored in a growing list and get their slot number with
 * the top bit set, which makes the id negative. An index from value to key sits beside the list
 * under one reader-writer lock, so equal values share one key. Looking up a key reverses the bit
 * and reads the slot.
 */
#include "qel_model/model_key.hpp"

#include "qel_base/hash.hpp"
#include "qel_model/keyed_hash.hpp"
#include "qel_model/poison_lock.hpp"

#include "qel_base/panic.hpp"

#include <random>
#include <unordered_map>
#include <vector>

namespace qel_model {

namespace {

constexpr std::string_view interner_poisoned = "key interner poisoned";
constexpr std::uint64_t sign_bit = std::uint64_t(1) << 63;

std::uint64_t random_u64()
{
    // One generator per thread, seeded on its first use, so drawing hash keys needs no lock.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed { device(), device(), device(), device() };
        return std::mt19937_64(seed);
    }();
    return generator();
}

// Entries of different kinds never compare equal; texts compare by bytes (a shared text equals itself).
struct EntryEqual {
    // Texts are compared by content because two separately allocated copies of one text must find
    // the same entry; by address alone they would get two keys.
    bool operator()(const InternedEntry& a, const InternedEntry& b) const
    {
        if (a.index() != b.index())
            return false;
        if (auto* text = std::get_if<SharedText>(&a)) {
            auto& other = std::get<SharedText>(b);
            return *text == other || **text == *other;
        }
        return a == b;
    }
};

// Covers the kind, then the value; a text is followed by 0xFF so that no text is a prefix-collision of another.
struct EntryHash {
    // Drawn when the map's hasher is made. Hashes agree within one map but differ between
    // interners and runs, so they must not be stored.
    HashKeys keys = HashKeys::random();
    std::size_t operator()(const InternedEntry& entry) const
    {
        qel::SipHasher13 hasher(keys.k0, keys.k1);
        // The kind byte keeps an id and a pair made of the same two numbers from feeding the
        // hasher identical input.
        const auto kind = std::uint8_t(entry.index() + 1);
        hasher.write_bytes(&kind, 1);
        if (auto* id = std::get_if<Id128>(&entry)) {
            hasher.write_u64(id->high);
            hasher.write_u64(id->low);
        } else if (auto* text = std::get_if<SharedText>(&entry)) {
            hasher.write_str(**text);
        } else {
            auto& pair = std::get<KeyPair>(entry);
            hasher.write_u64(pair.first);
            hasher.write_u64(pair.second);
        }
        return std::size_t(hasher.finish());
    }
};

KeyValue to_key_value(const InternedEntry& entry)
{
    return std::visit([](const auto& value) { return KeyValue(value); }, entry);
}

} // namespace

HashKeys HashKeys::random()
{
    return { random_u64(), random_u64() };
}

std::size_t KeyedHash::operator()(ModelKey key) const
{
    qel::SipHasher13 hasher(m_keys.k0, m_keys.k1);
    hasher.write_u64(std::uint64_t(key.id));
    return std::size_t(hasher.finish());
}

// `entries[n]` and the key stored in `index` for the same value must always agree, so both change
// together under the write lock. The capacity is set in the constructor, before other threads can
// see the state, and is read without needing the lock for itself.
struct KeyInterner::State {
    struct Contents {
        std::vector<InternedEntry> entries;
        std::unordered_map<InternedEntry, ModelKey, EntryHash, EntryEqual> index;
    };
    std::uint64_t capacity;
    PoisonRwLock<Contents> lock;
};

KeyInterner::KeyInterner(std::uint64_t capacity)
    : m_state(std::make_unique<State>())
{
    m_state->capacity = capacity;
}

// Defined here because `State` is complete only in this source file.
KeyInterner::~KeyInterner() = default;

KeyInterner& KeyInterner::global()
{
    // Never destroyed: ids must stay valid for threads that outlive static destruction.
    static KeyInterner* interner = new KeyInterner();
    return *interner;
}

ModelKey KeyInterner::intern(const KeyValue& value)
{
    if (auto* number = std::get_if<std::int64_t>(&value))
        return ModelKey { *number };
    if (auto* id = std::get_if<Id128>(&value))
        return get_or_insert(*id);
    if (auto* text = std::get_if<SharedText>(&value))
        return get_or_insert(*text);
    return get_or_insert(std::get<KeyPair>(value));
}

ModelKey KeyInterner::get_or_insert(InternedEntry entry)
{
    {
        // A value already known is found under the shared lock. The guard must end with this
        // block: asking for the write lock while still holding the read lock could block forever.
        auto contents = m_state->lock.read(interner_poisoned);
        if (auto found = contents->index.find(entry); found != contents->index.end())
            return found->second;
    }
    // Never upgrade in place: another thread may have interned the value between the two locks, so look again.
    auto contents = m_state->lock.write(interner_poisoned);
    if (auto found = contents->index.find(entry); found != contents->index.end())
        return found->second;
    std::uint64_t n = contents->entries.size();
    // Tested before anything is stored, so reaching the limit leaves the list and the index as
    // they were. With a capacity of 2 the third distinct value panics.
    if (n >= m_state->capacity)
        qel::panic("key interner: too many keys");
    // Slot 0 gives the smallest 64-bit integer, slot 5 that number plus 5. The slot number stays
    // readable in the low 63 bits.
    ModelKey key { std::int64_t(n | sign_bit) };
    // If the index insertion throws after this, the list is one longer than the index; the guard
    // then poisons the lock, and later callers panic instead of using the pair.
    contents->entries.push_back(entry);
    contents->index.emplace(std::move(entry), key);
    return key;
}

std::optional<KeyValue> KeyInterner::resolve(ModelKey key) const
{
    if (key.id >= 0)
        return KeyValue(key.id);
    std::uint64_t index = std::uint64_t(key.id) & ~sign_bit;
    auto contents = m_state->lock.read(interner_poisoned);
    // A negative id whose slot was not handed out by this interner answers nothing. The value is
    // copied while the lock is held, because a growing list may move its entries.
    if (index >= contents->entries.size())
        return std::nullopt;
    return to_key_value(contents->entries[index]);
}

std::uint64_t KeyInterner::len() const
{
    return m_state->lock.read(interner_poisoned)->entries.size();
}

bool KeyInterner::poisoned() const
{
    return m_state->lock.poisoned();
}

ModelKey intern_key(const KeyValue& value)
{
    // Tested before `global()`, so plain numbers neither create the interner nor lock it.
    if (auto* number = std::get_if<std::int64_t>(&value))
        return ModelKey { *number };
    return KeyInterner::global().intern(value);
}

std::optional<KeyValue> resolve_key(ModelKey key)
{
    if (key.id >= 0)
        return KeyValue(key.id);
    return KeyInterner::global().resolve(key);
}

ModelKey interner_get_or_insert(InternedEntry entry)
{
    return KeyInterner::global().get_or_insert(std::move(entry));
}

} // namespace qel_model
