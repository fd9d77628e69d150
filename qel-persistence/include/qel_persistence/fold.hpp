// Case folding for case-insensitive text comparison: the one mapping shared by the qel_fold SQL function, the
// needles the query writer binds and the in-memory evaluation, so both sides of a comparison always agree.
#pragma once

#include <string>
#include <string_view>

namespace qel_persistence {

// Unicode default full lower-case mapping (root locale: Final_Sigma applies, no Turkish or Lithuanian rules, no
// normalisation) of text read leniently as UTF-8.
std::string fold_text(std::string_view utf8);

// The bytes read as UTF-8 with each maximal ill-formed subsequence replaced by U+FFFD; valid text is unchanged.
std::string lenient_utf8(std::string_view bytes);

// The number of Unicode scalar values of valid UTF-8 text.
size_t scalar_count(std::string_view utf8);

} // namespace qel_persistence
