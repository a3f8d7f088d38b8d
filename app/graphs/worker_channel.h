#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/shared/frame.h"
#include "core/shared/worker_queues.h"

namespace hush {

// The channel between the program and one graph worker process: one socket pair carrying
// length-prefixed messages, each tagged with the queue it belongs to.
//
// Wire form of one message: 4-byte little-endian length of what follows, 1 tag byte, payload.

// Environment variables that turn a start of the program into a worker.
inline constexpr const char* kWorkerRoleEnv = "HUSHLINE_WORKER";  // waterfall | stats
inline constexpr const char* kWorkerFdEnv = "HUSHLINE_WORKER_FD";
// "SAMPLERATE WATERFALL_SECONDS", the waterfall worker's two arguments.
inline constexpr const char* kWorkerArgsEnv = "HUSHLINE_WORKER_ARGS";
// The descriptor number the worker's end of the socket pair gets in the worker process.
inline constexpr int kWorkerFd = 3;
// A message bigger than this is a broken stream, not a real item (a 4K RGB image is ~25 MB).
inline constexpr std::uint32_t kMaxWorkerMessage = 64u * 1024u * 1024u;

enum class ChannelTag : std::uint8_t {
    command = 1,      // text: "done", "filt", "orig", "on", "off"
    framePair = 2,    // (filtered, original), 2 x 400 doubles
    event = 3,        // the waterfall's wake-up event was set
    statsSample = 4,  // (type, name, value)
    image = 5,        // waterfall image: width, height, RGB bytes
    statsOutput = 6,  // statistics image or text report
};

struct ChannelMessage {
    ChannelTag tag = ChannelTag::command;
    std::string payload;
};

// --- pure encoders and decoders (no sockets) -----------------------------------------------------
void appendMessage(std::string& out, ChannelTag tag, std::string_view payload);
std::string encodeFramePair(const FramePair& pair);
std::string encodeStatsSample(const StatsSample& sample);
std::string encodeImage(const RgbImage& image);
std::string encodeStatsOutput(const StatsOutput& output);

std::optional<FramePair> decodeFramePair(std::string_view payload);
std::optional<StatsSample> decodeStatsSample(std::string_view payload);
std::optional<RgbImage> decodeImage(std::string_view payload);
std::optional<StatsOutput> decodeStatsOutput(std::string_view payload);

// Cuts a byte stream into messages. A length of zero or above kMaxWorkerMessage, or an unknown
// tag, marks the stream broken; nothing more is returned after that.
class MessageCutter {
  public:
    void feed(std::string_view bytes);
    std::optional<ChannelMessage> next();
    bool broken() const { return broken_; }
    std::size_t buffered() const { return buffer_.size() - start_; }

  private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

// Writes all of `bytes` to a socket, waiting as needed; false when the peer is gone.
bool writeAll(int fd, std::string_view bytes);

// The worker's end of its channel, used by the worker bodies:
//   while (true) {
//       ep.wait(0.05);
//       while (auto cmd = ep.get_command()) { if (*cmd == "done") return 0; ... }
//       while (auto s = ep.get_sample()) { ... }
//       ep.put_stats_output(...);
//   }
// When the program's end of the socket closes, get_command() yields "done" once the commands
// already received are taken, so a worker that honours "done" also ends with its parent.
class WorkerEndpoint {
  public:
    explicit WorkerEndpoint(int fd);  // takes ownership of the socket
    ~WorkerEndpoint();
    WorkerEndpoint(const WorkerEndpoint&) = delete;
    WorkerEndpoint& operator=(const WorkerEndpoint&) = delete;

    // Waits up to `seconds` until any input is pending (a command, a frame pair, a sample, the
    // event set, or the channel closed); reads everything that has arrived. True when input is
    // pending.
    bool wait(double seconds);
    // Waits up to `seconds` until the event is set (or a command arrives or the channel closes);
    // the waterfall worker's wake-up. True when the event is set.
    bool wait_event(double seconds);

    // Non-blocking getters; each first reads whatever has arrived.
    std::optional<std::string> get_command();
    std::optional<FramePair> get_pair();
    std::optional<StatsSample> get_sample();
    bool event_is_set();
    void clear_event() { eventSet_ = false; }

    // Output to the program: fromWaterfallQ and fromStatsQ. False when the program is gone.
    bool put_image(const RgbImage& image);
    bool put_stats_output(const StatsOutput& output);

    bool closed() const { return closed_; }

  private:
    bool hasInput() const;
    void pump(int timeoutMs);
    void dispatch(ChannelMessage&& msg);

    int fd_;
    bool closed_ = false;
    bool doneSynthesised_ = false;
    bool eventSet_ = false;
    MessageCutter cutter_;
    std::deque<std::string> commands_;
    std::deque<FramePair> pairs_;
    std::deque<StatsSample> samples_;
    std::string outBuffer_;
};

// The worker roles a start of the program can take.
enum class WorkerRole { none, waterfall, stats };
WorkerRole workerRoleFromName(std::string_view name);
const char* workerRoleName(WorkerRole role);

// Called first thing in main(): when the environment names a worker role, runs that worker on
// the inherited socket and returns its exit status; otherwise returns nullopt.
std::optional<int> runWorkerIfRequested();

}  // namespace hush
