#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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

// A message still inside the cutter's buffer: valid until the cutter is next fed.
struct ChannelMessageView {
    ChannelTag tag = ChannelTag::command;
    std::string_view payload;
};

// --- pure encoders and decoders (no sockets) -----------------------------------------------------
void appendMessage(std::string& out, ChannelTag tag, std::string_view payload);
std::string encodeFramePair(const FramePair& pair);
std::string encodeStatsSample(const StatsSample& sample);
std::string encodeImage(const RgbImage& image);
std::string encodeStatsOutput(const StatsOutput& output);
// The whole message (header and payload) appended to `out`, without a payload string between.
void appendStatsOutputMessage(std::string& out, const StatsOutput& output);
// Header of an image message up to the pixels, which follow it on the wire unchanged.
std::string imageMessageHeader(const RgbImage& image);

std::optional<FramePair> decodeFramePair(std::string_view payload);
std::optional<StatsSample> decodeStatsSample(std::string_view payload);
std::optional<RgbImage> decodeImage(std::string_view payload);
std::optional<StatsOutput> decodeStatsOutput(std::string_view payload);

// Cuts a byte stream into messages. A length of zero or above kMaxWorkerMessage, or an unknown
// tag, marks the stream broken; nothing more is returned after that.
class MessageCutter {
  public:
    void feed(std::string_view bytes);
    // Room for up to `bytes` more at the end of the buffer, to receive into directly; commit()
    // then says how many arrived. Saves copying every received byte once more.
    char* prepare(std::size_t bytes);
    void commit(std::size_t bytes);
    std::optional<ChannelMessage> next();
    // The next message without copying its payload out; valid until the next feed or prepare.
    std::optional<ChannelMessageView> nextView();
    bool broken() const { return broken_; }
    std::size_t buffered() const { return size_ - start_; }

  private:
    // Grown without zero-filling (a string's resize would write every byte prepare() hands out).
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;      // bytes received
    std::size_t start_ = 0;     // start of the first message not yet returned
    std::size_t prepared_ = 0;  // room handed out by prepare(), not yet committed
    bool broken_ = false;
};

// Writes all of `bytes` to a socket, waiting as needed; false when the peer is gone.
bool writeAll(int fd, std::string_view bytes);
// The same for two pieces sent one after the other, without joining them first.
bool writeAll(int fd, std::string_view first, std::string_view second);

// The program's messages towards one worker that the socket has not taken yet. The program never
// waits on a worker: it sends what the socket takes without blocking and keeps the rest here.
// Whole messages only, so that what is given up never cuts one in half.
class OutboundBuffer {
  public:
    enum class SendResult { allSent, wouldBlock, peerGone };

    // Appends one message, whatever is already waiting.
    void append(ChannelTag tag, std::string_view payload);
    // Bytes not yet taken by the socket.
    std::size_t unsent() const { return buffer_.size() - sent_; }
    // Sends what the socket takes now, never waiting.
    SendResult sendSome(int fd);
    // Gives up every message not begun; the one partly sent is kept whole so the stream stays
    // readable.
    void dropUnbegun();
    void clear();

  private:
    std::size_t currentEnd() const;

    std::string buffer_;
    std::size_t start_ = 0;  // start of the first message not wholly sent
    std::size_t sent_ = 0;   // bytes of buffer_ the socket has taken
};

// The worker's end of its channel, used by the worker bodies:
//   while (true) {
//       ep.wait(0.05);
//       while (auto cmd = ep.getCommand()) { if (*cmd == "done") return 0; ... }
//       while (auto s = ep.getSample()) { ... }
//       ep.putStatsOutput(...);
//   }
// When the program's end of the socket closes, getCommand() yields "done" once the commands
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
    bool waitEvent(double seconds);

    // Non-blocking getters; each first reads whatever has arrived.
    std::optional<std::string> getCommand();
    std::optional<FramePair> getPair();
    std::optional<StatsSample> getSample();
    bool eventIsSet();
    void clearEvent() { eventSet_ = false; }

    // Output to the program: fromWaterfallQ and fromStatsQ. False when the program is gone.
    bool putImage(const RgbImage& image);
    bool putStatsOutput(const StatsOutput& output);

    bool closed() const { return closed_; }

  private:
    bool hasInput() const;
    void pump(int timeoutMs);
    void dispatch(const ChannelMessageView& msg);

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
