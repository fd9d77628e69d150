/*
 * Converts BusValue trees to and from the D-Bus wire format and checks the signatures that
 * describe them. complete_type_length is the shared parser: it measures the first whole type in a
 * signature, and the validator, matcher, writer and reader use it to cut signatures into pieces.
 * write_value appends to a ValueWriter and read_value advances a ValueReader, both recursing into
 * containers up to max_nesting_depth. Alignment is counted from the start of the writer's buffer
 * or the reader's message, so a separately written part must later land on a multiple of 8.
 */
#include "qel_platform_linux/dbus/marshal.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/try.hpp"
#include "qel_base/utf8.hpp"

#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace qel_platform_linux::dbus {

namespace {

// Codes allowed as a dict entry key. 'v' is missing although is_basic_code accepts it, so "{sv}"
// passes and "{vs}" is refused.
constexpr std::string_view dict_key_codes = "ybnqiuxtdsog";

// Codes that make a whole type on their own. 'v' is one of them because the contained type travels
// with the value, not in the outer signature. 'h' is absent, so complete_type_length refuses a
// signature that uses it.
bool is_basic_code(char c)
{
    return c != 0 && std::string_view("bdginoqstuvxy").find(c) != std::string_view::npos;
}

bool is_dict_key_code(char c)
{
    return c != 0 && dict_key_codes.find(c) != std::string_view::npos;
}

// A character as a character literal: 'h', '\'', '\n'.
std::string quoted_char(std::string_view rest)
{
    auto step = qel::utf8::decode_step(rest);
    std::string_view one = rest.substr(0, step.length);
    if (one == "'")
        return "'\\''";
    if (one == "\"")
        return "'\"'";
    // Bytes that do not decode are shown as U+FFFD. The first and last characters of the quoted
    // text are its delimiters and get replaced by single quotes; the two quote characters are
    // handled earlier because their escaping differs between the two styles.
    std::string text = qel::debug_quote(step.valid ? one : std::string_view("\xEF\xBF\xBD"));
    text.front() = '\'';
    text.back() = '\'';
    return text;
}

bool is_basic_kind(BusValueKind kind)
{
    // Depends on the enum order: basic kinds come first and Signature is the last of them. A
    // container kind placed before Signature would be let through as a dict key by write_value.
    return uint8_t(kind) <= uint8_t(BusValueKind::Signature);
}

// Converts between host and wire order in either direction, since swapping bytes twice gives the
// value back; the writer and the reader share these overloads. Little returns the value untouched,
// which is right only on the little-endian host asserted below. For Big, 0x0102 becomes 0x0201.
uint16_t to_order(uint16_t value, ByteOrder order)
{
    return order == ByteOrder::Little ? value : std::byteswap(value);
}
uint32_t to_order(uint32_t value, ByteOrder order)
{
    return order == ByteOrder::Little ? value : std::byteswap(value);
}
uint64_t to_order(uint64_t value, ByteOrder order)
{
    return order == ByteOrder::Little ? value : std::byteswap(value);
}

static_assert(std::endian::native == std::endian::little, "the bus client assumes a little-endian host");

// Walks a value and a signature together and reports a malformed signature or excess depth as a
// plain mismatch, without saying why.
bool matches(const BusValue& value, std::string_view signature, unsigned depth)
{
    if (depth > max_nesting_depth)
        return false;
    switch (value.kind()) {
    case BusValueKind::Array:
        // Only the declared element signature is compared, so an empty array still has a definite
        // type. The items are not visited here; write_value checks them one by one when it writes
        // the array.
        return signature.size() >= 1 && signature[0] == 'a'
            && signature.substr(1) == value.get_if<BusArray>()->element_signature;
    case BusValueKind::Struct: {
        const auto& fields = value.get_if<BusStruct>()->fields;
        if (fields.empty() || signature.size() < 2 || signature.front() != '(' || signature.back() != ')')
            return false;
        std::string_view inner = signature.substr(1, signature.size() - 2);
        size_t index = 0;
        while (!inner.empty()) {
            // Cuts the next field's type off the front. For "(ia{sv})" the inner text "ia{sv}"
            // yields "i" and then "a{sv}", matched against fields 0 and 1. Running out of fields
            // fails here, and leftover fields fail at the final index comparison.
            auto length = complete_type_length(inner, 0);
            if (!length || index >= fields.size() || !matches(fields[index], inner.substr(0, *length), depth + 1))
                return false;
            inner.remove_prefix(*length);
            ++index;
        }
        return index == fields.size();
    }
    case BusValueKind::DictEntry: {
        auto* entry = value.get_if<BusDictEntry>();
        if (signature.size() < 2 || signature.front() != '{' || signature.back() != '}')
            return false;
        std::string_view inner = signature.substr(1, signature.size() - 2);
        auto length = complete_type_length(inner, 0);
        if (!length)
            return false;
        // The key gets the first complete type and the value gets all that remains. If nothing or
        // more than one type remains, the recursive call for the value returns false.
        return matches(*entry->key, inner.substr(0, *length), depth + 1)
            && matches(*entry->value, inner.substr(*length), depth + 1);
    }
    default: {
        size_t kind = size_t(value.kind());
        // A variant's code is looked up at slot 12, after the basic kinds, not at the variant's
        // own enum value. What the variant contains is not looked at, so any variant matches "v".
        char code = basic_type_codes[kind == size_t(BusValueKind::Variant) ? 12 : kind];
        return signature.size() == 1 && signature[0] == code;
    }
    }
}

} // namespace

