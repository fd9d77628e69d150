/*
 * Packs typed data items into one byte buffer and back, reads file paths from a URI list, and
 * routes drops to handlers. The buffer holds the magic bytes and an item count, then a
 * representation count per item, then two lengths, the type and the data per representation.
 * Encoding and decoding share the type rules and give no partial result. A drop goes to the accept
 * handler first, and its answer must be an allowed operation before the drop handler gets the
 * payload.
 */
#include "qel_spec/transfer.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace qel_spec {

namespace {

constexpr uint8_t magic[8] = { 'Q', 'E', 'L', 'D', 'N', 'D', 0, 1 };

// Writes the lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
// Reader::u32 expects the same order.
void put_u32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Neither u32 nor take checks bounds, so callers compare remaining() with the size they need
// before reading. The bytes are borrowed and must outlive the reader and the spans from take.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes)
        : m_bytes(bytes)
    { }
    size_t remaining() const { return m_bytes.size() - m_pos; }
    uint32_t u32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(m_bytes[m_pos + i]) << (8 * i);
        m_pos += 4;
        return value;
    }
    std::span<const uint8_t> take(size_t count)
    {
        auto part = m_bytes.subspan(m_pos, count);
        m_pos += count;
        return part;
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_pos { 0 };
};

bool is_restricted_name_byte(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/')
        return true;
    // strchr also finds the zero that ends its string, so a NUL byte needs its own test.
    return std::strchr("!#$&+-.^_", c) != nullptr && c != '\0';
}

bool usable_type(std::string_view type, const std::vector<std::string>& seen)
{
    // The buffer's own type may not be nested inside it, and a type may appear once per item, so a
    // lookup by type has one answer.
    return is_valid_mime_type(type) && type != transfer_mime_type
        && std::find(seen.begin(), seen.end(), type) == seen.end();
}

std::optional<std::string> file_uri_path(std::string_view line)
{
    constexpr std::string_view scheme = "file://";
    if (!line.starts_with(scheme))
        return std::nullopt;
    std::string_view rest = line.substr(scheme.size());
    // Just the host name is removed and the slash stays: localhost/tmp/a becomes /tmp/a. Another
    // host is left in place and fails the next test.
    if (rest.starts_with("localhost/"))
        rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with('/'))
        return std::nullopt;
    // Tested before decoding, so a literal ? or # is refused while %3F and %23 can still put those
    // characters in a file name.
    if (rest.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(rest[i]);
        if (c == '%') {
            if (i + 2 >= rest.size())
                return std::nullopt;
            int high = qel::ascii_hex_value(rest[i + 1]);
            int low = qel::ascii_hex_value(rest[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<uint8_t>(high * 16 + low);
            i += 2;
        }
        if (c == 0)
            return std::nullopt;
        path.push_back(static_cast<char>(c));
    }
    return path;
}

} // namespace

SharedBytes make_shared_bytes(std::vector<uint8_t> bytes)
{
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

bool is_valid_mime_type(std::string_view text)
{
    if (text.size() >= 256)
        return false;
    // One slash is required, with text on both sides. text/plain passes; text/plain;charset=utf-8
    // fails the byte test below because of its semicolon.
    size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size())
        return false;
    if (text.find('/', slash + 1) != std::string_view::npos)
        return false;
    return std::all_of(text.begin(), text.end(), is_restricted_name_byte);
}

std::optional<std::vector<uint8_t>> encode_transfer_payload(const TransferPayload& payload)
{
    if (payload.empty() || payload.size() > transfer_max_items)
        return std::nullopt;
    std::vector<uint8_t> out(std::begin(magic), std::end(magic));
    put_u32(out, static_cast<uint32_t>(payload.size()));
    for (const TransferItem& item : payload) {
        const auto& representations = item.representations;
        if (representations.empty() || representations.size() > transfer_max_representations)
            return std::nullopt;
        put_u32(out, static_cast<uint32_t>(representations.size()));
        std::vector<std::string> seen;
        for (const Representation& representation : representations) {
            const std::string& type = representation.mime_type;
            if (!usable_type(type, seen))
                return std::nullopt;
            seen.push_back(type);
            // Null data is written as length 0, and decoding gives it back as an empty buffer, not
            // as null.
            size_t data_size = representation.data ? representation.data->size() : 0;
            // Testing data_size alone first keeps the sum from overflowing. The 8 covers the two
            // length fields: a payload of one text/plain item with 5 data bytes takes 8 + 4 + 4 +
            // 8 + 10 + 5 = 39 bytes.
            if (data_size > transfer_max_encoded_size
                || out.size() + 8 + type.size() + data_size > transfer_max_encoded_size)
                return std::nullopt;
            put_u32(out, static_cast<uint32_t>(type.size()));
            put_u32(out, static_cast<uint32_t>(data_size));
            out.insert(out.end(), type.begin(), type.end());
            if (data_size)
                out.insert(out.end(), representation.data->begin(), representation.data->end());
        }
    }
    return out;
}

