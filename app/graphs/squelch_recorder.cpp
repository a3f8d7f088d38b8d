/*
 * Turns the stream of history frames into WAV files that cover only the loud stretches.
 * frameAdded() feeds each frame's level to the detector and translates the steps it returns into
 * start, frame and end items. writerLoop() takes these off the queue in the same order and drives
 * one file at a time through writeItem() and endFile(). The two sides share the queue and
 * finished_ under queueLock_, plus a few atomics; open_ is left to the writer thread for as long
 * as it runs.
 */
#include "app/graphs/squelch_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/graphs/graph_handler.h"
#include "app/graphs/history_wav.h"
#include "core/shared/thread_name.h"

namespace hush {

namespace {

// The header is made true this often (in frames: one second), so a crash loses at most that.
constexpr std::size_t kHeaderEveryFrames = 20;
// The writer looks for missed starts and the end of the run this often when no frame comes.
constexpr auto kWriterWake = std::chrono::milliseconds(500);

}  // namespace

// --- the decision ----------------------------------------------------------------------------------

void SquelchDetector::configure(double thresholdDb, int hangFrames) noexcept {
    // Levels are compared as power, hence the division by 10 and no logarithm per frame: -35 dB
    // becomes 10^-3.5, about 0.000316.
    thresholdMeanSquare_ = std::pow(10.0, thresholdDb / 10.0);
    hangFrames_ = std::max(1, hangFrames);
}

// On a stop the detector has already reset itself, so recording() is false when the caller sees
// Step::stop; frameAdded() relies on this. A lone loud frame starts nothing, as the next quiet one
// puts loudRun_ back to 0.
SquelchDetector::Step SquelchDetector::feed(double meanSquare) noexcept {
    const bool loud = meanSquare >= thresholdMeanSquare_;
    if (!recording_) {
        loudRun_ = loud ? loudRun_ + 1 : 0;
        if (loudRun_ < kStartFrames) return Step::quiet;
        recording_ = true;
        quietRun_ = 0;
        return Step::start;
    }
    // A loud frame restarts the hang: with hangFrames_ at 40, 39 quiet frames and then a loud one
    // keep the recording going, while the 40th quiet frame in a row stops it.
    quietRun_ = loud ? 0 : quietRun_ + 1;
    if (quietRun_ < hangFrames_) return Step::record;
    reset();
    return Step::stop;
}

void SquelchDetector::reset() noexcept {
    recording_ = false;
    loudRun_ = 0;
    quietRun_ = 0;
}

int framesFor(double seconds, int atLeast) noexcept {
    // Written as a negation so that NaN also returns here and never reaches lround(). At 0.05 s
    // per frame, 2 s gives 40 frames.
    if (!(seconds > 0.0)) return atLeast;
    return std::max(atLeast, static_cast<int>(std::lround(seconds / kFrameTime)));
}

// --- the recorder ----------------------------------------------------------------------------------

struct SquelchRecorder::Open {
    WavFile file;
    bool both = false;
    // Sized for two channels, so either layout fits and one buffer serves the whole recording.
    std::vector<std::int16_t> samples = std::vector<std::int16_t>(kFrameSize * kChannelsBoth);
    bool failed = false;  // the file ended early; its further frames are dropped
};

// writer_ is the last member declared, so the thread starts once the queue, its lock and the
// callbacks exist. Whatever the loop uses must stay declared before it.
SquelchRecorder::SquelchRecorder(graph_handler& graph, HistoryLog log,
                                 std::function<HistoryFileSettings()> settings,
                                 std::function<double()> blend)
    : graph_(graph),
      log_(std::move(log)),
      settings_(std::move(settings)),
      blend_(std::move(blend)),
      writer_([this] { writerLoop(); }) {}

SquelchRecorder::~SquelchRecorder() {
    finish();
}

// Each value is its own atomic, so a frame arriving in mid-call may see old and new settings
// mixed. The hang lasts at least one frame; the pre-roll may be zero.
void SquelchRecorder::configure(bool on, double thresholdDb, double hangSeconds,
                                double prerollSeconds) {
    thresholdDb_.store(thresholdDb);
    hangFrames_.store(framesFor(hangSeconds, 1));
    prerollFrames_.store(framesFor(std::min(prerollSeconds, kMaxPrerollSeconds), 0));
    on_.store(on);
}

bool SquelchRecorder::push(Item item) {
    {
        std::lock_guard<std::mutex> g(queueLock_);
        if (finished_ || queue_.size() >= kQueueFrames) return false;
        queue_.push_back(std::move(item));
    }
    queueWake_.notify_one();
    return true;
}

bool SquelchRecorder::pushStart(std::size_t preroll) {
    const auto n = static_cast<std::size_t>(graph_.numFrames);
    // The two loud frames that started it, and the pre-roll before them, all from the history;
    // never the silence the history starts with.
    const std::size_t wanted = preroll + SquelchDetector::kStartFrames;
    // Early in a run the history is short: with a pre-roll of 20 frames 22 are wanted, but after
    // only 5 added frames the count is 5.
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(wanted, std::min<std::uint64_t>(graph_.framesAdded, n)));
    // The file is named after its first frame, not the moment of the decision: 22 frames put the
    // start 21 * 0.05 = 1.05 s before the newest one.
    const auto firstTime =
        graph_.newestFrameTime -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(kFrameTime * static_cast<double>(count - 1)));
    {
        std::lock_guard<std::mutex> g(queueLock_);
        // The extra one is the start item itself. Checking and filling under one hold of the lock
        // keeps the writer from ever getting a start without its frames.
        if (finished_ || queue_.size() + count + 1 > kQueueFrames) return false;
        queue_.push_back(Item{Item::Kind::start, {}, firstTime});
        for (std::size_t i = n - count; i < n; ++i) {
            queue_.push_back(
                Item{Item::Kind::frame,
                     {graph_.filteredSignalHistoryList[i], graph_.originalSignalHistoryList[i]},
                     {}});
        }
    }
    queueWake_.notify_one();
    return true;
}

