#include "app/graphs/worker_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

static_assert(std::is_trivially_copyable_v<StatsSample>);

constexpr std::size_t kHeaderSize = 5;  // length (4) + tag (1)
constexpr std::size_t kPairBytes = 2 * kFrameSize * sizeof(double);
constexpr std::size_t kReadChunk = 64 * 1024;

void putU32(std::string& out, std::uint32_t v) {
    char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                 static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    out.append(b, 4);
}

std::uint32_t getU32(std::string_view in, std::size_t at) {
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i]));
    };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

bool knownTag(std::uint8_t t) {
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
    putU32(out, static_cast<std::uint32_t>(payload.size() + 1));
    out.push_back(static_cast<char>(tag));
    out.append(payload);
}

std::string encodeFramePair(const FramePair& pair) {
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

// Flags byte (1: image, 2: report), then the image as length + body, then the report text.
std::string encodeStatsOutput(const StatsOutput& output) {
    std::string out;
    out.push_back(static_cast<char>((output.image ? 1 : 0) | (output.report ? 2 : 0)));
    if (output.image) {
        std::string body = encodeImage(*output.image);
        putU32(out, static_cast<std::uint32_t>(body.size()));
        out += body;
    }
    if (output.report) out += *output.report;
    return out;
}

std::optional<FramePair> decodeFramePair(std::string_view payload) {
    if (payload.size() != kPairBytes) return std::nullopt;
    auto filtered = std::make_shared<Frame>();
    auto original = std::make_shared<Frame>();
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
    if (flags & ~3u) return std::nullopt;
    std::size_t at = 1;
    StatsOutput out;
    if (flags & 1) {
        if (payload.size() < at + 4) return std::nullopt;
        const std::size_t len = getU32(payload, at);
        at += 4;
        if (payload.size() - at < len) return std::nullopt;
        out.image = decodeImageBody(payload.substr(at, len));
        if (!out.image) return std::nullopt;
        at += len;
    }
    if (flags & 2) {
        out.report = std::string(payload.substr(at));
    } else if (at != payload.size()) {
        return std::nullopt;
    }
    return out;
}

void MessageCutter::feed(std::string_view bytes) {
    if (broken_) return;
    // Drop what was consumed before growing, so the buffer holds at most one partial message.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<ChannelMessage> MessageCutter::next() {
    if (broken_) return std::nullopt;
    std::string_view rest(buffer_.data() + start_, buffer_.size() - start_);
    if (rest.size() < kHeaderSize) return std::nullopt;
    const std::uint32_t len = getU32(rest, 0);
    const auto tag = static_cast<std::uint8_t>(rest[4]);
    if (len == 0 || len > kMaxWorkerMessage || !knownTag(tag)) {
        broken_ = true;
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    }
    if (rest.size() < 4 + std::size_t{len}) return std::nullopt;
    ChannelMessage msg{static_cast<ChannelTag>(tag),
                       std::string(rest.substr(kHeaderSize, len - 1))};
    start_ += 4 + std::size_t{len};
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return msg;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

// --- the worker's end -------------------------------------------------------------------------

WorkerEndpoint::WorkerEndpoint(int fd) : fd_(fd) {}

WorkerEndpoint::~WorkerEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

bool WorkerEndpoint::hasInput() const {
    return !commands_.empty() || !pairs_.empty() || !samples_.empty() || eventSet_ || closed_;
}

void WorkerEndpoint::dispatch(ChannelMessage&& msg) {
    switch (msg.tag) {
        case ChannelTag::command:
            commands_.push_back(std::move(msg.payload));
            break;
        case ChannelTag::framePair:
            if (auto p = decodeFramePair(msg.payload)) pairs_.push_back(std::move(*p));
            break;
        case ChannelTag::event:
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
    char buf[kReadChunk];
    int wait = timeoutMs;
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        const ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            closed_ = true;
            return;
        }
        cutter_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        while (auto msg = cutter_.next()) dispatch(std::move(*msg));
        if (cutter_.broken()) {
            closed_ = true;
            return;
        }
        wait = 0;
    }
}

bool WorkerEndpoint::wait(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::duration<double>(seconds);
    pump(0);
    while (!hasInput()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
        if (left.count() <= 0) break;
        pump(static_cast<int>(left.count()));
    }
    return hasInput();
}

bool WorkerEndpoint::wait_event(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::duration<double>(seconds);
    pump(0);
    while (!eventSet_ && commands_.empty() && !closed_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
        if (left.count() <= 0) break;
        pump(static_cast<int>(left.count()));
    }
    return eventSet_;
}

std::optional<std::string> WorkerEndpoint::get_command() {
    pump(0);
    if (!commands_.empty()) {
        std::string c = std::move(commands_.front());
        commands_.pop_front();
        return c;
    }
    if (closed_ && !doneSynthesised_) {
        doneSynthesised_ = true;
        return std::string("done");
    }
    return std::nullopt;
}

std::optional<FramePair> WorkerEndpoint::get_pair() {
    if (pairs_.empty()) pump(0);
    if (pairs_.empty()) return std::nullopt;
    FramePair p = std::move(pairs_.front());
    pairs_.pop_front();
    return p;
}

std::optional<StatsSample> WorkerEndpoint::get_sample() {
    if (samples_.empty()) pump(0);
    if (samples_.empty()) return std::nullopt;
    StatsSample s = samples_.front();
    samples_.pop_front();
    return s;
}

bool WorkerEndpoint::event_is_set() {
    pump(0);
    return eventSet_;
}

bool WorkerEndpoint::put_image(const RgbImage& image) {
    outBuffer_.clear();
    appendMessage(outBuffer_, ChannelTag::image, encodeImage(image));
    return !closed_ && writeAll(fd_, outBuffer_);
}

bool WorkerEndpoint::put_stats_output(const StatsOutput& output) {
    outBuffer_.clear();
    appendMessage(outBuffer_, ChannelTag::statsOutput, encodeStatsOutput(output));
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
    if (role == WorkerRole::none) {
        std::fprintf(stderr, "unknown worker role %s\n", roleName);
        return 1;
    }
    int fd = kWorkerFd;
    if (const char* fdText = std::getenv(kWorkerFdEnv)) fd = std::atoi(fdText);
    int samplerate = kSampleRate;
    int waterfallSeconds = 275;
    if (const char* a = std::getenv(kWorkerArgsEnv)) {
        std::sscanf(a, "%d %d", &samplerate, &waterfallSeconds);
    }
    // The worker's own children (none today) must not start as workers again.
    ::unsetenv(kWorkerRoleEnv);
    ::unsetenv(kWorkerFdEnv);
    ::unsetenv(kWorkerArgsEnv);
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
