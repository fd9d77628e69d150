// A Fluent bundle: the messages and terms of one locale, the functions messages may call, and the resolver that turns
// a pattern and its arguments into text. Plural categories follow CLDR's rules for the bundle's locale: ICU's, or for
// small whole numbers a table of the same rules.
#pragma once

#include "qel_localization/fluent/ast.hpp"
#include "qel_localization/fluent/value.hpp"

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qel_localization::fluent {

class Bundle;

using Function = std::function<Value(std::span<const Value> positional, const NamedValues& named)>;
// Answers the text of a value about to be written, or none to let the default text stand.
using ValueFormatter = std::function<std::optional<std::string>(const Value&, Bundle&)>;

enum class ResolveError : uint8_t {
    UnknownVariable,
    UnknownMessage,
    UnknownTerm,
    UnknownAttribute,
    NoValue,
    UnknownFunction,
    Cyclic,
    TooManyPlaceables,
};

class Bundle {
public:
    // `locale_id` is a well-formed language identifier; callers substitute "en" for one that is not.
    explicit Bundle(std::string locale_id);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& locale_id() const { return m_locale_id; }

    // Adds the resource's entries; an id defined twice keeps its first definition. Answers how many were refused.
    size_t add_resource(Resource resource);
    void add_function(std::string name, Function function);
    void set_formatter(ValueFormatter formatter) { m_formatter = std::move(formatter); }
    void set_use_isolating(bool on) { m_use_isolating = on; }

    const Message* message(std::string_view id) const;
    const Term* term(std::string_view id) const;

    // Formats a pattern; problems are appended to `errors` and the text is still produced, with a marker such as
    // "{$name}" where a placeable failed.
    std::string format_pattern(const Pattern& pattern, const NamedValues& args, std::vector<ResolveError>& errors);

    // The CLDR plural category ("zero", "one", "two", "few", "many", "other") of a number in this locale.
    std::string plural_category(const Number& number);

    // The text of a value written into a message: the formatter's answer or the default text.
    std::string write_value(const Value& value);

    // Per-bundle memo for the formatters that the localization layer builds (numbers, dates); opaque here.
    struct Memo {
        virtual ~Memo() = default;
    };
    Memo* memo() const { return m_memo.get(); }
    void set_memo(std::unique_ptr<Memo> memo) { m_memo = std::move(memo); }

private:
    friend class Resolver;
    std::string m_locale_id;
    std::map<std::string, Message, std::less<>> m_messages;
    std::map<std::string, Term, std::less<>> m_terms;
    std::map<std::string, Function, std::less<>> m_functions;
    ValueFormatter m_formatter;
    bool m_use_isolating { true };
    std::unique_ptr<Memo> m_memo;
    struct PluralRules;
    std::unique_ptr<PluralRules> m_plural_rules;
};

} // namespace qel_localization::fluent
