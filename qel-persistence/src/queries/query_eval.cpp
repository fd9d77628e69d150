/*
 * Tests a predicate tree against one row in memory with SQL's three-valued logic, in which an
 * undecided comparison gives Unknown and is carried through AND, OR and NOT. Field values come
 * from the caller's reader by column name, and a missing value counts as NULL. Relation tests, raw
 * SQL and full-text matches are not examined here and count as True. Value lists must arrive
 * sorted by compare_sql_values and key lists by key_less, because both are searched by bisection.
 */
#include "qel_persistence/query_eval.hpp"

#include "qel_persistence/fold.hpp"
#include <algorithm>

namespace qel_persistence {

namespace {

// Ranks the kinds for sorting: NULL, numbers, text, blobs. Int and Real share a class so that 2
// and 2.5 compare by value.
int value_class(const SqlValue& value)
{
    switch (value.kind()) {
    case SqlValueKind::Null:
        return 0;
    case SqlValueKind::Int:
    case SqlValueKind::Real:
        return 1;
    case SqlValueKind::Text:
        return 2;
    case SqlValueKind::Blob:
        return 3;
    }
    return 0;
}

// Bytes are compared unsigned; as a signed char, 0xC3 would be negative and sort before any ASCII
// letter. If one input is a prefix of the other, the shorter comes first.
template<typename Bytes> std::weak_ordering compare_bytes(const Bytes& a, const Bytes& b)
{
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        auto x = uint8_t(a[i]);
        auto y = uint8_t(b[i]);
        if (x != y)
            return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    return a.size() <=> b.size();
}

// Call only for Int or Real, as the last line dereferences without a check.
double as_double(const SqlValue& value)
{
    if (auto* i = value.as_int())
        return double(*i);
    return *value.as_real();
}

Truth truth(bool value)
{
    return value ? Truth::True : Truth::False;
}

bool is_null(const std::optional<SqlValue>& value)
{
    return !value || value->is_null();
}

// False outranks Unknown, since nothing the unknown side could turn out to be would make the AND
// true.
Truth and3(Truth a, Truth b)
{
    if (a == Truth::False || b == Truth::False)
        return Truth::False;
    if (a == Truth::Unknown || b == Truth::Unknown)
        return Truth::Unknown;
    return Truth::True;
}

Truth or3(Truth a, Truth b)
{
    if (a == Truth::True || b == Truth::True)
        return Truth::True;
    if (a == Truth::Unknown || b == Truth::Unknown)
        return Truth::Unknown;
    return Truth::False;
}

// Both ends are inside. Text or a blob gives False, as in SQL, where it sorts after every number
// and so fails the upper limit.
Truth in_range(const std::optional<SqlValue>& value, double low, double high)
{
    if (is_null(value))
        return Truth::Unknown;
    if (!value->as_int() && !value->as_real())
        return Truth::False;
    double v = as_double(*value);
    return truth(v >= low && v <= high);
}

struct Evaluator {
    ModelKey key;
    const RowReader& reader;

    Truth eval(const Predicate& predicate)
    {
        return std::visit([&](const auto& node) { return (*this)(node); }, predicate.node);
    }

    Truth operator()(const Predicate::True&) { return Truth::True; }
    Truth operator()(const Predicate::Related&) { return Truth::True; }
    Truth operator()(const Predicate::RawSql&) { return Truth::True; }
    Truth operator()(const Predicate::Matches&) { return Truth::True; }

    template<int Code> Truth operator()(const Predicate::Compare<Code>& node)
    {
        auto field = reader(node.column);
        if constexpr (Code == 1 || Code == 2) {
            if (node.value.is_null())
                return truth(Code == 1 ? is_null(field) : !is_null(field));
        }
        // SQL compares nothing with NULL: an ordering test against a NULL literal is never true (only `Eq` and
        // `Ne` with one become IS NULL and IS NOT NULL, above).
        if (is_null(field) || node.value.is_null())
            return Truth::Unknown;
        if constexpr (Code == 1)
            return truth(values_equal_strict(node.value, *field));
        else if constexpr (Code == 2)
            return truth(values_differ_strict(node.value, *field));
        else {
            // The field stands on the left: a field of 3 against a value of 5 gives less, which is
            // True for codes 3 and 4.
            auto order = compare_sql_values(*field, node.value);
            if constexpr (Code == 3)
                return truth(order < 0);
            else if constexpr (Code == 4)
                return truth(order <= 0);
            else if constexpr (Code == 5)
                return truth(order > 0);
            else
                return truth(order >= 0);
        }
    }

    // As SQL's `low <= F AND F <= high`, each side Unknown against NULL.
    Truth operator()(const Predicate::Between& node)
    {
        auto field = reader(node.column);
        if (is_null(field))
            return Truth::Unknown;
        // A NULL bound can still leave a definite answer: with low NULL, high 5 and a field of 9,
        // above is Unknown but below is False, so the result is False.
        Truth above = node.low.is_null() ? Truth::Unknown : truth(compare_sql_values(*field, node.low) >= 0);
        Truth below = node.high.is_null() ? Truth::Unknown : truth(compare_sql_values(*field, node.high) <= 0);
        return and3(above, below);
    }

