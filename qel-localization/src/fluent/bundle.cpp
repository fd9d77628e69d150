/*
 * Stores the messages, terms and functions of one locale and formats patterns from them.
 * format_pattern runs a Resolver over a pattern, which appends text to a single output string and
 * recurses into references, selects and calls; values become text through Bundle::write_value, and
 * numeric selects consult plural_category. Errors never stop the caller: each is added to the
 * error list and a marker stands in the text. The ICU plural objects are built on demand and kept
 * in the bundle, so formatting changes its state.
 */
#include "qel_localization/fluent/bundle.hpp"

#include "../small_numbers.hpp"
#include "qel_base/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

namespace qel_localization::fluent {

namespace {

// These marks keep the direction of an inserted value from reordering the text around it.
constexpr std::string_view first_strong_isolate = "\u2068";
constexpr std::string_view pop_directional_isolate = "\u2069";
// A bound on the work one message can cause, so that a hostile or mistaken catalog cannot blow up formatting.
constexpr size_t max_placeables = 100;

std::optional<uint32_t> option_count(const Value& value)
{
    if (auto* number = std::get_if<Number>(&value)) {
        // Written as a negation so that NaN is refused too; the upper bound is the largest
        // uint32_t, which keeps the cast defined. Fractions are cut, so 2.7 counts as 2.
        if (!(number->value >= 0) || number->value > 4294967295.0)
            return std::nullopt;
        return uint32_t(number->value);
    }
    return std::nullopt;
}

} // namespace

std::optional<Number> number_from_literal(std::string_view literal)
{
    Number number;
    const char* begin = literal.data();
    const char* end = begin + literal.size();
    auto [ptr, ec] = std::from_chars(begin, end, number.value);
    // The whole literal must be consumed, so trailing characters make it no number.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    // Digits written in the catalog stay visible: "1.50" has value 1.5 and asks for two fraction
    // digits, so its zero is not lost.
    if (auto dot = literal.find('.'); dot != std::string_view::npos)
        number.options.minimum_fraction_digits = uint32_t(literal.size() - dot - 1);
    return number;
}

void merge_number_options(NumberOptions& options, const NamedValues& named)
{
    // Applied in order, so a repeated option takes its last usable value. An unknown name, or a
    // value of the wrong kind, leaves the option as it was.
    for (const auto& [name, value] : named) {
        const std::string* text = std::get_if<std::string>(&value);
        if (name == "style") {
            // Any text other than the two names selects Decimal, even when a different style was
            // set before.
            if (text)
                options.style = *text == "percent" ? NumberStyle::Percent
                    : *text == "currency"          ? NumberStyle::Currency
                                                   : NumberStyle::Decimal;
        } else if (name == "useGrouping") {
            if (text)
                options.use_grouping = *text != "false";
        } else if (name == "type") {
            if (text)
                options.type = *text == "ordinal" ? PluralType::Ordinal : PluralType::Cardinal;
        } else if (name == "currency") {
            if (text)
                options.currency = *text;
        } else if (name == "currencyDisplay") {
            if (text)
                options.currency_display = *text;
        } else if (name == "minimumIntegerDigits") {
            if (auto n = option_count(value))
                options.minimum_integer_digits = n;
        } else if (name == "minimumFractionDigits") {
            if (auto n = option_count(value))
                options.minimum_fraction_digits = n;
        } else if (name == "maximumFractionDigits") {
            if (auto n = option_count(value))
                options.maximum_fraction_digits = n;
        } else if (name == "minimumSignificantDigits") {
            if (auto n = option_count(value))
                options.minimum_significant_digits = n;
        } else if (name == "maximumSignificantDigits") {
            if (auto n = option_count(value))
                options.maximum_significant_digits = n;
        }
    }
}

std::string default_number_text(const Number& number)
{
    std::string text = qel::format_shortest(number.value);
    if (!std::isfinite(number.value))
        return text;
    // Only pads, never rounds: 1.5 with a minimum of 3 has one digit and gets two zeros, giving
    // "1.500", while 1.25 with a minimum of 1 stays as it is.
    if (auto minimum = number.options.minimum_fraction_digits) {
        size_t dot = text.find('.');
        size_t have = dot == std::string::npos ? 0 : text.size() - dot - 1;
        if (dot == std::string::npos && *minimum > 0)
            text += '.';
        // The cap keeps a huge option value from producing an equally huge string.
        if (have < *minimum)
            text.append(std::min<size_t>(*minimum - have, 400), '0');
    }
    return text;
}

// What plural_category keeps between calls. The locale is settled once, and each of the two rule
// sets is loaded when first asked for.
struct Bundle::PluralRules {
    icu::Locale locale;
    std::unique_ptr<icu::PluralRules> cardinal;
    std::unique_ptr<icu::PluralRules> ordinal;
    // By visible fraction digits: a formatter derived for one call would load the locale's data again on every call.
    std::map<int32_t, icu::number::LocalizedNumberFormatter> formatters;
};

Bundle::Bundle(std::string locale_id)
    : m_locale_id(std::move(locale_id))
{ }

// Defined here because destroying the owned PluralRules needs its complete type, which the header
// does not have.
Bundle::~Bundle() = default;

size_t Bundle::add_resource(Resource resource)
{
    size_t refused = 0;
    for (auto& message : resource.messages) {
        // The first definition of an id wins. try_emplace moves the message only when it inserts,
        // so a refused one is left whole and merely counted.
        if (!m_messages.try_emplace(message.id, std::move(message)).second)
            ++refused;
    }
    for (auto& term : resource.terms) {
        if (!m_terms.try_emplace(term.id, std::move(term)).second)
            ++refused;
    }
    return refused;
}

void Bundle::add_function(std::string name, Function function)
{
    // Unlike messages, a function registered again under the same name replaces the earlier one.
    m_functions.insert_or_assign(std::move(name), std::move(function));
}

const Message* Bundle::message(std::string_view id) const
{
    auto it = m_messages.find(id);
    // The pointer leads into the bundle's own map; the caller must not keep it beyond the bundle.
    return it == m_messages.end() ? nullptr : &it->second;
}

const Term* Bundle::term(std::string_view id) const
{
    auto it = m_terms.find(id);
    return it == m_terms.end() ? nullptr : &it->second;
}

std::string Bundle::plural_category(const Number& number)
{
    if (!std::isfinite(number.value))
        return "other";
    // Visible fraction digits ("1.0") change the category: only a number written whole is answered without ICU.
    if (number.options.type == PluralType::Cardinal && number.options.minimum_fraction_digits.value_or(0) == 0) {
        // The table answers only for some locales and values; no answer means the ICU path below
        // decides.
        if (std::optional<std::string_view> category = small_number_category(m_locale_id, number.value))
            return std::string(*category);
    }
    UErrorCode status = U_ZERO_ERROR;
    if (!m_plural_rules) {
        m_plural_rules = std::make_unique<PluralRules>();
        m_plural_rules->locale = icu::Locale::forLanguageTag(m_locale_id, status);
        // A tag ICU rejects gets English rules, and the status is cleared because ICU calls do
        // nothing when handed an earlier failure.
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            m_plural_rules->locale = icu::Locale("en");
        }
    }
    auto& rules = number.options.type == PluralType::Ordinal ? m_plural_rules->ordinal : m_plural_rules->cardinal;
    if (!rules) {
        rules.reset(icu::PluralRules::forLocale(m_plural_rules->locale,
            number.options.type == PluralType::Ordinal ? UPLURAL_TYPE_ORDINAL : UPLURAL_TYPE_CARDINAL, status));
        if (U_FAILURE(status) || !rules) {
            // Left empty, so the next call tries to load the rules again.
            rules.reset();
            return "other";
        }
    }
    // The operands (visible fraction digits included) are those of the number's plain text, so that "1.0" is not "one".
    std::string text = default_number_text(number);
    size_t dot = text.find('.');
    // Taken from the padded text: 1 with a minimum of one fraction digit is "1.0", so fraction is
    // 1 and the formatter asked for keeps that zero visible to the rules.
    int32_t fraction = dot == std::string::npos ? 0 : int32_t(text.size() - dot - 1);
    auto& formatters = m_plural_rules->formatters;
    auto formatter = formatters.find(fraction);
    if (formatter == formatters.end()) {
        // Odd option sets must not grow the memo without end.
        if (formatters.size() >= 64)
            formatters.clear();
        formatter = formatters
                        .emplace(fraction,
                            icu::number::NumberFormatter::withLocale(m_plural_rules->locale)
                                .precision(icu::number::Precision::minFraction(fraction)))
                        .first;
    }
    // Passing the decimal text rather than the double gives the rules exactly the digits that were
    // written.
    auto formatted = formatter->second.formatDecimal(icu::StringPiece(text.data(), int32_t(text.size())), status);
    if (U_FAILURE(status))
        return "other";
    icu::UnicodeString category = rules->select(formatted, status);
    if (U_FAILURE(status))
        return "other";
    std::string out;
    category.toUTF8String(out);
    return out;
}

