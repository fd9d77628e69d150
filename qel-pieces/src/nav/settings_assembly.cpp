/*
 * Helpers for settings screens: dropping hidden sections, numbering options, finding the rows that
 * changed between two column snapshots, and setting a window key. The comparison goes cell by cell
 * and treats a missing cell as a difference, so snapshots with columns of unequal length can be
 * compared without reading past an end.
 */
#include "qel_pieces/nav/settings_assembly.hpp"

namespace qel_pieces::nav {

namespace {

template<size_t N> bool numbers_equal(const std::array<double, N>& a, const std::array<double, N>& b)
{
    for (size_t i = 0; i < N; ++i) {
        // A NaN on either side differs.
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

// The pointer refers into the column and is valid only while that vector is left unchanged.
template<typename T> const T* at_or_null(const std::vector<T>& column, uint64_t i)
{
    return i < column.size() ? &column[i] : nullptr;
}

// A cell missing on both sides also counts as different, so an index beyond both snapshots is
// reported as changed. A row holding a NaN differs even from itself.
bool row_differs(const RowColumnSnapshot& a, const RowColumnSnapshot& b, uint64_t i)
{
    const std::string* text_a = at_or_null(a.texts, i);
    const std::string* text_b = at_or_null(b.texts, i);
    if (!text_a || !text_b || *text_a != *text_b)
        return true;
    for (size_t column = 0; column < 3; ++column) {
        const auto* x = at_or_null(a.optional_texts[column], i);
        const auto* y = at_or_null(b.optional_texts[column], i);
        if (!x || !y || *x != *y)
            return true;
    }
    const auto* rect_a = at_or_null(a.rectangles, i);
    const auto* rect_b = at_or_null(b.rectangles, i);
    if (!rect_a || !rect_b || rect_a->has_value() != rect_b->has_value()
        || (rect_a->has_value() && !numbers_equal(**rect_a, **rect_b)))
        return true;
    const auto* triple_a = at_or_null(a.triples, i);
    const auto* triple_b = at_or_null(b.triples, i);
    if (!triple_a || !triple_b || triple_a->has_value() != triple_b->has_value())
        return true;
    return triple_a->has_value()
        && (!numbers_equal((*triple_a)->first, (*triple_b)->first) || (*triple_a)->second != (*triple_b)->second);
}

} // namespace

// Filters in place and keeps the order. The hidden list is checked first, so visible() isn't
// called for a section listed there; a section without that function stays.
void filter_sections(std::vector<SectionDescriptor>& sections, const std::vector<std::string_view>& hidden)
{
    std::erase_if(sections, [&](const SectionDescriptor& section) {
        if (std::find(hidden.begin(), hidden.end(), section.id) != hidden.end())
            return true;
        return section.visible && !section.visible();
    });
}

// Numbers run on from first: three labels with first 5 get 5, 6 and 7.
std::vector<std::pair<uint64_t, TextValue>> numbered_options(const std::vector<TextValue>& labels, uint64_t first)
{
    std::vector<std::pair<uint64_t, TextValue>> options;
    options.reserve(labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
        options.emplace_back(first + i, labels[i]);
    return options;
}

// Checks from up to but not including to, and returns ascending indices. Going from three rows to
// four over 0 to 4 always includes 3, as the old side has no cell there.
std::vector<uint64_t> changed_row_indices(
    const RowColumnSnapshot& old_rows, const RowColumnSnapshot& new_rows, uint64_t from, uint64_t to)
{
    std::vector<uint64_t> changed;
    for (uint64_t i = from; i < to; ++i) {
        if (row_differs(old_rows, new_rows, i))
            changed.push_back(i);
    }
    return changed;
}

qel_spec::WindowSpec window_key(qel_spec::WindowSpec spec, std::string_view key)
{
    spec.window_key = std::string(key);
    return spec;
}

} // namespace qel_pieces::nav
