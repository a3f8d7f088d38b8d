#include "app/graphs/graph_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/shared/shared_functions.h"
#include "core/shared/thread_name.h"

extern char** environ;

namespace hush {

namespace {

// The waterfall image's plot area: 550 pixels wide, starting 100 pixels from the left edge.
constexpr double kPlotWidthPx = 550.0;
constexpr double kPlotLeftPx = 100.0;
// How often a feeder passes on what has queued up. Every write wakes the worker as well as the
// feeder, so each worker is fed about as often as it draws: the waterfall worker every 0.1 s,
// the statistics worker, whose figures cover seconds, four times a second. The interface shows
// either image only every 0.5 s.
constexpr auto kWaterfallFeedInterval = std::chrono::milliseconds(100);
constexpr auto kStatsFeedInterval = std::chrono::milliseconds(250);
// One write to the socket carries at most this much, so a burst of samples is not held back.
constexpr std::size_t kFeedBatchBytes = 256 * 1024;
constexpr int kSocketBufferBytes = 1 << 20;
// Samples the audio callback had to drop are reported at most this often, as one line with the
// count since the last one, so a long overflow cannot flood the log.
constexpr auto kDropReportInterval = std::chrono::seconds(10);

int historyLength(const RunContext& args) {
    return static_cast<int>(args.WATERFALL_SECONDS / args.FRAMETIME);
}

}  // namespace

graph_handler::graph_handler(RunContext& args)
    : args(args),
      numFrames(historyLength(args)),
      frameTime(args.FRAMETIME),
      framesize(args.FRAMESIZE),
      zeroFrame(std::make_shared<const Frame>()),
      filteredSignalHistoryList(static_cast<std::size_t>(numFrames), zeroFrame),
      originalSignalHistoryList(static_cast<std::size_t>(numFrames), zeroFrame),
      timeShiftFramePlaying(numFrames) {
    waterfallLink_.waterfallSide = true;
}

graph_handler::~graph_handler() {
    if (waterfallLink_.feeder.joinable() || statsLink_.feeder.joinable()) {
        shutdown_graph();
        wait_for_workers();
    }
}

// --- time-shift history --------------------------------------------------------------------------

// Read by the sound card callback on every chunk, so it must not take the history lock: every
// writer of the play position refreshes this copy while still holding the lock.
bool graph_handler::time_shift_active() {
    return timeShiftActive_.load(std::memory_order_acquire);
}

void graph_handler::publishTimeShift() {
    timeShiftActive_.store(timeShiftFramePlaying < numFrames, std::memory_order_release);
}

void graph_handler::add_audio_frame(FramePtr filtered_signal, FramePtr original_signal) {
    std::lock_guard<std::mutex> g(lock);
    filteredSignalHistoryList.push(std::move(filtered_signal));
    originalSignalHistoryList.push(std::move(original_signal));
    // Keep pointing at the same audio while the window moves under the replay.
    if (timeShiftFramePlaying < numFrames) timeShiftFramePlaying -= 1;
    publishTimeShift();
}

void graph_handler::set_time_shift(double percentBackInTime) {
    std::lock_guard<std::mutex> g(lock);
    timeShiftFramePlaying = numFrames - static_cast<int>(std::trunc(percentBackInTime * numFrames));
    publishTimeShift();
}

void graph_handler::set_time_shift_relative(double seconds) {
    const int n = static_cast<int>(std::trunc(seconds / frameTime));
    std::lock_guard<std::mutex> g(lock);
    if (timeShiftFramePlaying + n < 0) {
        timeShiftFramePlaying = 1;
    } else if (timeShiftFramePlaying + n >= numFrames) {
        timeShiftFramePlaying = numFrames;
    } else {
        timeShiftFramePlaying += n;
    }
    publishTimeShift();
}

GraphHandlerApi::NextFrame graph_handler::get_next_audio_frame() {
    bool belowZero = false;
    NextFrame next;
    {
        std::lock_guard<std::mutex> g(lock);
        timeShiftFramePlaying += 1;
        if (timeShiftFramePlaying >= numFrames || timeShiftFramePlaying < 0) {
            belowZero = timeShiftFramePlaying < 0;
            timeShiftFramePlaying = numFrames;
        } else {
            // Copied under the lock: a ring slot is reused by the next add.
            const auto i = static_cast<std::size_t>(timeShiftFramePlaying);
            next.finished = false;
            next.filtered = filteredSignalHistoryList[i];
            next.original = originalSignalHistoryList[i];
        }
        publishTimeShift();
    }
    if (belowZero && args.shared) {
        args.shared->uLog(
            "graph handler: get next audio frame: error: time shift frame less than 0");
    }
    return next;
}

void graph_handler::clear_time_shift() {
    std::lock_guard<std::mutex> g(lock);
    timeShiftFramePlaying = numFrames;
    publishTimeShift();
}

double graph_handler::redLineFromIndex(int index) const {
    return static_cast<double>(index) / numFrames * kPlotWidthPx + kPlotLeftPx;
}

double graph_handler::get_red_line_position() {
    std::lock_guard<std::mutex> g(lock);
    return redLineFromIndex(timeShiftFramePlaying);
}

void graph_handler::shutdown_graph() {
    cmdWaterfallQ.put("done");
    cmdStatsQ.put("done");
}

// --- worker processes ----------------------------------------------------------------------------

void graph_handler::start_graph_processes() {
    if (!args.disable_graph) startWorker(waterfallLink_, WorkerRole::waterfall, args.waterfall);
    startWorker(statsLink_, WorkerRole::stats, args.statsGraph);
}

void graph_handler::startWorker(WorkerLink& link, WorkerRole role, pid_t& pidField) {
    // Without a worker the feeder still runs and empties the queues, so that their producers
    // (the inbound processing and the audio callback among them) never make them grow for ever.
    auto drainOnly = [this, &link] {
        link.peerGone.store(true, std::memory_order_release);
        link.feeder = std::thread([this, &link] { feedLoop(link); });
    };
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("graph handler: socketpair");
        drainOnly();
        return;
    }
    for (int fd : sv) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
    }
    int childFd = sv[1];
    if (childFd == kWorkerFd) {
        // dup2 onto itself would keep close-on-exec set; move it out of the way first.
        childFd = ::fcntl(sv[1], F_DUPFD_CLOEXEC, kWorkerFd + 1);
        ::close(sv[1]);
    }

    std::vector<std::string> envText;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        auto isVar = [&](std::string_view name) {
            return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                   entry[name.size()] == '=';
        };
        if (isVar(kWorkerRoleEnv) || isVar(kWorkerFdEnv) || isVar(kWorkerArgsEnv) ||
            isVar("QT_QPA_PLATFORM")) {
            continue;
        }
        envText.emplace_back(entry);
    }
    envText.push_back(std::string(kWorkerRoleEnv) + "=" + workerRoleName(role));
    envText.push_back(std::string(kWorkerFdEnv) + "=" + std::to_string(kWorkerFd));
    envText.push_back(std::string(kWorkerArgsEnv) + "=" + std::to_string(args.SAMPLERATE) + " " +
                      std::to_string(args.WATERFALL_SECONDS));
    // Workers render their plots into memory and never open a window.
    envText.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = workerExecutable;
    char* argv[] = {exe.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childFd, kWorkerFd);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(childFd);
    if (rc != 0) {
        std::fprintf(stderr, "graph handler: could not start the %s worker: %s\n",
                     workerRoleName(role), std::strerror(rc));
        ::close(sv[0]);
        drainOnly();
        return;
    }
    link.fd = sv[0];
    link.pid = pid;
    pidField = pid;
    link.feeder = std::thread([this, &link] { feedLoop(link); });
    link.reader = std::thread([this, &link] { readLoop(link); });
}

