/*
 * Passes received audio messages to process_udp_input and checks what comes out: the graph's
 * history and waterfall queue, the frames played through the fake links, the statistics and the
 * logs. A signal message carries the filtered frame alone, so its original has to be in the
 * client's frame saver first, which sent fills; a 2signals message carries both frames. The two
 * are mixed for playing by filteredPercentage, a share from 0 to 1.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/audio/audio_client.h"
#include "tests/support/audio_engine_rig.h"
#include "tests/support/audio_fakes.h"

namespace hush {
namespace {

using testing::FakeGraph;
using testing::FakeLinks;

std::string pcm(const Frame& f) {
    std::string out;
    appendPcm16(out, f, kSampleScale);
    return out;
}

// Whole numbers over 32768 are exact in double and in single precision, so these frames survive
// the trip through 16-bit samples and can be compared for equality, as long as start + 399 * step
// fits 16 bits.
Frame ramp(int start, int step) {
    Frame f;
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        f[i] = static_cast<double>(start + step * static_cast<int>(i)) / 32768.0;
    }
    return f;
}

// A frame's samples as doubles, so a kept (single precision) frame is held to the exact samples
// that arrived.
template <typename Samples>
std::vector<double> samples(const Samples& frame) {
    return {frame.begin(), frame.end()};
}

struct Inbound : ::testing::Test, testing::AudioEngineRig<FakeLinks, FakeGraph> {
    Inbound() {
        client->currentServerObject = server;
        filtered = ramp(-300, 3);
        original = ramp(1000, -7);
    }
    // As the send loop leaves it after sending frames 1..n, frame n sent at sentAt.
    void sent(long long n, double sentAt) {
        for (long long i = 1; i <= n; ++i)
            client->frameSaver.saver(i, SavedFrame{sentAt, original});
    }
    std::string signal(std::string_view id, long long num, std::string_view audio) {
        return std::string(id) + " " + std::to_string(num) + " 1765000000.25 " + std::string(audio);
    }

    Frame filtered;
    Frame original;
};

// Frame 5 was sent 0.4 s before the fake clock's present. Two figures come from that one age: the
// played frame is given 0.4 + 0.025 = 0.425 s, the statistic 0.4 - 0.025 = 0.375 s.
TEST_F(Inbound, OwnStreamIsPairedTimedBlendedAndQueued) {
    sent(5, links->clock - 0.4);
    client->filteredPercentage = 1.0;
    client->process_udp_input("signal  ", signal("AB12", 5, pcm(filtered)), true);

    ASSERT_EQ(graph.history.size(), 1u);
    EXPECT_EQ(samples(*graph.history[0].filtered), samples(filtered));
    EXPECT_EQ(samples(*graph.history[0].original), samples(original));
    FramePair w;
    ASSERT_TRUE(graph.toWaterfallQ.take(w));
    EXPECT_EQ(samples(*w.filtered), samples(filtered));
    EXPECT_TRUE(graph.event.consume());

    ASSERT_EQ(links->played.size(), 1u);
    const auto& p = links->played[0];
    EXPECT_EQ(p.sourceCode, "AB12");
    EXPECT_EQ(p.frameNo, 5);
    EXPECT_EQ(p.timeCreated, 1765000000.25);
    EXPECT_NEAR(p.latency, 0.4 + 0.025, 1e-6);  // epoch times carry ~0.2 µs steps
    EXPECT_EQ(p.data, filtered);                // all filtered: exactly the filtered frame

    const auto stats = graph.takeStats();
    int latencySamples = 0;
    for (const auto& s : stats) {
        if (s.nameText() == "network and server latency") {
            ++latencySamples;
            EXPECT_EQ(s.typeText(), "clocked");
            EXPECT_NEAR(s.value, 0.4 - 0.025, 1e-6);
        }
    }
    EXPECT_EQ(latencySamples, 1);
    EXPECT_EQ(FakeGraph::count(stats, "time to process received audio"), 1);
    EXPECT_TRUE(links->logs.empty());
}

// The second message has number 9, which was not saved (1 to 3 were), and still plays, since its
// original is the second 800 bytes of its audio. A share of 0 makes the output show which original
// was used.
TEST_F(Inbound, OtherStreamsAndTwoSignalsHaveNoLatency) {
    sent(3, links->clock - 0.4);
    client->filteredPercentage = 0.0;
    client->process_udp_input("signal  ", signal("ZZZ", 2, pcm(filtered)), false);
    client->process_udp_input("2signals", signal("AB12", 9, pcm(filtered) + pcm(ramp(5, 5))),
                              false);
    ASSERT_EQ(links->played.size(), 2u);
    EXPECT_EQ(links->played[0].latency, 0.0);
    EXPECT_EQ(links->played[0].data, original);  // no filtered share: exactly the original
    EXPECT_EQ(links->played[1].latency, 0.0);
    EXPECT_EQ(links->played[1].data, ramp(5, 5));  // the original carried in the message
    EXPECT_EQ(samples(*graph.history[1].filtered), samples(filtered));
    EXPECT_EQ(FakeGraph::count(graph.takeStats(), "network and server latency"), 0);
}

// Frame 1 is saved beforehand, so the audio length alone causes the drop: one byte short, one too
// many, and half of the 1600 bytes 2signals needs. Expecting exactly one statistic per pass relies
// on takeStats emptying the list.
TEST_F(Inbound, MalformedBodiesAreLoggedCountedAndDropped) {
    sent(1, links->clock);
    struct Case {
        std::string cmd;
        std::string body;
        std::string warning;
    };
    const Case cases[] = {
        {"signal  ", signal("AB12", 1, std::string(799, 'a')),
         "process udp input: signal: warning: corrupt udp packet"},
        {"signal  ", signal("AB12", 1, std::string(801, 'a')),
         "process udp input: signal: warning: corrupt udp packet"},
        {"2signals", signal("AB12", 1, std::string(800, 'a')),
         "process udp input: 2 signals: warning: corrupt udp packet"},
    };
    for (const auto& c : cases) {
        links->logs.clear();
        client->process_udp_input(c.cmd, c.body, true);
        ASSERT_EQ(links->logs.size(), 2u);
        EXPECT_EQ(links->logs[0].text, c.warning);
        EXPECT_TRUE(links->logs[1].text.starts_with(c.warning.substr(0, c.warning.find("warning")) +
                                                    "line "));
        const auto stats = graph.takeStats();
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0].nameText(), "corrupt udp packet");
    }
    EXPECT_TRUE(links->played.empty());
    EXPECT_TRUE(graph.history.empty());
}

// Both bodies have the right shape and fail later, first in the search for the original, then in
// reading the time. The exception must not leave the call; it becomes three log lines and a
// statistic. The logged length counts the audio part, 800 or 1600, without the header.
TEST_F(Inbound, FailuresAfterTheMatchAreGuarded) {
    // nothing sent yet: the ring has no original to pair with
    client->process_udp_input("signal  ", signal("AB12", 1, pcm(filtered)), true);
    ASSERT_EQ(links->logs.size(), 3u);
    EXPECT_EQ(links->logs[0].text.rfind(
                  "********** **** ***process udp input: signal: error.  exception: ", 0),
              0u);
    EXPECT_EQ(links->logs[2].text, "process udp input: signal: len line 800");
    for (const auto& l : links->logs) EXPECT_FALSE(l.opts.forServer);
    EXPECT_EQ(FakeGraph::count(graph.takeStats(), "corrupt udp packet"), 1);

    // a creation time of the right characters that is no number
    links->logs.clear();
    // Eleven characters of digits and points pass the pattern, but parsing refuses more than one
    // point.
    const std::string badTime = "AB12 1 1.2.3.4.5.6 " + pcm(filtered) + pcm(original);
    client->process_udp_input("2signals", badTime, false);
    ASSERT_EQ(links->logs.size(), 3u);
    EXPECT_EQ(links->logs[0].text.rfind(
                  "********** **** ***process udp input: 2 signals: error.  exception: ", 0),
              0u);
    EXPECT_EQ(links->logs[2].text, "process udp input: 2 signals: len line 1600");
    EXPECT_EQ(FakeGraph::count(graph.takeStats(), "corrupt udp packet - from buffer"), 1);
    EXPECT_TRUE(links->played.empty());
}

// While replaying, a live frame is still stored in the history and queued for the waterfall;
// playing is the step left out.
TEST_F(Inbound, ReplayKeepsLiveFramesOutOfTheSoundCard) {
    sent(1, links->clock);
    graph.replaying = true;
    client->process_udp_input("signal  ", signal("AB12", 1, pcm(filtered)), true);
    EXPECT_TRUE(links->played.empty());
    EXPECT_EQ(graph.history.size(), 1u);
    EXPECT_EQ(graph.toWaterfallQ.size_approx(), 1u);
}

// The flag is set after the client was built and still has to take effect, so the client cannot
// rely on a value read at construction.
TEST_F(Inbound, DisabledGraphGetsNoWaterfallFrames) {
    sent(1, links->clock);
    args.disable_graph = true;
    client->process_udp_input("signal  ", signal("AB12", 1, pcm(filtered)), true);
    EXPECT_EQ(graph.toWaterfallQ.size_approx(), 0u);
    EXPECT_FALSE(graph.event.consume());
    EXPECT_EQ(graph.history.size(), 1u);
    EXPECT_EQ(links->played.size(), 1u);
}

// The body is valid and its original saved, so the command alone decides. It must match in all
// eight characters, padding and case included: "signal " with one space is ignored.
TEST_F(Inbound, OtherCommandsAreIgnored) {
    sent(1, links->clock);
    for (const char* cmd : {"clear   ", "feed    ", "probe   ", "signal ", "SIGNAL  "}) {
        client->process_udp_input(cmd, signal("AB12", 1, pcm(filtered)), true);
    }
    EXPECT_TRUE(links->played.empty());
    EXPECT_TRUE(links->logs.empty());
    EXPECT_TRUE(graph.takeStats().empty());
}

}  // namespace
}  // namespace hush
