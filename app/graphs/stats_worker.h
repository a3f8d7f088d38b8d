#pragma once

namespace hush {

class WorkerEndpoint;

// Body of the statistics worker process: aggregates samples, sends text reports and, while "on",
// graph images until the command "done". Returns the process exit code.
int separateStatsProcess(WorkerEndpoint& channels);

}  // namespace hush
