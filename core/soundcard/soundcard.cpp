#include "core/soundcard/soundcard.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <vector>

#include <portaudio.h>

#include "core/shared/clock.h"
#include "core/shared/configuration.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/shared/thread_name.h"

namespace hush {

CallbackPeers::~CallbackPeers() = default;

namespace {

// Stores "<label><number> s" (the number is at most 5 characters), built on the stack: the
// callback's display text never touches the heap.
void storeSeconds(SeqlockText& to, std::string_view label, const char* number, std::size_t len) {
    char text[SeqlockText::kCapacity + 1];
    std::memcpy(text, label.data(), label.size());
    std::memcpy(text + label.size(), number, len);
    std::memcpy(text + label.size() + len, " s", 2);
    to.store(std::string_view(text, label.size() + len + 2));
}

// An entry joins the playout buffer when it belongs to the stream playing or, outside a replay,
// to any of this client's own streams (one per server it is logged in to).
bool accepts(StreamCode code, StreamCode source, CallbackPeers& P) {
    return source == code || (code != kTimewarpCode && P.isKnownStream(source));
}

constexpr double kPcmScale = kSampleScale;
constexpr int kChannels = 1;
constexpr const char* kBringUp = "soundcard: bring up soundcard: ";

// How often the stream watch looks at a running stream.
constexpr double kWatchPeriodS = 0.2;
// How long the watch waits for a lost stream to close (it takes milliseconds when it works).
constexpr double kCloseWaitS = 2.0;

// The peers of a card built without any: every other component absent (offline, no stream known,
// no time shift), so a card nobody wired still runs and shuts down.
class AbsentPeers final : public CallbackPeers {
  public:
    bool networkOnline() override { return false; }
    bool isKnownStream(StreamCode) override { return false; }
    bool isOwnStream(StreamCode) override { return false; }
    bool timeShiftActive() override { return false; }
    void wakeSendLoop() override {}
    void putStat(const StatsSample&) override {}
    double now() override { return epochSeconds(); }
};

CallbackPeers& absentPeers() {
    static AbsentPeers peers;
    return peers;
}

template <class... Values>
void logLine(RunContext& args, const Values&... values) {
    if (args.shared) args.shared->uLog(values...);
}

// Lines for the log window (the log's "console" queue) only, not for the servers.
template <class... Values>
void logWindowLine(RunContext& args, const Values&... values) {
    if (args.shared) args.shared->uLog(LogOpts{.forServer = false}, values...);
}

// Points the user to the program's device list.
constexpr const char* kSeeDeviceList = " (see hushdesk --list-devices)";

bool anyDevice(const DeviceCatalogue& c) {
    for (const auto& [type, devices] : c.inputDevicesByTypeNumIndex)
        if (!devices.empty()) return true;
    return false;
}

int paCallback(const void* input, void* output, unsigned long frameCount,
               const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
               void* userData) {
    auto* card = static_cast<Soundcard*>(userData);
    card->noteCallbackThread();
    return card->callback(static_cast<const std::int16_t*>(input),
                          static_cast<std::int16_t*>(output), frameCount, timeInfo, statusFlags);
}

// The CPU-time clock of one thread of this process by its kernel id, as the kernel encodes it
// (what pthread_getcpuclockid gives, without needing the thread's pthread_t to be alive: a thread
// that has ended only makes clock_gettime fail).
clockid_t threadCpuClock(int tid) {
    constexpr clockid_t kPerThreadSchedClock = 6;
    return static_cast<clockid_t>((~static_cast<unsigned>(tid)) << 3) | kPerThreadSchedClock;
}

void copyChunk(Frame& to, const Frame& from, std::size_t n) {
    std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n), to.begin());
}

}  // namespace

