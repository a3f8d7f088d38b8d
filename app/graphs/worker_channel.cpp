/*
 * Moves graph data between the program and a worker process as tagged, length-prefixed messages on
 * a stream socket. Encoders and decoders translate items to and from payload bytes, and
 * MessageCutter rebuilds whole messages however the stream was split. In the worker, pump()
 * receives into the cutter, dispatch() sorts decoded items into queues and the getters empty them,
 * while results go back through the blocking writeAll(). The program's direction uses
 * OutboundBuffer instead, which keeps what the socket refuses. runWorkerIfRequested() joins a
 * process to one of the worker bodies. No state here is locked, so each object belongs to one
 * thread.
 */
#include "app/graphs/worker_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "app/graphs/stats_worker.h"
#include "app/graphs/waterfall_worker.h"

namespace hush {

namespace {

// Samples cross the socket as their raw memory, copied with memcpy at the receiving end, which is
// only defined for such types. Both ends must also agree on the struct's layout.
static_assert(std::is_trivially_copyable_v<StatsSample>);

constexpr std::size_t kHeaderSize = 5;  // length (4) + tag (1)
constexpr std::size_t kPairBytes = 2 * sizeof(SharedFrame);
// The most one recv() may take. Longer messages are pieced together in the cutter over several
// reads.
constexpr std::size_t kReadChunk = 64 * 1024;

void putU32(std::string& out, std::uint32_t v) {
    // Shifting fixes the byte order whatever the host uses: 258 becomes 2, 1, 0, 0.
    char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                 static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    out.append(b, 4);
}

// The caller must have checked that four bytes exist from `at`; nothing is checked here.
std::uint32_t getU32(std::string_view in, std::size_t at) {
    auto b = [&](std::size_t i) {
        // Going through unsigned char stops a byte of 0x80 or more from being sign-extended where
        // char is signed, which would corrupt the bits above it.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i]));
    };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

bool knownTag(std::uint8_t t) {
    // Relies on the tag values being contiguous. A tag added after statsOutput counts as a broken
    // stream until this upper bound moves too.
    return t >= static_cast<std::uint8_t>(ChannelTag::command) &&
           t <= static_cast<std::uint8_t>(ChannelTag::statsOutput);
}

void appendImageBody(std::string& out, const RgbImage& image) {
    putU32(out, static_cast<std::uint32_t>(image.width));
    putU32(out, static_cast<std::uint32_t>(image.height));
    out.append(reinterpret_cast<const char*>(image.rgb.data()), image.rgb.size());
}

std::optional<RgbImage> decodeImageBody(std::string_view in) {
    if (in.size() < 8) return std::nullopt;
    const std::uint64_t w = getU32(in, 0);
    const std::uint64_t h = getU32(in, 4);
    // The two limits come first so that the product stays at or below 3 * 2^40 and cannot wrap in
    // 64 bits. An 800 x 400 image needs 960,000 pixel bytes, so exactly 960,008 are accepted here.
    if (w > 1u << 20 || h > 1u << 20 || w * h * 3 != in.size() - 8) return std::nullopt;
    RgbImage image;
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.rgb.assign(reinterpret_cast<const std::uint8_t*>(in.data() + 8),
                     reinterpret_cast<const std::uint8_t*>(in.data() + in.size()));
    return image;
}

}  // namespace

// --- encoders and decoders -----------------------------------------------------------------------

void appendMessage(std::string& out, ChannelTag tag, std::string_view payload) {
    // The length counts the tag but not itself: a payload of 10 bytes is announced as 11 and takes
    // 15 on the wire.
    putU32(out, static_cast<std::uint32_t>(payload.size() + 1));
    out.push_back(static_cast<char>(tag));
    out.append(payload);
}

std::string encodeFramePair(const FramePair& pair) {
    // The zero fill is what makes a missing frame silent, as zero bytes read back as 0.0 and a
    // null half is simply not copied over.
    std::string out(kPairBytes, '\0');
    // A missing frame travels as silence; the history never holds one, but a put must not crash.
    if (pair.filtered) std::memcpy(out.data(), pair.filtered->data(), kPairBytes / 2);
    if (pair.original)
        std::memcpy(out.data() + kPairBytes / 2, pair.original->data(), kPairBytes / 2);
    return out;
}

std::string encodeStatsSample(const StatsSample& sample) {
    return std::string(reinterpret_cast<const char*>(&sample), sizeof(sample));
}

std::string encodeImage(const RgbImage& image) {
    std::string out;
    out.reserve(8 + image.rgb.size());
    appendImageBody(out, image);
    return out;
}

namespace {

std::size_t imageBodySize(const RgbImage& image) {
    return 8 + image.rgb.size();
}

// Must agree byte for byte with appendStatsOutput(), because the message header is written from
// this figure before the body exists. A report of 10 characters alone gives 1 + 10 = 11; an 800 x
// 400 image alone gives 1 + 4 + 960,008 = 960,013.
std::size_t statsOutputSize(const StatsOutput& output) {
    return 1 + (output.image ? 4 + imageBodySize(*output.image) : 0) +
           (output.report ? output.report->size() : 0);
}

// Flags byte (1: image, 2: report), then the image as length + body, then the report text.
void appendStatsOutput(std::string& out, const StatsOutput& output) {
    out.push_back(static_cast<char>((output.image ? 1 : 0) | (output.report ? 2 : 0)));
    if (output.image) {
        // The image needs its own length because a report may follow it. The report needs none, as
        // it runs to the end of the payload.
        putU32(out, static_cast<std::uint32_t>(imageBodySize(*output.image)));
        appendImageBody(out, *output.image);
    }
    if (output.report) out += *output.report;
}

}  // namespace

std::string encodeStatsOutput(const StatsOutput& output) {
    std::string out;
    out.reserve(statsOutputSize(output));
    appendStatsOutput(out, output);
    return out;
}

void appendStatsOutputMessage(std::string& out, const StatsOutput& output) {
    const std::size_t size = statsOutputSize(output);
    out.reserve(out.size() + kHeaderSize + size);
    putU32(out, static_cast<std::uint32_t>(size + 1));
    out.push_back(static_cast<char>(ChannelTag::statsOutput));
    appendStatsOutput(out, output);
}

std::string imageMessageHeader(const RgbImage& image) {
    std::string out;
    // Counts the pixels although they are not in the returned 13 bytes. The caller must send
    // exactly image.rgb.size() bytes next, or the receiver takes the following message for pixels.
    putU32(out, static_cast<std::uint32_t>(imageBodySize(image) + 1));
    out.push_back(static_cast<char>(ChannelTag::image));
    putU32(out, static_cast<std::uint32_t>(image.width));
    putU32(out, static_cast<std::uint32_t>(image.height));
    return out;
}

std::optional<FramePair> decodeFramePair(std::string_view payload) {
    // The exact size keeps both copies below inside the payload. A decoded pair therefore has both
    // frames set.
    if (payload.size() != kPairBytes) return std::nullopt;
    auto filtered = std::make_shared<SharedFrame>();
    auto original = std::make_shared<SharedFrame>();
    std::memcpy(filtered->data(), payload.data(), kPairBytes / 2);
    std::memcpy(original->data(), payload.data() + kPairBytes / 2, kPairBytes / 2);
    return FramePair{std::move(filtered), std::move(original)};
}

std::optional<StatsSample> decodeStatsSample(std::string_view payload) {
    if (payload.size() != sizeof(StatsSample)) return std::nullopt;
    StatsSample s;
    std::memcpy(&s, payload.data(), sizeof(s));
    // The texts must stay terminated whatever arrived.
    s.type[sizeof(s.type) - 1] = '\0';
    s.name[sizeof(s.name) - 1] = '\0';
    return s;
}

std::optional<RgbImage> decodeImage(std::string_view payload) {
    return decodeImageBody(payload);
}

std::optional<StatsOutput> decodeStatsOutput(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    const auto flags = static_cast<unsigned char>(payload[0]);
    // Bits other than 1 and 2 announce parts this decoder could not locate. Flags of 0 are valid
    // and give an output with neither part.
    if (flags & ~3u) return std::nullopt;
    std::size_t at = 1;
    StatsOutput out;
    if (flags & 1) {
        if (payload.size() < at + 4) return std::nullopt;
        const std::size_t len = getU32(payload, at);
        at += 4;
        // The check above guarantees that `at` is within the payload, so the subtraction cannot
        // wrap.
        if (payload.size() - at < len) return std::nullopt;
        out.image = decodeImageBody(payload.substr(at, len));
        if (!out.image) return std::nullopt;
        at += len;
    }
    // The flag, not the text's length, decides whether there is a report: an empty one still
    // arrives as a set but empty string.
    if (flags & 2) {
        out.report = std::string(payload.substr(at));
    } else if (at != payload.size()) {
        return std::nullopt;
    }
    return out;
}

void MessageCutter::feed(std::string_view bytes) {
    if (broken_) return;
    std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
}

char* MessageCutter::prepare(std::size_t bytes) {
    // Drop what was consumed before growing, so the buffer holds at most one partial message.
    if (start_ > 0 && start_ >= size_ / 2) {
        std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
        size_ -= start_;
        start_ = 0;
    }
    if (size_ + bytes > capacity_) {
        // At least doubling keeps repeated growth from copying the backlog each time. With 100
        // bytes held in a 65,536 byte buffer, a request for 65,536 more grows it to 131,072.
        const std::size_t capacity = std::max(size_ + bytes, capacity_ * 2);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        // The consumed front is copied as well, so start_ still points at the same message.
        if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    prepared_ = bytes;
    return buffer_.get() + size_;
}

void MessageCutter::commit(std::size_t bytes) {
    // Capped at the room handed out, so size_ cannot pass capacity_. Resetting prepared_ makes a
    // second commit() without a new prepare() add nothing.
    if (!broken_) size_ += std::min(bytes, prepared_);
    prepared_ = 0;
}

std::optional<ChannelMessage> MessageCutter::next() {
    auto view = nextView();
    if (!view) return std::nullopt;
    return ChannelMessage{view->tag, std::string(view->payload)};
}

std::optional<ChannelMessageView> MessageCutter::nextView() {
    if (broken_) return std::nullopt;
    std::string_view rest(buffer_.get() + start_, size_ - start_);
    if (rest.size() < kHeaderSize) return std::nullopt;
    const std::uint32_t len = getU32(rest, 0);
    const auto tag = static_cast<std::uint8_t>(rest[4]);
    // Judged before the body is awaited, so a nonsense length does not leave the reader waiting
    // for bytes that never come. Zero is invalid because the length includes the tag.
    if (len == 0 || len > kMaxWorkerMessage || !knownTag(tag)) {
        // Without a believable length there is no way to find where the next message starts, so
        // the state is permanent.
        broken_ = true;
        size_ = start_ = 0;
        return std::nullopt;
    }
    if (rest.size() < 4 + std::size_t{len}) return std::nullopt;
    // The buffer is only reset by the next feed or prepare, so the view stays valid until then.
    start_ += 4 + std::size_t{len};
    // `rest` still begins at the old start_, so the payload lies just behind the header: a length
    // of 11 gives the 10 bytes from offset 5.
    return ChannelMessageView{static_cast<ChannelTag>(tag), rest.substr(kHeaderSize, len - 1)};
}

namespace {

// After a send that failed: true when it may be tried again (it was interrupted, or the socket
// was full and has had up to 100 ms to drain), false on a real error.
bool maySendAgain(int fd) {
    // Reads errno, so it must be called straight after the failed send.
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 100);
    // Also true when the poll timed out. A peer that is alive but not reading therefore holds
    // writeAll() up for as long as it stays that way.
    return true;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by
        // default end the process. The socket may take only part, so the loop goes on with the
        // remainder.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (n == 0 || !maySendAgain(fd))
            return false;
    }
    return true;
}

bool writeAll(int fd, std::string_view first, std::string_view second) {
    while (!first.empty()) {
        // iovec has no const form, but sendmsg() only reads from these buffers.
        iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                          {const_cast<char*>(second.data()), second.size()}};
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = 2;
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n > 0) {
            auto sent = static_cast<std::size_t>(n);
            // One call may end inside either piece. With a 13 byte header and 1000 bytes taken, 13
            // come off the first and 987 off the second; with 5 taken, the second is untouched.
            const std::size_t fromFirst = std::min(sent, first.size());
            first.remove_prefix(fromFirst);
            second.remove_prefix(sent - fromFirst);
        } else if (n == 0 || !maySendAgain(fd)) {
            return false;
        }
    }
    return writeAll(fd, second);
}