// The alignment also decides the padding between an array's length and its first item. A container
// is aligned by its opening character, so the first character of a type is enough. Codes not
// listed, among them 'y', 'g' and 'v', start at any offset.
size_t type_alignment(char code)
{
    switch (code) {
    case '(':
    case '{':
    case 'd':
    case 't':
    case 'x':
        return 8;
    case 'a':
    case 'b':
    case 'h':
    case 'i':
    case 'o':
    case 's':
    case 'u':
        return 4;
    case 'n':
    case 'q':
        return 2;
    default:
        return 1;
    }
}

// Returns the byte length of the first complete type and ignores what follows it. For "a{sv}i" the
// array adds 1 to the length of "{sv}", which is 4, and returns 5, leaving "i" to the caller. A
// caller that needs exactly one type must compare the result with the signature's size.
BusResult<size_t> complete_type_length(std::string_view signature, unsigned depth)
{
    // Bounds the recursion, so that a long run of 'a' or '(' cannot exhaust the stack.
    if (depth > max_nesting_depth)
        return protocol_error("signature nests too deeply");
    if (signature.empty())
        return protocol_error("empty signature");
    char first = signature[0];
    if (is_basic_code(first))
        return 1;
    if (first == 'a') {
        auto element = complete_type_length(signature.substr(1), depth + 1);
        if (!element)
            return element;
        return 1 + *element;
    }
    if (first == '(') {
        size_t position = 1;
        while (true) {
            if (position >= signature.size())
                return protocol_error("unterminated struct in signature");
            if (signature[position] == ')') {
                // The closing bracket directly after the opening one means "()", which has no
                // fields and is not a type.
                if (position == 1)
                    return protocol_error("empty struct in signature");
                return position + 1;
            }
            auto field = complete_type_length(signature.substr(position), depth + 1);
            if (!field)
                return field;
            position += *field;
        }
    }
    if (first == '{') {
        if (signature.size() < 2 || !is_dict_key_code(signature[1]))
            return protocol_error("dict entry key must be a basic type");
        // The key is one character, so the value type starts at index 2. In "{sv}" it has length
        // 1, which puts the expected '}' at index 3 and makes the result 4.
        auto value = complete_type_length(signature.substr(2), depth + 1);
        if (!value)
            return value;
        size_t end = 2 + *value;
        if (end >= signature.size() || signature[end] != '}')
            return protocol_error("dict entry must hold exactly two types");
        return end + 1;
    }
    return protocol_error(fmt::format("unsupported type code {} in signature", quoted_char(signature)));
}

// Accepts a run of complete types, including none at all: an empty signature is valid. The size
// limit is what lets write_signature store the length in one byte.
BusResult<void> validate_signature(std::string_view signature)
{
    if (signature.size() > max_signature_length)
        return protocol_error("signature longer than 255 bytes");
    while (!signature.empty()) {
        auto length = QEL_TRY(complete_type_length(signature, 0));
        signature.remove_prefix(length);
    }
    return {};
}