Soundcard::Soundcard(RunContext& args_, int samplerate_hz_, int sc_chunkSize_, double sc_chunkTime_,
                     int frameSize_, double frameTime_, CallbackPeers* peers_)
    : Soundcard(WithoutAudioLibrary{}, args_, samplerate_hz_, sc_chunkSize_, sc_chunkTime_,
                frameSize_, frameTime_, peers_) {
    // The sound libraries print their probing on standard error unless told otherwise before the
    // audio library starts; the console keeps the program's own lines.
    installLibraryMessageHandlers();
    if (args.debug_loss || args.debug_audio) {
        setLibraryMessageSink(&libraryLog_);
        libraryLogSet_ = true;
    }
    const std::size_t messagesBefore = libraryMessageCount();
    // A library or device-list failure leaves the card offline, never ends the program: the
    // bring-up then fails with its own line, and the stream watch tries again.
    if (const std::string error = startLibrary(); !error.empty()) {
        logLine(args, "soundcard: error: cannot start the audio library:", error);
        setOfflineReason("the audio library cannot start: " + error);
        return;
    }
    logLine(args, "Local sound devices:");
    try {
        build_index_dict(true);
    } catch (const std::exception& e) {
        logLine(args, "soundcard: error: cannot list the sound devices:", std::string(e.what()));
    }
    if (const std::size_t held = libraryMessageCount() - messagesBefore;
        held > 0 && !libraryLogSet_)
        logWindowLine(args, "soundcard: the sound libraries' start-up messages held back:", held,
                      "(--debug_audio shows them here)");
}

void Soundcard::LibraryLog::libraryMessage(std::string_view library,
                                           std::string_view text) noexcept {
    try {
        logWindowLine(args_, "soundcard:", std::string(library) + ":", std::string(text));
    } catch (...) {
        // A message that cannot be logged is dropped; the library's thread goes on.
    }
}

void Soundcard::setOfflineReason(std::string reason) {
    offlineReason.set(std::move(reason));
}

Soundcard::Soundcard(WithoutAudioLibrary, RunContext& args_, int samplerate_hz_, int sc_chunkSize_,
                     double sc_chunkTime_, int frameSize_, double frameTime_, CallbackPeers* peers_)
    : args(args_),
      maxDelayOverBest(args_.MAX_BUFFER_IN_MS / 1000.0),
      delayList(kMaxDelayList),
      samplerate_hz(samplerate_hz_),
      sc_chunkSize(sc_chunkSize_),
      sc_chunkTime(sc_chunkTime_),
      frameSize(frameSize_),
      frameTime(frameTime_),
      peers(peers_ != nullptr ? peers_ : &absentPeers()) {
    checkSizes();
}

Soundcard::~Soundcard() {
    stopStreamWatch();
    std::lock_guard guard(deviceLock_);
    closeStream();
    terminateLibrary();
    if (libraryLogSet_) setLibraryMessageSink(nullptr);
    // A close still blocked inside the sound server's client library cannot be waited for; the
    // process end takes the thread with it.
    for (Closer& c : closers_) c.thread.detach();
}

void Soundcard::terminateLibrary() {
    if (!p.initialised || p.terminated || closeStillStuck()) return;
    Pa_Terminate();
    p.terminated = true;
}

std::string Soundcard::startLibrary() {
    if (p.initialised) {
        Pa_Terminate();
        p.initialised = false;
    }
    const PaError err = Pa_Initialize();
    if (err != paNoError) return Pa_GetErrorText(err);
    p.initialised = true;
    return {};
}

void Soundcard::checkSizes() const {
    if (sc_chunkSize <= 0 || frameSize <= 0 || frameSize % sc_chunkSize != 0 ||
        frameSize > static_cast<int>(kFrameSize))
        throw std::invalid_argument(
            "soundcard: a frame must be a whole number of chunks of at most " +
            std::to_string(kFrameSize) + " samples");
}

void Soundcard::build_index_dict(bool log) {
    std::lock_guard guard(deviceLock_);
    buildCatalogue(*this, log);
}

void Soundcard::buildCatalogue(DeviceCatalogue& catalogue, bool log) {
    PortAudioDeviceQuery query;
    if (log)
        hush::build_index_dict(catalogue, query, samplerate_hz,
                               [this](const std::string& line) { logLine(args, line); });
    else
        hush::build_index_dict(catalogue, query, samplerate_hz);
}