void OutboundBuffer::append(ChannelTag tag, std::string_view payload) {
    appendMessage(buffer_, tag, payload);
}

std::size_t OutboundBuffer::currentEnd() const {
    // Needs a complete header at start_. That holds while messages are waiting, since append()
    // adds whole ones and start_ only moves from one boundary to the next.
    return start_ + 4 + std::size_t{getU32(buffer_, start_)};
}

// sent_ counts bytes, while start_ follows behind on message boundaries. With messages of 15 and
// 20 bytes and 18 bytes taken, start_ stops at 15, because the second message ends at 35.
OutboundBuffer::SendResult OutboundBuffer::sendSome(int fd) {
    while (sent_ < buffer_.size()) {
        const ssize_t n =
            ::send(fd, buffer_.data() + sent_, buffer_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return SendResult::peerGone;
        }
    }
    while (start_ < sent_ && currentEnd() <= sent_) start_ = currentEnd();
    if (sent_ == buffer_.size()) {
        clear();
        return SendResult::allSent;
    }
    // Drop what has gone before growing, so a backlog does not keep the buffer ever larger.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // Cutting at start_ keeps the partly sent message whole, header included, which
        // currentEnd() still has to read.
        buffer_.erase(0, start_);
        sent_ -= start_;
        start_ = 0;
    }
    return SendResult::wouldBlock;
}

