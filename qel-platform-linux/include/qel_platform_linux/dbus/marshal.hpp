// Type signatures and the marshalling of bus values: alignment, byte order, lengths and padding as the D-Bus wire
// format lays them out, with its limits (signatures of 255 bytes, 64 nested containers, arrays of 64 MiB). Reading
// works on received bytes in place and checks every length against the bytes left; it never trusts a peer's count.
#pragma once

#include "qel_platform_linux/dbus/bus_error.hpp"
#include "qel_platform_linux/dbus/bus_value.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_platform_linux::dbus {

inline constexpr size_t max_signature_length = 255;
inline constexpr unsigned max_nesting_depth = 64;
inline constexpr size_t max_array_length = 64u << 20;

enum class ByteOrder : uint8_t {
    Little,
    Big,
};

// The wire alignment of a type by its first signature character.
size_t type_alignment(char code);

// The length of the first complete type at the start of `signature`, parsed at `depth` (callers start at 0).
[[nodiscard]] BusResult<size_t> complete_type_length(std::string_view signature, unsigned depth = 0);
// At most 255 bytes of complete types (possibly none).
[[nodiscard]] BusResult<void> validate_signature(std::string_view signature);
// True when `signature` is exactly one complete type that describes the value.
bool value_matches_signature(const BusValue& value, std::string_view signature);
bool is_valid_object_path(std::string_view path);

// A growing output buffer; positions and alignment count from its start.
class ValueWriter {
public:
    explicit ValueWriter(ByteOrder order = ByteOrder::Little)
        : m_order(order)
    { }

    ByteOrder order() const { return m_order; }
    size_t position() const { return m_bytes.size(); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t> take_bytes() { return std::move(m_bytes); }

    // Zero bytes up to the next multiple of `alignment`.
    void align(size_t alignment);
    void put_u8(uint8_t value) { m_bytes.push_back(value); }
    void put_u16(uint16_t value);
    void put_u32(uint32_t value);
    void put_u64(uint64_t value);
    void put_bytes(std::span<const uint8_t> bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    void put_bytes(std::string_view bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    // Overwrites four bytes written earlier (an array's length).
    void patch_u32(size_t position, uint32_t value);

private:
    std::vector<uint8_t> m_bytes;
    ByteOrder m_order;
};

// Reads values from one whole received message; alignment counts from the message's start.
class ValueReader {
public:
    ValueReader(std::span<const uint8_t> message, ByteOrder order, size_t position = 0)
        : m_message(message)
        , m_position(position)
        , m_order(order)
    { }

    ByteOrder order() const { return m_order; }
    size_t position() const { return m_position; }
    size_t size() const { return m_message.size(); }
    std::span<const uint8_t> message() const { return m_message; }

    // Moves to the next multiple of `alignment`; the padding's values are ignored.
    [[nodiscard]] BusResult<void> align(size_t alignment);
    [[nodiscard]] BusResult<uint8_t> get_u8();
    [[nodiscard]] BusResult<uint16_t> get_u16();
    [[nodiscard]] BusResult<uint32_t> get_u32();
    [[nodiscard]] BusResult<uint64_t> get_u64();
    // `count` bytes at the position, which moves past them.
    [[nodiscard]] BusResult<std::span<const uint8_t>> get_bytes(size_t count);

private:
    std::span<const uint8_t> m_message;
    size_t m_position;
    ByteOrder m_order;
};

[[nodiscard]] BusResult<void> write_value(ValueWriter& writer, const BusValue& value, unsigned depth = 0);
// A String or ObjectPath's text: 32-bit length, bytes, NUL.
[[nodiscard]] BusResult<void> write_string(ValueWriter& writer, std::string_view text);
// One value of `type`, a single complete type.
[[nodiscard]] BusResult<BusValue> read_value(ValueReader& reader, std::string_view type, unsigned depth = 0);

} // namespace qel_platform_linux::dbus
