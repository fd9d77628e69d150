// The value model of the session bus: one tagged value of sixteen kinds that every message body and header field is
// made of. Plain data; it never touches a socket. There is no unix-fd kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_platform_linux::dbus {

// The order is the kind number and the index of the value's storage.
enum class BusValueKind : uint8_t {
    Byte,
    Bool,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Double,
    String,
    ObjectPath,
    Signature,
    Array,
    Struct,
    DictEntry,
    Variant,
};

class BusValue;

// Owns one nested value and copies it deeply.
class BoxedValue {
public:
    explicit BoxedValue(BusValue value);
    BoxedValue(const BoxedValue& other);
    BoxedValue(BoxedValue&&) noexcept = default;
    BoxedValue& operator=(const BoxedValue& other);
    BoxedValue& operator=(BoxedValue&&) noexcept = default;
    ~BoxedValue();

    const BusValue& operator*() const { return *m_value; }
    const BusValue* operator->() const { return m_value.get(); }
    friend bool operator==(const BoxedValue& a, const BoxedValue& b);

private:
    std::unique_ptr<BusValue> m_value;
};

struct ObjectPathText {
    std::string text;
    friend bool operator==(const ObjectPathText&, const ObjectPathText&) = default;
};
struct SignatureText {
    std::string text;
    friend bool operator==(const SignatureText&, const SignatureText&) = default;
};
// The element signature is kept, so that an empty array still has a type. A byte array ("y") keeps its items as
// bytes, so a received one costs what it weighs on the wire instead of a whole value per byte.
struct BusArray {
    std::string element_signature;
    std::vector<BusValue> items; // the items of every array but a byte array
    std::string bytes; // the items of a byte array
    friend bool operator==(const BusArray& a, const BusArray& b);
};
struct BusStruct {
    std::vector<BusValue> fields;
    friend bool operator==(const BusStruct& a, const BusStruct& b);
};
struct BusDictEntry {
    BoxedValue key;
    BoxedValue value;
    friend bool operator==(const BusDictEntry&, const BusDictEntry&) = default;
};
struct BusVariant {
    BoxedValue inner;
    friend bool operator==(const BusVariant&, const BusVariant&) = default;
};

class BusValue {
public:
    using Storage = std::variant<uint8_t, bool, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, double,
        std::string, ObjectPathText, SignatureText, BusArray, BusStruct, BusDictEntry, BusVariant>;

    static BusValue byte(uint8_t value) { return BusValue(Storage(std::in_place_index<0>, value)); }
    static BusValue boolean(bool value) { return BusValue(Storage(std::in_place_index<1>, value)); }
    static BusValue int16(int16_t value) { return BusValue(Storage(std::in_place_index<2>, value)); }
    static BusValue uint16(uint16_t value) { return BusValue(Storage(std::in_place_index<3>, value)); }
    static BusValue int32(int32_t value) { return BusValue(Storage(std::in_place_index<4>, value)); }
    static BusValue uint32(uint32_t value) { return BusValue(Storage(std::in_place_index<5>, value)); }
    static BusValue int64(int64_t value) { return BusValue(Storage(std::in_place_index<6>, value)); }
    static BusValue uint64(uint64_t value) { return BusValue(Storage(std::in_place_index<7>, value)); }
    static BusValue double_value(double value) { return BusValue(Storage(std::in_place_index<8>, value)); }
    static BusValue string(std::string text) { return BusValue(Storage(std::in_place_index<9>, std::move(text))); }
    static BusValue object_path(std::string text)
    {
        return BusValue(Storage(std::in_place_index<10>, ObjectPathText { std::move(text) }));
    }
    static BusValue signature(std::string text)
    {
        return BusValue(Storage(std::in_place_index<11>, SignatureText { std::move(text) }));
    }
    // Byte items of a byte array are kept as bytes.
    static BusValue array(std::string element_signature, std::vector<BusValue> items);
    static BusValue byte_array(std::string bytes);
    static BusValue structure(std::vector<BusValue> fields);
    static BusValue dict_entry(BusValue key, BusValue value);
    static BusValue variant(BusValue inner);

    BusValueKind kind() const { return BusValueKind(m_storage.index()); }
    const Storage& storage() const { return m_storage; }
    template<typename T> const T* get_if() const { return std::get_if<T>(&m_storage); }

    // The text of a String, ObjectPath or Signature; none for every other kind.
    std::optional<std::string_view> text() const;
    // As text(), looking through any number of Variants.
    std::optional<std::string_view> text_through_variants() const;

    friend bool operator==(const BusValue&, const BusValue&) = default;

private:
    explicit BusValue(Storage storage)
        : m_storage(std::move(storage))
    { }
    Storage m_storage;
};

// An Array of element signature "y" holding the bytes.
BusValue byte_array_value(std::string_view bytes);
BusValue variant_value(BusValue inner);

// The value's signature: its code, "a" + element signature, "(" fields ")", "{" key value "}".
std::string value_signature(const BusValue& value);

// The basic codes in kind order, then "v".
inline constexpr std::string_view basic_type_codes = "ybnqiuxtdsogv";

} // namespace qel_platform_linux::dbus