    template<int Code> Truth operator()(const Predicate::TextTest<Code>& node)
    {
        auto field = reader(node.column);
        if (is_null(field) || !field->as_text())
            return Truth::Unknown;
        // Codes 8 and 10 fold both sides, since a folded needle could miss in unfolded text. Codes
        // 7 and 8 search anywhere, the others only at the start.
        constexpr bool folded = Code == 8 || Code == 10;
        std::string text = folded ? fold_text(*field->as_text()) : *field->as_text();
        std::string needle = folded ? fold_text(node.needle) : node.needle;
        if constexpr (Code == 7 || Code == 8)
            return truth(text_contains(needle, text));
        else
            return truth(text.starts_with(needle));
    }

    // As the SQL the compiler writes: an empty `In` is false and an empty `NotIn` is `IS NOT NULL`; otherwise a value
    // not found in a list that holds NULL is Unknown, as SQL's IN and NOT IN answer.
    template<int Code> Truth operator()(const Predicate::Membership<Code>& node)
    {
        auto field = reader(node.column);
        if (node.values.empty())
            return truth(Code == 12 ? false : !is_null(field));
        if (is_null(field))
            return Truth::Unknown;
        // For the list NULL, 1, 3, a field of 3 makes In True and NotIn False, while a field of 2
        // is not found and leaves both Unknown.
        if (sorted_values_contain(node.values, *field))
            return truth(Code == 12);
        // Sorted, so a NULL comes first.
        if (node.values.front().is_null())
            return Truth::Unknown;
        return truth(Code != 12);
    }

    Truth operator()(const Predicate::KeyIn& node)
    {
        return truth(std::binary_search(node.keys.begin(), node.keys.end(), key, key_less));
    }

    Truth operator()(const Predicate::And& node)
    {
        Truth left = eval(*node.left);
        Truth right = eval(*node.right);
        return and3(left, right);
    }

    Truth operator()(const Predicate::Or& node)
    {
        Truth left = eval(*node.left);
        Truth right = eval(*node.right);
        return or3(left, right);
    }

    Truth operator()(const Predicate::Not& node)
    {
        Truth operand = eval(*node.operand);
        if (operand == Truth::Unknown)
            return operand;
        return operand == Truth::True ? Truth::False : Truth::True;
    }

    Truth operator()(const Predicate::GeoBox& node)
    {
        return and3(in_range(reader(node.latitude_column), node.min_latitude, node.max_latitude),
            in_range(reader(node.longitude_column), node.min_longitude, node.max_longitude));
    }
};

} // namespace

// An order for sorting, so two NULLs are equivalent here; the predicates above settle a NULL field
// before they call it.
std::weak_ordering compare_sql_values(const SqlValue& a, const SqlValue& b)
{
    int ca = value_class(a);
    int cb = value_class(b);
    if (ca != cb)
        return ca <=> cb;
    switch (ca) {
    case 0:
        return std::weak_ordering::equivalent;
    case 1:
        // Two integers are not turned into doubles, which cannot hold each of them:
        // 9007199254740993 would become 9007199254740992.
        if (a.as_int() && b.as_int())
            return *a.as_int() <=> *b.as_int();
        return std::strong_order(as_double(a), as_double(b));
    case 2:
        return compare_bytes(*a.as_text(), *b.as_text());
    default:
        return compare_bytes(*a.as_blob(), *b.as_blob());
    }
}

bool values_equal_strict(const SqlValue& a, const SqlValue& b)
{
    return a == b;
}

bool values_differ_strict(const SqlValue& a, const SqlValue& b)
{
    return !values_equal_strict(a, b);
}

// Order and strict equality are separate tests: Int 1 and Real 1.0 are equivalent in the order.
// The bisection finds only the start of a run of equivalents, and the loop tries each one until
// the run ends.
bool sorted_values_contain(std::span<const SqlValue> sorted, const SqlValue& value)
{
    auto it = std::lower_bound(sorted.begin(), sorted.end(), value,
        [](const SqlValue& element, const SqlValue& v) { return compare_sql_values(element, v) < 0; });
    for (; it != sorted.end() && compare_sql_values(*it, value) == 0; ++it) {
        if (values_equal_strict(*it, value))
            return true;
    }
    return false;
}

bool text_contains(std::string_view needle, std::string_view text)
{
    return text.find(needle) != std::string_view::npos;
}

// A WHERE keeps a row only on True, so Unknown must not be taken as a match.
Truth evaluate_predicate(const Predicate& predicate, ModelKey key, const RowReader& reader)
{
    Evaluator evaluator { key, reader };
    return evaluator.eval(predicate);
}

} // namespace qel_persistence
