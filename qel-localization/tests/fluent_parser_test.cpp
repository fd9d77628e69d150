/*
 * Feeds Fluent source text to parse_resource and checks the resource it returns: messages, terms,
 * junk and errors, then the patterns and expressions inside them. Two table-driven tests cover
 * what counts as an entry and how a pattern's text is trimmed; the rest walk single results in
 * detail. Parsing does not stop at bad input: the bad stretch becomes junk with an error, and the
 * parser goes on at the next line that can start an entry. No bundle is involved, so references
 * are checked only as structure, not resolved.
 */
#include "qel_localization/fluent/parser.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_localization::fluent;

// The plain text of a pattern, with placeables written as "{…}" so structure shows in expectations.
std::string show(const Pattern& pattern)
{
    std::string out;
    // A placeable's content is dropped, so {"a"} b shows as "{…} b". Tests that care about the
    // expression itself look into the elements instead.
    for (const auto& element : pattern.elements)
        out += element.is_placeable() ? "{…}" : element.text;
    return out;
}

// One source text with the number of messages, terms and junk entries it must give. The junk count
// is also the expected number of errors.
struct EntryCase {
    const char* name;
    const char* source;
    size_t messages;
    size_t terms;
    size_t junk;
};

// Resource-level cases after the reference syntax fixtures: what becomes an entry and what becomes junk.
TEST(FluentParser, EntriesAndJunk)
{
    // Junk runs to the next line that can start an entry. So "a = {", "b = }", "c = C" gives two
    // junk entries and one message, while an indented line after "err = {" belongs to the same
    // junk. A bad attribute line costs only itself if the entry already has a value or a good
    // attribute; with neither, as in "key =" followed by ".bad", the message is lost with it in a
    // single junk entry.
    const EntryCase cases[] = {
        { "simple message", "key = Value\n", 1, 0, 0 },
        { "no final newline", "key = Value", 1, 0, 0 },
        { "term", "-brand = Firefox\n", 0, 1, 0 },
        { "attributes only", "key =\n    .attr = Value\n", 1, 0, 0 },
        { "message without value", "key =\n", 0, 0, 1 },
        { "term without value", "-term =\n    .attr = Value\n", 0, 0, 1 },
        { "indented entry is junk", "  key = Value\nok = Fine\n", 1, 0, 1 },
        { "junk resumes at next entry", "key = {\nok = Fine\n", 1, 0, 1 },
        { "junk swallows continuation lines", "err = {\n  still junk\nok = Fine\n", 1, 0, 1 },
        { "comments", "# c\n## group\n### resource\nkey = v\n", 1, 0, 0 },
        { "comment without space is junk", "#bad\nkey = v\n", 1, 0, 1 },
        { "closing brace in text", "key = a } b\n", 0, 0, 1 },
        { "missing equals", "key Value\nok = v\n", 1, 0, 1 },
        { "lower-case function", "key = {fn()}\n", 0, 0, 1 },
        { "variant list without default", "key = {$n ->\n    [one] One\n    [other] Other\n}\n", 0, 0, 1 },
        { "two defaults", "key = {$n ->\n   *[one] One\n   *[other] Other\n}\n", 0, 0, 1 },
        { "message reference as selector", "key = {msg ->\n   *[a] A\n}\n", 0, 0, 1 },
        { "term without attribute as selector", "key = {-term ->\n   *[a] A\n}\n", 0, 0, 1 },
        { "term attribute as placeable", "key = {-term.attr}\n", 0, 0, 1 },
        { "term attribute as selector", "key = {-term.attr ->\n   *[a] A\n}\n", 1, 0, 0 },
        { "positional after named", "key = {FUN(a: 1, $b)}\n", 0, 0, 1 },
        { "duplicate named argument", "key = {FUN(a: 1, a: 2)}\n", 0, 0, 1 },
        { "named argument with variable value", "key = {FUN(a: $b)}\n", 0, 0, 1 },
        { "unknown escape", "key = {\"\\a\"}\n", 0, 0, 1 },
        { "string broken by newline", "key = {\"a\n\"}\n", 0, 0, 1 },
        { "crlf", "key = Value\r\nother = Two\r\n", 2, 0, 0 },
        { "tab before equals is junk", "key\t= Value\n", 0, 0, 1 },
        { "two junk entries", "a = {\nb = }\nc = C\n", 1, 0, 2 },
        { "bad attribute line after a value", "key07 = Value\n    .Continued\n", 1, 0, 1 },
        { "bad attribute line of a term", "-term = Value\n    .a = 1\n    .b\nok = Fine\n", 1, 1, 1 },
        { "bad only attribute loses the message", "key =\n    .bad\nok = Fine\n", 1, 0, 1 },
    };
    for (const auto& c : cases) {
        auto resource = parse_resource(c.source);
        EXPECT_EQ(resource.messages.size(), c.messages) << c.name;
        EXPECT_EQ(resource.terms.size(), c.terms) << c.name;
        EXPECT_EQ(resource.junk, c.junk) << c.name;
        // Each junk entry carries exactly one error, however many lines it swallowed.
        EXPECT_EQ(resource.errors.size(), c.junk) << c.name;
    }
}

