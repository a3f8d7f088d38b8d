#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

    // Starts the waterfall worker (unless disable_graph) and the statistics worker, storing the
    // first process ids in args.waterfall and args.statsGraph. A worker that dies is started
    // again by its feeder (see feedLoop).
    void start_graph_processes();
    // Ends both workers (after shutdown_graph): their feeders send "done" and close the channel,
    // and a worker that has not ended after `graceSeconds` is killed. Returns once both are
    // reaped and every channel thread is joined; a stopped or hung worker cannot hold it longer.
    void waitForWorkers(double graceSeconds = 10.0);
    // The current process id of a worker, -1 while none runs.
    pid_t workerPid(WorkerRole role) const;

    // The program to start as a worker; a test starts itself as a stand-in worker.
    std::string workerExecutable = "/proc/self/exe";
    // A worker with input waiting that takes nothing for this long is hung: it is killed and
    // started again. Far above any pass a working worker makes, even on a loaded machine.
    std::chrono::milliseconds workerStallLimit{60000};
    // The interface shows only the newest waterfall image; while it is held up (a starved or busy
    // machine) older ones, about 1 MB each, would pile up and stay in the heap afterwards. A test
    // that reads every image raises it.
    std::size_t waitingImagesKept = 2;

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
    // Under the lock: frames added so far, the wall time of the newest, and the squelch recorder's
    // look at each new frame (set before audio arrives; it must return in microseconds).
    std::uint64_t framesAdded = 0;
    std::chrono::system_clock::time_point newestFrameTime{};
    std::function<void()> onFrameAdded;

  private:
    struct WorkerLink;
    struct FeedState;
    bool spawnWorker(WorkerLink& link);
    void closeLink(WorkerLink& link);
    void feedLoop(WorkerLink& link);
    void superviseWorker(WorkerLink& link, FeedState& st);
    void endWorker(WorkerLink& link, FeedState& st);
    void readLoop(WorkerLink& link);
    template <class... Values>
    void logLine(bool forUser, const Values&... values);
    void reportStatsDrops(std::uint64_t& reported,
                          std::chrono::steady_clock::time_point& lastReport);
    double redLineFromIndex(int index) const;
    void publishTimeShift();

    // One worker's channel. The feeder thread owns the process and the socket: it starts,
    // reaps and restarts the worker and starts and joins the reader, so nothing else touches
    // them once it runs.
    struct WorkerLink {
        WorkerRole role = WorkerRole::none;
        bool waterfallSide = false;
        int fd = -1;
        std::atomic<pid_t> pid{-1};
        std::atomic<bool> stop{false};
        // Steady-clock time (ns) by which a stopping worker must have ended.
        std::atomic<std::int64_t> stopDeadline{0};
        // The reader saw the channel end or a broken stream.
        std::atomic<bool> peerGone{false};
        std::thread feeder;
        std::thread reader;
    };
    WorkerLink waterfallLink_;
    WorkerLink statsLink_;
};

}  // namespace hush
