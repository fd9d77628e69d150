/*
 * Collects the element IDs a step refers to, and checks a written element ID against a list of
 * declarations. An ID is either a bare family or a family, a single colon and a percent-encoded
 * key; a doubled colon belongs to the family. Resolution splits the ID, finds the declaration,
 * compares its shape and then checks that the key has its one canonical spelling.
 */
#include "qel_script_protocol/ids.hpp"

#include "qel_base/utf8.hpp"
#include "qel_script_protocol/format.hpp"

namespace qel_script_protocol {

std::vector<std::string> step_id_references(const Step& step)
{
    Json object = step_to_json(step);
    std::vector<std::string> ids;
    // Works on the step's JSON form, so these names need no case per operation; values that are
    // missing or not strings are skipped, and repeats are kept.
    for (const char* name : { "id", "relative_to", "item_id" }) {
        if (auto it = object.find(name); it != object.end() && it->is_string())
            ids.push_back(it->get<std::string>());
    }
    // `item` is not among the names searched above, so a toolbar step adds it here.
    if (auto toolbar = std::get_if<step::Toolbar>(&step))
        ids.push_back(toolbar->item);
    return ids;
}

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

int upper_hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::expected<IdDeclaration, std::string> resolve_element_id(
    std::span<const IdDeclaration> declarations, std::string_view id)
{
    std::optional<size_t> separator;
    for (size_t i = 0; i < id.size(); ++i) {
        if (id[i] != ':')
            continue;
        // Both colons of a pair are stepped over: `a::b:c` splits into family `a::b` and key `c`.
        if (i + 1 < id.size() && id[i + 1] == ':') {
            ++i;
            continue;
        }
        separator = i;
        break;
    }
    std::string_view family = separator ? id.substr(0, *separator) : id;
    const IdDeclaration* found = nullptr;
    for (auto& declaration : declarations) {
        if (declaration.key == family) {
            found = &declaration;
            break;
        }
    }
    if (!found)
        return std::unexpected("undeclared element ID " + std::string(family));
    if (found->keyed != separator.has_value())
        return std::unexpected("element ID " + std::string(id) + " has wrong static/keyed shape");
    if (!separator)
        return *found;
    std::string_view key = id.substr(*separator + 1);
    std::string bytes;
    static constexpr std::string_view noncanonical = "noncanonical element key; use percent-encoded UTF-8";
    for (size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (unreserved(c)) {
            bytes.push_back(char(c));
            continue;
        }
        if (c != '%')
            return std::unexpected(std::string(noncanonical));
        // Two more characters must follow the percent sign, which also keeps the reads below in
        // bounds.
        if (i + 2 >= key.size())
            return std::unexpected(std::string(noncanonical));
        int high = upper_hex(key[i + 1]);
        int low = upper_hex(key[i + 2]);
        if (high < 0 || low < 0)
            return std::unexpected(std::string("element key escapes require uppercase hexadecimal"));
        unsigned char decoded = static_cast<unsigned char>(high * 16 + low);
        // `%41` is refused because `A` may stand bare, so a key has exactly one accepted spelling.
        if (unreserved(decoded))
            return std::unexpected(std::string("unnecessary element key escape"));
        bytes.push_back(char(decoded));
        i += 2;
    }
    // Escapes can spell arbitrary bytes, so validity is only known once the whole key is decoded.
    if (!qel::utf8::is_valid(bytes))
        return std::unexpected(std::string("element key is not UTF-8"));
    return *found;
}

} // namespace qel_script_protocol
