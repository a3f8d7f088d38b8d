#pragma once
// The sound card callback as the callback benchmarks drive it: the user's own stream playing, ten
// frames waiting in the playout buffer, one new arrival before each callback.
#include <array>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "core/shared/run_context.h"
#include "core/soundcard/soundcard.h"

namespace hush::bench {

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

struct CallbackBench {
    RunContext args;
    BenchPeers peers;
    Soundcard sc{Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 400, 0.05};
    Frame frame;
    std::array<std::int16_t, 400> in{}, out{};
    long long next = 1;

    CallbackBench() {
        sc.peers = &peers;
        sc.playingStreamId = "AB12";
        frame.fill(0.25);
        for (int i = 0; i < 10; ++i) arrive();
        callback();  // the stream change happens here, not in the measured calls
    }
    // One more own frame queued for playout; the captured chunks go, as the send loop takes them.
    void arrive() {
        sc.sendFrameToSoundcard("AB12", next++, peers.clock, 0.1, frame);
        while (sc.callbackInboundQ.pop()) {
        }
    }
    void callback() { sc.callback(in.data(), out.data(), out.size()); }
};

}  // namespace hush::bench
