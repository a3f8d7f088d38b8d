#pragma once

#include <memory>

#include "app/graphs/stats.h"
#include "app/graphs/stats_plot.h"

namespace hush {

class WorkerEndpoint;

struct StatsWorkerState {
    StatsAggregator stats;
    std::unique_ptr<StatsPlot> plot;  // built when the first graph is due
};

// One pass over the channels: every waiting command, then every waiting sample; when a summary
// falls due, its report (every 90th) and then, while "on", its graph image are sent. True when
// anything was waiting.
bool statsPass(StatsWorkerState& state, WorkerEndpoint& channels);

// Body of the statistics worker process: aggregates samples, sends text reports and, while "on",
// graph images until the command "done". Returns the process exit code.
int separateStatsProcess(WorkerEndpoint& channels);

}  // namespace hush
