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
constexpr int kSocketBufferBytes = 1 << 20;
// What one receive of a worker's output may take: a quarter of a waterfall image, so an image
// takes a handful of calls rather than some fifteen.
constexpr std::size_t kReadChunkBytes = 256 * 1024;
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
      zeroFrame(std::make_shared<const SharedFrame>()),
      filteredSignalHistoryList(static_cast<std::size_t>(numFrames), zeroFrame),
      originalSignalHistoryList(static_cast<std::size_t>(numFrames), zeroFrame),
      timeShiftFramePlaying(numFrames) {
    waterfallLink_.waterfallSide = true;
}

graph_handler::~graph_handler() {
    if (waterfallLink_.feeder.joinable() || statsLink_.feeder.joinable()) {
        shutdown_graph();
        waitForWorkers();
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
    ++framesAdded;
    newestFrameTime = std::chrono::system_clock::now();
    if (onFrameAdded) onFrameAdded();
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

namespace {

using Clock = std::chrono::steady_clock;

// Messages the socket has not taken wait in the feeder up to this many bytes; beyond it, new
// frame pairs and samples are dropped and counted. Together with the socket buffers (about 2 MB,
// some 15 s of waterfall input) it bounds what waits for a worker that has stopped reading.
// Commands are always kept: they come from key presses and cannot pile up.
constexpr std::size_t kMaxUnsentBytes = 256 * 1024;
// Frames dropped for a worker that does not keep up are reported at most this often.
constexpr auto kBehindReportInterval = std::chrono::seconds(10);
// A worker that died is started again after 1 s, then after twice the last wait up to 32 s, so
// one that dies at once costs a start every half minute, not a loop. One that ran this long
// before it died was working, and the next wait starts again at 1 s.
constexpr auto kFirstRestartDelay = std::chrono::seconds(1);
constexpr auto kMaxRestartDelay = std::chrono::seconds(32);
constexpr auto kHealthyRun = std::chrono::seconds(60);
// A worker whose channel has ended gets this long to exit by itself before it is killed.
constexpr auto kChannelEndGrace = std::chrono::seconds(1);
// How often a stopping feeder looks at its worker while it waits for it to end.
constexpr auto kEndPollInterval = std::chrono::milliseconds(10);

const char* roleText(const bool waterfallSide) {
    return waterfallSide ? "waterfall" : "statistics";
}

std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

long long wholeSeconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// The feeder's own record of its worker.
struct graph_handler::FeedState {
    OutboundBuffer out;
    // The last command other than "done": what a new worker must be told to draw what the old
    // one drew ("filt"/"orig", "on"/"off").
    std::string stateCommand;
    bool doneSent = false;
    Clock::time_point startedAt{};
    Clock::time_point lastProgress{};
    Clock::time_point peerGoneSince{};
    bool peerGoneSeen = false;
    Clock::duration restartDelay = kFirstRestartDelay;
    Clock::time_point restartAt = Clock::time_point::max();
    std::uint64_t behindDrops = 0;
    std::uint64_t behindReported = 0;
    Clock::time_point lastBehindReport{};
};

template <class... Values>
void graph_handler::logLine(bool forUser, const Values&... values) {
    // Before "ready" the logging service may not exist yet; such lines go to the console.
    if (args.ready() && args.shared != nullptr) {
        args.shared->uLog(LogOpts{.forUser = forUser}, values...);
        return;
    }
    std::string line;
    ((appendLogValue(line, values), line += ' '), ...);
    if (!line.empty()) line.pop_back();
    std::fprintf(stderr, "%s\n", line.c_str());
}

void graph_handler::start_graph_processes() {
    waterfallLink_.role = WorkerRole::waterfall;
    statsLink_.role = WorkerRole::stats;
    for (WorkerLink* link : {&waterfallLink_, &statsLink_}) {
        if (link->waterfallSide && args.disable_graph) continue;
        // Without a worker the feeder still runs and empties the queues, so that their producers
        // (the inbound processing and the audio callback among them) never make them grow for
        // ever; it tries to start the worker again later.
        if (spawnWorker(*link)) {
            (link->waterfallSide ? args.waterfall : args.statsGraph) = link->pid.load();
        }
        link->feeder = std::thread([this, link] { feedLoop(*link); });
    }
}

pid_t graph_handler::workerPid(WorkerRole role) const {
    return (role == WorkerRole::waterfall ? waterfallLink_ : statsLink_).pid.load();
}

bool graph_handler::spawnWorker(WorkerLink& link) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        logLine(false, "graph handler: could not start the", roleText(link.waterfallSide),
                "worker: socketpair:", std::strerror(errno));
        return false;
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
    envText.push_back(std::string(kWorkerRoleEnv) + "=" + workerRoleName(link.role));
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
        logLine(false, "graph handler: could not start the", roleText(link.waterfallSide),
                "worker:", std::strerror(rc));
        ::close(sv[0]);
        return false;
    }
    link.fd = sv[0];
    link.peerGone.store(false, std::memory_order_release);
    link.pid.store(pid);
    link.reader = std::thread([this, &link] { readLoop(link); });
    return true;
}

// Called once the worker has been reaped: ends the reader (the shutdown wakes it even if
// something still held the worker's end open) and closes the socket.
void graph_handler::closeLink(WorkerLink& link) {
    link.pid.store(-1);
    if (link.fd >= 0) ::shutdown(link.fd, SHUT_RDWR);
    if (link.reader.joinable()) link.reader.join();
    if (link.fd >= 0) ::close(link.fd);
    link.fd = -1;
}

// Watches the worker between passes: reaps one that died, kills one that has stopped reading or
// talking, and starts a new one when its back-off has passed.
void graph_handler::superviseWorker(WorkerLink& link, FeedState& st) {
    const auto now = Clock::now();
    const char* role = roleText(link.waterfallSide);
    if (link.fd >= 0) {
        const pid_t pid = link.pid.load();
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD: reaped already, by nobody of ours; a pid that is not ours is never killed.
        bool ended = r == pid || (r < 0 && errno == ECHILD);
        if (!ended && link.peerGone.load(std::memory_order_acquire)) {
            if (!st.peerGoneSeen) {
                st.peerGoneSeen = true;
                st.peerGoneSince = now;
            } else if (now - st.peerGoneSince >= kChannelEndGrace && !st.doneSent) {
                logLine(false, "graph handler: the", role, "worker closed its channel; ending it");
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ended = true;
            }
        }
        if (!ended && !st.doneSent && st.out.unsent() > 0 &&
            now - st.lastProgress >= workerStallLimit) {
            logLine(false, "graph handler: the", role, "worker has taken nothing for",
                    wholeSeconds(now - st.lastProgress), "s; ending it");
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ended = true;
        }
        if (!ended) return;
        closeLink(link);
        st.out.clear();
        st.peerGoneSeen = false;
        if (st.doneSent) return;  // it was told to end
        if (now - st.startedAt >= kHealthyRun) st.restartDelay = kFirstRestartDelay;
        st.restartAt = now + st.restartDelay;
        logLine(true, "graph handler: the", role, "worker ended (" + describeStatus(status) + ");",
                "starting it again in", wholeSeconds(st.restartDelay), "s");
        st.restartDelay = std::min<Clock::duration>(st.restartDelay * 2, kMaxRestartDelay);
        return;
    }
    if (st.doneSent || now < st.restartAt) return;
    if (!spawnWorker(link)) {
        st.restartAt = now + st.restartDelay;
        logLine(false, "graph handler: trying to start the", role, "worker again in",
                wholeSeconds(st.restartDelay), "s");
        st.restartDelay = std::min<Clock::duration>(st.restartDelay * 2, kMaxRestartDelay);
        return;
    }
    st.startedAt = st.lastProgress = now;
    st.restartAt = Clock::time_point::max();
    if (!st.stateCommand.empty()) st.out.append(ChannelTag::command, st.stateCommand);
    logLine(false, "graph handler: the", role, "worker started again, process", link.pid.load());
}

void graph_handler::feedLoop(WorkerLink& link) {
    nameThisThread(link.waterfallSide ? "waterfall feed" : "stats feed");
    FeedState st;
    st.startedAt = st.lastProgress = Clock::now();
    // A worker that could not be started at all is tried again like one that died.
    if (link.fd < 0) st.restartAt = st.startedAt + st.restartDelay;
    std::uint64_t dropsReported = 0;
    Clock::time_point lastDropReport{};
    std::string text;
    FramePair pair;
    StatsSample sample;
    auto& cmdQ = link.waterfallSide ? cmdWaterfallQ : cmdStatsQ;
    while (true) {
        // Read before draining, so the last pass after a stop still carries "done".
        const bool stopping = link.stop.load(std::memory_order_acquire);
        if (!stopping) superviseWorker(link, st);
        const bool connected = link.fd >= 0;
        // At the end only "done" matters: what a slow worker has not begun is given up.
        if (stopping) st.out.dropUnbegun();
        bool doneQueued = false;
        while (cmdQ.take(text)) {
            if (text == "done") {
                st.doneSent = doneQueued = true;
            } else {
                st.stateCommand = text;
            }
            if (connected) st.out.append(ChannelTag::command, text);
        }
        // The "done" of an earlier pass may have been given up above with the rest.
        if (stopping && !doneQueued) {
            st.doneSent = true;
            if (connected) st.out.append(ChannelTag::command, "done");
        }
        // Input goes on while the socket and the buffer have room; beyond it, and while no
        // worker runs, it is taken and dropped so that the producers' queues never grow.
        auto send = [&] {
            const std::size_t before = st.out.unsent();
            if (st.out.sendSome(link.fd) == OutboundBuffer::SendResult::peerGone) {
                link.peerGone.store(true, std::memory_order_release);
                st.out.clear();
            }
            if (st.out.unsent() < before) st.lastProgress = Clock::now();
        };
        auto room = [&] {
            if (!connected || stopping) return false;
            if (st.out.unsent() >= kMaxUnsentBytes) send();
            if (st.out.unsent() < kMaxUnsentBytes) return true;
            ++st.behindDrops;
            return false;
        };
        if (link.waterfallSide) {
            while (toWaterfallQ.take(pair)) {
                if (room()) st.out.append(ChannelTag::framePair, encodeFramePair(pair));
            }
            // Five bytes, and the worker's wake-up: always passed on while a worker runs.
            if (event.consume() && connected && !stopping) st.out.append(ChannelTag::event, {});
        } else {
            while (toStatsQ.take(sample)) {
                if (room()) st.out.append(ChannelTag::statsSample, encodeStatsSample(sample));
            }
        }
        if (connected && st.out.unsent() > 0) send();
        if (st.out.unsent() == 0) st.lastProgress = Clock::now();
        if (st.behindDrops != st.behindReported &&
            Clock::now() - st.lastBehindReport >= kBehindReportInterval) {
            logLine(false, "graph handler: the", roleText(link.waterfallSide),
                    "worker is not keeping up:", st.behindDrops - st.behindReported,
                    link.waterfallSide ? "frame pairs dropped" : "samples dropped");
            st.behindReported = st.behindDrops;
            st.lastBehindReport = Clock::now();
        }
        if (!link.waterfallSide) reportStatsDrops(dropsReported, lastDropReport);
        if (stopping) break;
        std::this_thread::sleep_for(link.waterfallSide ? kWaterfallFeedInterval
                                                       : kStatsFeedInterval);
    }
    endWorker(link, st);
}

// Sends what is left ("done" last), closes the channel for writing so the worker also sees the
// end, and waits until the worker has ended or the deadline has passed, then kills it. Nothing
// here blocks: a stopped worker costs at most the grace period.
void graph_handler::endWorker(WorkerLink& link, FeedState& st) {
    if (link.fd < 0) return;
    const auto deadline =
        Clock::time_point(Clock::duration(link.stopDeadline.load(std::memory_order_acquire)));
    const pid_t pid = link.pid.load();
    bool shutWrite = false;
    while (true) {
        if (!shutWrite && st.out.unsent() > 0 &&
            st.out.sendSome(link.fd) == OutboundBuffer::SendResult::peerGone) {
            st.out.clear();
        }
        if (!shutWrite && st.out.unsent() == 0) {
            ::shutdown(link.fd, SHUT_WR);
            shutWrite = true;
        }
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "graph handler: %s worker did not end; killing it\n",
                         roleText(link.waterfallSide));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kEndPollInterval);
    }
    closeLink(link);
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
    // Blocks until the worker sends or its end closes (it has exited); the feeder shuts the
    // socket down before it joins this thread, in case something else still holds the worker's
    // end open. Bytes are received straight into the cutter and images decoded from there, so
    // an image is copied once on this side, into the queue's item.
    while (true) {
        const ssize_t n = ::recv(link.fd, cutter.prepare(kReadChunkBytes), kReadChunkBytes, 0);
        cutter.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        while (auto msg = cutter.nextView()) {
            if (msg->tag == ChannelTag::image) {
                if (auto img = decodeImage(msg->payload))
                    fromWaterfallQ.putKeepingNewest(std::move(*img), waitingImagesKept);
            } else if (msg->tag == ChannelTag::statsOutput) {
                if (auto out = decodeStatsOutput(msg->payload)) fromStatsQ.put(std::move(*out));
            }
        }
        if (cutter.broken()) {
            std::fprintf(stderr, "graph handler: broken stream from the %s worker\n",
                         roleText(link.waterfallSide));
            break;
        }
    }
    link.peerGone.store(true, std::memory_order_release);
}

void graph_handler::waitForWorkers(double graceSeconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(graceSeconds));
    for (WorkerLink* link : {&waterfallLink_, &statsLink_}) {
        if (!link->feeder.joinable()) continue;
        link->stopDeadline.store(deadline.time_since_epoch().count(), std::memory_order_release);
        link->stop.store(true, std::memory_order_release);
    }
    // The feeders end their workers side by side, so the grace period is shared.
    for (WorkerLink* link : {&waterfallLink_, &statsLink_}) {
        if (link->feeder.joinable()) link->feeder.join();
    }
}

}  // namespace hush