// One source text and the expected text of its first message, in the form show() writes.
struct ValueCase {
    const char* name;
    const char* source;
    const char* value;
};

// Multiline values, indentation, blank lines and trailing blanks, as the reference fixtures fix them.
TEST(FluentParser, PatternText)
{
    // The smallest indent of the continuation lines is removed from all of them. Indents of 4, 6
    // and 4 leave "Second" with 2 blanks. Text on the line of the "=" does not count, so after
    // "First" the indents 8 and 4 have 4 in common and "Second" keeps 4. A carriage return is
    // dropped only before a newline; alone it stays as text.
    const ValueCase cases[] = {
        { "inline", "key = Value", "Value" },
        { "trailing blanks trimmed", "key = Value   \n", "Value" },
        { "leading blanks of inline text dropped", "key =    Value", "Value" },
        { "block value", "key =\n    Value\n", "Value" },
        { "multiline inline start", "key = First\n    Second\n", "First\nSecond" },
        { "common indent removed", "key =\n    First\n      Second\n    Third\n", "First\n  Second\nThird" },
        { "blank lines kept inside", "key = First\n\n    Third\n", "First\n\nThird" },
        { "blank lines trimmed at end", "key = First\n    Second\n\n\nnext = x\n", "First\nSecond" },
        { "indent on first line does not count", "key = First\n        Second\n    Third\n",
            "First\n    Second\nThird" },
        { "placeable on continuation", "key =\n    {\"a\"} b\n", "{…} b" },
        { "dot at line start ends value", "key = Value\n    .attr = A\n", "Value" },
        { "text with brackets inline", "key = a [b] *c* .d", "a [b] *c* .d" },
        { "crlf multiline", "key = First\r\n    Second\r\n", "First\nSecond" },
        { "lone carriage return at the end is text", "key = a\r", "a\r" },
        { "lone carriage return inside is text", "key = a\rb\n    c\n", "a\rb\nc" },
        { "unicode text", "key = Grüße {$n} 世界", "Grüße {…} 世界" },
    };
    for (const auto& c : cases) {
        auto resource = parse_resource(c.source);
        // At least one rather than exactly one, because the source with trailing blank lines has a
        // second message after them. These checks must stop the test, since the next line reads
        // the first message and its value.
        ASSERT_GE(resource.messages.size(), 1u) << c.name;
        ASSERT_TRUE(resource.messages[0].value) << c.name;
        EXPECT_EQ(show(*resource.messages[0].value), c.value) << c.name;
    }
}

