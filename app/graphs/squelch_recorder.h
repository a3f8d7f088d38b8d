#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/graphs/history_saver.h"
#include "core/shared/frame.h"
#include "core/shared/history_files.h"

namespace hush {

class graph_handler;

// The squelch decision, frame by frame: a recording starts when the level is at or above the
// threshold for two frames in a row, and stops when it has been below it for the hang time
// (the frame that completes the hang is still recorded). Pure, so tests and the benchmark
// reach it without threads.
class SquelchDetector {
  public:
    enum class Step { quiet, start, record, stop };
    // Frames at or above the threshold that start a recording.
    static constexpr int kStartFrames = 2;

    void configure(double thresholdDb, int hangFrames) noexcept;
    Step feed(double meanSquare) noexcept;
    bool recording() const noexcept { return recording_; }
    void reset() noexcept;

  private:
    double thresholdMeanSquare_ = 0.0;
    int hangFrames_ = 1;
    bool recording_ = false;
    int loudRun_ = 0;
    int quietRun_ = 0;
};

// Frames for a time in seconds, at least `atLeast`.
int framesFor(double seconds, int atLeast) noexcept;

// Records by itself while a signal is present. It looks at the original audio of every frame as
// it enters the history (on the network thread, under the history's lock), and hands the frames
// of a recording, with the pre-roll taken from the history, to its own writer thread through a
// bounded queue. The writer writes each frame as it comes and makes the header true every
// second, so a crash loses at most the last second and leaves a playable file.
class SquelchRecorder {
  public:
    // Frames the queue to the writer holds: 30 s. At the bound the disk has fallen that far
    // behind: the recording ends there (with what was written) and the recorder waits for the
    // next signal, so the network thread never waits and memory never grows.
    static constexpr std::size_t kQueueFrames = 600;

    // `settings` gives the folder and the channels when a file starts; `blend` the filtered
    // share as played when a frame is written.
    SquelchRecorder(graph_handler& graph, HistoryLog log,
                    std::function<HistoryFileSettings()> settings, std::function<double()> blend);
    ~SquelchRecorder();  // finish()
    SquelchRecorder(const SquelchRecorder&) = delete;
    SquelchRecorder& operator=(const SquelchRecorder&) = delete;

    // The detector's settings; safe from any thread, taken at the next frame.
    void configure(bool on, double thresholdDb, double hangSeconds, double prerollSeconds);

    // Called with the history's lock held, right after a frame pair was added.
    void frameAdded();

    // Ends a running recording properly (all queued frames written, the header true) and stops
    // the writer. Further frames are ignored.
    void finish();

    // True while a file is open for writing.
    bool recording() const { return fileOpen_.load(std::memory_order_acquire); }

  private:
    struct Item {
        enum class Kind { start, frame, end } kind = Kind::frame;
        FramePair pair;
        std::chrono::system_clock::time_point when{};
    };

    bool push(Item item);                 // false at the bound
    bool pushStart(std::size_t preroll);  // the start and its pre-roll, all or nothing
    void writerLoop();
    void writeItem(const Item& item);
    void endFile(const std::string& why);

    graph_handler& graph_;
    HistoryLog log_;
    std::function<HistoryFileSettings()> settings_;
    std::function<double()> blend_;

    // The detector's settings (any thread) and state (the network thread only).
    std::atomic<bool> on_{false};
    std::atomic<double> thresholdDb_{-35.0};
    std::atomic<int> hangFrames_{40};
    std::atomic<int> prerollFrames_{20};
    SquelchDetector detector_;
    bool endPending_ = false;  // the queue was full: an end must still reach the writer
    bool finished_ = false;    // under queueLock_

    std::mutex queueLock_;
    std::condition_variable queueWake_;
    std::deque<Item> queue_;
    std::atomic<std::uint64_t> missedStarts_{0};

    // The writer's own state.
    std::atomic<bool> fileOpen_{false};
    std::uint64_t missedReported_ = 0;
    struct Open;
    std::unique_ptr<Open> open_;
    std::thread writer_;
};

}  // namespace hush