void Soundcard::bring_up_soundcard(int input_type, int device_num, int output_device_num) {
    std::lock_guard guard(deviceLock_);
    retrying_ = false;  // the user's choice wins over the devices of a lost stream
    retrying = false;
    bringUp(*this, input_type, device_num, output_device_num,
            [this](const std::string& line) { logLine(args, line); });
}

bool Soundcard::bringUp(DeviceCatalogue& catalogue, int input_type, int device_num,
                        int output_device_num, const LogSink& log) {
    const std::string bringUpText(kBringUp);
    if (online.load()) {
        closeStream();
        online = false;
    }
    try {
        buildCatalogue(catalogue, false);
    } catch (const std::exception& e) {
        log(bringUpText + "error: cannot list the sound devices: " + e.what());
        setOfflineReason(std::string("cannot list the sound devices: ") + e.what());
        return false;
    }
    const bool retry = &catalogue != this;
    if (!retry) inUse_ = describeDevices(catalogue, input_type, device_num, output_device_num);

    if (output_device_num == -1) {
        log(bringUpText + "info: output device not defined.  choosing first device");
        auto it = catalogue.outputDevicesByTypeNumIndex.find(input_type);
        if (it != catalogue.outputDevicesByTypeNumIndex.end() && !it->second.empty())
            output_device_num = it->second.front().first;
    }
    // Without a single usable device the choice is not the trouble: on these machines that is
    // what a sound server that is not running looks like.
    const bool noDevices = !anyDevice(catalogue);
    const auto offline = [&](std::string reason) {
        setOfflineReason(noDevices ? std::string("none found; is the sound server running?")
                                   : std::move(reason));
        return false;
    };
    if (input_type < 0 || input_type >= static_cast<int>(catalogue.inputTypes.size())) {
        log(bringUpText + "error: input type " + std::to_string(input_type) + " outside range");
        return offline("there is no sound system number " + std::to_string(input_type) +
                       kSeeDeviceList);
    }
    auto in = catalogue.inputDevicesByTypeNumIndex.find(input_type);
    if (in == catalogue.inputDevicesByTypeNumIndex.end() || !in->second.contains(device_num)) {
        log(bringUpText + "error: input device " + std::to_string(device_num) + " outside range");
        return offline("input device " + std::to_string(device_num) + " is not available" +
                       kSeeDeviceList);
    }
    auto out = catalogue.outputDevicesByTypeNumIndex.find(input_type);
    if (out == catalogue.outputDevicesByTypeNumIndex.end() ||
        !out->second.contains(output_device_num)) {
        log(bringUpText + "error: output device " + std::to_string(output_device_num) + " invalid");
        return offline(output_device_num == -1
                           ? std::string("no output device on this sound system") + kSeeDeviceList
                           : "output device " + std::to_string(output_device_num) +
                                 " is not available" + kSeeDeviceList);
    }

    try {
        PaStreamParameters inParams{};
        inParams.device = device_num;
        inParams.channelCount = kChannels;
        inParams.sampleFormat = paInt16;
        const PaDeviceInfo* inInfo = Pa_GetDeviceInfo(device_num);
        inParams.suggestedLatency = inInfo ? inInfo->defaultLowInputLatency : 0.0;
        PaStreamParameters outParams{};
        outParams.device = output_device_num;
        outParams.channelCount = kChannels;
        outParams.sampleFormat = paInt16;
        const PaDeviceInfo* outInfo = Pa_GetDeviceInfo(output_device_num);
        outParams.suggestedLatency = outInfo ? outInfo->defaultLowOutputLatency : 0.0;

        PaStream* stream = nullptr;
        PaError err =
            Pa_OpenStream(&stream, &inParams, &outParams, samplerate_hz,
                          static_cast<unsigned long>(sc_chunkSize), paNoFlag, &paCallback, this);
        if (err != paNoError) throw std::runtime_error(Pa_GetErrorText(err));
        soundcardObject = stream;
        callbackWatch_.restart(callbacks_.load(), steadySeconds());
        callbackTid_.store(0);
        err = Pa_StartStream(stream);
        if (err != paNoError) throw std::runtime_error(Pa_GetErrorText(err));

        // Keep the choice and save it; an edit that throws leaves the old values, so the
        // configuration never claims a device that is not in use.
        configSaveWith(args, {{kInputTypeKey, input_type},
                              {kInputDeviceKey, device_num},
                              {kOutputDeviceKey, output_device_num}});
    } catch (const std::exception& e) {
        closeStream();
        log(bringUpText + "first try exception " + e.what());
        log(bringUpText + "fatal error: cannot open device 0");
        online = false;
        setOfflineReason(std::string("cannot open the device: ") + e.what());
        return false;
    }
    inUse_ = describeDevices(catalogue, input_type, device_num, output_device_num);
    log("soundcard online.");
    setOfflineReason("");
    online = true;
    return true;
}

