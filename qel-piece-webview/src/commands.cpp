/*
 * Compares rule lists by content and brings zoom levels into range.
 */
#include "qel_piece_webview/commands.hpp"

#include <algorithm>
#include <cmath>

namespace qel_piece_webview {

bool operator==(const RuleList& a, const RuleList& b)
{
    if (a.id != b.id || a.version != b.version || a.source_file != b.source_file)
        return false;
    // Also covers two null sources.
    if (a.source == b.source)
        return true;
    return a.source && b.source && *a.source == *b.source;
}

double adjust_zoom(double level)
{
    // NaN, infinity, zero and negative levels become 1.0, not a limit.
    if (!std::isfinite(level) || level <= 0)
        return 1.0;
    return std::clamp(level, min_zoom, max_zoom);
}

} // namespace qel_piece_webview
