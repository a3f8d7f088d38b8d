#include "app/graphs/stats_worker.h"

#include <iostream>

#include "app/graphs/stats.h"
#include "app/graphs/stats_plot.h"
#include "app/graphs/worker_channel.h"

namespace hush {

namespace {

// Any input (a command, a sample, the channel closing) ends the wait at once, so this only bounds
// how long an idle worker sleeps; a short one woke it twenty times a second for nothing.
constexpr double kIdleSeconds = 1.0;

}  // namespace

bool statsPass(StatsWorkerState& state, WorkerEndpoint& channels) {
    StatsAggregator& stats = state.stats;
    bool anything = false;
    while (auto command = channels.getCommand()) {
        anything = true;
        if (stats.handleCommand(*command)) return true;
    }
    bool summaryDue = false;
    while (auto sample = channels.getSample()) {
        anything = true;
        summaryDue |= stats.addSample(sample->typeText(), sample->nameText(), sample->value);
    }
    if (!summaryDue) return anything;
    StatsSummaryResult summary = stats.summarize();
    if (summary.report) channels.putStatsOutput(StatsOutput{std::nullopt, summary.report});
    if (stats.on) {
        // Built on first use: a worker whose graph is never shown never renders.
        if (!state.plot) state.plot = std::make_unique<StatsPlot>();
        channels.putStatsOutput(StatsOutput{state.plot->render(stats.valuesDict), std::nullopt});
    }
    return anything;
}

int separateStatsProcess(WorkerEndpoint& channels) {
    std::cout << "started stats process" << std::endl;
    StatsWorkerState state;
    while (!state.stats.done) {
        if (!statsPass(state, channels)) channels.wait(kIdleSeconds);
    }
    std::cout << "stats process finished." << std::endl;
    return 0;
}

}  // namespace hush