void Soundcard::shutdown_soundcard() {
    stopStreamWatch();
    peers->wakeSendLoop();
    std::cout << "shutting down audio device..." << std::endl;
    std::lock_guard guard(deviceLock_);
    if (online.load() && soundcardObject != nullptr) {
        Pa_StopStream(static_cast<PaStream*>(soundcardObject));
        closeStream();
    }
    terminateLibrary();
    flushCallbackLog();
}

void Soundcard::startStreamWatch() {
    std::lock_guard guard(deviceLock_);
    if (watchThread_.joinable() || p.terminated) return;
    if (!online.load()) {
        // The start-up bring-up failed (no sound server yet, say): keep trying its devices.
        retrying_ = true;
        retrying = true;
        failedRetries_ = 0;
        lostAt_ = steadySeconds();
        nextRetryAt_ = lostAt_ + retryDelaySeconds(0);
    }
    watchStop_ = false;
    watchThread_ = std::thread([this] { watchStream(); });
}

void Soundcard::stopStreamWatch() {
    {
        std::lock_guard guard(deviceLock_);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    if (watchThread_.joinable()) watchThread_.join();
}

void Soundcard::watchStream() {
    nameThisThread("soundcard watch");
    std::unique_lock lock(deviceLock_);
    while (!watchStop_) {
        const double now = steadySeconds();
        if (online.load()) {
            if (std::optional<std::string> reason = lossReason(now)) streamLost(*reason, now);
        } else if (retrying_ && now >= nextRetryAt_) {
            retryBringUp(now);
        }
        double wait = kWatchPeriodS;
        if (!online.load() && retrying_) wait = std::max(0.0, nextRetryAt_ - steadySeconds());
        watchWake_.wait_for(lock, std::chrono::duration<double>(std::min(wait, kWatchPeriodS)));
    }
}

std::optional<std::string> Soundcard::lossReason(double now) {
    auto* stream = static_cast<PaStream*>(soundcardObject);
    if (stream == nullptr) return std::string("no stream");
    const PaError active = Pa_IsStreamActive(stream);
    if (active < 0) return std::string(Pa_GetErrorText(active));
    if (active == 0) return std::string("the audio library stopped the stream");
    if (std::optional<double> gap = callbackWatch_.stalledFor(callbacks_.load(), now)) {
        return "no audio callback for " + formatRound1(*gap) + " s";
    }
    if (std::optional<double> share = callbackBusyShare(now)) {
        return "the audio library's thread is busy-waiting (" +
               std::to_string(static_cast<int>(std::lround(*share * 100))) + " % of a core)";
    }
    return std::nullopt;
}

std::optional<double> Soundcard::callbackBusyShare(double now) {
    const int tid = callbackTid_.load();
    timespec cpu{};
    if (tid == 0 || ::clock_gettime(threadCpuClock(tid), &cpu) != 0) return std::nullopt;
    const double cpuSeconds =
        static_cast<double>(cpu.tv_sec) + 1e-9 * static_cast<double>(cpu.tv_nsec);
    if (tid != busyTid_) {
        busyTid_ = tid;
        busyWatch_.restart(cpuSeconds, now);
        return std::nullopt;
    }
    return busyWatch_.busyShare(cpuSeconds, now);
}

void Soundcard::noteCallbackThread() noexcept {
    if (callbackTid_.load(std::memory_order_relaxed) != 0) return;
    // Profiles then tell this thread from the library's others.
    nameThisThread("audio callback");
    callbackTid_.store(static_cast<int>(::gettid()), std::memory_order_relaxed);
}

void Soundcard::setBusyShareLimit(double limit) {
    std::lock_guard guard(deviceLock_);
    busyWatch_.setLimit(limit);
}

void Soundcard::streamLost(const std::string& reason, double now) {
    logLine(args, "soundcard: stream lost:", reason);
    // The reason and the retry before offline: the status line reads them apart, and an offline
    // card that does not retry tells the user to choose a device.
    retrying_ = true;
    retrying = true;
    setOfflineReason("the sound stream stopped: " + reason);
    online = false;
    closeLostStream();
    failedRetries_ = 0;
    lostAt_ = now;
    nextRetryAt_ = now + retryDelaySeconds(0);
}

void Soundcard::closeLostStream() {
    auto* dead = static_cast<PaStream*>(soundcardObject);
    soundcardObject = nullptr;
    if (dead == nullptr) return;
    // When the sound server dies, its client library can leave the stream's thread blocked for
    // ever, and closing the stream then waits for ever for that thread. The close runs on a
    // thread of its own, waited for a short while: the watch, the interface and the shutdown
    // never hang on it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    closers_.push_back(Closer{std::thread([dead, done] {
                                  nameThisThread("soundcard close");
                                  Pa_CloseStream(dead);
                                  done->store(true);
                              }),
                              done});
    const double until = steadySeconds() + kCloseWaitS;
    while (!done->load() && steadySeconds() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done->load())
        logLine(args, "soundcard: the lost stream does not close; the audio library stays up");
}

