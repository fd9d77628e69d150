/*
 * Small helpers for row models: set intersection, an index range with a gap, and error texts.
 */
#include "qel_pieces/row_model_steps.hpp"

namespace qel_pieces {

std::vector<uint64_t> intersect_keys(
    const std::unordered_set<uint64_t>& first, const std::unordered_set<uint64_t>& second)
{
    std::vector<uint64_t> both;
    // The result follows the first set's hash order, which is unspecified, so callers must not
    // rely on it.
    for (uint64_t key : first) {
        if (second.contains(key))
            both.push_back(key);
    }
    return both;
}

std::vector<uint64_t> indices_except(uint64_t start, uint64_t end, uint64_t excluded)
{
    std::vector<uint64_t> indices;
    // The end is exclusive: start 2, end 6 and excluded 4 give 2, 3, 5. An excluded index outside
    // the range removes nothing.
    for (uint64_t i = start; i < end; ++i) {
        if (i != excluded)
            indices.push_back(i);
    }
    return indices;
}

std::string_view text(TakeInOrderError error)
{
    switch (error) {
    case TakeInOrderError::RepeatedPosition:
        return "position used twice";
    case TakeInOrderError::MissingEntry:
        return "no entry at position";
    }
    // Reached only by a value outside the enumerators.
    return "no entry at position";
}

} // namespace qel_pieces
