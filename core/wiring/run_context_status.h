#pragma once

#include "core/shared/run_context.h"
#include "core/shared/status_line.h"

namespace hush {

// Copies what the status line needs out of the run context's components, each field through its
// own lock or atomic; an absent component reads as not there yet. Any thread; the interface
// timer calls it once a tick: StatusLineTracker::update(readStatusFacts(args)).
StatusFacts readStatusFacts(RunContext& args);

}  // namespace hush