bool Soundcard::closeStillStuck() {
    std::erase_if(closers_, [](Closer& c) {
        if (!c.done->load()) return false;
        c.thread.join();
        return true;
    });
    return !closers_.empty();
}

void Soundcard::retryBringUp(double now) {
    // Lines of the attempt are kept back: only the first failure and the recovery are logged.
    std::vector<std::string> lines;
    auto keep = [&lines](const std::string& line) { lines.push_back(line); };
    DeviceCatalogue fresh;
    bool ok = false;
    if (p.initialised) {
        try {
            buildCatalogue(fresh, false);
        } catch (const std::exception&) {
            fresh = DeviceCatalogue{};
        }
    }
    ResolvedDevices devices = resolveDevices(fresh, inUse_);
    if (!devices.listed && !closeStillStuck()) {
        // The library lists devices as it found them when it started: a sound server that
        // came (back) since is seen only by a new start.
        if (const std::string error = startLibrary(); !error.empty()) {
            lines.push_back("soundcard: error: cannot start the audio library: " + error);
            setOfflineReason("the audio library cannot start: " + error);
        }
        fresh = DeviceCatalogue{};
        if (p.initialised) {
            try {
                buildCatalogue(fresh, false);
            } catch (const std::exception&) {
            }
        }
        devices = resolveDevices(fresh, inUse_);
    }
    // Nothing plays meanwhile: frames queued before or during the loss are stale, and the next
    // callback resets the playout as for a new stream.
    PlayoutEntry stale;
    while (callbackOutboundQ.try_dequeue(stale)) {
    }
    callbackStreamList.clear();
    restartPlayout_.store(true);
    if (p.initialised) ok = bringUp(fresh, devices.type, devices.input, devices.output, keep);

    if (ok) {
        for (const std::string& line : lines) logLine(args, line);
        logLine(args, "soundcard: stream recovered after", formatRound1(now - lostAt_), "s");
        retrying_ = false;
        retrying = false;
        return;
    }
    if (failedRetries_ == 0) {
        for (const std::string& line : lines) logLine(args, line);
        logLine(args, "soundcard: retry failed; retrying up to every",
                static_cast<int>(kLongestRetryDelayS), "s");
    }
    ++failedRetries_;
    nextRetryAt_ = steadySeconds() + retryDelaySeconds(failedRetries_);
}

