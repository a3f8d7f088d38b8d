#include "core/audio/audio_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "core/shared/graph_api.h"

namespace hush {

namespace {

// The send loop re-checks the shutdown test at least this often even if no wake-up comes.
constexpr auto kClockWaitSlice = std::chrono::milliseconds(100);
// A sample at negative full scale is pulled just inside it.
constexpr double kFullScaleMargin = 0.00001;

constexpr std::string_view kStandbySilence = "  standby (silence)";
constexpr std::string_view kStandbyMuted = "  standby (muted)";
constexpr std::string_view kStandbyBypassed = "  standby (bypassed)";
constexpr std::string_view kRecordingFailed =
    "The recording failed.  The recording server is offline.  Try again.";
constexpr std::string_view kWrongFileFormat =
    "wrong samplerate or number of channels - should be 1 channel and 8KHz sampling";

// TODO: switch to the shared log value formatting once it is on main.
[[maybe_unused]] void appendValue(std::string& text, std::string_view v) {
    text += v;
}
[[maybe_unused]] void appendValue(std::string& text, const char* v) {
    text += v;
}
[[maybe_unused]] void appendValue(std::string& text, const std::string& v) {
    text += v;
}
[[maybe_unused]] void appendValue(std::string& text, long long v) {
    text += std::to_string(v);
}
[[maybe_unused]] void appendValue(std::string& text, std::size_t v) {
    text += std::to_string(v);
}
[[maybe_unused]] void appendValue(std::string& text, double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    text.append(buf, r.ptr);
}

}  // namespace

template <class... Values>
void audio_client::uLog(LogOpts opts, const Values&... values) {
    std::string text;
    ((text.empty() ? void() : void(text += ' '), appendValue(text, values)), ...);
    links->log(opts, text);
}

audio_client::audio_client(RunContext& args)
    : audio_client(args, std::make_unique<LiveAudioLinks>(args), true) {}

audio_client::audio_client(RunContext& args, std::unique_ptr<AudioLinks> links, bool startThread)
    : args(args),
      links(std::move(links)),
      feed(args.FEED_ON),
      lookahead(std::clamp(args.LOOKAHEAD, 0, static_cast<int>(kFrameSize))),
      lastLookahead(static_cast<std::size_t>(lookahead), 0.0),
      frameSaver(args, static_cast<std::size_t>(std::max(args.FRAME_BUFFERS, 1))),
      signal_re_pattern(audioPatternText(static_cast<std::size_t>(args.FRAMESIZE) * 2)),
      two_signals_re_pattern(audioPatternText(static_cast<std::size_t>(args.FRAMESIZE) * 4)) {
    if (startThread) clockThread_ = std::thread(&audio_client::sc_clocked_thread, this);
}

audio_client::~audio_client() {
    done = true;
    sc_clock_event.set();
    join();
    std::lock_guard g(loaderLock_);
    if (loaderThread_.joinable()) loaderThread_.join();
}

void audio_client::join() {
    if (clockThread_.joinable() && clockThread_.get_id() != std::this_thread::get_id()) {
        clockThread_.join();
    }
}

void audio_client::sc_clocked_thread() {
    auto shutdown = [this] { return done.load() || links->systemDone(); };
    while (!shutdown()) {
        // TODO: the loop body
        sc_clock_event.wait(kClockWaitSlice);
        sc_clock_event.clear();
    }
    std::cout << "Client thread finished." << std::endl;
}

void audio_client::process_one_frame() {
    // TODO: steps A to I
}

void audio_client::process_udp_input(std::string_view cmd, std::string_view line) {
    // TODO
    (void)cmd;
    (void)line;
}

void audio_client::processSignal(std::string_view, double) {}
void audio_client::processTwoSignals(std::string_view, double) {}
void audio_client::deliverInbound(std::string_view, long long, double, double, FramePtr, FramePtr,
                                  double) {}
void audio_client::sendFrame(const Frame&, double) {}
void audio_client::sendClearTwice() {}

void audio_client::load_audio_file_thread(const std::string& filename) {
    // TODO
    (void)filename;
}

void audio_client::start_load_audio_file(const std::string& filename) {
    std::lock_guard g(loaderLock_);
    if (loaderThread_.joinable()) loaderThread_.join();
    loaderThread_ = std::thread(&audio_client::load_audio_file_thread, this, filename);
}

}  // namespace hush
