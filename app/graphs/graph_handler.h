#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/graphs/worker_channel.h"
#include "core/shared/graph_api.h"
#include "core/shared/run_context.h"

namespace hush {

// A fixed window of frames, oldest first, that moves by one frame per push. Index 0 is the
// oldest entry. Kept as a ring so that moving the window never allocates.
class FrameHistory {
  public:
    FrameHistory(std::size_t size, const FramePtr& fill) : slots_(size, fill) {}
    std::size_t size() const { return slots_.size(); }
    const FramePtr& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
    // Appends the newest frame and drops the oldest.
    void push(FramePtr frame) {
        slots_[head_] = std::move(frame);
        head_ = (head_ + 1) % slots_.size();
    }

  private:
    std::vector<FramePtr> slots_;
    std::size_t head_ = 0;
};

// The time-shift history and the channels to the two graph worker processes.
class graph_handler : public GraphHandlerApi {
  public:
    explicit graph_handler(RunContext& args);
    ~graph_handler() override;  // joins the channel threads and reaps the workers

    bool time_shift_active() override;
    void add_audio_frame(FramePtr filtered_signal, FramePtr original_signal) override;
    void set_time_shift(double percentBackInTime) override;
    void set_time_shift_relative(double seconds) override;
    NextFrame get_next_audio_frame() override;
    void clear_time_shift() override;
    double get_red_line_position() override;
    void shutdown_graph() override;

    // Starts the waterfall worker (unless disable_graph) and the statistics worker, storing their
    // process ids in args.waterfall and args.statsGraph.
    void start_graph_processes();
    // Waits for both workers to end (after shutdown_graph), joins the channel threads and reaps
    // the processes. A worker that has not ended after `graceSeconds` is killed.
    void wait_for_workers(double graceSeconds = 10.0);

    // The program to start as a worker; a test starts itself as a stand-in worker.
    std::string workerExecutable = "/proc/self/exe";

    RunContext& args;
    const int numFrames;
    const double frameTime;
    const int framesize;
    FramePtr zeroFrame;
    FrameHistory filteredSignalHistoryList;
    FrameHistory originalSignalHistoryList;
    int timeShiftFramePlaying;
    std::mutex lock;
    // Lock-free copy of (timeShiftFramePlaying < numFrames) for the sound card callback.
    std::atomic<bool> timeShiftActive_{false};

  private:
    struct WorkerLink;
    void startWorker(WorkerLink& link, WorkerRole role, pid_t& pidField);
    void feedLoop(WorkerLink& link);
    void readLoop(WorkerLink& link);
    void reportStatsDrops(std::uint64_t& reported,
                          std::chrono::steady_clock::time_point& lastReport);
    double redLineFromIndex(int index) const;
    void publishTimeShift();

    struct WorkerLink {
        int fd = -1;
        pid_t pid = -1;
        bool waterfallSide = false;
        std::atomic<bool> stop{false};
        std::atomic<bool> peerGone{false};
        std::thread feeder;
        std::thread reader;
    };
    WorkerLink waterfallLink_;
    WorkerLink statsLink_;
};

}  // namespace hush