bool value_matches_signature(const BusValue& value, std::string_view signature)
{
    return matches(value, signature, 0);
}

bool is_valid_object_path(std::string_view path)
{
    if (path == "/")
        return true;
    if (path.size() < 2 || path[0] != '/' || path.back() == '/')
        return false;
    // Starts as '/' for the leading slash that the loop skips, so "//a" is refused in the same way
    // as "/a//b". A trailing slash was already ruled out above.
    char previous = '/';
    for (char c : path.substr(1)) {
        if (c == '/') {
            if (previous == '/')
                return false;
        } else if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
        previous = c;
    }
    return true;
}

// Pads with zero bytes up to the next multiple, and adds nothing when already there.
void ValueWriter::align(size_t alignment)
{
    while (m_bytes.size() % alignment != 0)
        m_bytes.push_back(0);
}

// The put functions for numbers append at the current position without aligning, so callers call
// align first. The reader differs: its get functions for numbers align by themselves.
void ValueWriter::put_u16(uint16_t value)
{
    value = to_order(value, m_order);
    auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof value);
}

void ValueWriter::put_u32(uint32_t value)
{
    value = to_order(value, m_order);
    auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof value);
}

void ValueWriter::put_u64(uint64_t value)
{
    value = to_order(value, m_order);
    auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof value);
}

// Overwrites four bytes that were written earlier, as write_value does with an array length it
// learns late. The position is not checked, so position + 4 must lie within the buffer.
void ValueWriter::patch_u32(size_t position, uint32_t value)
{
    value = to_order(value, m_order);
    std::memcpy(m_bytes.data() + position, &value, sizeof value);
}

BusResult<void> ValueReader::align(size_t alignment)
{
    // Rounds up: position 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8. The position moves only if
    // the result is inside the message, which keeps it from exceeding the size.
    size_t aligned = (m_position + alignment - 1) / alignment * alignment;
    if (aligned > m_message.size())
        return protocol_error("message truncated in padding");
    m_position = aligned;
    return {};
}

BusResult<std::span<const uint8_t>> ValueReader::get_bytes(size_t count)
{
    // Comparing with what is left, instead of adding count to the position, avoids overflow for
    // huge counts. The subtraction cannot wrap because the position never passes the message size.
    if (count > m_message.size() - m_position)
        return protocol_error("message truncated");
    // The span points into the message and copies nothing, so it is usable only while the message
    // buffer lives.
    auto bytes = m_message.subspan(m_position, count);
    m_position += count;
    return bytes;
}

BusResult<uint8_t> ValueReader::get_u8()
{
    auto bytes = QEL_TRY(get_bytes(1));
    return bytes[0];
}

namespace {

template<typename T> [[nodiscard]] BusResult<T> get_number(ValueReader& reader)
{
    QEL_TRY(reader.align(sizeof(T)));
    auto bytes = QEL_TRY(reader.get_bytes(sizeof(T)));
    T value;
    // Copied byte by byte because the offset is aligned within the message, while the buffer
    // itself may start at any address.
    std::memcpy(&value, bytes.data(), sizeof value);
    return to_order(value, reader.order());
}

} // namespace

BusResult<uint16_t> ValueReader::get_u16()
{
    return get_number<uint16_t>(*this);
}
BusResult<uint32_t> ValueReader::get_u32()
{
    return get_number<uint32_t>(*this);
}
BusResult<uint64_t> ValueReader::get_u64()
{
    return get_number<uint64_t>(*this);
}

// Writes the length, the text and a closing NUL that the length does not count. "abc" takes 8
// bytes: four for the length 3, three for the text and one for the NUL. A NUL inside the text is
// refused because read_string_text would refuse it too.
BusResult<void> write_string(ValueWriter& writer, std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return protocol_error("string contains a NUL byte");
    if (text.size() > UINT32_MAX)
        return protocol_error("string too long");
    writer.align(4);
    writer.put_u32(uint32_t(text.size()));
    writer.put_bytes(text);
    writer.put_u8(0);
    return {};
}

