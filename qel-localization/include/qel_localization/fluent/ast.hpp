// The syntax tree of a Fluent resource: messages, terms, attributes and patterns. Built by the parser, read by the
// resolver; never changed after parsing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel_localization::fluent {

struct Expression;
struct Pattern;

struct PatternElement {
    // Either literal text or a placeable holding an expression.
    std::string text;
    std::unique_ptr<Expression> placeable;
    bool is_placeable() const { return placeable != nullptr; }
};

struct Pattern {
    std::vector<PatternElement> elements;
};

struct NamedArgument {
    std::string name;
    std::unique_ptr<Expression> value; // a string or number literal
};

struct CallArguments {
    std::vector<Expression> positional;
    std::vector<NamedArgument> named;
};

struct Variant {
    std::string key; // identifier or number literal text
    bool key_is_number { false };
    bool is_default { false };
    Pattern value;
};

enum class ExpressionKind {
    StringLiteral, // value: the unescaped text
    NumberLiteral, // value: the literal as written
    Variable, // value: the name without "$"
    Message, // value: id, attribute
    Term, // value: id without "-", attribute, arguments
    Function, // value: name, arguments
    Select, // selector, variants
    Placeable, // inner: a nested placeable's expression
};

struct Expression {
    ExpressionKind kind { ExpressionKind::StringLiteral };
    std::string value;
    std::optional<std::string> attribute;
    std::optional<CallArguments> arguments;
    std::unique_ptr<Expression> inner; // selector of a select expression, or a nested placeable's expression
    std::vector<Variant> variants;
};

struct Attribute {
    std::string id;
    Pattern value;
};

struct Message {
    std::string id;
    std::optional<Pattern> value;
    std::vector<Attribute> attributes;
};

struct Term {
    std::string id; // without the leading "-"
    Pattern value;
    std::vector<Attribute> attributes;
};

struct ParseError {
    std::string code; // "E0003" and so on, as the reference parser numbers them
    size_t offset { 0 }; // byte offset in the normalised source where the error was found
};

struct Resource {
    std::vector<Message> messages;
    std::vector<Term> terms;
    size_t comments { 0 };
    size_t junk { 0 }; // entries that failed to parse and were skipped
    std::vector<ParseError> errors; // one per junk entry
};

} // namespace qel_localization::fluent
