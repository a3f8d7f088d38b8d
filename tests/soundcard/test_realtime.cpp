// Proves that the audio callback allocates nothing and takes no lock in steady state: the test
// binary counts heap calls and lock calls made on the callback's thread while it runs.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/network/multiserver_internet.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/wiring/run_context_peers.h"
#include "tests/soundcard/fakes.h"
#include "tests/support/heap_lock_counter.h"
#include "tests/support/quiet_audio_peers.h"

namespace hush {
namespace {

using test::counted;
using test::Counts;

// The probes must see what they claim to count, or a zero below would prove nothing.
TEST(RealTimeProbe, SeesAllocationsAndLocks) {
    std::mutex m;
    Counts c = counted([&] {
        auto p = std::make_unique<std::array<char, 64>>();
        std::lock_guard g(m);
        (void)p;
    });
    EXPECT_GE(c.heap, 1);
#ifdef HUSH_COUNTS_LOCKS
    EXPECT_GE(c.locks, 1);
#endif
}

// The graph handler as the callback meets it: its time-shift flag and statistics queue.
struct TestGraph : testing::QuietGraph {
    std::atomic<bool> shifting{false};
    bool time_shift_active() override { return shifting.load(std::memory_order_relaxed); }
};

// The callback on the real network manager (client-ID map, online flag), the real audio engine
// (clock event), a graph handler, the logging service and debug-loss lines, fed a mix of
// in-order, late, duplicate and out-of-order frames, another user's stream and replay frames:
// every step of process() and each of its branches runs under the counters.
TEST(RealTime, CallbackNeitherAllocatesNorLocksInSteadyState) {
    RunContext args;
    args.debug_loss = true;
    shared_functions shared(args);
    args.shared = &shared;
    TestGraph graph;
    args.graph = &graph;
    MultiServer_Internet internet(args, MultiServer_Internet::NoThreads{}, false);
    args.internet = &internet;
    std::shared_ptr<void> engine = test::idleAudioEngine(args);
    RunContextPeers peers(args);
    Soundcard sc{Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 400, 0.05, &peers};
    args.soundcard = &sc;

    // identities only, never used; a connection holds one client ID at a time
    auto* serverA = reinterpret_cast<ServerHandler*>(&internet);
    auto* serverB = reinterpret_cast<ServerHandler*>(&graph);
    ASSERT_TRUE(internet.clientId_to_serverObject.set("AB12", serverA));
    ASSERT_TRUE(internet.clientId_to_serverObject.set("CD34", serverB));
    internet.online = true;
    sc.playingStreamId = "AB12";
    sc.volume = 1.0;  // some chunks clip

    std::array<std::int16_t, 400> in{}, out{};
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>((i % 50) * 400);
    Frame loud;
    loud.fill(0.6);

    constexpr int kWarmUp = 200;
    constexpr int kRuns = 3000;
    long long next = 1;
    Counts total{0, 0};
    int maxBuffered = 0;
    int lateDropped = 0;
    std::set<std::string> branches;  // statistics names and display texts seen after warm-up
    for (int run = 0; run < kWarmUp + kRuns; ++run) {
        // The callback reads the wall clock: frames are stamped against it, so the late ones
        // really are late whatever the date.
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // Producers (not counted): what the network and the send loop would queue.
        switch (run % 10) {
            case 0:  // a burst, one of them late
                sc.sendFrameToSoundcard("AB12", next, now - 2.0, 0.1, loud);
                sc.sendFrameToSoundcard("AB12", next + 1, now - 0.1, 0.1, loud);
                sc.sendFrameToSoundcard("AB12", next + 2, now - 0.1, 0.1, loud);
                next += 3;
                break;
            case 2:  // the same frame from a second server
                sc.sendFrameToSoundcard("AB12", next, now - 0.1, 0.1, loud);
                sc.sendFrameToSoundcard("CD34", next, now - 0.1, 0.1, loud);
                ++next;
                break;
            case 4:  // a gap, then the missing frame out of order
                sc.sendFrameToSoundcard("AB12", next + 1, now - 0.1, 0.1, loud);
                sc.sendFrameToSoundcard("AB12", next, now - 0.1, 0.1, loud);
                next += 2;
                break;
            case 6:  // a stream nobody listens to, and replay frames while a replay runs
                sc.sendFrameToSoundcard("QQQ1", 5, now - 0.1, 0, loud);
                graph.shifting = (run / 10) % 7 == 3;
                sc.sendFrameToSoundcard("timewarp", -1, now, 0, loud);
                break;
            case 8:  // listening to another user for a while
                sc.playingStreamId = (run / 10) % 5 == 1 ? "ZZZ9" : "AB12";
                sc.sendFrameToSoundcard("ZZZ9", run, now - 0.3, 0, loud);
                break;
            default:
                sc.sendFrameToSoundcard("AB12", next++, now - 0.1, 0.1, loud);
        }
        sc.mute = run % 97 == 0;
        sc.bypass = run % 89 == 0;

        Counts c = counted([&] { sc.callback(in.data(), out.data(), out.size()); });
        if (run >= kWarmUp) {
            total.heap += c.heap;
            total.locks += c.locks;
        }
        maxBuffered = std::max<int>(maxBuffered, static_cast<int>(sc.callbackStreamList.size()));

        // Consumers (not counted): the send loop, the statistics feeder, the log drain.
        while (sc.callbackInboundQ.size_approx() > 0) sc.getFrameFromSoundcard();
        StatsSample s;
        while (graph.toStatsQ.take(s)) {
            if (run >= kWarmUp && s.nameText() == "audio buffer exceeded count") ++lateDropped;
            if (run >= kWarmUp) branches.insert(std::string(s.nameText()));
        }
        if (run >= kWarmUp) branches.insert(sc.displayTxt.load().substr(0, 6));
        std::string line;
        while (shared.logMessageQ.try_dequeue(line)) {
        }
    }
    EXPECT_EQ(total.heap, 0) << "heap calls on the audio thread";
#ifdef HUSH_COUNTS_LOCKS
    EXPECT_EQ(total.locks, 0) << "lock calls on the audio thread";
#endif
    // The mix really exercised the rules.
    EXPECT_GT(maxBuffered, 1);
    EXPECT_GT(lateDropped, kRuns / 20) << "the late-frame branch ran";
    for (const char* branch :
         {"lost packet count", "out of order packet count", "audio output level too high",
          "delay including extra buffer", "delay:", "drift:", ""})
        EXPECT_EQ(branches.count(branch), 1u) << "never ran: \"" << branch << '"';
    EXPECT_GT(sc.counter, static_cast<std::uint64_t>(kRuns));
    EXPECT_TRUE(test::clockEventSet(args));
}

}  // namespace
}  // namespace hush
