/*
 * Builds, compares and describes D-Bus values, which form a tree: containers hold further values,
 * and dictionary entries and variants keep theirs in heap boxes because a type cannot contain
 * itself directly. The factories place each container in the storage by index, so those numbers
 * must stay in step with the order of the alternatives. The type signature comes from walking the
 * same tree, and the texts for bus errors are made here too.
 */
#include "qel_platform_linux/dbus/bus_value.hpp"
#include "qel_platform_linux/dbus/bus_error.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace qel_platform_linux::dbus {

BoxedValue::BoxedValue(BusValue value)
    : m_value(std::make_unique<BusValue>(std::move(value)))
{ }

// A deep copy, so that no two boxes share a value; the source must hold one.
BoxedValue::BoxedValue(const BoxedValue& other)
    : m_value(std::make_unique<BusValue>(*other.m_value))
{ }

BoxedValue& BoxedValue::operator=(const BoxedValue& other)
{
    if (this != &other)
        m_value = std::make_unique<BusValue>(*other.m_value);
    return *this;
}

BoxedValue::~BoxedValue() = default;

bool operator==(const BoxedValue& a, const BoxedValue& b)
{
    // If either box is empty the pointers decide: two empty boxes are equal, an empty and a full
    // one are not.
    if (!a.m_value || !b.m_value)
        return a.m_value == b.m_value;
    return *a.m_value == *b.m_value;
}

bool operator==(const BusArray& a, const BusArray& b)
{
    return a.element_signature == b.element_signature && a.items == b.items && a.bytes == b.bytes;
}

bool operator==(const BusStruct& a, const BusStruct& b)
{
    return a.fields == b.fields;
}

BusValue BusValue::array(std::string element_signature, std::vector<BusValue> items)
{
    // Bytes get one stored form: with signature "y" and byte items 1 and 2, `bytes` receives those
    // two bytes and `items` is emptied. Otherwise the array would differ from the same data built
    // by byte_array, since equality compares both members. An empty "y" list passes the test as
    // well and ends with both empty.
    BusArray array { std::move(element_signature), std::move(items), {} };
    // Items of another kind stay items, so that writing the array reports the mismatch.
    if (array.element_signature == "y"
        && std::ranges::all_of(array.items, [](const BusValue& item) { return item.kind() == BusValueKind::Byte; })) {
        array.bytes.reserve(array.items.size());
        for (const auto& item : array.items)
            array.bytes += char(*item.get_if<uint8_t>());
        array.items.clear();
    }
    return BusValue(Storage(std::in_place_index<12>, std::move(array)));
}

BusValue BusValue::byte_array(std::string bytes)
{
    return BusValue(Storage(std::in_place_index<12>, BusArray { "y", {}, std::move(bytes) }));
}

BusValue BusValue::structure(std::vector<BusValue> fields)
{
    return BusValue(Storage(std::in_place_index<13>, BusStruct { std::move(fields) }));
}

BusValue BusValue::dict_entry(BusValue key, BusValue value)
{
    return BusValue(
        Storage(std::in_place_index<14>, BusDictEntry { BoxedValue(std::move(key)), BoxedValue(std::move(value)) }));
}

BusValue BusValue::variant(BusValue inner)
{
    return BusValue(Storage(std::in_place_index<15>, BusVariant { BoxedValue(std::move(inner)) }));
}

std::optional<std::string_view> BusValue::text() const
{
    if (auto* s = get_if<std::string>())
        return *s;
    if (auto* path = get_if<ObjectPathText>())
        return path->text;
    if (auto* signature = get_if<SignatureText>())
        return signature->text;
    return std::nullopt;
}

std::optional<std::string_view> BusValue::text_through_variants() const
{
    // Peels nested variants, so a string inside two of them still yields its text. The view points
    // into this value and must not outlive it.
    const BusValue* value = this;
    while (auto* variant = value->get_if<BusVariant>())
        value = &*variant->inner;
    return value->text();
}

BusValue byte_array_value(std::string_view bytes)
{
    return BusValue::byte_array(std::string(bytes));
}

BusValue variant_value(BusValue inner)
{
    return BusValue::variant(std::move(inner));
}

namespace {

void append_signature(std::string& out, const BusValue& value)
{
    switch (value.kind()) {
    case BusValueKind::Array:
        out += 'a';
        // Taken from the stored signature, not from the items, so an empty array still has a
        // complete type.
        out += value.get_if<BusArray>()->element_signature;
        return;
    case BusValueKind::Struct:
        out += '(';
        for (const auto& field : value.get_if<BusStruct>()->fields)
            append_signature(out, field);
        out += ')';
        return;
    case BusValueKind::DictEntry: {
        auto* entry = value.get_if<BusDictEntry>();
        out += '{';
        append_signature(out, *entry->key);
        append_signature(out, *entry->value);
        out += '}';
        return;
    }
    default:
        // The other containers are handled above, so the variant, kind 15, reads slot 12 of the
        // code table. Its content is not added: an entry from a string to a variant gives {sv}
        // whatever the variant holds.
        out += basic_type_codes[size_t(value.kind()) == 15 ? 12 : size_t(value.kind())];
    }
}

} // namespace

std::string value_signature(const BusValue& value)
{
    std::string out;
    append_signature(out, value);
    return out;
}

std::string BusError::text() const
{
    switch (kind) {
    case BusErrorKind::Unavailable:
        return "D-Bus is not available on this platform";
    case BusErrorKind::NoSessionBus:
        return "no session bus: " + detail;
    case BusErrorKind::Socket:
        return "D-Bus socket error: " + detail;
    case BusErrorKind::Auth:
        return "D-Bus authentication failed: " + detail;
    case BusErrorKind::Protocol:
        return "D-Bus protocol error: " + detail;
    case BusErrorKind::Closed:
        return "D-Bus connection closed";
    case BusErrorKind::TimedOut:
        return "D-Bus call timed out";
    case BusErrorKind::ReaderThread:
        return "blocking D-Bus call made from the connection's reader thread";
    case BusErrorKind::Remote:
        return message.empty() ? detail : fmt::format("{}: {}", detail, message);
    }
    return {};
}

} // namespace qel_platform_linux::dbus