std::string Bundle::write_value(const Value& value)
{
    // The installed formatter goes first; when there is none or it declines, the defaults below
    // apply.
    if (m_formatter) {
        if (auto text = m_formatter(value, *this))
            return std::move(*text);
    }
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, Number>)
                return default_number_text(v);
            else
                return {};
        },
        value);
}

// Formats one top-level pattern. The path of open patterns, the placeable count and the stop flag
// are shared by everything nested in it, so an object must not be used for a second message.
class Resolver {
public:
    Resolver(Bundle& bundle, const NamedValues& args, std::vector<ResolveError>& errors)
        : m_bundle(bundle)
        , m_args(&args)
        , m_errors(errors)
    { }

    void write_pattern(const Pattern& pattern, std::string& out)
    {
        if (m_dirty)
            return;
        // Compares addresses of the patterns still open, so a message that leads back to itself
        // stops with a marker, while one used twice side by side is fine because it is popped in
        // between.
        if (std::find(m_travelled.begin(), m_travelled.end(), &pattern) != m_travelled.end()) {
            m_errors.push_back(ResolveError::Cyclic);
            out += "{???}";
            return;
        }
        m_travelled.push_back(&pattern);
        size_t count = pattern.elements.size();
        for (const auto& element : pattern.elements) {
            if (m_dirty)
                break;
            if (!element.is_placeable()) {
                out += element.text;
                continue;
            }
            // Counts across nested patterns as well, which also bounds messages that multiply by
            // referring to each other. The 101st placeable sets the flag, every open loop then
            // ends, and the text written so far stays.
            if (++m_placeables > max_placeables) {
                m_dirty = true;
                m_errors.push_back(ResolveError::TooManyPlaceables);
                break;
            }
            const Expression& expression = *element.placeable;
            // A placeable that is the whole pattern has no neighbours to protect. Messages and
            // terms go without marks because their own patterns add them where needed.
            bool isolate = m_bundle.m_use_isolating && count > 1 && expression.kind != ExpressionKind::Message
                && expression.kind != ExpressionKind::Term && expression.kind != ExpressionKind::StringLiteral;
            if (isolate)
                out += first_strong_isolate;
            write_expression(expression, out);
            if (isolate)
                out += pop_directional_isolate;
        }
        // Also reached after either break above, so the path stays balanced.
        m_travelled.pop_back();
    }

private:
    void write_expression(const Expression& expression, std::string& out)
    {
        switch (expression.kind) {
        case ExpressionKind::Select: {
            Value selector = resolve(*expression.inner);
            // The variant is a pattern like any other, so its placeables count toward the limit
            // and it takes part in the cycle check.
            write_pattern(select_variant(expression, selector).value, out);
            return;
        }
        case ExpressionKind::StringLiteral:
            out += expression.value;
            return;
        case ExpressionKind::Message:
        case ExpressionKind::Term:
            write_reference(expression, out);
            return;
        case ExpressionKind::Placeable:
            write_expression(*expression.inner, out);
            return;
        case ExpressionKind::Variable: {
            if (const Value* value = lookup_variable(expression.value)) {
                out += m_bundle.write_value(*value);
                return;
            }
            // A term sees only what it was given, so a variable missing there is expected and not
            // reported; the marker is written either way.
            if (!m_in_term)
                m_errors.push_back(ResolveError::UnknownVariable);
            out += "{$" + expression.value + "}";
            return;
        }
        case ExpressionKind::Function: {
            auto it = m_bundle.m_functions.find(expression.value);
            if (it == m_bundle.m_functions.end()) {
                m_errors.push_back(ResolveError::UnknownFunction);
                out += "{" + expression.value + "()}";
                return;
            }
            // The arguments are dereferenced unchecked, so a function expression must carry them,
            // even if empty.
            Value result = call(it->second, *expression.arguments);
            // A function that ran but gave an error shows as "NAME()", without the braces that
            // mark an unknown function.
            if (std::holds_alternative<ErrorValue>(result)) {
                out += expression.value + "()";
                return;
            }
            out += m_bundle.write_value(result);
            return;
        }
        case ExpressionKind::NumberLiteral:
            out += m_bundle.write_value(resolve(expression));
            return;
        }
    }

