// UTF-8 text helpers. "Characters" are Unicode scalar values; white space is the Unicode White_Space property; case
// mapping is ICU's full mapping in the root locale (so "ß" upper-cases to "SS" and a final sigma lower-cases to "ς").
// Ill-formed input is never passed through: the helpers that build text decode it lossily first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel::utf8 {

// One step of decoding: the scalar at the front, or, for ill-formed bytes, the length of their maximal subpart (the
// longest prefix of a well-formed sequence, at least one byte), which lossy decoding replaces by one U+FFFD.
struct Step {
    char32_t scalar; // U+FFFD when ill-formed
    size_t length;
    bool valid;
};
// `bytes` must not be empty.
Step decode_step(std::string_view bytes);

bool is_valid(std::string_view bytes);

// The bytes with each maximal ill-formed subsequence replaced by U+FFFD (as browsers and Rust's from_utf8_lossy do);
// valid text comes back unchanged.
std::string decode_lossy(std::string_view bytes);

// The number of scalar values; each ill-formed subsequence counts as the one U+FFFD it decodes to.
size_t scalar_count(std::string_view text);

bool is_white_space(char32_t scalar);
bool contains_white_space(std::string_view text);

// Views of `text` without leading and/or trailing White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode case mapping (a character may map to several), root locale.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Appends the UTF-8 encoding of a scalar value.
void append(std::string& out, char32_t scalar);

// The text when it has at most `max_scalars` characters; else that many, the last of them "…" standing for the rest
// cut off its end (`elide_end`) or its start (`elide_start`).
std::string elide_end(std::string_view text, size_t max_scalars);
std::string elide_start(std::string_view text, size_t max_scalars);

} // namespace qel::utf8