void graph_handler::feedLoop(WorkerLink& link) {
    nameThisThread(link.waterfallSide ? "waterfall feed" : "stats feed");
    std::uint64_t dropsReported = 0;
    std::chrono::steady_clock::time_point lastDropReport{};
    std::string batch;
    std::string text;
    FramePair pair;
    StatsSample sample;
    auto& cmdQ = link.waterfallSide ? cmdWaterfallQ : cmdStatsQ;
    while (true) {
        // Read before draining, so the last pass after a stop still carries "done".
        const bool stopping = link.stop.load(std::memory_order_acquire);
        bool more = true;
        while (more) {
            batch.clear();
            while (batch.size() < kFeedBatchBytes && cmdQ.take(text)) {
                appendMessage(batch, ChannelTag::command, text);
            }
            if (link.waterfallSide) {
                while (batch.size() < kFeedBatchBytes && toWaterfallQ.take(pair)) {
                    appendMessage(batch, ChannelTag::framePair, encodeFramePair(pair));
                }
                if (event.consume()) appendMessage(batch, ChannelTag::event, {});
            } else {
                while (batch.size() < kFeedBatchBytes && toStatsQ.take(sample)) {
                    appendMessage(batch, ChannelTag::statsSample, encodeStatsSample(sample));
                }
            }
            more = batch.size() >= kFeedBatchBytes;
            // A worker that is gone still has its queues drained, so producers never pile up.
            if (!batch.empty() && !link.peerGone.load(std::memory_order_acquire) &&
                !writeAll(link.fd, batch)) {
                link.peerGone.store(true, std::memory_order_release);
            }
        }
        if (!link.waterfallSide) reportStatsDrops(dropsReported, lastDropReport);
        if (stopping) break;
        std::this_thread::sleep_for(link.waterfallSide ? kWaterfallFeedInterval
                                                       : kStatsFeedInterval);
    }
    // End of input: the worker sees the channel close and ends even if "done" was never sent.
    if (link.fd >= 0) ::shutdown(link.fd, SHUT_WR);
}