void Soundcard::closeStream() noexcept {
    if (soundcardObject == nullptr) return;
    // Closing an active stream stops it; no callback runs once it returns.
    Pa_CloseStream(static_cast<PaStream*>(soundcardObject));
    soundcardObject = nullptr;
}

StreamCode Soundcard::codeFor(bool bypassOn, CallbackPeers& P) {
    if (bypassOn) return kBypassCode;
    if (P.timeShiftActive()) return kTimewarpCode;
    return playingStreamId.code();
}

StreamCode Soundcard::currentCode() {
    return codeFor(bypass.load(std::memory_order_relaxed), *peers);
}

int Soundcard::callback(const std::int16_t* in_data, std::int16_t* out_data,
                        unsigned long frame_count, const void*, unsigned long) {
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    try {
        process(in_data, out_data, frame_count, *peers);
        return paContinue;
    } catch (...) {
        return paAbort;
    }
}

void Soundcard::process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                        CallbackPeers& P) {
    // Other threads set these at any time: one pass works with one value of each.
    const bool bypassOn = bypass.load(std::memory_order_relaxed);
    const bool muteOn = mute.load(std::memory_order_relaxed);
    const double vol = volume.load(std::memory_order_relaxed);
    const double margin = maxDelayOverBest.load(std::memory_order_relaxed);

    capture(in, frames, P);
    const StreamCode code = chooseStream(bypassOn, P);
    intake(code, P);
    chooseChunk(code, bypassOn, margin, P);
    output(out, frames, muteOn, vol, P);
}

void Soundcard::capture(const std::int16_t* in, std::size_t frames, CallbackPeers& P) {
    const std::size_t chunk = static_cast<std::size_t>(sc_chunkSize);
    const std::size_t n = std::min(frames, chunk);
    for (std::size_t i = 0; i < chunk; ++i)
        captured_[i] = (in != nullptr && i < n) ? in[i] / kPcmScale : 0.0;
    if (P.networkOnline()) callbackInboundQ.enqueue(captured_);
    const std::size_t chunksPerFrame = static_cast<std::size_t>(frameSize / sc_chunkSize);
    if (callbackInboundQ.size_approx() >= chunksPerFrame) P.wakeSendLoop();
}

StreamCode Soundcard::chooseStream(bool bypassOn, CallbackPeers& P) {
    const StreamCode code = codeFor(bypassOn, P);
    if (lastCode != code || restartPlayout_.load(std::memory_order_relaxed)) {
        restartPlayout_.store(false, std::memory_order_relaxed);
        lastCode = code;
        callbackStreamList.filter(
            [&](const BufferedEntry& e) { return accepts(code, e.sourceCode, P); });
        liveDriftCorrectionOn = false;
        delayList.reset(kStreamChangeDelay);
        lastFrame = -1;
    }
    return code;
}

void Soundcard::intake(StreamCode code, CallbackPeers& P) {
    while (callbackOutboundQ.try_dequeue(intake_)) {
        if (!accepts(code, intake_.sourceCode, P)) continue;
        ++counter;
        if (!callbackStreamList.push(intake_.frameNo, counter, intake_.sourceCode,
                                     intake_.timeCreated, intake_.latency, intake_.chunk))
            logEvent({.kind = CallbackLogEvent::Kind::bufferFull, .frameNo = intake_.frameNo});
    }
    callbackStreamList.sort();
}

