/*
 * Decodes the content rules manifest and the list state file from JSON, and encodes the manifest
 * back. Text first passes through TreeBuilder, which turns parser events into a tree of Node
 * values that still holds duplicate keys. The read_ functions then walk that tree: each record
 * describes its members as a vector of Field, and read_record matches them against an object or an
 * array. The first error ends the decoding and is returned as a DecodeError. Encoding takes a
 * separate route through ordered_json.
 */
#include "wayvane_adblock/records.hpp"

#include "qel_base/try.hpp"

#include <fmt/format.h>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <variant>

namespace wayvane_adblock {

namespace {

struct Member;

// A JSON value that keeps every member of an object, duplicates included, so that decoders can refuse them.
struct Node {
    // The kind tells which of the fields below holds the value. Integers are split by sign so that
    // read_unsigned can refuse a negative one and still print it.
    enum class Kind : uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    // Set for Unsigned and Negative. A negative value is stored as its 64-bit two's complement
    // pattern, and a Float leaves this at 0.
    uint64_t number = 0;
    std::string text;
    // A vector may be declared with an element type that is still incomplete, which is what lets a
    // Node contain further nodes.
    std::vector<Node> items;
    // A record of its own rather than a pair: a pair needs `Node` complete here, which it is not yet.
    std::vector<Member> members;
};

struct Member {
    std::string key;
    Node value;
};

// Counts open arrays and objects, the outermost included: 127 may be open at once and the 128th is
// refused. The limit also bounds the recursion when the tree is destroyed.
constexpr int max_depth = 127;

// Builds the tree in place while the parser runs; a callback that returns false stops the parse.
// The stack holds pointers into the vectors of parent nodes. They stay valid because just the
// innermost open container grows, and what its growth moves are children that are already closed.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    Node root;
    std::string error;

