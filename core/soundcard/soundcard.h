#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>
#include <readerwriterqueue/readerwriterqueue.h>

#include "core/shared/frame.h"
#include "core/shared/locked_value.h"
#include "core/shared/run_context.h"
#include "core/shared/worker_queues.h"
#include "core/soundcard/device_catalogue.h"
#include "core/soundcard/library_messages.h"
#include "core/soundcard/playout.h"
#include "core/soundcard/stream_recovery.h"

namespace hush {

// What the audio callback reads and sets in other components, behind one small interface so the
// playout rules run in unit tests without the network, the audio engine or the graph handler.
// Every call is made from the audio thread and must neither lock nor allocate nor wait.
class CallbackPeers {
  public:
    virtual ~CallbackPeers();
    virtual bool networkOnline() = 0;                     // the network manager's online
    virtual bool isKnownStream(StreamCode code) = 0;      // a key of clientId_to_serverObject
    virtual bool isOwnStream(StreamCode code) = 0;        // the clientId of one of the servers
    virtual bool timeShiftActive() = 0;                   // the graph handler's time_shift_active()
    virtual void wakeSendLoop() = 0;                      // sets the audio engine's sc_clock_event
    virtual void putStat(const StatsSample& sample) = 0;  // onto the graph handler's toStatsQ
    virtual double now() = 0;                             // seconds since the epoch
};

// A log line the callback wants written; a non-real-time thread turns it into uLog.
struct CallbackLogEvent {
    enum class Kind : std::uint8_t { bufferExceeded, lostPacket, outOfOrder, bufferFull };
    Kind kind = Kind::bufferExceeded;
    long long frameNo = 0;
    long long lastFrame = 0;
    double avg = 0.0;
    double delay = 0.0;
    double maxBuffer = 0.0;
};

// The PortAudio library as the sound card holds it: initialised by the constructor (and again
// when a lost stream is brought back), terminated at shutdown.
struct AudioLibrary {
    bool initialised = false;
    bool terminated = false;
};

// The sound card: the device catalogue, the one full-duplex stream, and the real-time callback
// with its playout buffer. Fields are public; other components read and write them by name.
class Soundcard : public DeviceCatalogue {
  public:
    // Chunks and frames are held as Frame (400 samples): a chunk may be shorter and a frame is
    // a whole number of chunks that fits one Frame.
    // `peers`: where the callback reaches the other components (the program hands in the
    // wiring's RunContextPeers), not owned; without them every other component reads as absent.
    Soundcard(RunContext& args, int samplerate_hz, int sc_chunkSize, double sc_chunkTime,
              int frameSize, double frameTime, CallbackPeers* peers = nullptr);

    // For unit tests: every field as the ordinary constructor sets it, but the audio library is
    // not initialised, no device is listed and no thread is started.
    struct WithoutAudioLibrary {};
    Soundcard(WithoutAudioLibrary, RunContext& args, int samplerate_hz, int sc_chunkSize,
              double sc_chunkTime, int frameSize, double frameTime, CallbackPeers* peers = nullptr);

    ~Soundcard();
    Soundcard(const Soundcard&) = delete;
    Soundcard& operator=(const Soundcard&) = delete;

    // --- fields, in the order the constructor sets them -----------------------------------------
    RunContext& args;
    std::atomic<bool> online{false};
    std::atomic<bool> done{false};
    int noDisplayCnt = 0;
    SeqlockText displayTxt;
    bool liveDriftCorrectionOn = false;
    double liveDriftCorrectionValue = 0.0;
    std::atomic<double> maxDelayOverBest{0.2};
    DelayList delayList;
    int maxDelayList = kMaxDelayList;
    AtomicStreamCode playingStreamId;
    PlayoutBuffer callbackStreamList;
    int samplerate_hz;
    int sc_chunkSize;
    double sc_chunkTime;
    int frameSize;
    double frameTime;
    // Captured chunks, callback -> send loop (one producer, one consumer). Blocks are kept once
    // allocated, so the callback allocates only if the send loop ever falls 12 s behind.
    moodycamel::ReaderWriterQueue<Frame> callbackInboundQ{kInboundPrealloc};
    // Chunks to play, inbound processing and send loop -> callback.
    moodycamel::ConcurrentQueue<PlayoutEntry> callbackOutboundQ{kOutboundPrealloc};
    Frame audioZeros{};
    std::atomic<double> volume{0.0};
    std::atomic<bool> mute{false};
    std::atomic<bool> bypass{false};
    StreamCode lastCode = kNoStreamCode;
    long long lastFrame = -1;
    std::uint64_t counter = 0;
    std::atomic<double> muteTime{0.0};
    std::atomic<double> bypassTime{0.0};
    AudioLibrary p;
    // (the catalogue tables come from DeviceCatalogue)
    std::atomic<bool> clipping_detected{false};
    void* soundcardObject = nullptr;  // the open PaStream, or null