void OutboundBuffer::dropUnbegun() {
    // sent_ beyond start_ means that message has begun and must be finished. With messages of 15,
    // 20 and 15 bytes and 18 sent, the buffer is cut to 35 and 17 bytes remain to go.
    buffer_.resize(sent_ > start_ ? currentEnd() : start_);
    if (sent_ == buffer_.size()) clear();
}

void OutboundBuffer::clear() {
    buffer_.clear();
    start_ = 0;
    sent_ = 0;
}

// --- the worker's end -------------------------------------------------------------------------

WorkerEndpoint::WorkerEndpoint(int fd) : fd_(fd) {}

WorkerEndpoint::~WorkerEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

bool WorkerEndpoint::hasInput() const {
    // A closed channel counts as input so that wait() returns at once and the worker gets to the
    // "done" from getCommand().
    return !commands_.empty() || !pairs_.empty() || !samples_.empty() || eventSet_ || closed_;
}

void WorkerEndpoint::dispatch(const ChannelMessageView& msg) {
    switch (msg.tag) {
        case ChannelTag::command:
            commands_.emplace_back(msg.payload);
            break;
        case ChannelTag::framePair:
            // A payload that does not decode is dropped alone; the cutter already knows where the
            // next message begins.
            if (auto p = decodeFramePair(msg.payload)) pairs_.push_back(std::move(*p));
            break;
        case ChannelTag::event:
            // A flag, not a count: several events before clearEvent() merge into one wake-up.
            eventSet_ = true;
            break;
        case ChannelTag::statsSample:
            if (auto s = decodeStatsSample(msg.payload)) samples_.push_back(*s);
            break;
        case ChannelTag::image:
        case ChannelTag::statsOutput:
            break;  // outputs never travel towards a worker
    }
}