namespace {

[[nodiscard]] BusResult<void> write_signature(ValueWriter& writer, std::string_view signature)
{
    // Validation must come first: it caps the size at 255, so the cast to a single byte below
    // loses nothing.
    if (auto valid = validate_signature(signature); !valid)
        return valid;
    writer.put_u8(uint8_t(signature.size()));
    writer.put_bytes(signature);
    writer.put_u8(0);
    return {};
}

} // namespace

// Appends one value in wire form, aligning before it writes. The std::get index in each case must
// stay in step with the order of alternatives in the storage variant, or std::get throws. On an
// error the bytes written so far remain in the writer, so the caller has to drop the whole buffer.
BusResult<void> write_value(ValueWriter& writer, const BusValue& value, unsigned depth)
{
    if (depth > max_nesting_depth)
        return protocol_error("value nests too deeply");
    const auto& storage = value.storage();
    switch (value.kind()) {
    case BusValueKind::Byte:
        writer.put_u8(std::get<0>(storage));
        return {};
    case BusValueKind::Bool:
        writer.align(4);
        // A boolean occupies four bytes on the wire, and read_value accepts only 0 and 1 back.
        writer.put_u32(std::get<1>(storage) ? 1 : 0);
        return {};
    case BusValueKind::Int16:
        writer.align(2);
        writer.put_u16(uint16_t(std::get<2>(storage)));
        return {};
    case BusValueKind::UInt16:
        writer.align(2);
        writer.put_u16(std::get<3>(storage));
        return {};
    case BusValueKind::Int32:
        writer.align(4);
        writer.put_u32(uint32_t(std::get<4>(storage)));
        return {};
    case BusValueKind::UInt32:
        writer.align(4);
        writer.put_u32(std::get<5>(storage));
        return {};
    case BusValueKind::Int64:
        writer.align(8);
        writer.put_u64(uint64_t(std::get<6>(storage)));
        return {};
    case BusValueKind::UInt64:
        writer.align(8);
        writer.put_u64(std::get<7>(storage));
        return {};
    case BusValueKind::Double:
        writer.align(8);
        writer.put_u64(std::bit_cast<uint64_t>(std::get<8>(storage)));
        return {};
    case BusValueKind::String:
        return write_string(writer, std::get<9>(storage));
    case BusValueKind::ObjectPath: {
        const auto& path = std::get<10>(storage).text;
        if (!is_valid_object_path(path))
            return protocol_error(fmt::format("invalid object path {}", qel::quoted(path)));
        return write_string(writer, path);
    }
    case BusValueKind::Signature:
        return write_signature(writer, std::get<11>(storage).text);
    case BusValueKind::Array: {
        const auto& array = std::get<12>(storage);
        // An empty element signature fails here, which makes the access to its first character
        // further down valid.
        auto element_length = QEL_TRY(complete_type_length(array.element_signature, 0));
        if (element_length != array.element_signature.size())
            return protocol_error(fmt::format(
                "array element signature {} is not a single complete type", qel::quoted(array.element_signature)));
        writer.align(4);
        // The byte length is unknown until the items are written, so a zero holds its place and
        // patch_u32 fills it in at the end.
        size_t length_position = writer.position();
        writer.put_u32(0);
        writer.align(type_alignment(array.element_signature[0]));
        // Measured after the padding, because the length excludes it. An array of one 'x' at
        // offset 0 has its length at 0, padding at 4 and its item at 8, and records a length of 8.
        // The padding is written even when there are no items.
        size_t start = writer.position();
        writer.put_bytes(array.bytes);
        for (const auto& item : array.items) {
            // Items carry no type of their own on the wire. One that differs from the declared
            // element type would be decoded wrongly by the receiver, along with what follows it.
            if (!value_matches_signature(item, array.element_signature))
                return protocol_error(fmt::format("array item {} does not match element signature {}",
                    value_signature(item), array.element_signature));
            if (auto written = write_value(writer, item, depth + 1); !written)
                return written;
        }
        size_t length = writer.position() - start;
        if (length > max_array_length)
            return protocol_error("array longer than 64 MiB");
        writer.patch_u32(length_position, uint32_t(length));
        return {};
    }
    case BusValueKind::Struct: {
        const auto& fields = std::get<13>(storage).fields;
        if (fields.empty())
            return protocol_error("a struct needs at least one field");
        writer.align(8);
        for (const auto& field : fields) {
            if (auto written = write_value(writer, field, depth + 1); !written)
                return written;
        }
        return {};
    }
    case BusValueKind::DictEntry: {
        const auto& entry = std::get<14>(storage);
        if (!is_basic_kind(entry.key->kind()))
            return protocol_error("dict entry key must be a basic type");
        writer.align(8);
        if (auto written = write_value(writer, *entry.key, depth + 1); !written)
            return written;
        return write_value(writer, *entry.value, depth + 1);
    }
    case BusValueKind::Variant: {
        const auto& inner = *std::get<15>(storage).inner;
        // The signature is derived from the inner value and sent ahead of it; it is the receiver's
        // only description of the contents.
        if (auto written = write_signature(writer, value_signature(inner)); !written)
            return written;
        return write_value(writer, inner, depth + 1);
    }
    }
    return {};
}