    // Where the callback reaches the other components: as constructed, unless a test puts its
    // own here before the stream runs.
    CallbackPeers* peers = nullptr;

    // Why the card is offline, in plain words for the user ("" while online or before the first
    // bring-up), and whether the stream watch keeps trying. Read by the status line.
    LockedValue<std::string> offlineReason;
    std::atomic<bool> retrying{false};

    // --- operations ------------------------------------------------------------------------------
    void build_index_dict(bool log = false);
    // A device choice: it also ends any retries of a lost stream.
    void bring_up_soundcard(int input_type, int device_num, int output_device_num);
    void shutdown_soundcard();

    // Starts the thread that notices a lost stream (callbacks stopped, or the library stopped
    // it), takes the card offline and retries the bring-up on the devices in use until it works
    // again. A card that is offline now (a failed start-up) is retried the same way. Ends with
    // shutdown_soundcard.
    void startStreamWatch();

    // The stream's callback: frame_count captured samples in, the same number to play out.
    // Runs process() with `peers`; returns paContinue, or paAbort when something failed.
    int callback(const std::int16_t* in_data, std::int16_t* out_data, unsigned long frame_count,
                 const void* time_info = nullptr, unsigned long status = 0);
    // One pass of the callback on plain buffers: capture, choose the stream, take in what was
    // queued for playout, choose the chunk, write the output. `in` may be null (silence); a
    // failure throws.
    void process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                 CallbackPeers& peers);

    // The oldest captured chunks joined into one frame; throws std::runtime_error when fewer than
    // frameSize / sc_chunkSize chunks wait (nothing is taken then).
    Frame getFrameFromSoundcard();
    // Queues one frame for playout, one entry per chunk; the last chunk carries timeCreated.
    void sendFrameToSoundcard(std::string_view sourceCode, long long frameNo, double timeCreated,
                              double latency, const Frame& data);

    // Writes the log lines the callback queued; returns how many. The callback never logs
    // itself: the sound card drains its lines where its queues meet the other threads
    // (getFrameFromSoundcard, sendFrameToSoundcard) and at shutdown; callers need not.
    std::size_t flushCallbackLog();

    // The stream code of the next callback: "bypass", "timewarp" or playingStreamId.
    StreamCode currentCode();

    static constexpr int kMaxDelayList = 100;
    static constexpr double kStreamChangeDelay = 999.0;  // disables late drops until one plays
    static constexpr int kNoDisplayLimit = 100;          // 5 s of empty callbacks
    static constexpr std::size_t kInboundPrealloc = 256;
    static constexpr std::size_t kOutboundPrealloc = 256;
    static constexpr std::size_t kCallbackLogCapacity = 256;

    // Called by the audio library's thread before each callback: names a new stream's thread and
    // notes its id for the stream watch (system calls on a stream's first call only).
    void noteCallbackThread() noexcept;
    // The callback thread's share of a core above which the stream is opened again; tests lower
    // it to drive that path on a healthy stream.
    void setBusyShareLimit(double limit);

  private:
    using LogSink = std::function<void(const std::string&)>;

    // The sound libraries' messages go to the log window (not the console) under --debug_loss or
    // --debug_audio; otherwise they are only counted.
    class LibraryLog final : public LibraryMessageSink {
      public:
        explicit LibraryLog(RunContext& args) : args_(args) {}
        void libraryMessage(std::string_view library, std::string_view text) noexcept override;

