#include "app/graphs/waterfall_worker.h"

#include <malloc.h>

#include <iostream>
#include <vector>

#include "app/graphs/waterfall.h"
#include "app/graphs/waterfall_plot.h"
#include "app/graphs/worker_channel.h"

namespace hush {

namespace {

// A lost wake-up costs at most this long.
constexpr double kEventWaitSeconds = 0.1;
// Every image allocates and frees about a megabyte; by default the allocator hands it back to the
// kernel and faults it in again a second later, which was close to half of the worker's CPU time.
// Keeping freed memory below these sizes costs nothing beyond the peak the worker reaches anyway.
constexpr int kMmapThresholdBytes = 16 << 20;
constexpr int kTrimThresholdBytes = 64 << 20;

// Every image follows exactly one new column, so it scrolls the previous one.
const RgbImage& renderShown(const waterFallClass2& wf, WaterfallPlot& plot) {
    return plot.renderNext(wf.shownMatrix(), wf.showsOriginal());
}

}  // namespace

bool waterfallPass(waterFallClass2& wf, WaterfallPlot& plot, WorkerEndpoint& channels) {
    // Cleared once per pass, before anything is taken: an event may come without a pair behind
    // it (the producer's put and set race the feeder, so a pair's event can arrive after the pair
    // was taken), and one cleared only when a pair is taken would keep the wait from ever waiting
    // again until the next pair. An event that arrives during this pass wakes one more pass.
    channels.clearEvent();
    // Commands first, so that "done" ends the worker even with pairs still waiting.
    while (auto command = channels.getCommand()) {
        if (wf.handleCommand(*command)) return false;
    }
    while (auto pair = channels.getPair()) {
        if (!pair->filtered || !pair->original) continue;
        if (wf.addFramePair(*pair->filtered, *pair->original)) {
            wf.colorbarDone = true;
            channels.putImage(renderShown(wf, plot));
        }
    }
    return true;
}

int separateWaterFallProcess(int samplerate, int waterfallSeconds, WorkerEndpoint& channels) {
    std::cout << "started waterfall process" << std::endl;
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    waterFallClass2 wf(samplerate, waterfallSeconds);
    WaterfallPlot plot(waterfallSeconds, wf.vmin, wf.vmax, samplerate);
    // The first image shows one second of silence, so the canvas has axes before audio arrives.
    const std::vector<double> silence(std::size_t(wf.samplesPerInterval), 0.0);
    wf.addColumn(silence, silence);
    wf.colorbarDone = true;
    channels.putImage(renderShown(wf, plot));
    while (!wf.done) {
        channels.waitEvent(kEventWaitSeconds);
        waterfallPass(wf, plot, channels);
    }
    std::cout << "waterfall process finished." << std::endl;
    return 0;
}

}  // namespace hush
