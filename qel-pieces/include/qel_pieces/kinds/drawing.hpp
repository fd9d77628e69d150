// Drawing commands as canvas nodes receive them: the command records themselves are the toolkit contract of
// `qel_spec::DrawCommand`; this adds the one helper that appends a stroke and the equality a canvas uses to skip
// lists that change nothing. Numbers compare numerically, so a NaN anywhere makes a list unequal even to its own copy
// (and such a list is pushed on every run), while 0 equals -0. Never draws.
#pragma once

#include "qel_spec/draw_command.hpp"

#include <vector>

namespace qel_pieces {

using DrawCommand = qel_spec::DrawCommand;
using DrawList = std::vector<DrawCommand>;

// No dashes, miter limit 10, dash offset 0, butt caps, miter joins; the width given.
qel_spec::StrokeStyle default_stroke_style(double width);

// Appends a stroke of the path in the default style of that width, painted in the solid colour.
void stroke_path(DrawList& list, const qel_spec::Geometry& path, const qel_spec::Color& colour, double width);

bool commands_equal(const DrawList& a, const DrawList& b);
bool command_equal(const DrawCommand& a, const DrawCommand& b);

} // namespace qel_pieces