      private:
        RunContext& args_;
    };
    LibraryLog libraryLog_{args};
    bool libraryLogSet_ = false;

    void setOfflineReason(std::string reason);

    void checkSizes() const;
    // The callback's one way to a log line: queued for flushCallbackLog, never written here.
    void logEvent(const CallbackLogEvent& ev) noexcept;
    void closeStream() noexcept;
    void buildCatalogue(DeviceCatalogue& catalogue, bool log);
    // The bring-up on `catalogue` (rebuilt first), its lines to `log`; true when online. The
    // caller holds deviceLock_.
    bool bringUp(DeviceCatalogue& catalogue, int input_type, int device_num, int output_device_num,
                 const LogSink& log);
    // (Re)starts the library; the library's error text when it cannot start.
    std::string startLibrary();
    void watchStream();
    std::optional<std::string> lossReason(double now);
    std::optional<double> callbackBusyShare(double now);
    void streamLost(const std::string& reason, double now);
    void closeLostStream();
    bool closeStillStuck();
    void terminateLibrary();
    void retryBringUp(double now);
    void stopStreamWatch();

    // Fixed capacity: a full queue drops the line rather than allocate on the audio thread.
    moodycamel::ReaderWriterQueue<CallbackLogEvent> callbackLogQ_{kCallbackLogCapacity};
    std::atomic_flag flushing_ = ATOMIC_FLAG_INIT;

    // Callbacks so far; the stream watch compares counts, the callback only adds.
    std::atomic<std::uint64_t> callbacks_{0};
    // Set while no stream runs, taken by the next callback: the playout starts afresh.
    std::atomic<bool> restartPlayout_{false};
    // The kernel's id of the thread that runs the callbacks; 0 until a new stream's first call.
    std::atomic<int> callbackTid_{0};

    // Guards the library, the stream, the member catalogue's rebuilds and the fields below:
    // the interface thread and the stream watch never use the library at the same time.
    std::mutex deviceLock_;
    std::condition_variable watchWake_;
    std::thread watchThread_;
    bool watchStop_ = false;
    DevicesInUse inUse_;
    CallbackWatch callbackWatch_;
    BusyWatch busyWatch_;
    int busyTid_ = 0;  // the thread busyWatch_ measures
    // Each lost stream is closed on a thread of its own (see closeLostStream); while such a
    // close has not returned, the library must not be terminated, which would close it again.
    struct Closer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Closer> closers_;
    bool retrying_ = false;
    int failedRetries_ = 0;
    double nextRetryAt_ = 0.0;
    double lostAt_ = 0.0;
    // The callback's working chunks, kept here so the audio thread's stack stays small.
    Frame captured_{};
    Frame out_{};
    PlayoutEntry intake_{};

    // The steps of process(), in their order, and the parts of choosing a chunk.
    void capture(const std::int16_t* in, std::size_t frames, CallbackPeers& P);
    StreamCode chooseStream(bool bypassOn, CallbackPeers& P);  // resets on a stream change
    void intake(StreamCode code, CallbackPeers& P);
    void chooseChunk(StreamCode code, bool bypassOn, double margin, CallbackPeers& P);
    void output(std::int16_t* out, std::size_t frames, bool muteOn, double vol, CallbackPeers& P);

    // The head of the playout buffer as the choice weighs it.
    struct Candidate {
        long long frameNo = 0;
        StreamCode source;
        double timeCreated = 0.0;
        double latency = 0.0;
        bool own = false;
        double delay = 0.0;  // local time minus creation time, plus a frame time
    };
    StreamCode codeFor(bool bypassOn, CallbackPeers& P);
    void dropLate(const Candidate& c, StreamCode code, double avg, double margin, CallbackPeers& P);
    // Counts a gap or an out-of-order frame; false when the frame is out of order (skipped).
    bool checkSequence(long long frameNo, CallbackPeers& P);
    void play(const Candidate& c, StreamCode code, CallbackPeers& P);
    // Another user's stream: how much later than the quickest frame since the stream change
    // this one plays. Only shown; nothing is dropped or retimed for it.
    void showDrift(double timeCreated, CallbackPeers& P);
};

}  // namespace hush