std::optional<TransferPayload> decode_transfer_payload(std::span<const uint8_t> bytes)
{
    // The magic and the item count make up the 12 bytes; size is tested before std::equal reads
    // the first 8.
    if (bytes.size() > transfer_max_encoded_size || bytes.size() < 12
        || !std::equal(std::begin(magic), std::end(magic), bytes.begin()))
        return std::nullopt;
    Reader reader(bytes.subspan(8));
    uint32_t item_count = reader.u32();
    // The count is limited before reserve, so a false one can't ask for a huge allocation.
    if (item_count < 1 || item_count > transfer_max_items)
        return std::nullopt;
    TransferPayload payload;
    payload.reserve(item_count);
    for (uint32_t i = 0; i < item_count; ++i) {
        if (reader.remaining() < 4)
            return std::nullopt;
        uint32_t count = reader.u32();
        if (count < 1 || count > transfer_max_representations)
            return std::nullopt;
        TransferItem item;
        std::vector<std::string> seen;
        for (uint32_t r = 0; r < count; ++r) {
            if (reader.remaining() < 8)
                return std::nullopt;
            uint32_t type_length = reader.u32();
            uint32_t data_length = reader.u32();
            if (type_length > transfer_max_type_length || type_length > reader.remaining())
                return std::nullopt;
            auto type_bytes = reader.take(type_length);
            std::string type(type_bytes.begin(), type_bytes.end());
            if (!qel::utf8::is_valid(type) || !usable_type(type, seen))
                return std::nullopt;
            if (data_length > reader.remaining())
                return std::nullopt;
            auto data = reader.take(data_length);
            // The type has to be copied here, before the next statement moves it away.
            seen.push_back(type);
            item.representations.push_back(
                { std::move(type), make_shared_bytes(std::vector<uint8_t>(data.begin(), data.end())) });
        }
        payload.push_back(std::move(item));
    }
    if (reader.remaining() != 0)
        return std::nullopt;
    return payload;
}

std::optional<SharedBytes> item_data_for_type(const TransferItem& item, std::string_view mime_type)
{
    // Types are compared exactly, including case. An item built with null data yields a filled
    // optional holding null, which differs from the empty one for a missing type.
    for (const Representation& representation : item.representations) {
        if (representation.mime_type == mime_type)
            return representation.data;
    }
    return std::nullopt;
}

uint8_t drop_accept_operation(const DropHandlers& handlers, const DropInfo& info)
{
    if (!handlers.accept)
        return drop_operation_none;
    uint8_t operation = handlers.accept(info);
    const auto& allowed = info.allowed_operations;
    if (std::find(allowed.begin(), allowed.end(), operation) == allowed.end())
        return drop_operation_none;
    return operation;
}

bool deliver_drop(const DropHandlers& handlers, const DropInfo& info, TransferPayload payload)
{
    // The accept handler is asked again for this info, so the operation passed on doesn't rest on
    // an earlier answer.
    uint8_t operation = drop_accept_operation(handlers, info);
    if (operation == drop_operation_none || !handlers.drop)
        return false;
    return handlers.drop(std::move(payload), info.x, info.y, info.from_this_application, operation);
}

std::optional<std::vector<std::string>> file_paths_from_uri_list(std::span<const uint8_t> bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!qel::utf8::is_valid(text))
        return std::nullopt;
    std::vector<std::string> paths;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line has no newline, and npos + 1 would be 0, which would remove nothing and
        // loop forever.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        line = qel::utf8::trim(line);
        if (line.empty() || line.starts_with('#'))
            continue;
        auto path = file_uri_path(line);
        // One bad line, or one path beyond the limit, rejects the whole list; exactly
        // uri_list_max_paths paths are still accepted.
        if (!path || paths.size() == uri_list_max_paths)
            return std::nullopt;
        paths.push_back(std::move(*path));
    }
    if (paths.empty())
        return std::nullopt;
    return paths;
}

} // namespace qel_spec