void SquelchRecorder::frameAdded() {
    const auto newest = static_cast<std::size_t>(graph_.numFrames - 1);
    // An end that found the queue full goes first. Until it fits, new frames are not even fed to
    // the detector, so no start can overtake it.
    if (endPending_) {
        if (!push(Item{Item::Kind::end, {}, {}})) return;
        endPending_ = false;
    }
    if (!on_.load(std::memory_order_relaxed)) {
        if (detector_.recording()) {
            detector_.reset();
            endPending_ = !push(Item{Item::Kind::end, {}, {}});
        }
        return;
    }
    // Applied at every frame, so a changed threshold or hang also acts on a running recording; the
    // detector's run counts are kept.
    detector_.configure(thresholdDb_.load(std::memory_order_relaxed),
                        hangFrames_.load(std::memory_order_relaxed));
    const FramePtr& original = graph_.originalSignalHistoryList[newest];
    switch (detector_.feed(meanSquare(*original))) {
        case SquelchDetector::Step::quiet:
            return;
        case SquelchDetector::Step::start:
            if (!pushStart(
                    static_cast<std::size_t>(prerollFrames_.load(std::memory_order_relaxed)))) {
                // The writer is still that far behind: this signal goes unrecorded (it stays in
                // the history); the writer says so.
                detector_.reset();
                // Only counted here, as this thread holds the history's lock; writerLoop() does
                // the logging.
                missedStarts_.fetch_add(1, std::memory_order_relaxed);
            }
            return;
        case SquelchDetector::Step::record:
        case SquelchDetector::Step::stop: {
            // The frame that completes the hang is queued like the others, and the end item
            // follows it.
            const bool stop = !detector_.recording();
            if (!push(Item{
                    Item::Kind::frame, {graph_.filteredSignalHistoryList[newest], original}, {}})) {
                // The disk is 30 s behind: end the recording with what was written.
                detector_.reset();
                // An end would be refused now as well, so the next frameAdded() queues it.
                endPending_ = true;
                return;
            }
            if (stop) endPending_ = !push(Item{Item::Kind::end, {}, {}});
            return;
        }
    }
}

void SquelchRecorder::finish() {
    {
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep. Items already queued are still written; a second call finds nothing to join.
        std::lock_guard<std::mutex> g(queueLock_);
        finished_ = true;
    }
    queueWake_.notify_one();
    if (writer_.joinable()) writer_.join();
}

