// The audio engine's per-frame work against the 50 ms frame: one send-loop pass (steps of one
// frame, the datagram send on a real loopback socket included) and one inbound "signal  " message
// (parse, pair, history, blend, queue).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/shared/clock.h"
#include "tests/support/quiet_audio_peers.h"

namespace {

using namespace hush;

// Sends every datagram for real to a loopback socket that nobody reads (the kernel drops what
// does not fit), the rest goes nowhere.
class BenchLinks : public testing::QuietAudioLinks {
  public:
    BenchLinks() {
        rx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        tx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(rx_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof to_;
        ::getsockname(rx_, reinterpret_cast<sockaddr*>(&to_), &len);
        for (std::size_t i = 0; i < kFrameSize; ++i) frame_[i] = (i % 50) / 100.0 - 0.2;
    }
    ~BenchLinks() override {
        ::close(rx_);
        ::close(tx_);
    }
    double now() override { return epochSeconds(); }
    std::size_t capturedChunks() override { return 1; }
    Frame getFrameFromSoundcard() override { return frame_; }
    void sendFrameToSoundcard(std::string_view, long long, double, double,
                              const Frame& data) override {
        benchmark::DoNotOptimize(data[0]);
    }
    void sendUdpMessage(ServerHandler*, std::string_view message, bool) override {
        // the message with its delimiter behind a fragment header, as the network manager sends it
        datagram_.assign("AB12 1 0 1 ");
        datagram_.append(message);
        datagram_.append(kMessageDelimiter);
        ::sendto(tx_, datagram_.data(), datagram_.size(), MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&to_), sizeof to_);
    }
    bool tcpOnline(ServerHandler*) override { return true; }

  private:
    int rx_ = -1;
    int tx_ = -1;
    sockaddr_in to_{};
    Frame frame_{};
    std::string datagram_;
};

// Keeps only the newest pair, so each frame's memory is freed as the history would free it.
class BenchGraph : public testing::QuietGraph {
  public:
    void add_audio_frame(FramePtr filtered, FramePtr original) override {
        last_ = {std::move(filtered), std::move(original)};
    }

  private:
    FramePair last_;
};

using Engine = testing::QuietEngine<BenchLinks, BenchGraph>;

void BM_SendLoopOneFrame(benchmark::State& state) {
    Engine e;
    for (auto _ : state) {
        e.client->processOneFrame();
        e.graph.drain();  // the worker feeder's job: a few takes, so frames are freed at once
    }
}
BENCHMARK(BM_SendLoopOneFrame)->Unit(benchmark::kMicrosecond);

void BM_InboundSignalOneFrame(benchmark::State& state) {
    Engine e;
    Frame original{};
    for (long long n = 1; n <= 150; ++n) e.client->frameSaver.saver(n, SavedFrame{1.0, original});
    Frame filtered;
    for (std::size_t i = 0; i < kFrameSize; ++i) filtered[i] = (i % 64) / 256.0 - 0.1;
    std::string body = "AB12 77 1765000000.1234567 ";
    appendPcm16(body, filtered, kSampleScale);
    for (auto _ : state) {
        e.client->process_udp_input("signal  ", body, true);
        e.graph.drain();  // the worker feeder's job: a few takes, so frames are freed at once
    }
}
BENCHMARK(BM_InboundSignalOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
