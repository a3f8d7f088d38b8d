#pragma once

namespace hush {

class WorkerEndpoint;

// Body of the waterfall worker process: renders one image per second of received audio until
// the command "done". Returns the process exit code.
int separateWaterFallProcess(int samplerate, int waterfallSeconds, WorkerEndpoint& channels);

}  // namespace hush
