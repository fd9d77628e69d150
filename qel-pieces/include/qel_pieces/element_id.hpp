// Element ids: the text by which automation, accessibility and the toolkit's widget names find a piece's node,
// with the declaration of its family. A family without key is named by its declaration alone; one element of a keyed
// family is "family:key" with every byte of the key outside A–Z, a–z, 0–9 and "-._~" written as "%XX" in upper-case
// hexadecimal, one escape per byte (so "%" and ":" in a key are escaped too). No key is refused.
#pragma once

#include "qel_core/conformance.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qel_pieces {

using IdDeclaration = qel_core::conformance::Declaration;

struct ElementId {
    // Borrowed text lives for the whole run (a declaration's family name); built ids own theirs.
    std::variant<std::string_view, std::string> text;
    const IdDeclaration* declaration { nullptr };

    std::string_view view() const
    {
        return std::visit([](const auto& text) { return std::string_view(text); }, text);
    }
};

// The id of a family without key: the family name itself.
ElementId element_id_of(const IdDeclaration& declaration);

ElementId keyed_id(const IdDeclaration& declaration, std::string_view key);
ElementId keyed_id(const IdDeclaration& declaration, std::string&& key);
ElementId keyed_id(const IdDeclaration& declaration, const std::string& key);
ElementId keyed_id(const IdDeclaration& declaration, uint64_t key);
inline ElementId keyed_id(const IdDeclaration& declaration, const char* key)
{
    return keyed_id(declaration, std::string_view(key));
}

// The escaping rule alone, appended to `out`.
void append_escaped_key(std::string& out, std::string_view key);

} // namespace qel_pieces