    void write_reference(const Expression& expression, std::string& out)
    {
        bool is_term = expression.kind == ExpressionKind::Term;
        // Names the reference in error markers, for example "-brand.gender" for an attribute of a
        // term.
        std::string marker = (is_term ? "-" : "") + expression.value;
        if (expression.attribute)
            marker += "." + *expression.attribute;
        const std::vector<Attribute>* attributes = nullptr;
        const Pattern* value = nullptr;
        if (is_term) {
            if (const Term* term = m_bundle.term(expression.value)) {
                attributes = &term->attributes;
                value = &term->value;
            }
        } else if (const Message* message = m_bundle.message(expression.value)) {
            attributes = &message->attributes;
            // A message may have attributes and no value; referring to it without an attribute
            // then ends in NoValue.
            value = message->value ? &*message->value : nullptr;
        }
        // A found entry always sets attributes, even to an empty list, so null here means the id
        // is unknown.
        if (!attributes) {
            m_errors.push_back(is_term ? ResolveError::UnknownTerm : ResolveError::UnknownMessage);
            out += "{" + marker + "}";
            return;
        }
        const Pattern* pattern = value;
        if (expression.attribute) {
            pattern = nullptr;
            for (const auto& attribute : *attributes) {
                if (attribute.id == *expression.attribute) {
                    pattern = &attribute.value;
                    break;
                }
            }
            if (!pattern) {
                m_errors.push_back(ResolveError::UnknownAttribute);
                out += "{" + marker + "}";
                return;
            }
        } else if (!pattern) {
            m_errors.push_back(ResolveError::NoValue);
            out += "{" + marker + "}";
            return;
        }
        // A message is written with the caller's arguments still in place, so its variables
        // resolve as they do in the referring pattern.
        if (!is_term) {
            write_pattern(*pattern, out);
            return;
        }
        // A term sees only the arguments passed to it, never the message's.
        NamedValues local;
        // Resolved before the switch below, because these expressions may use the caller's
        // variables. Positional arguments to a term are ignored.
        if (expression.arguments) {
            for (const auto& named : expression.arguments->named)
                local.emplace_back(named.name, resolve(*named.value));
        }
        // Saved and put back because terms nest, and because m_args would otherwise point at local
        // after it is gone.
        const NamedValues* saved_args = m_args;
        bool saved_in_term = m_in_term;
        m_args = &local;
        m_in_term = true;
        write_pattern(*pattern, out);
        m_args = saved_args;
        m_in_term = saved_in_term;
    }

