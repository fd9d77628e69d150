// Little-endian byte writing and bounds-checked reading. The reader never trusts a length it reads: every
// length is checked against the bytes that remain before anything is allocated or copied.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_adblock::detail {

// Appends to a vector owned by the caller, which must outlive the writer. Numbers carry no tag or
// padding, so a reader must ask for the same widths in the same order.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out)
        : m_out(out)
    { }
    void u8(uint8_t v) { m_out.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void bytes(std::span<const uint8_t> data) { m_out.insert(m_out.end(), data.begin(), data.end()); }
    void str32(std::string_view s)
    {
        u32(uint32_t(s.size()));
        m_out.insert(m_out.end(), s.begin(), s.end());
    }

private:
    // Lowest byte first, whatever the byte order of the machine: 0x1234 with n = 2 is stored as 34
    // 12.
    void put(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            m_out.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t>& m_out;
};

// Holds a view and a position that never passes its end, so remaining() cannot wrap below zero.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data)
        : m_data(data)
    { }
    size_t remaining() const { return m_data.size() - m_pos; }
    bool at_end() const { return m_pos == m_data.size(); }

    std::optional<uint8_t> u8()
    {
        if (remaining() < 1)
            return std::nullopt;
        return m_data[m_pos++];
    }
    std::optional<uint16_t> u16() { return get<uint16_t>(2); }
    std::optional<uint32_t> u32() { return get<uint32_t>(4); }
    std::optional<uint64_t> u64() { return get<uint64_t>(8); }
    // The result points into the input and is valid only as long as that is. A refused read leaves
    // the position where it was.
    std::optional<std::span<const uint8_t>> bytes(size_t n)
    {
        if (remaining() < n)
            return std::nullopt;
        auto out = m_data.subspan(m_pos, n);
        m_pos += n;
        return out;
    }
    std::optional<std::string> str32()
    {
        auto n = u32();
        if (!n)
            return std::nullopt;
        // If the text is cut short, the four length bytes stay consumed, so a caller cannot simply
        // retry from here.
        auto data = bytes(*n);
        if (!data)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(data->data()), data->size());
    }
    // A count of items that each take at least `min_size` bytes: refused when the bytes left cannot hold them.
    std::optional<uint32_t> count(size_t min_size)
    {
        // Dividing avoids the overflow that multiplying the count could cause. With 20 bytes left
        // and min_size 8, 20 / 8 is 2, so a count of 3 is refused.
        auto n = u32();
        if (!n || (min_size > 0 && *n > remaining() / min_size))
            return std::nullopt;
        return n;
    }

private:
    template<typename T> std::optional<T> get(int n)
    {
        if (remaining() < size_t(n))
            return std::nullopt;
        uint64_t v = 0;
        // Each byte is widened before the shift, as a shift of up to 56 bits would not fit an int.
        for (int i = 0; i < n; ++i)
            v |= uint64_t(m_data[m_pos + i]) << (8 * i);
        m_pos += size_t(n);
        return T(v);
    }
    std::span<const uint8_t> m_data;
    size_t m_pos = 0;
};

} // namespace wayvane_adblock::detail
