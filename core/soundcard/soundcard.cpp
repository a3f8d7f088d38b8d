#include "core/soundcard/soundcard.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include <portaudio.h>

#include "core/shared/graph_api.h"

namespace hush {

CallbackPeers::~CallbackPeers() = default;

namespace {

constexpr double kPcmScale = 32768.0;
constexpr int kChannels = 1;

double wallClockSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The callback's view of the run context's components.
class RunContextPeers final : public CallbackPeers {
  public:
    explicit RunContextPeers(RunContext& args) : args_(args) {}

    bool networkOnline() override {
        return false;  // TODO: the network manager's online
    }
    bool isKnownStream(StreamCode) override {
        return false;  // TODO: a key of the network manager's clientId_to_serverObject
    }
    bool isOwnStream(StreamCode) override {
        return false;  // TODO: the clientId of one of the network manager's servers
    }
    bool timeShiftActive() override { return args_.graph && args_.graph->time_shift_active(); }
    void wakeSendLoop() override {
        // TODO: the audio engine's sc_clock_event
    }
    void putStat(const StatsSample& sample) override {
        if (args_.graph) args_.graph->toStatsQ.put_nowait(sample);
    }
    double now() override { return wallClockSeconds(); }

  private:
    RunContext& args_;
};

template <class... Values>
void logLine(RunContext& args, const Values&... values) {
    // TODO: args.shared->uLog(values...) once the shared services are linked
    (void)args;
    ((void)values, ...);
}

[[maybe_unused]] int paCallback(const void* input, void* output, unsigned long frameCount,
                                const PaStreamCallbackTimeInfo* timeInfo,
                                PaStreamCallbackFlags statusFlags, void* userData) {
    return static_cast<Soundcard*>(userData)->callback(static_cast<const std::int16_t*>(input),
                                                       static_cast<std::int16_t*>(output),
                                                       frameCount, timeInfo, statusFlags);
}

}  // namespace

Soundcard::Soundcard(RunContext& args_, int samplerate_hz_, int sc_chunkSize_, double sc_chunkTime_,
                     int frameSize_, double frameTime_)
    : Soundcard(WithoutAudioLibrary{}, args_, samplerate_hz_, sc_chunkSize_, sc_chunkTime_,
                frameSize_, frameTime_) {
    PaError err = Pa_Initialize();
    if (err != paNoError)
        throw std::runtime_error(std::string("soundcard: ") + Pa_GetErrorText(err));
    p.initialised = true;
    logLine(args, "Local sound devices:");
    build_index_dict(true);
}

Soundcard::Soundcard(WithoutAudioLibrary, RunContext& args_, int samplerate_hz_, int sc_chunkSize_,
                     double sc_chunkTime_, int frameSize_, double frameTime_)
    : args(args_),
      maxDelayOverBest(args_.MAX_BUFFER_IN_MS / 1000.0),
      delayList(kMaxDelayList),
      samplerate_hz(samplerate_hz_),
      sc_chunkSize(sc_chunkSize_),
      sc_chunkTime(sc_chunkTime_),
      frameSize(frameSize_),
      frameTime(frameTime_),
      ownPeers_(std::make_unique<RunContextPeers>(args_)) {
    checkSizes();
    peers = ownPeers_.get();
}

Soundcard::~Soundcard() {
    closeStream();
    if (p.initialised && !p.terminated) {
        Pa_Terminate();
        p.terminated = true;
    }
}

void Soundcard::checkSizes() const {
    if (sc_chunkSize <= 0 || frameSize <= 0 || frameSize % sc_chunkSize != 0 ||
        frameSize > static_cast<int>(kFrameSize))
        throw std::invalid_argument(
            "soundcard: a frame must be a whole number of chunks of at most " +
            std::to_string(kFrameSize) + " samples");
}

void Soundcard::build_index_dict(bool log) {
    PortAudioDeviceQuery query;
    if (log)
        hush::build_index_dict(*this, query, samplerate_hz,
                               [this](const std::string& line) { logLine(args, line); });
    else
        hush::build_index_dict(*this, query, samplerate_hz);
}

void Soundcard::bring_up_soundcard(int /*input_type*/, int /*device_num*/,
                                   int /*output_device_num*/) {
    // TODO
}

void Soundcard::shutdown_soundcard() {
    // TODO
}

void Soundcard::closeStream() noexcept {
    if (soundcardObject == nullptr) return;
    Pa_CloseStream(static_cast<PaStream*>(soundcardObject));
    soundcardObject = nullptr;
}

StreamCode Soundcard::currentCode() {
    if (bypass.load(std::memory_order_relaxed)) return kBypassCode;
    if (peers->timeShiftActive()) return kTimewarpCode;
    return playingStreamId.code();
}

int Soundcard::callback(const std::int16_t* /*in_data*/, std::int16_t* out_data,
                        unsigned long frame_count, const void*, unsigned long) {
    // TODO
    for (unsigned long i = 0; i < frame_count; ++i) out_data[i] = 0;
    return paContinue;
}

Frame Soundcard::getFrameFromSoundcard() {
    // TODO
    return Frame{};
}

void Soundcard::sendFrameToSoundcard(std::string_view /*sourceCode*/, long long /*frameNo*/,
                                     double /*timeCreated*/, double /*latency*/,
                                     const Frame& /*data*/) {
    // TODO
}

void Soundcard::queueLogEvent(const CallbackLogEvent& ev) noexcept {
    callbackLogQ_.try_enqueue(ev);
}

std::size_t Soundcard::flushCallbackLog() {
    return 0;  // TODO
}

}  // namespace hush