    const Value* lookup_variable(const std::string& name) const
    {
        // A later argument of the same name wins.
        for (auto it = m_args->rbegin(); it != m_args->rend(); ++it) {
            if (it->first == name)
                return &it->second;
        }
        return nullptr;
    }

    // Gives an expression as a typed value for selectors and arguments, where write_expression
    // gives text. Keeping a number a number is what lets plural matching and number options work;
    // whatever cannot be resolved becomes an ErrorValue.
    Value resolve(const Expression& expression)
    {
        switch (expression.kind) {
        case ExpressionKind::StringLiteral:
            return expression.value;
        case ExpressionKind::NumberLiteral:
            if (auto number = number_from_literal(expression.value))
                return *number;
            return ErrorValue {};
        case ExpressionKind::Variable:
            if (const Value* value = lookup_variable(expression.value))
                return *value;
            if (!m_in_term)
                m_errors.push_back(ResolveError::UnknownVariable);
            return ErrorValue {};
        case ExpressionKind::Function: {
            auto it = m_bundle.m_functions.find(expression.value);
            if (it == m_bundle.m_functions.end()) {
                m_errors.push_back(ResolveError::UnknownFunction);
                return ErrorValue {};
            }
            return call(it->second, *expression.arguments);
        }
        case ExpressionKind::Placeable:
            return resolve(*expression.inner);
        case ExpressionKind::Message:
        case ExpressionKind::Term:
        case ExpressionKind::Select: {
            // These kinds exist only as text, so they are written to a scratch string. A selector
            // made this way can match only identifier keys.
            std::string text;
            write_expression(expression, text);
            return text;
        }
        }
        return ErrorValue {};
    }

