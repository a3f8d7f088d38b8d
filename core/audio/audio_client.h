#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/audio/audio_links.h"
#include "core/audio/audio_messages.h"
#include "core/audio/clock_event.h"
#include "core/shared/frame.h"
#include "core/shared/linear_list.h"
#include "core/shared/locked_value.h"
#include "core/shared/run_context.h"

namespace hush {

class ServerHandler;

// The audio engine: the clocked capture-and-send loop, the inbound audio processing and the
// audio file feed.
class audio_client {
  public:
    // The send loop also wakes this often without a wake-up, so that a missed one cannot keep it
    // from ending.
    static constexpr std::chrono::nanoseconds kClockWaitSlice = std::chrono::milliseconds(100);

    // Builds the engine on the given links (the program's wiring, or a test's fakes) and starts
    // the send loop only if startThread. A test of the wake-up itself gives a long
    // clockWaitSlice, so that only a wake-up moves the loop.
    audio_client(RunContext& args, std::unique_ptr<AudioLinks> links, bool startThread,
                 std::chrono::nanoseconds clockWaitSlice = kClockWaitSlice);
    // Joins the send loop and any file loader (the loop ends through the shutdown test).
    ~audio_client();
    audio_client(const audio_client&) = delete;
    audio_client& operator=(const audio_client&) = delete;

    // The send loop: one pass per captured frame until the shutdown test is true.
    void sc_clocked_thread();
    // Steps A to I for one captured frame (the loop calls it for every frame waiting).
    void processOneFrame();
    // Inbound "signal  " and "2signals" messages (cmd: the 8-byte command word, line: the body).
    // The network resets its count of datagrams without an answer before it hands a frame here;
    // ownStream: the frame's stream is the one the selected server gave this client, so its
    // latency is measured.
    void process_udp_input(std::string_view cmd, std::string_view line, bool ownStream);
    // Loads an 8000 Hz mono audio file and switches the engine to file-feed mode.
    void load_audio_file_thread(const std::string& filename);
    // Loads a file on a thread of its own without making the caller wait. The newest call wins:
    // its loader first waits for the one before it, which drops what it read, so only one file
    // is read at a time and a load that ends late never replaces a later choice.
    void startLoadAudioFile(const std::string& filename);
    // Waits for the send loop thread to end (it ends by itself through the shutdown test) and
    // for the file loader. A load that ends after `done` leaves the engine as it was.
    void join();

    RunContext& args;
    std::unique_ptr<AudioLinks> links;

    std::atomic<bool> done{false};
    std::atomic<bool> feed;
    std::atomic<bool> saveFeed{false};
    std::atomic<ServerHandler*> saveFeedServer{nullptr};
    LockedValue<std::string> sendFile;  // file being fed; non-empty while feeding
    std::atomic<std::shared_ptr<const std::vector<double>>> sendFileData;
    std::atomic<long long> sendFileChunk{0};
    std::atomic<long long> sendFileMaxChunks{0};
    double sendFile_last_percent_of_whole = 0.0;  // send loop only
    std::atomic<bool> standby{false};
    LockedValue<std::string> standbyText;
    std::atomic<bool> silenceStandby{false};
    std::atomic<bool> muteStandby{false};
    std::atomic<bool> bypassStandby{false};
    long long silenceConsec = 0;  // send loop only
    double silenceThresh = 0.015;
    std::atomic<double> filteredPercentage{0.5};
    int lookahead;
    std::vector<double> lastLookahead;  // send loop only; lookahead samples
    std::atomic<long long> frameNo{0};
    linear_list frameSaver;
    std::atomic<ServerHandler*> currentServerObject{nullptr};
    ClockEvent sc_clock_event;
    BytePattern signal_re_pattern;       // used by the network thread only
    BytePattern two_signals_re_pattern;  // used by the network thread only

  private:
    template <class... Values>
    void uLog(LogOpts opts, const Values&... values);
    template <class... Values>
    void uLog(const Values&... values) {
        uLog(LogOpts{}, values...);
    }

    void processSignal(std::string_view line, double t, bool ownStream);
    void processTwoSignals(std::string_view line, double t);
    void deliverInbound(std::string_view streamId, long long num, double timeCreated,
                        double latency, const Frame& filtered, const Frame& original, double t);
    void feedFileFrame(Frame& frame);
    void sendFeed(const Frame& frame, const Frame& aligned, double t);
    void sendRecording(const Frame& frame);
    void sendClearTwice();
    void stat(std::string_view type, std::string_view name, double value);
    // load_audio_file_thread, whose result is dropped when `dropped` turns true before it is used.
    void loadAudioFile(const std::string& filename, const std::function<bool()>& dropped);

    bool noServerLogged_ = false;  // send loop only: the missing-server line is logged once
    std::chrono::nanoseconds clockWaitSlice_;
    std::thread clockThread_;
    std::mutex loaderLock_;
    std::thread loaderThread_;                    // the newest loader; it joins the one before it
    std::atomic<long long> loaderGeneration_{0};  // counts startLoadAudioFile calls
};

}  // namespace hush