void Soundcard::chooseChunk(StreamCode code, bool bypassOn, double margin, CallbackPeers& P) {
    const std::size_t chunk = static_cast<std::size_t>(sc_chunkSize);
    copyChunk(out_, audioZeros, chunk);
    if (callbackStreamList.empty()) {
        if (bypassOn) {
            displayTxt.store("");
        } else if (++noDisplayCnt >= kNoDisplayLimit) {
            displayTxt.store("");
        }
        return;
    }
    noDisplayCnt = 0;
    while (!callbackStreamList.empty()) {
        // The first element is 999 only right after a stream change (or nothing yet).
        const double avg = delayList.empty() ? kStreamChangeDelay : delayList.mean();
        const double limit = avg + margin + 2 * frameTime;
        const BufferedEntry& e = callbackStreamList.front();
        const Candidate c{.frameNo = e.frameNo,
                          .source = e.sourceCode,
                          .timeCreated = e.timeCreated,
                          .latency = e.latency,
                          .own = P.isOwnStream(e.sourceCode),
                          .delay = (P.now() - e.timeCreated) + args.FRAMETIME};
        if (c.delay > limit && callbackStreamList.size() > 1 && c.own) {
            dropLate(c, code, avg, margin, P);
            continue;
        }
        copyChunk(out_, bypassOn ? captured_ : e.chunk, chunk);
        callbackStreamList.pop_front();
        // Out of order: skipped, but out keeps its chunk unless a later entry plays.
        if (!checkSequence(c.frameNo, P)) continue;
        play(c, code, P);
        return;
    }
}

void Soundcard::dropLate(const Candidate& c, StreamCode code, double avg, double margin,
                         CallbackPeers& P) {
    callbackStreamList.pop_front();
    logEvent({.kind = CallbackLogEvent::Kind::bufferExceeded,
              .frameNo = c.frameNo,
              .avg = avg,
              .delay = c.delay,
              .maxBuffer = margin});
    if (c.source == code) lastFrame = c.frameNo;
    P.putStat(StatsSample::make("count", "audio buffer exceeded count", 1));
}

bool Soundcard::checkSequence(long long frameNo, CallbackPeers& P) {
    // Nothing to compare with right after a stream change; replay frames carry no number.
    if (lastFrame == -1 || frameNo == -1) return true;
    if (frameNo > lastFrame + 1) {
        P.putStat(StatsSample::make("count", "lost packet count",
                                    static_cast<double>(frameNo - lastFrame - 1)));
        logEvent({.kind = CallbackLogEvent::Kind::lostPacket,
                  .frameNo = frameNo,
                  .lastFrame = lastFrame});
    } else if (frameNo < lastFrame + 1) {
        P.putStat(StatsSample::make("count", "out of order packet count", 1));
        logEvent({.kind = CallbackLogEvent::Kind::outOfOrder,
                  .frameNo = frameNo,
                  .lastFrame = lastFrame});
        return false;
    }
    return true;
}

void Soundcard::play(const Candidate& c, StreamCode code, CallbackPeers& P) {
    if (c.source == code) lastFrame = c.frameNo;
    if (c.own) {
        char number[32];
        storeSeconds(displayTxt, "delay: ", number, formatDisplayReal(c.delay, number));
        P.putStat(StatsSample::make("clocked", "delay including extra buffer", c.delay));
        if (!delayList.empty() && delayList.front() != kStreamChangeDelay)
            delayList.append(c.latency, static_cast<std::size_t>(maxDelayList));
        else
            delayList.reset(c.latency);
    } else if (c.source == kTimewarpCode) {
        displayTxt.store("");
    } else {
        showDrift(c.timeCreated, P);
    }
}

void Soundcard::showDrift(double timeCreated, CallbackPeers& P) {
    const double now = P.now();
    char number[32];
    std::size_t len = 0;
    if (const double expected = liveDriftCorrectionValue + timeCreated;
        liveDriftCorrectionOn && !(expected > now)) {
        len = formatDisplayReal(now - expected, number);
    } else {
        // The first frame since the stream change, or one quicker than the reference so far.
        liveDriftCorrectionOn = true;
        liveDriftCorrectionValue = now - timeCreated;
        len = formatDisplayWhole(0, number);
    }
    storeSeconds(displayTxt, "drift: ", number, len);
}