namespace {

// A counted text of `length_size` bytes' length and a NUL after it; `what` names it in the errors.
[[nodiscard]] BusResult<std::string_view> read_counted_text(ValueReader& reader, uint32_t length, std::string_view what)
{
    // Equality also fails, because the NUL needs one byte beyond the text: a length of 3 needs 4
    // bytes left.
    if (size_t(length) >= reader.size() - reader.position())
        return protocol_error("message truncated");
    auto bytes = QEL_TRY(reader.get_bytes(size_t(length) + 1));
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), length);
    // The argument that names the text also selects the check for inner NULs. Signatures skip it
    // because validate_signature, called afterwards, knows no type code 0.
    if (bytes.back() != 0 || (what == "string" && text.find('\0') != std::string_view::npos))
        return protocol_error(fmt::format("{} is not NUL-terminated", what));
    return text;
}

// Serves both strings and object paths, which have the same layout. The returned view points into
// the message, so read_value copies it into the value it builds.
[[nodiscard]] BusResult<std::string_view> read_string_text(ValueReader& reader)
{
    auto length = QEL_TRY(reader.get_u32());
    auto text = read_counted_text(reader, length, "string");
    if (!text)
        return text;
    if (!qel::utf8::is_valid(*text))
        return protocol_error("string is not UTF-8");
    return text;
}

[[nodiscard]] BusResult<std::string_view> read_signature_text(ValueReader& reader)
{
    auto length = QEL_TRY(reader.get_u8());
    auto text = read_counted_text(reader, length, "signature");
    if (!text)
        return text;
    if (!qel::utf8::is_valid(*text))
        return protocol_error("signature is not ASCII");
    QEL_TRY(validate_signature(*text));
    return text;
}

// Reads the unsigned type of the same width and converts it, so 0xFFFF read for an int16_t becomes
// -1. Widths other than 2 and 4 bytes take the 64-bit branch.
template<typename T> [[nodiscard]] BusResult<BusValue> read_number(ValueReader& reader, BusValue (*make)(T))
{
    using Unsigned = std::make_unsigned_t<T>;
    Unsigned raw = QEL_TRY([&]() -> BusResult<Unsigned> {
        if constexpr (sizeof(T) == 2)
            return reader.get_u16();
        else if constexpr (sizeof(T) == 4)
            return reader.get_u32();
        else
            return reader.get_u64();
    }());
    return make(T(raw));
}

} // namespace

