/*
 * Builds element ids from a declaration's key, either alone or followed by ':' and a
 * percent-escaped key of its own. The keyed_id overloads all end in build_keyed. An id points back
 * to its declaration, so the declaration has to outlive it.
 */
#include "qel_pieces/element_id.hpp"

#include "qel_base/number_text.hpp"

namespace qel_pieces {

namespace {

bool is_unreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
        || byte == '.' || byte == '_' || byte == '~';
}

ElementId build_keyed(const IdDeclaration& declaration, std::string_view key)
{
    std::string text;
    // Exact when nothing needs escaping; an escaped byte takes three characters, so the string may
    // still grow.
    text.reserve(declaration.key.size() + 1 + key.size());
    text.append(declaration.key);
    text.push_back(':');
    // A ':' inside the key is escaped too, so it cannot pass for the separator: "row" with "a b:1"
    // gives "row:a%20b%3A1".
    append_escaped_key(text, key);
    return { std::move(text), &declaration };
}

} // namespace

void append_escaped_key(std::string& out, std::string_view key)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : key) {
        // A plain char may be negative, which would make a bad index below.
        auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xF]);
        }
    }
}

ElementId element_id_of(const IdDeclaration& declaration)
{
    return { declaration.key, &declaration };
}

ElementId keyed_id(const IdDeclaration& declaration, std::string_view key)
{
    return build_keyed(declaration, key);
}

ElementId keyed_id(const IdDeclaration& declaration, std::string&& key)
{
    std::string owned = std::move(key);
    return build_keyed(declaration, owned);
}

ElementId keyed_id(const IdDeclaration& declaration, const std::string& key)
{
    return build_keyed(declaration, key);
}

ElementId keyed_id(const IdDeclaration& declaration, uint64_t key)
{
    return build_keyed(declaration, qel::format_integer(key));
}

} // namespace qel_pieces