TEST(FluentParser, ExpressionsAndEscapes)
{
    // The raw string passes the backslashes on as written, so the parser and not the C++ compiler
    // decodes the escapes. The checks below find messages by position, so a new one belongs at the
    // end.
    auto resource = parse_resource(R"(esc = {"\"q\" \\ \u00E9 \U01F600"}
num = {-3.50}
fn = {NUMBER($n, minimumFractionDigits: 2, style: "percent")}
term = {-brand(case: "gen")}
attr = {msg.title}
nested = {{"x"}}
sel = {$n ->
    [0] Zero
    [one] One
   *[other] {$n} items
}
)");
    // Checked first because a message turned to junk would shift the positions used below.
    ASSERT_EQ(resource.junk, 0u);
    ASSERT_EQ(resource.messages.size(), 7u);

    const auto& esc = *resource.messages[0].value->elements[0].placeable;
    EXPECT_EQ(esc.kind, ExpressionKind::StringLiteral);
    EXPECT_EQ(esc.value, "\"q\" \\ é 😀");

    const auto& num = *resource.messages[1].value->elements[0].placeable;
    EXPECT_EQ(num.kind, ExpressionKind::NumberLiteral);
    // A number literal keeps its source text. As a parsed double it would lose the final zero, and
    // the count of visible fraction digits can decide a plural category.
    EXPECT_EQ(num.value, "-3.50");

    const auto& fn = *resource.messages[2].value->elements[0].placeable;
    ASSERT_EQ(fn.kind, ExpressionKind::Function);
    EXPECT_EQ(fn.value, "NUMBER");
    ASSERT_EQ(fn.arguments->positional.size(), 1u);
    ASSERT_EQ(fn.arguments->named.size(), 2u);
    // Named arguments stay in source order, so "style" is the second. Its quotes are gone from the
    // value.
    EXPECT_EQ(fn.arguments->named[1].name, "style");
    EXPECT_EQ(fn.arguments->named[1].value->value, "percent");

    const auto& term = *resource.messages[3].value->elements[0].placeable;
    EXPECT_EQ(term.kind, ExpressionKind::Term);
    // The leading "-" marks the kind and is not part of the name.
    EXPECT_EQ(term.value, "brand");
    EXPECT_EQ(term.arguments->named.at(0).name, "case");

    const auto& attr = *resource.messages[4].value->elements[0].placeable;
    EXPECT_EQ(attr.kind, ExpressionKind::Message);
    // The part after the dot is kept apart from the message's own name.
    EXPECT_EQ(attr.attribute, "title");

    // Inner braces stay as a node of their own rather than being folded into the string they hold.
    EXPECT_EQ(resource.messages[5].value->elements[0].placeable->kind, ExpressionKind::Placeable);

    const auto& sel = *resource.messages[6].value->elements[0].placeable;
    ASSERT_EQ(sel.kind, ExpressionKind::Select);
    ASSERT_EQ(sel.variants.size(), 3u);
    // Variants keep their order, and a numeric key such as [0] is told apart from a name such as
    // [one]. The resolver can then compare it with the number itself, not only its plural
    // category.
    EXPECT_TRUE(sel.variants[0].key_is_number);
    EXPECT_EQ(sel.variants[1].key, "one");
    EXPECT_TRUE(sel.variants[2].is_default);
    // A variant's value is a full pattern and may hold placeables of its own.
    EXPECT_EQ(show(sel.variants[2].value), "{…} items");
}

TEST(FluentParser, AttributesAndTerms)
{
    // The tooltip is split over two adjacent C++ literals that join into a single line, "Open the
    // {-brand} menu". The gender attribute belongs to the term, since it comes before "menu".
    auto resource
        = parse_resource("-brand = Wayvane\n    .gender = feminine\nmenu = Menu\n    .tooltip = Open the {-brand} "
                         "menu\n    .accesskey = M\n");
    ASSERT_EQ(resource.terms.size(), 1u);
    EXPECT_EQ(resource.terms[0].id, "brand");
    ASSERT_EQ(resource.terms[0].attributes.size(), 1u);
    ASSERT_EQ(resource.messages.size(), 1u);
    ASSERT_EQ(resource.messages[0].attributes.size(), 2u);
    EXPECT_EQ(resource.messages[0].attributes[0].id, "tooltip");
    EXPECT_EQ(show(resource.messages[0].attributes[0].value), "Open the {…} menu");
    EXPECT_EQ(show(resource.messages[0].attributes[1].value), "M");
}

// A line that starts like an attribute but does not parse is junk on its own: the entry keeps its value and the
// attributes before it, and the next entry parses.
TEST(FluentParser, BadAttributeLineKeepsTheEntry)
{
    std::string_view source = "key = Value\n    .ok = Fine\n    .bad\nnext = Next\n";
    auto resource = parse_resource(source);
    ASSERT_EQ(resource.messages.size(), 2u);
    const Message& key = resource.messages[0];
    EXPECT_EQ(key.id, "key");
    ASSERT_TRUE(key.value);
    EXPECT_EQ(show(*key.value), "Value");
    ASSERT_EQ(key.attributes.size(), 1u);
    EXPECT_EQ(key.attributes[0].id, "ok");
    EXPECT_EQ(show(key.attributes[0].value), "Fine");
    EXPECT_EQ(resource.messages[1].id, "next");
    EXPECT_EQ(resource.junk, 1u);
    ASSERT_EQ(resource.errors.size(), 1u);
    EXPECT_EQ(resource.errors[0].code, "E0003"); // the "=" the attribute lacks
    // ".bad" is 4 characters long, so the error points at the newline right after it, the place
    // where the "=" was expected.
    EXPECT_EQ(resource.errors[0].offset, source.find(".bad") + 4);

    // An indented line that starts with a dot is read as an attribute, not as more text. The value
    // therefore ends at "Value", and ".Continued" is junk instead of a second line.
    auto continued = parse_resource("key07 = Value\n    .Continued\n");
    ASSERT_EQ(continued.messages.size(), 1u);
    EXPECT_EQ(continued.messages[0].id, "key07");
    ASSERT_TRUE(continued.messages[0].value);
    EXPECT_EQ(show(*continued.messages[0].value), "Value");
    EXPECT_TRUE(continued.messages[0].attributes.empty());
    EXPECT_EQ(continued.junk, 1u);
}

} // namespace