// Reads one value whose type must already be a single complete type, as basic codes look only at
// the first character. Callers cut it out with complete_type_length beforehand.
BusResult<BusValue> read_value(ValueReader& reader, std::string_view type, unsigned depth)
{
    if (depth > max_nesting_depth)
        return protocol_error("value nests too deeply");
    char code = type.empty() ? '\0' : type[0];
    switch (code) {
    case 'y': {
        auto value = QEL_TRY(reader.get_u8());
        return BusValue::byte(value);
    }
    case 'b': {
        auto value = QEL_TRY(reader.get_u32());
        if (value > 1)
            return protocol_error(fmt::format("boolean holds {}", value));
        return BusValue::boolean(value == 1);
    }
    case 'n':
        return read_number<int16_t>(reader, &BusValue::int16);
    case 'q':
        return read_number<uint16_t>(reader, &BusValue::uint16);
    case 'i':
        return read_number<int32_t>(reader, &BusValue::int32);
    case 'u':
        return read_number<uint32_t>(reader, &BusValue::uint32);
    case 'x':
        return read_number<int64_t>(reader, &BusValue::int64);
    case 't':
        return read_number<uint64_t>(reader, &BusValue::uint64);
    case 'd': {
        auto value = QEL_TRY(reader.get_u64());
        return BusValue::double_value(std::bit_cast<double>(value));
    }
    case 's': {
        auto text = QEL_TRY(read_string_text(reader));
        return BusValue::string(std::string(text));
    }
    case 'o': {
        auto text = QEL_TRY(read_string_text(reader));
        if (!is_valid_object_path(text))
            return protocol_error(fmt::format("invalid object path {}", qel::quoted(text)));
        return BusValue::object_path(std::string(text));
    }
    case 'g': {
        auto text = QEL_TRY(read_signature_text(reader));
        return BusValue::signature(std::string(text));
    }
    case 'v': {
        auto signature = QEL_TRY(read_signature_text(reader));
        auto length = QEL_TRY(complete_type_length(signature, 0));
        if (length != signature.size())
            return protocol_error("variant signature is not a single complete type");
        // The depth carries on into the variant. A chain of variants inside variants has a short
        // signature at every level, so this count is what stops it.
        auto inner = read_value(reader, signature, depth + 1);
        if (!inner)
            return inner;
        return BusValue::variant(std::move(*inner));
    }
    case 'a': {
        auto length = QEL_TRY(reader.get_u32());
        if (length > max_array_length)
            return protocol_error("array longer than 64 MiB");
        std::string_view element = type.substr(1);
        // The padding is consumed before the end is computed because the array length does not
        // include it. It is present for an empty array too.
        QEL_TRY(reader.align(type_alignment(element.empty() ? '\0' : element[0])));
        if (length > reader.size() - reader.position())
            return protocol_error("array runs past the message");
        // Byte arrays are taken in one piece, which avoids building a BusValue for every byte.
        if (element == "y") {
            auto bytes = QEL_TRY(reader.get_bytes(length));
            return BusValue::byte_array(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        size_t end = reader.position() + length;
        std::vector<BusValue> items;
        // The wire gives a byte length and no item count: length 12 with element "u" yields three
        // items.
        while (reader.position() < end) {
            auto item = read_value(reader, element, depth + 1);
            if (!item)
                return item;
            // The reader stops only at the end of the message, so an item can run beyond its
            // array. With length 6 and element "u", the second item ends at 8 and is refused.
            if (reader.position() > end)
                return protocol_error("array items overrun the array length");
            items.push_back(std::move(*item));
        }
        return BusValue::array(std::string(element), std::move(items));
    }
    case '(': {
        QEL_TRY(reader.align(8));
        if (type.size() < 2 || type.back() != ')')
            return protocol_error(fmt::format("cannot read type {}", qel::quoted(type)));
        std::string_view inner = type.substr(1, type.size() - 2);
        std::vector<BusValue> fields;
        while (!inner.empty()) {
            auto length = QEL_TRY(complete_type_length(inner, 0));
            auto field = read_value(reader, inner.substr(0, length), depth + 1);
            if (!field)
                return field;
            fields.push_back(std::move(*field));
            inner.remove_prefix(length);
        }
        if (fields.empty())
            return protocol_error(fmt::format("cannot read type {}", qel::quoted(type)));
        return BusValue::structure(std::move(fields));
    }
    case '{': {
        QEL_TRY(reader.align(8));
        // The shortest possible entry has four characters, such as "{yy}".
        if (type.size() < 4 || type.back() != '}')
            return protocol_error(fmt::format("cannot read type {}", qel::quoted(type)));
        std::string_view inner = type.substr(1, type.size() - 2);
        auto key_length = QEL_TRY(complete_type_length(inner, 0));
        auto key = read_value(reader, inner.substr(0, key_length), depth + 1);
        if (!key)
            return key;
        auto value = read_value(reader, inner.substr(key_length), depth + 1);
        if (!value)
            return value;
        return BusValue::dict_entry(std::move(*key), std::move(*value));
    }
    default:
        return protocol_error(fmt::format("cannot read type {}", qel::quoted(type)));
    }
}

} // namespace qel_platform_linux::dbus