// The callback's puts never wait and never allocate, so a full queue drops the sample; the
// count is logged here, on the feeder's ordinary thread. Log lines wait for "ready": before it
// the logging service may not exist yet.
void graph_handler::reportStatsDrops(std::uint64_t& reported,
                                     std::chrono::steady_clock::time_point& lastReport) {
    const std::uint64_t dropped = toStatsQ.dropped();
    if (dropped == reported || !args.ready() || args.shared == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (reported != 0 && now - lastReport < kDropReportInterval) return;
    args.shared->uLog("statistics:", dropped - reported, "samples dropped");
    reported = dropped;
    lastReport = now;
}

void graph_handler::readLoop(WorkerLink& link) {
    nameThisThread(link.waterfallSide ? "waterfall read" : "stats read");
    MessageCutter cutter;
    std::vector<char> buf(64 * 1024);
    // Blocks until the worker sends or its end closes (it has exited); wait_for_workers shuts the
    // reading side down in case something else still holds the worker's end open.
    while (true) {
        const ssize_t n = ::recv(link.fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        cutter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        while (auto msg = cutter.next()) {
            if (msg->tag == ChannelTag::image) {
                if (auto img = decodeImage(msg->payload)) fromWaterfallQ.put(std::move(*img));
            } else if (msg->tag == ChannelTag::statsOutput) {
                if (auto out = decodeStatsOutput(msg->payload)) fromStatsQ.put(std::move(*out));
            }
        }
        if (cutter.broken()) {
            std::fprintf(stderr, "graph handler: broken stream from the %s worker\n",
                         link.waterfallSide ? "waterfall" : "statistics");
            break;
        }
    }
    link.peerGone.store(true, std::memory_order_release);
}

void graph_handler::wait_for_workers(double graceSeconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(graceSeconds);
    for (WorkerLink* link : {&waterfallLink_, &statsLink_}) {
        if (!link->feeder.joinable()) continue;
        link->stop.store(true, std::memory_order_release);
        if (link->feeder.joinable()) link->feeder.join();
    }
    for (WorkerLink* link : {&waterfallLink_, &statsLink_}) {
        if (link->pid <= 0) continue;
        int status = 0;
        while (true) {
            const pid_t r = ::waitpid(link->pid, &status, WNOHANG);
            if (r == link->pid || (r < 0 && errno != EINTR)) break;
            if (clock::now() >= deadline) {
                std::fprintf(stderr, "graph handler: %s worker did not end; killing it\n",
                             link->waterfallSide ? "waterfall" : "statistics");
                ::kill(link->pid, SIGKILL);
                ::waitpid(link->pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        link->pid = -1;
        ::shutdown(link->fd, SHUT_RD);
        if (link->reader.joinable()) link->reader.join();
        ::close(link->fd);
        link->fd = -1;
    }
}

}  // namespace hush