void Soundcard::output(std::int16_t* out, std::size_t frames, bool muteOn, double vol,
                       CallbackPeers& P) {
    const std::size_t chunk = static_cast<std::size_t>(sc_chunkSize);
    if (applyGainAndClip(out_.data(), chunk, vol)) {
        clipping_detected.store(true, std::memory_order_relaxed);
        P.putStat(StatsSample::make("count", "audio output level too high", 1));
    }
    for (std::size_t i = 0; i < frames; ++i) out[i] = (muteOn || i >= chunk) ? 0 : toPcm16(out_[i]);
}

Frame Soundcard::getFrameFromSoundcard() {
    flushCallbackLog();
    const std::size_t chunksPerFrame = static_cast<std::size_t>(frameSize / sc_chunkSize);
    if (callbackInboundQ.size_approx() < chunksPerFrame)
        throw std::runtime_error("soundcard: get frame: fewer captured chunks than a frame");
    Frame frame{};
    const std::size_t c = static_cast<std::size_t>(sc_chunkSize);
    for (std::size_t k = 0; k < chunksPerFrame; ++k) {
        const Frame* chunk = callbackInboundQ.peek();
        std::copy(chunk->begin(), chunk->begin() + static_cast<std::ptrdiff_t>(c),
                  frame.begin() + static_cast<std::ptrdiff_t>(k * c));
        callbackInboundQ.pop();
    }
    return frame;
}

void Soundcard::sendFrameToSoundcard(std::string_view sourceCode, long long frameNo,
                                     double timeCreated, double latency, const Frame& data) {
    const std::size_t chunksPerFrame = static_cast<std::size_t>(frameSize / sc_chunkSize);
    const std::size_t c = static_cast<std::size_t>(sc_chunkSize);
    const StreamCode code(sourceCode);
    for (std::size_t i = 0; i < chunksPerFrame; ++i) {
        PlayoutEntry entry;
        entry.sourceCode = code;
        entry.frameNo = frameNo;
        entry.timeCreated =
            timeCreated - sc_chunkTime * static_cast<double>(chunksPerFrame - i - 1);
        entry.latency = latency;
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(i * c),
                  data.begin() + static_cast<std::ptrdiff_t>((i + 1) * c), entry.chunk.begin());
        callbackOutboundQ.enqueue(entry);
    }
    flushCallbackLog();
}

void Soundcard::logEvent(const CallbackLogEvent& ev) noexcept {
    // The loss lines are for debugging only; a full playout buffer is always worth a line.
    if (ev.kind != CallbackLogEvent::Kind::bufferFull && !args.debug_loss) return;
    callbackLogQ_.try_enqueue(ev);
}

std::size_t Soundcard::flushCallbackLog() {
    // Producers of the playout queue and the send loop all call this; one drains at a time.
    if (flushing_.test_and_set(std::memory_order_acquire)) return 0;
    std::size_t count = 0;
    CallbackLogEvent ev;
    while (callbackLogQ_.try_dequeue(ev)) {
        ++count;
        switch (ev.kind) {
            case CallbackLogEvent::Kind::bufferExceeded:
                logLine(args, "Debug: audio buffer exceeded: frame no:", ev.frameNo,
                        " avg latency:", ev.avg, " this delay:", ev.delay,
                        " max buffer:", ev.maxBuffer);
                break;
            case CallbackLogEvent::Kind::lostPacket:
                logLine(args, "Debug: lost packet: frame no:", ev.frameNo,
                        " last frame no:", ev.lastFrame);
                break;
            case CallbackLogEvent::Kind::outOfOrder:
                logLine(args, "Debug: out of order packet: frame no:", ev.frameNo,
                        " last frame no:", ev.lastFrame);
                break;
            case CallbackLogEvent::Kind::bufferFull:
                logLine(args, "soundcard: callback: warning: playout buffer full, frame dropped:",
                        ev.frameNo);
                break;
        }
    }
    flushing_.clear(std::memory_order_release);
    return count;
}

}  // namespace hush
