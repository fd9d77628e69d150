// Readable test output for the layer's values.
#pragma once

#include "qel_persistence/sql_text.hpp"
#include <ostream>

namespace qel_model {

// GoogleTest finds PrintTo by argument-dependent lookup, so each overload has to stay in the
// namespace of the type it prints.
inline void PrintTo(const SqlValue& value, std::ostream* out)
{
    *out << qel_persistence::debug_form(value);
}
inline void PrintTo(ModelKey key, std::ostream* out)
{
    *out << "key " << key.id;
}

} // namespace qel_model

namespace qel_persistence {
inline void PrintTo(const PersistenceError& error, std::ostream* out)
{
    *out << error.text();
}
inline void PrintTo(const CompiledStatement& statement, std::ostream* out)
{
    *out << statement.sql << " [";
    // The separator goes before each value but the first; a statement without parameters ends in
    // "[]".
    for (size_t i = 0; i < statement.params.size(); ++i)
        *out << (i ? ", " : "") << debug_form(statement.params[i]);
    *out << "]";
}

} // namespace qel_persistence
