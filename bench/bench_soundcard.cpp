// One sound card callback with ten frames waiting in the playout buffer.
#include <array>
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "core/shared/run_context.h"
#include "core/soundcard/soundcard.h"

namespace hush {
namespace {

struct BenchPeers : CallbackPeers {
    double clock = 1.8e9;
    bool networkOnline() override { return true; }
    bool isKnownStream(StreamCode c) override { return c == StreamCode("AB12"); }
    bool isOwnStream(StreamCode c) override { return c == StreamCode("AB12"); }
    bool timeShiftActive() override { return false; }
    void wakeSendLoop() override {}
    void putStat(const StatsSample& s) override { benchmark::DoNotOptimize(s); }
    double now() override { return clock; }
};

void BM_SoundcardCallbackTenWaiting(benchmark::State& state) {
    RunContext args;
    BenchPeers peers;
    Soundcard sc{Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 400, 0.05};
    sc.peers = &peers;
    sc.playingStreamId = "AB12";
    Frame frame;
    frame.fill(0.25);
    std::array<std::int16_t, 400> in{}, out{};
    long long next = 1;
    // Ten own frames wait; each callback plays one, takes in one new arrival and sorts.
    for (int i = 0; i < 10; ++i) sc.sendFrameToSoundcard("AB12", next++, peers.clock, 0.1, frame);
    sc.callback(in.data(), out.data(), out.size());
    // Timed by hand around the callback alone: pausing the library's timer costs more than
    // the callback itself.
    for (auto _ : state) {
        sc.sendFrameToSoundcard("AB12", next++, peers.clock, 0.1, frame);
        while (sc.callbackInboundQ.pop()) {
        }
        auto t0 = std::chrono::steady_clock::now();
        sc.callback(in.data(), out.data(), out.size());
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["buffered"] = static_cast<double>(sc.callbackStreamList.size());
}
BENCHMARK(BM_SoundcardCallbackTenWaiting)->UseManualTime();

}  // namespace
}  // namespace hush
