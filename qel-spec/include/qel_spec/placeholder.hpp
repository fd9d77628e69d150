// Placeholder reports: piece kinds the toolkit met without a renderer, warned once per kind and kept for the
// automation harness; and the host-readiness probes it asks whether frames are still pending.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel_spec {

void report_placeholder(std::string_view kind, std::string_view backend);
// Each reported kind once, in ascending byte order.
std::vector<std::string> placeholder_reports();

using FramesSettledProbe = bool (*)();
// For a host that draws frames of its own outside the toolkit (the browser registers none); kept for the process.
void add_host_frames_probe(FramesSettledProbe probe);
// True when every probe answers true (and with no probes).
bool host_frames_settled();

} // namespace qel_spec