// Reads what the socket holds; waits up to timeoutMs for the first bytes.
void WorkerEndpoint::pump(int timeoutMs) {
    if (closed_) return;
    int wait = timeoutMs;
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        const ssize_t n = ::recv(fd_, cutter_.prepare(kReadChunk), kReadChunk, MSG_DONTWAIT);
        // Called on failure too, to give back the prepared room. It leaves errno alone, so the
        // tests below still see recv()'s value.
        cutter_.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // Zero is the peer's orderly close, a negative value here a real error; both end the
        // channel.
        if (n <= 0) {
            closed_ = true;
            return;
        }
        while (auto msg = cutter_.nextView()) dispatch(*msg);
        // Messages cut before the damage have been dispatched and can still be fetched. After them
        // the worker sees the channel as closed.
        if (cutter_.broken()) {
            closed_ = true;
            return;
        }
        // Only the first bytes are worth waiting for; later rounds just drain what is already
        // there.
        wait = 0;
    }
}

bool WorkerEndpoint::wait(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::duration<double>(seconds);
    pump(0);
    // pump() may return with only part of a message, so the loop goes on against the fixed
    // deadline. Less than a millisecond left is truncated to 0 and ends the wait.
    while (!hasInput()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
        if (left.count() <= 0) break;
        pump(static_cast<int>(left.count()));
    }
    return hasInput();
}