    bool null() override { return put(Node {}); }
    bool boolean(bool v) override
    {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = v;
        return put(std::move(n));
    }
    bool number_integer(number_integer_t v) override
    {
        Node n;
        // Minus zero arrives here as 0 and therefore counts as Unsigned.
        n.kind = v < 0 ? Node::Kind::Negative : Node::Kind::Unsigned;
        n.number = uint64_t(v);
        return put(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override
    {
        Node n;
        n.kind = Node::Kind::Unsigned;
        n.number = v;
        return put(std::move(n));
    }
    bool number_float(number_float_t, const string_t&) override
    {
        // The value itself is dropped, since no record has a floating-point member; the kind is
        // enough for the error text. An integer too large for 64 bits, such as
        // 18446744073709551616, also arrives here.
        Node n;
        n.kind = Node::Kind::Float;
        return put(std::move(n));
    }
    bool string(string_t& v) override
    {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(v);
        return put(std::move(n));
    }
    // JSON text has no binary values, but the base class declares this as pure virtual.
    bool binary(binary_t&) override { return put(Node {}); }
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    bool key(string_t& k) override
    {
        // The member starts with a Null value, which slot() hands out for the value that follows.
        // A repeated key simply becomes another member.
        m_stack.back()->members.push_back(Member { std::move(k), Node {} });
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override
    {
        if (error.empty())
            error = ex.what();
        return false;
    }

private:
    // Where the next value goes: the root, the last member of an open object or a new item of an open array.
    Node* slot()
    {
        if (m_stack.empty())
            return &root;
        // The parser reports a key before each member's value, so members.back() exists when the
        // top is an object.
        Node* top = m_stack.back();
        if (top->kind == Node::Kind::Object)
            return &top->members.back().value;
        top->items.emplace_back();
        return &top->items.back();
    }
    bool put(Node n)
    {
        *slot() = std::move(n);
        return true;
    }
    bool open(Node::Kind kind)
    {
        // Checked before slot() is called, so a refused container adds nothing to the tree.
        if (int(m_stack.size()) + 1 > max_depth) {
            error = fmt::format("recursion limit exceeded: more than {} nested levels", max_depth);
            return false;
        }
        Node* n = slot();
        *n = Node {};
        n->kind = kind;
        m_stack.push_back(n);
        return true;
    }
    bool close()
    {
        // The finished node already sits in its parent, so dropping the pointer is all that is
        // needed.
        m_stack.pop_back();
        return true;
    }
    std::vector<Node*> m_stack;
};

// The last argument of the first parse demands that the input ends after one value. Text that
// fails is parsed a second time, just to choose the better error message.
[[nodiscard]] std::expected<Node, DecodeError> parse_strict(std::string_view text)
{
    TreeBuilder builder;
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (ok)
        return std::move(builder.root);
    // A second parse would run into the same limit, so it is skipped.
    if (builder.error.starts_with("recursion limit"))
        return std::unexpected(DecodeError { builder.error });
    // A first value that parses on its own means the failure lies after it.
    TreeBuilder first;
    // Without the demand for the end of input, `{"a":1} x` succeeds here and is reported as
    // trailing characters, while `{"a":` fails again and keeps the parser's own message.
    if (nlohmann::json::sax_parse(text.begin(), text.end(), &first, nlohmann::json::input_format_t::json, false))
        return std::unexpected(DecodeError { "trailing characters" });
    return std::unexpected(DecodeError { builder.error });
}

std::string_view kind_name(const Node& n)
{
    switch (n.kind) {
    case Node::Kind::Null:
        return "null";
    case Node::Kind::Bool:
        return "a boolean";
    case Node::Kind::Unsigned:
    case Node::Kind::Negative:
        return "an integer";
    case Node::Kind::Float:
        return "a floating-point number";
    case Node::Kind::String:
        return "a string";
    case Node::Kind::Array:
        return "an array";
    case Node::Kind::Object:
        return "an object";
    }
    // Reached just for a value outside the enumerators, since the switch returns for each of them.
    return "a value";
}

using Result = std::expected<void, DecodeError>;

DecodeError type_error(const Node& n, std::string_view expected)
{
    return DecodeError { fmt::format("invalid type: {}, expected {}", kind_name(n), expected) };
}

[[nodiscard]] Result read_string(const Node& n, std::string& out)
{
    if (n.kind != Node::Kind::String)
        return std::unexpected(type_error(n, "a string"));
    out = n.text;
    return {};
}

template<typename T> [[nodiscard]] Result read_unsigned(const Node& n, T& out)
{
    // Tested before the general kind check so that the message can show the number: the cast back
    // to int64_t turns the stored pattern into, say, -5 again.
    if (n.kind == Node::Kind::Negative)
        return std::unexpected(DecodeError { fmt::format("invalid value: integer `{}`, expected {}", int64_t(n.number),
            std::numeric_limits<T>::digits == 32 ? "u32" : "u64") });
    if (n.kind != Node::Kind::Unsigned)
        return std::unexpected(type_error(n, "an unsigned integer"));
    // For a 32-bit T, 4294967296 is refused here instead of wrapping to 0. For a 64-bit T the
    // condition cannot hold, which is why the text names u32 alone.
    if (n.number > std::numeric_limits<T>::max())
        return std::unexpected(DecodeError { fmt::format("invalid value: integer `{}`, expected u32", n.number) });
    out = T(n.number);
    return {};
}

// Null clears the target, and a failed read leaves it as it was. A member that is absent never
// gets here, so the target then keeps the value it had before.
template<typename T, typename Read> [[nodiscard]] Result read_optional(const Node& n, std::optional<T>& out, Read read)
{
    if (n.kind == Node::Kind::Null) {
        out.reset();
        return {};
    }
    T value {};
    if (auto r = read(n, value); !r)
        return r;
    out = std::move(value);
    return {};
}

// A record given as an object (members by name, unknown ones skipped, duplicates refused) or as an array of its
// member values in declaration order. `fields` reads one member; `required` is how many leading members must be
// present in either form.
struct Field {
    std::string_view name;
    // The readers capture the target record and local helpers by reference, so a Field must not
    // outlive the function that builds it.
    std::move_only_function<Result(const Node&)> read;
};

// The order of `fields` is part of the stored format: inserting or moving an entry changes the
// meaning of existing arrays, and required members have to stand at the front. On failure, members
// read earlier remain written in the target.
[[nodiscard]] Result read_record(
    const Node& n, std::string_view record_name, std::vector<Field>& fields, size_t required)
{
    std::vector<bool> seen(fields.size(), false);
    if (n.kind == Node::Kind::Array) {
        // A short array is fine as long as it covers the required members; the rest keep their
        // defaults. With `required` 0, `[]` is accepted, and `[1]` sets the first member alone.
        if (n.items.size() < required)
            return std::unexpected(DecodeError { fmt::format("invalid length {}, expected struct {} with {} elements",
                n.items.size(), record_name, fields.size()) });
        if (n.items.size() > fields.size())
            return std::unexpected(DecodeError { fmt::format("invalid length {}, expected struct {} with {} elements",
                n.items.size(), record_name, fields.size()) });
        for (size_t i = 0; i < n.items.size(); ++i) {
            if (auto r = fields[i].read(n.items[i]); !r)
                return r;
        }
        return {};
    }
    if (n.kind != Node::Kind::Object)
        return std::unexpected(type_error(n, fmt::format("struct {}", record_name)));
    for (const auto& [key, value] : n.members) {
        // A key that matches no field leaves this loop without effect, which is how unknown
        // members are skipped.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != key)
                continue;
            // A repeated field is refused before its second value is read, even if both values are
            // the same.
            if (seen[i])
                return std::unexpected(DecodeError { fmt::format("duplicate field `{}`", key) });
            seen[i] = true;
            if (auto r = fields[i].read(value); !r)
                return r;
            break;
        }
    }
    for (size_t i = 0; i < required; ++i) {
        if (!seen[i])
            return std::unexpected(DecodeError { fmt::format("missing field `{}`", fields[i].name) });
    }
    return {};
}

[[nodiscard]] Result read_content_rule_list(const Node& n, ContentRuleList& out)
{
    std::vector<Field> fields;
    fields.push_back({ "identifier", [&](const Node& v) { return read_string(v, out.identifier); } });
    fields.push_back({ "path", [&](const Node& v) {
                          // With a wrong type the text stays empty and so does out.path, but the
                          // returned result still carries the failure and stops read_record.
                          std::string text;
                          auto r = read_string(v, text);
                          out.path = std::filesystem::path(text);
                          return r;
                      } });
    fields.push_back({ "rules", [&](const Node& v) { return read_unsigned(v, out.rules); } });
    return read_record(n, "ContentRuleList", fields, 3);
}

[[nodiscard]] Result read_content_rules(const Node& n, ContentRules& out)
{
    std::vector<Field> fields;
    fields.push_back({ "version", [&](const Node& v) { return read_string(v, out.version); } });
    fields.push_back({ "lists", [&](const Node& v) -> Result {
                          if (v.kind != Node::Kind::Array)
                              return std::unexpected(type_error(v, "a sequence"));
                          // The array replaces whatever the target held. One bad entry fails the
                          // whole manifest rather than being left out.
                          out.lists.clear();
                          for (auto const& item : v.items) {
                              ContentRuleList list;
                              if (auto r = read_content_rule_list(item, list); !r)
                                  return r;
                              out.lists.push_back(std::move(list));
                          }
                          return {};
                      } });
    return read_record(n, "ContentRules", fields, 2);
}

[[nodiscard]] Result read_rule_counts(const Node& n, RuleCounts& out)
{
    std::vector<Field> fields;
    fields.push_back({ "network", [&](const Node& v) { return read_unsigned(v, out.network); } });
    fields.push_back({ "cosmetic", [&](const Node& v) { return read_unsigned(v, out.cosmetic); } });
    fields.push_back({ "unsupported", [&](const Node& v) { return read_unsigned(v, out.unsupported); } });
    return read_record(n, "RuleCounts", fields, 0);
}

// Unlike the records read through read_record, an outcome has no array form.
[[nodiscard]] Result read_outcome(const Node& n, UpdateOutcome& out)
{
    if (n.kind != Node::Kind::Object)
        return std::unexpected(type_error(n, "internally tagged enum UpdateOutcome"));
    // Both members are located first because `error` may stand before `result` in the object. The
    // pointers refer into n.members, which outlives this function.
    const Node* tag = nullptr;
    const Node* error = nullptr;
    for (const auto& [key, value] : n.members) {
        const Node** target = key == "result" ? &tag : key == "error" ? &error : nullptr;
        if (!target)
            continue;
        if (*target)
            return std::unexpected(DecodeError { fmt::format("duplicate field `{}`", key) });
        *target = &value;
    }
    if (!tag)
        return std::unexpected(DecodeError { "missing field `result`" });
    if (tag->kind != Node::Kind::String)
        return std::unexpected(type_error(*tag, "a string"));
    static constexpr std::pair<std::string_view, UpdateOutcome::Kind> tags[] = {
        { "updated", UpdateOutcome::Kind::Updated },
        { "not-modified", UpdateOutcome::Kind::NotModified },
        { "not-due", UpdateOutcome::Kind::NotDue },
        { "failed", UpdateOutcome::Kind::Failed },
    };
    for (const auto& [name, kind] : tags) {
        if (tag->text != name)
            continue;
        out.kind = kind;
        out.error.clear();
        // A failed outcome must bring an error string, and null does not count as one. For the
        // other results a given `error` is ignored, though naming it twice is still refused above.
        if (kind == UpdateOutcome::Kind::Failed) {
            if (!error)
                return std::unexpected(DecodeError { "missing field `error`" });
            return read_string(*error, out.error);
        }
        return {};
    }
    return std::unexpected(DecodeError { fmt::format(
        "unknown variant `{}`, expected one of `updated`, `not-modified`, `not-due`, `failed`", tag->text) });
}

// No member is required, so an absent one keeps the default of the ListState passed in. Null is
// accepted for members read with read_optional; `failures`, `bytes` and `rules` refuse it.
[[nodiscard]] Result read_list_state(const Node& n, ListState& out)
{
    auto text = [](const Node& v, std::string& s) { return read_string(v, s); };
    // read_unsigned is a template and cannot be passed as a reader by name alone; this lambda
    // fixes its type to uint64_t.
    auto u64 = [](const Node& v, uint64_t& x) { return read_unsigned(v, x); };
    std::vector<Field> fields;
    fields.push_back({ "url", [&](const Node& v) { return read_optional(v, out.url, text); } });
    fields.push_back({ "etag", [&](const Node& v) { return read_optional(v, out.etag, text); } });
    fields.push_back({ "last_modified", [&](const Node& v) { return read_optional(v, out.last_modified, text); } });
    fields.push_back({ "fetched_at", [&](const Node& v) { return read_optional(v, out.fetched_at, u64); } });
    fields.push_back({ "changed_at", [&](const Node& v) { return read_optional(v, out.changed_at, u64); } });
    fields.push_back({ "next_fetch", [&](const Node& v) { return read_optional(v, out.next_fetch, u64); } });
    fields.push_back({ "refresh_secs", [&](const Node& v) { return read_optional(v, out.refresh_secs, u64); } });
    fields.push_back({ "failures", [&](const Node& v) { return read_unsigned(v, out.failures); } });
    fields.push_back({ "bytes", [&](const Node& v) { return read_unsigned(v, out.bytes); } });
    fields.push_back({ "content_hash", [&](const Node& v) { return read_optional(v, out.content_hash, text); } });
    fields.push_back({ "rules", [&](const Node& v) { return read_rule_counts(v, out.rules); } });
    fields.push_back({ "last_result", [&](const Node& v) { return read_optional(v, out.last_result, read_outcome); } });
    return read_record(n, "ListState", fields, 0);
}

[[nodiscard]] Result read_state_file(const Node& n, StateFile& out)
{
    std::vector<Field> fields;
    // The number is stored as read and not compared with a supported version here.
    fields.push_back({ "version", [&](const Node& v) { return read_unsigned(v, out.version); } });
    fields.push_back({ "lists", [&](const Node& v) -> Result {
                          if (v.kind != Node::Kind::Object)
                              return std::unexpected(type_error(v, "a map"));
                          out.lists.clear();
                          // An id named twice keeps its last value.
                          for (auto const& [id, value] : v.members) {
                              ListState state;
                              if (auto r = read_list_state(value, state); !r)
                                  return r;
                              // The assignment replaces the entire state and merges nothing: if an
                              // id comes first with 2 failures and then as `{}`, it ends up with
                              // the defaults.
                              out.lists[id] = std::move(state);
                          }
                          return {};
                      } });
    return read_record(n, "StateFile", fields, 0);
}

} // namespace

// The record is filled locally and returned after both steps succeed, so a caller never receives a
// half-read manifest.
std::expected<ContentRules, DecodeError> decode_content_rules(std::string_view text)
{
    auto node = QEL_TRY(parse_strict(text));
    ContentRules out;
    QEL_TRY(read_content_rules(node, out));
    return out;
}

// With no required members, `{}` and `[]` both decode to a default StateFile, whereas empty text
// is a parse error.
std::expected<StateFile, DecodeError> decode_state_file(std::string_view text)
{
    auto node = QEL_TRY(parse_strict(text));
    StateFile out;
    QEL_TRY(read_state_file(node, out));
    return out;
}

std::expected<std::string, std::string> encode_content_rules(const ContentRules& rules)
{
    // ordered_json writes members in the order they are inserted, here the same order in which
    // read_content_rules and read_content_rule_list declare them.
    nlohmann::ordered_json lists = nlohmann::ordered_json::array();
    for (const auto& list : rules.lists) {
        nlohmann::ordered_json entry;
        entry["identifier"] = list.identifier;
        entry["path"] = list.path.string();
        entry["rules"] = list.rules;
        lists.push_back(std::move(entry));
    }
    nlohmann::ordered_json manifest;
    manifest["version"] = rules.version;
    manifest["lists"] = std::move(lists);
    // dump() throws on a string that is not valid UTF-8, for instance in an identifier or a path;
    // the exception becomes an error value for the caller.
    try {
        return manifest.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace wayvane_adblock