void SquelchRecorder::writerLoop() {
    nameThisThread("auto record");
    while (true) {
        Item item;
        bool got = false;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> g(queueLock_);
            // The lock covers only taking one item. Disk work happens after its release, so push()
            // never waits for a write.
            queueWake_.wait_for(g, kWriterWake, [this] { return finished_ || !queue_.empty(); });
            if (!queue_.empty()) {
                item = std::move(queue_.front());
                queue_.pop_front();
                got = true;
            } else {
                // Looked at only when the queue is empty, so quitting drains the queue first.
                stopping = finished_;
            }
        }
        const std::uint64_t missed = missedStarts_.load(std::memory_order_relaxed);
        // The counter only grows; with 5 missed and 3 reported, the line says 2. This comes before
        // the break, so the last misses are logged on quitting too.
        if (missed != missedReported_) {
            log_("auto record: the disk is too slow; " + std::to_string(missed - missedReported_) +
                     " signal(s) were not recorded (they are still in the history)",
                 true);
            missedReported_ = missed;
        }
        if (stopping) break;
        if (got) writeItem(item);
    }
    // Quitting: the recording ends here, with a header that holds its real length.
    endFile("");
}

void SquelchRecorder::writeItem(const Item& item) {
    switch (item.kind) {
        case Item::Kind::start: {
            // Closes a recording whose end never arrived, so two files are never open at once.
            endFile("");
            const HistoryFileSettings s = settings_();
            auto open = std::make_unique<Open>();
            open->both = s.bothChannels;
            std::string error;
            const std::time_t when = std::chrono::system_clock::to_time_t(item.when);
            if (!open->file.createNamed(s.folder, kAutoFilePrefix, when,
                                        open->both ? kChannelsBoth : kChannelsHeard, error)) {
                log_("auto record failed: " + error, true);
                // The failed entry is still kept in open_, so this recording's frames are dropped
                // until the next end or start.
                open->failed = true;
            } else {
                log_("auto record: started " + open->file.path(), false);
                fileOpen_.store(true, std::memory_order_release);
            }
            open_ = std::move(open);
            return;
        }
        case Item::Kind::frame: {
            if (!open_ || open_->failed) return;
            // The blend is asked for at each frame, so a change is heard within the file; the
            // channel layout stays as it was at the start.
            historySamples(item.pair, blend_(), open_->both, open_->samples.data());
            std::string error;
            if (!open_->file.write(open_->samples.data(), kFrameSize, error)) {
                endFile(error);
                return;
            }
            // framesWritten() counts samples per channel, hence the factor kFrameSize. Writes are
            // whole frames, so the remainder does reach 0.
            if (open_->file.framesWritten() % (kHeaderEveryFrames * kFrameSize) == 0) {
                open_->file.updateHeader();
            }
            return;
        }
        case Item::Kind::end:
            endFile("");
            return;
    }
}

// Closes the open file; `why` is the write error that ended it early, if any.
void SquelchRecorder::endFile(const std::string& why) {
    if (!open_) return;
    if (open_->file.isOpen()) {
        std::string error;
        const bool closed = open_->file.close(error);
        if (open_->file.framesWritten() == 0) {
            // Not one frame fitted: leave no empty file behind.
            ::unlink(open_->file.path().c_str());
            log_("auto record: recording ended: " + (why.empty() ? error : why) +
                     "; nothing was written",
                 true);
            fileOpen_.store(false, std::memory_order_release);
            open_->failed = true;
            return;
        }
        const std::string saved =
            "saved " + secondsText(open_->file.framesWritten()) + " s to " + open_->file.path();
        // A write error takes precedence over an error from closing, being the one that ended the
        // recording.
        if (!why.empty()) {
            log_("auto record: recording ended: " + why + "; " + saved, true);
        } else if (!closed) {
            log_("auto record: recording ended: " + error + "; " + saved, true);
        } else {
            log_(saved, false);
        }
    }
    fileOpen_.store(false, std::memory_order_release);
    // After a write error open_ stays as a marker, and writeItem() discards the frames still
    // queued for this recording.
    if (!why.empty()) {
        open_->failed = true;  // the rest of this recording is dropped; the next signal starts anew
        return;
    }
    open_.reset();
}

}  // namespace hush