bool WorkerEndpoint::waitEvent(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::duration<double>(seconds);
    pump(0);
    // Frame pairs alone do not end this wait. A command does, and then the result can be false
    // although there is work to do.
    while (!eventSet_ && commands_.empty() && !closed_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
        if (left.count() <= 0) break;
        pump(static_cast<int>(left.count()));
    }
    return eventSet_;
}

std::optional<std::string> WorkerEndpoint::getCommand() {
    // Reads the socket even when commands are queued, unlike getPair() and getSample(), which do
    // so only when their queue is empty.
    pump(0);
    if (!commands_.empty()) {
        std::string c = std::move(commands_.front());
        commands_.pop_front();
        return c;
    }
    // Handed out once, after the real commands, so a loop that calls until nothing is left still
    // ends.
    if (closed_ && !doneSynthesised_) {
        doneSynthesised_ = true;
        return std::string("done");
    }
    return std::nullopt;
}

std::optional<FramePair> WorkerEndpoint::getPair() {
    if (pairs_.empty()) pump(0);
    if (pairs_.empty()) return std::nullopt;
    FramePair p = std::move(pairs_.front());
    pairs_.pop_front();
    return p;
}

std::optional<StatsSample> WorkerEndpoint::getSample() {
    if (samples_.empty()) pump(0);
    if (samples_.empty()) return std::nullopt;
    StatsSample s = samples_.front();
    samples_.pop_front();
    return s;
}

bool WorkerEndpoint::eventIsSet() {
    pump(0);
    return eventSet_;
}

// The pixels go from the plot's own raster straight to the socket: about a megabyte an image
// that is never copied in this process.
bool WorkerEndpoint::putImage(const RgbImage& image) {
    if (closed_) return false;
    // The receiver rejects the image unless rgb holds width * height * 3 bytes. The pixels must
    // stay unchanged until this returns, which may take as long as the program takes to read them.
    const std::string header = imageMessageHeader(image);
    return writeAll(
        fd_, header,
        std::string_view(reinterpret_cast<const char*>(image.rgb.data()), image.rgb.size()));
}

bool WorkerEndpoint::putStatsOutput(const StatsOutput& output) {
    // Being a member, the buffer can reuse its memory from one output to the next.
    outBuffer_.clear();
    appendStatsOutputMessage(outBuffer_, output);
    return !closed_ && writeAll(fd_, outBuffer_);
}

// --- roles ---------------------------------------------------------------------------------------

WorkerRole workerRoleFromName(std::string_view name) {
    if (name == "waterfall") return WorkerRole::waterfall;
    if (name == "stats") return WorkerRole::stats;
    return WorkerRole::none;
}

const char* workerRoleName(WorkerRole role) {
    switch (role) {
        case WorkerRole::waterfall:
            return "waterfall";
        case WorkerRole::stats:
            return "stats";
        case WorkerRole::none:
            break;
    }
    return "";
}

std::optional<int> runWorkerIfRequested() {
    const char* roleName = std::getenv(kWorkerRoleEnv);
    if (!roleName) return std::nullopt;
    const WorkerRole role = workerRoleFromName(roleName);
    // A failing status rather than nullopt, so that a mistyped role does not start the whole
    // program in the worker's place.
    if (role == WorkerRole::none) {
        std::fprintf(stderr, "unknown worker role %s\n", roleName);
        return 1;
    }
    int fd = kWorkerFd;
    if (const char* fdText = std::getenv(kWorkerFdEnv)) fd = std::atoi(fdText);
    int samplerate = kSampleRate;
    int waterfallSeconds = 275;
    if (const char* a = std::getenv(kWorkerArgsEnv)) {
        // Values are filled from left to right and one that is missing keeps its default: "48000"
        // alone leaves 275 seconds.
        std::sscanf(a, "%d %d", &samplerate, &waterfallSeconds);
    }
    // The worker's own children (none today) must not start as workers again.
    ::unsetenv(kWorkerRoleEnv);
    ::unsetenv(kWorkerFdEnv);
    ::unsetenv(kWorkerArgsEnv);
    // Owns the descriptor, so the socket closes when the worker body returns, which tells the
    // program that the worker has ended.
    WorkerEndpoint ep(fd);
    switch (role) {
        case WorkerRole::waterfall:
            return separateWaterFallProcess(samplerate, waterfallSeconds, ep);
        case WorkerRole::stats:
            return separateStatsProcess(ep);
        case WorkerRole::none:
            break;
    }
    return 1;
}

}  // namespace hush