    Value call(const Function& function, const CallArguments& arguments)
    {
        // An argument that fails to resolve is still passed, as an ErrorValue in its place, so
        // positions do not shift and the function decides what to do with it.
        std::vector<Value> positional;
        positional.reserve(arguments.positional.size());
        for (const auto& argument : arguments.positional)
            positional.push_back(resolve(argument));
        NamedValues named;
        for (const auto& argument : arguments.named)
            named.emplace_back(argument.name, resolve(*argument.value));
        return function(positional, named);
    }

    // Variants are tried in catalog order and the first match wins. For the number 1 in English,
    // "one" listed before "1" is chosen even though "1" is exact.
    const Variant& select_variant(const Expression& select, const Value& selector)
    {
        const Variant* fallback = nullptr;
        std::optional<std::string> category;
        for (const auto& variant : select.variants) {
            // Only remembered: the default can still match by its key, and later variants are
            // tried after it. Selectors that are neither text nor number always end up with it.
            if (variant.is_default)
                fallback = &variant;
            if (auto* text = std::get_if<std::string>(&selector)) {
                // Text never matches a numeric key, not even when the text is "1".
                if (!variant.key_is_number && variant.key == *text)
                    return variant;
            } else if (auto* number = std::get_if<Number>(&selector)) {
                if (variant.key_is_number) {
                    auto key = number_from_literal(variant.key);
                    // Compares values only, so the key 1.0 matches a selector of 1.
                    if (key && key->value == number->value)
                        return variant;
                } else {
                    // Worked out at most once per select, and not at all when a numeric key
                    // matches first.
                    if (!category)
                        category = m_bundle.plural_category(*number);
                    if (variant.key == *category)
                        return variant;
                }
            }
        }
        return *fallback; // the parser guarantees exactly one default
    }

    Bundle& m_bundle;
    // A pointer rather than a reference, because write_reference swaps it while a term is written.
    const NamedValues* m_args;
    std::vector<ResolveError>& m_errors;
    // The patterns being written at this moment, outermost first; not a record of all that were
    // visited.
    std::vector<const Pattern*> m_travelled;
    size_t m_placeables { 0 };
    bool m_in_term { false };
    // Set once the limit is passed and never cleared, so all further patterns write nothing.
    bool m_dirty { false };
};

std::string Bundle::format_pattern(const Pattern& pattern, const NamedValues& args, std::vector<ResolveError>& errors)
{
    // Plain text needs no arguments and cannot fail, so it skips the resolver.
    if (pattern.elements.size() == 1 && !pattern.elements[0].is_placeable())
        return pattern.elements[0].text;
    std::string out;
    // A fresh resolver for each call starts the count and the path from zero.
    Resolver(*this, args, errors).write_pattern(pattern, out);
    return out;
}

} // namespace qel_localization::fluent
