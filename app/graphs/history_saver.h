#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/shared/frame.h"

namespace hush {

class graph_handler;

// Where a history file's results go: a log line, also shown in the message area when forUser.
using HistoryLog = std::function<void(const std::string& text, bool forUser)>;

// What a save writes, apart from the frames.
struct SaveRequest {
    std::string folder;  // "" is the working folder
    bool both = false;   // two channels (original, filtered) instead of the blend
    double blend = 0.5;  // the filtered share, as played
};

// The result of writing one history file.
struct SaveOutcome {
    bool ok = false;
    std::string path;         // the final name when ok
    std::size_t samples = 0;  // per channel
    std::string error;
};

// The first history index a save takes (it takes up to the newest, numFrames - 1): the replay
// point during a replay, else the oldest received frame. Never the silence the history starts
// with; equal to numFrames when nothing has been received.
int saveStartIndex(int numFrames, std::uint64_t framesAdded, int timeShiftFramePlaying) noexcept;

// Writes `frames` to a temporary file in the folder and renames it, once complete, to
// hushline-TIME.wav (TIME: `newest`, the newest frame's time), never over an existing file. On
// failure no file is left behind.
SaveOutcome writeHistoryFile(const std::vector<FramePair>& frames, const SaveRequest& request,
                             std::time_t newest);

// Saves the history to a file: takes the frames under the history's lock (entries never change
// once in the history, so holding them is enough), writes them on a worker thread and reports
// the result through the log. One save at a time; another request meanwhile is refused.
class HistorySaver {
  public:
    HistorySaver(graph_handler& graph, HistoryLog log);
    ~HistorySaver();  // lets a running save finish: it is seconds of audio, not a long wait
    HistorySaver(const HistorySaver&) = delete;
    HistorySaver& operator=(const HistorySaver&) = delete;

    // Returns at once. False when refused (a save runs, nothing received yet); the reason is
    // logged for the listener.
    bool save(const SaveRequest& request);
    bool running() const { return running_.load(std::memory_order_acquire); }
    // Waits for the save that runs, if any.
    void wait();

  private:
    graph_handler& graph_;
    HistoryLog log_;
    std::atomic<bool> running_{false};
    std::thread worker_;
};

}  // namespace hush
