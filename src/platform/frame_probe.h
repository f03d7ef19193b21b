// Start-up measurement (MELODRIFT_BENCH_PROBE=1): reports on standard error, as
// "md-probe first-frame <CLOCK_MONOTONIC ns>", the moment the page has drawn its first frame
// with content in its root element. The program and the bare window of the start-up
// benchmark use the same probe, so both are timed to the same point.
#pragma once

#include <webkit2/webkit2.h>

namespace md::platform {

// Adds the probe's document-start script and its message handler to a view's content
// manager; reports once per process.
void add_first_frame_probe(WebKitUserContentManager* ucm);

}  // namespace md::platform
