/*
 * Formats parsed messages through a Bundle and checks the resulting text together with the
 * reported errors. Most tests build a Fixture, which parses one source into a bundle for one
 * locale, and then call its format() with a message id and arguments. They cover isolation marks,
 * plural selection, the markers written for what cannot be resolved, and the scope of term
 * arguments. The last two tests go without the fixture and check plain number text and repeated
 * ids.
 */
#include "isolation_marks.hpp"
#include "qel_localization/fluent/bundle.hpp"
#include "qel_localization/fluent/parser.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_localization::fluent;

using localization_test::fsi;
using localization_test::pdi;

// Owns one bundle and the errors of the latest format() call. Functions must be added to the
// bundle by the test that needs them.
struct Fixture {
    explicit Fixture(const char* locale, const char* source)
        : bundle(locale)
    {
        bundle.add_resource(parse_resource(source));
    }
    // Formats the message's value, or the named attribute if one is given and found. An unknown id
    // gives "<missing>", which no expected text here uses. A message without a value, such as
    // "only", must be asked for with an attribute it has, because the pattern is dereferenced
    // below.
    std::string format(const char* id, const NamedValues& args = {}, const char* attribute = nullptr)
    {
        const Message* message = bundle.message(id);
        if (!message)
            return "<missing>";
        const Pattern* pattern = message->value ? &*message->value : nullptr;
        if (attribute) {
            for (const auto& a : message->attributes) {
                if (a.id == attribute)
                    pattern = &a.value;
            }
        }
        // Errors from an earlier call must not mix in: tests compare the whole list after a single
        // call.
        errors.clear();
        return bundle.format_pattern(*pattern, args, errors);
    }
    Bundle bundle;
    std::vector<ResolveError> errors;
};

// Wraps a double as a Value without options, so its visible digits come from the number alone.
Value number(double value)
{
    return Number { value, {} };
}

TEST(FluentResolver, PlaceablesAreIsolatedOnlyAmongOtherElements)
{
    // A variable gets marks only when its pattern has other elements: "alone" has none, "about"
    // does. A string literal never gets them here, and a message reference adds none of its own,
    // so "ref" shows just the pair that "about" put around its variable.
    Fixture f("en", "about = About {$app}\nalone = {$app}\nlit = a {\"b\"} c\nref = x {about}\n");
    EXPECT_EQ(f.format("about", { { "app", std::string("Files") } }), "About " + fsi + "Files" + pdi);
    EXPECT_EQ(f.format("alone", { { "app", std::string("Files") } }), "Files");
    EXPECT_EQ(f.format("lit"), "a b c");
    EXPECT_EQ(f.format("ref", { { "app", std::string("F") } }), "x About " + fsi + "F" + pdi);
}

TEST(FluentResolver, PluralSelectionFollowsCldr)
{
    // Zero matches [0] by value. In Arabic it is also of category zero, yet [0] is taken, which
    // stands before [zero].
    const char* source = "items = {$n ->\n    [0] none\n    [zero] zero\n    [one] one\n    [two] two\n    [few] few\n"
                         "    [many] many\n   *[other] other\n}\n";
    struct Case {
        const char* locale;
        double n;
        const char* expected;
    };
    // French counts 0.5 as "one" because its integer part is 0, and has "many" for a round
    // million. Russian goes by the last digits: 21 is "one", but 11 is "many", and a fraction such
    // as 1.5 is "other".
    const Case cases[] = {
        { "en", 0, "none" },
        { "en", 1, "one" },
        { "en", 2, "other" },
        { "en", 1.5, "other" },
        { "fr", 0.5, "one" },
        { "fr", 1, "one" },
        { "fr", 2, "other" },
        { "fr", 1000000, "many" },
        { "ar", 2, "two" },
        { "ar", 3, "few" },
        { "ar", 11, "many" },
        { "ar", 100, "other" },
        { "ar", 0, "none" },
        { "ru", 1, "one" },
        { "ru", 21, "one" },
        { "ru", 3, "few" },
        { "ru", 5, "many" },
        { "ru", 11, "many" },
        { "ru", 1.5, "other" },
    };
    for (const auto& c : cases) {
        Fixture f(c.locale, source);
        EXPECT_EQ(f.format("items", { { "n", number(c.n) } }), c.expected) << c.locale << " " << c.n;
    }
}

TEST(FluentResolver, VisibleFractionDigitsChangeTheCategory)
{
    // In English 1 is "one" but 1.0 is "other": a visible fraction digit changes the category
    // although the value is equal. In "a" the digit comes from an option, in "b" from the
    // literal's own text.
    Fixture f("en",
        "a = {NUMBER($n, minimumFractionDigits: 1) ->\n    [one] one\n   *[other] other\n}\n"
        "b = {1.0 ->\n    [one] one\n   *[other] other\n}\n"
        "c = {$n ->\n    [one] one\n   *[other] other\n}\n"
        "ord = {NUMBER($n, type: \"ordinal\") ->\n    [one] st\n    [two] nd\n    [few] rd\n   *[other] th\n}\n");
    // Adding the function after the source works because functions are looked up when a message is
    // formatted. This one copies the number and lays the named options over those it already has.
    f.bundle.add_function("NUMBER", [](std::span<const Value> positional, const NamedValues& named) -> Value {
        if (positional.empty())
            return ErrorValue {};
        auto* n = std::get_if<Number>(&positional[0]);
        if (!n)
            return ErrorValue {};
        Number out = *n;
        merge_number_options(out.options, named);
        return out;
    });
    // One bundle alternating fraction digits: each keeps its own category.
    EXPECT_EQ(f.format("c", { { "n", number(1) } }), "one");
    // Running "a" and "b" between two calls of "c" would show a category remembered by value
    // alone: the last call would then answer "other" for a plain 1.
    EXPECT_EQ(f.format("a", { { "n", number(1) } }), "other");
    EXPECT_EQ(f.format("b"), "other");
    EXPECT_EQ(f.format("c", { { "n", number(1) } }), "one");
    // Ordinals use their own rules: 22 ends in 2 and takes "nd", while 13 is one of the English
    // exceptions and takes "th".
    EXPECT_EQ(f.format("ord", { { "n", number(22) } }), "nd");
    EXPECT_EQ(f.format("ord", { { "n", number(13) } }), "th");
}

