/*
 * Writes the time-shift history to a WAV file without holding up the caller for the disk. save()
 * copies the frame pointers under the graph handler's lock, then a worker thread converts and
 * writes them in blocks to a temporary file, which gets its final name only once it is written and
 * closed. running_ admits one save at a time and is cleared by the worker as its last step; the
 * finished thread is joined by the next save() or by wait().
 */
#include "app/graphs/history_saver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app/graphs/graph_handler.h"
#include "app/graphs/history_wav.h"
#include "core/shared/thread_name.h"

namespace hush {

namespace {

// Frames converted and written per call: one second, so a 275 s save is 275 writes.
constexpr std::size_t kFramesPerWrite = 20;

}  // namespace

// The history has numFrames entries from the start and real frames fill it from the newest end.
// With numFrames 100 and 30 frames added, the oldest real frame is at index 70: a replay at 50
// starts at 70, one at 80 starts at 80. The min also keeps the cast to int in range.
int saveStartIndex(int numFrames, std::uint64_t framesAdded, int timeShiftFramePlaying) noexcept {
    const int received = static_cast<int>(
        std::min<std::uint64_t>(framesAdded, static_cast<std::uint64_t>(numFrames)));
    const int oldestReceived = numFrames - received;
    if (timeShiftFramePlaying < numFrames) return std::max(timeShiftFramePlaying, oldestReceived);
    return oldestReceived;
}

SaveOutcome writeHistoryFile(const std::vector<FramePair>& frames, const SaveRequest& request,
                             std::time_t newest) {
    SaveOutcome out;
    WavFile file;
    const int channels = request.both ? kChannelsBoth : kChannelsHeard;
    if (!file.createTemporary(request.folder, channels, out.error)) return out;
    // Sized for two channels, so a full block of either kind fits.
    std::vector<std::int16_t> samples(kFramesPerWrite * kFrameSize * kChannelsBoth);
    bool ok = true;
    for (std::size_t first = 0; ok && first < frames.size(); first += kFramesPerWrite) {
        const std::size_t n = std::min(kFramesPerWrite, frames.size() - first);
        for (std::size_t i = 0; i < n; ++i) {
            historySamples(frames[first + i], request.blend, request.both,
                           samples.data() + i * kFrameSize * static_cast<std::size_t>(channels));
        }
        ok = file.write(samples.data(), n * kFrameSize, out.error);
    }
    std::string closeError;
    // An earlier write error is kept in preference to one from closing, as it is nearer the cause.
    if (!file.close(closeError) && ok) {
        out.error = closeError;
        ok = false;
    }
    if (ok &&
        !publishFile(file.path(), request.folder, kSaveFilePrefix, newest, out.path, out.error)) {
        ok = false;
    }
    if (!ok) {
        ::unlink(file.path().c_str());
        return out;
    }
    out.ok = true;
    out.samples = file.framesWritten();
    return out;
}

HistorySaver::HistorySaver(graph_handler& graph, HistoryLog log)
    : graph_(graph), log_(std::move(log)) {}

HistorySaver::~HistorySaver() {
    wait();
}

void HistorySaver::wait() {
    if (worker_.joinable()) worker_.join();
}

bool HistorySaver::save(const SaveRequest& request) {
    if (running()) {
        log_("save: a save is already running; try again when it has finished", true);
        return false;
    }
    wait();  // the last save has finished; only its thread is left to join

    std::vector<FramePair> frames;
    std::time_t newest = 0;
    {
        std::lock_guard<std::mutex> g(graph_.lock);
        const int first =
            saveStartIndex(graph_.numFrames, graph_.framesAdded, graph_.timeShiftFramePlaying);
        frames.reserve(static_cast<std::size_t>(graph_.numFrames - first));
        for (int i = first; i < graph_.numFrames; ++i) {
            const auto k = static_cast<std::size_t>(i);
            frames.push_back(
                {graph_.filteredSignalHistoryList[k], graph_.originalSignalHistoryList[k]});
        }
        newest = std::chrono::system_clock::to_time_t(graph_.newestFrameTime);
    }
    if (frames.empty()) {
        log_("save: nothing received yet to save", true);
        return false;
    }

    // Set before the thread starts: set afterwards, it could overwrite the false of a worker that
    // had already finished, and later saves would be refused.
    running_.store(true, std::memory_order_release);
    worker_ = std::thread([this, request, newest, frames = std::move(frames)] {
        nameThisThread("history save");
        const SaveOutcome out = writeHistoryFile(frames, request, newest);
        if (out.ok) {
            log_("saved " + secondsText(out.samples) + " s to " + out.path, true);
        } else {
            log_("save failed: " + out.error + "; the history is unchanged", true);
        }
        running_.store(false, std::memory_order_release);
    });
    return true;
}

}  // namespace hush
