// Readable failure output for the model's variant records.
#pragma once

#include "wayvane_model/address.hpp"
#include "wayvane_model/complete.hpp"

#include <ostream>

namespace wayvane_model {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressInput; otherwise a failed comparison falls back to another printer or to raw bytes.
inline void PrintTo(const AddressInput& input, std::ostream* out)
{
    // get_if gives null for an alternative that is not held, so whatever is neither Address nor
    // Search ends up as "Empty".
    if (auto* address = std::get_if<AddressInput::Address>(&input.value))
        *out << "Address(" << address->url << ")";
    else if (auto* search = std::get_if<AddressInput::Search>(&input.value))
        *out << "Search(" << search->terms << ")";
    else
        *out << "Empty";
}

inline void PrintTo(const Suggestion& suggestion, std::ostream* out)
{
    // There is no final else here: a value holding none of these three alternatives prints
    // nothing. The page kind goes out as its number.
    if (auto* address = std::get_if<Suggestion::OpenAddress>(&suggestion.value))
        *out << "OpenAddress(" << address->url << ")";
    else if (auto* terms = std::get_if<Suggestion::SearchTerms>(&suggestion.value))
        *out << "SearchTerms(" << terms->text << ", " << (terms->from_engine ? "engine" : "typed") << ")";
    else if (auto* page = std::get_if<Suggestion::Page>(&suggestion.value))
        *out << "Page(" << page->url << ", " << page->title << ", " << int(page->kind) << ")";
}

inline void PrintTo(const InlineCompletion& completion, std::ostream* out)
{
    *out << "InlineCompletion(" << completion.text << ", " << completion.url << ", " << completion.typed_chars << ")";
}

} // namespace wayvane_model