TEST(FluentResolver, ErrorsWriteMarkersAndAreReported)
{
    Fixture f("en",
        "var = a {$missing} b\nmsg = {nope}\nattr = {var.nope}\nterm = {-nope}\nfn = {NOPE()}\n"
        "cyc = {cyc}\nonly =\n    .attr = A\nnoval = {only}\n");
    // The marker for a missing variable is isolated like the variable would be, since text
    // surrounds it. The others stand alone in their patterns and get no marks.
    EXPECT_EQ(f.format("var"), "a " + fsi + "{$missing}" + pdi + " b");
    EXPECT_EQ(f.errors, std::vector { ResolveError::UnknownVariable });
    EXPECT_EQ(f.format("msg"), "{nope}");
    EXPECT_EQ(f.format("attr"), "{var.nope}");
    EXPECT_EQ(f.format("term"), "{-nope}");
    EXPECT_EQ(f.format("fn"), "{NOPE()}");
    // A message that refers to itself ends in a marker instead of recursing without end.
    EXPECT_EQ(f.format("cyc"), "{???}");
    EXPECT_EQ(f.errors, std::vector { ResolveError::Cyclic });
    // Referring to a message that has only attributes fails like an unknown one, although its
    // attribute can still be formatted by name.
    EXPECT_EQ(f.format("noval"), "{only}");
    EXPECT_EQ(f.format("only", {}, "attr"), "A");
}

TEST(FluentResolver, TermsSeeOnlyTheirOwnArguments)
{
    // Inside the term, $case is whatever the reference passes. The first reference passes nothing,
    // so the default [nom] is used, and this is not reported as an error.
    Fixture f("en",
        "-brand = {$case ->\n    [gen] Wayvanes\n   *[nom] Wayvane\n}\n    .gender = f\n"
        "a = {-brand} and {-brand(case: \"gen\")}\nb = {-brand.gender ->\n    [f] she\n   *[other] it\n}\n"
        "c = {-brand}\n");
    EXPECT_EQ(f.format("a"), "Wayvane and Wayvanes");
    EXPECT_TRUE(f.errors.empty());
    EXPECT_EQ(f.format("b"), "she");
    // The message's own argument does not leak into the term.
    EXPECT_EQ(f.format("c", { { "case", std::string("gen") } }), "Wayvane");
}

TEST(FluentResolver, LaterArgumentOfTheSameNameWins)
{
    // NamedValues may hold the same name twice; the last one counts.
    Fixture f("en", "n = {$n}\n");
    EXPECT_EQ(f.format("n", { { "n", number(1) }, { "n", number(2) } }), "2");
}

TEST(FluentResolver, DefaultNumberText)
{
    struct Case {
        double value;
        std::optional<uint32_t> minimum_fraction;
        const char* expected;
    };
    // The minimum pads with zeros but does not cut: 1.25 with a minimum of 1 keeps both digits,
    // and 1.5 with 3 becomes "1.500". Large values are written out without an exponent, and
    // negative zero keeps its sign.
    const Case cases[] = {
        { 1, {}, "1" },
        { 1.5, {}, "1.5" },
        { 0.1, {}, "0.1" },
        { 1e21, {}, "1000000000000000000000" },
        { -0.0, {}, "-0" },
        { 3, 2, "3.00" },
        { 1.5, 3, "1.500" },
        { 1.25, 1, "1.25" },
        { std::numeric_limits<double>::quiet_NaN(), {}, "NaN" },
        { std::numeric_limits<double>::infinity(), {}, "inf" },
        { -std::numeric_limits<double>::infinity(), {}, "-inf" },
    };
    for (const auto& c : cases) {
        Number n { c.value, {} };
        n.options.minimum_fraction_digits = c.minimum_fraction;
        EXPECT_EQ(default_number_text(n), c.expected);
    }
}

TEST(FluentResolver, DuplicateIdsKeepTheFirstDefinition)
{
    Bundle bundle("en");
    // add_resource returns how many entries it turned away because their id was taken. A clash
    // counts the same within one resource and against an earlier one, and "first" stays in both
    // cases.
    EXPECT_EQ(bundle.add_resource(parse_resource("a = first\na = second\n")), 1u);
    EXPECT_EQ(bundle.add_resource(parse_resource("a = third\n")), 1u);
    std::vector<ResolveError> errors;
    EXPECT_EQ(bundle.format_pattern(*bundle.message("a")->value, {}, errors), "first");
}

} // namespace
