#pragma once

namespace hush {

class WorkerEndpoint;
class WaterfallPlot;
class waterFallClass2;

// One pass over the channels: every waiting command, then every waiting frame pair, with an image
// sent for each completed second. False once "done" arrived.
bool waterfallPass(waterFallClass2& wf, WaterfallPlot& plot, WorkerEndpoint& channels);

// Body of the waterfall worker process: renders one image per second of received audio until
// the command "done". Returns the process exit code.
int separateWaterFallProcess(int samplerate, int waterfallSeconds, WorkerEndpoint& channels);

}  // namespace hush
