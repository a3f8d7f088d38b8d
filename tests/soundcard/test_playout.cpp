/*
 * Drives the sound callback without a sound card and checks what it plays, counts and displays.
 * Frames go in through sendFrameToSoundcard, which splits them into chunks on a queue; each
 * callback moves queued entries into a sorted buffer, plays at most one chunk and queues the
 * captured one for getFrameFromSoundcard. FakePeers supplies the clock, the known stream codes and
 * the statistics, so timing is exact. The first tests cover the helpers alone: number text, sample
 * conversion, gain, the buffer and the stream codes.
 */
#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/shared/shared_functions.h"
#include "core/soundcard/playout.h"
#include "core/soundcard/soundcard.h"
#include "tests/soundcard/fakes.h"

namespace hush {
namespace {

using test::constantFrame;
using test::FakePeers;
using test::pcm;

// --- number text, output conversion, buffer ---------------------------------------------------

TEST(DisplayNumber, ShortestRoundTripCutToFiveCharacters) {
    // The text is cut, not rounded, even where that loses an exponent or digits: 0.1 + 0.2 is
    // 0.30000000000000004 and shows as 0.300, 1.5e-05 as 1.5e-.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.2534, "0.253"},  {0.3, "0.3"},      {1.0, "1.0"},      {12.5, "12.5"},
        {1.5e-05, "1.5e-"}, {0.0001, "0.000"}, {1e16, "1e+16"},   {123456.7, "12345"},
        {-0.05, "-0.05"},   {0.0, "0.0"},      {2.5e-7, "2.5e-"}, {0.1 + 0.2, "0.300"},
    };
    for (const auto& c : cases) {
        char buf[32];
        std::size_t n = formatDisplayReal(c.value, buf);
        EXPECT_EQ(std::string(buf, n), c.text) << c.value;
    }
    char buf[32];
    EXPECT_EQ(std::string(buf, formatDisplayWhole(0, buf)), "0");
    // The minus sign uses one of the five characters.
    EXPECT_EQ(std::string(buf, formatDisplayWhole(-1234567, buf)), "-1234");
}

// The scale is 32768, so 0.5 gives 16384 and 1.0 would give 32768, one too many, and is held at
// 32767. -0.99999 gives -32767.67, which truncates to -32767 where rounding would give -32768. NaN
// becomes silence.
TEST(OutputStage, Pcm16TruncatesTowardZeroAndSaturates) {
    struct Case {
        double in;
        int out;
    } cases[] = {{1.0, 32767},       {-1.0, -32768}, {0.5, 16384}, {32767 / 32768.0, 32767},
                 {-0.99999, -32767}, {1e-6, 0},      {-1e-6, 0},   {std::nan(""), 0},
                 {4.0, 32767}};
    for (const auto& c : cases) EXPECT_EQ(toPcm16(c.in), c.out) << c.in;
}

// The gain is 3 to the power of the volume: 1 triples, 0 leaves the samples alone, -1 divides by
// three. Above a peak of 1 the whole chunk is divided by the peak plus 0.00001, here 1.50001,
// which keeps the shape of the wave. The result says whether that happened.
TEST(OutputStage, GainThenScaleDownAbovePeakOne) {
    std::array<double, 3> a{0.5, -0.25, 0.1};
    EXPECT_TRUE(applyGainAndClip(a.data(), a.size(), 1.0));  // 3x: peak 1.5
    EXPECT_DOUBLE_EQ(a[0], 1.5 / 1.50001);
    EXPECT_DOUBLE_EQ(a[1], -0.75 / 1.50001);

    std::array<double, 2> b{1.0, -1.0};  // a peak of exactly 1 is not scaled
    EXPECT_FALSE(applyGainAndClip(b.data(), b.size(), 0.0));
    EXPECT_EQ(b[0], 1.0);

    std::array<double, 1> c{0.9};
    EXPECT_FALSE(applyGainAndClip(c.data(), c.size(), -1.0));
    EXPECT_DOUBLE_EQ(c[0], 0.3);
}

TEST(PlayoutBufferTest, OrdersByFrameThenArrivalAndReusesSlots) {
    PlayoutBuffer buf(4);
    Frame f{};
    // The second argument is the arrival number. It decides between A and C, which share frame 12.
    ASSERT_TRUE(buf.push(12, 1, "A", 0, 0, f));
    ASSERT_TRUE(buf.push(10, 2, "B", 0, 0, f));
    ASSERT_TRUE(buf.push(12, 3, "C", 0, 0, f));
    ASSERT_TRUE(buf.push(-1, 4, "D", 0, 0, f));
    EXPECT_FALSE(buf.push(13, 5, "E", 0, 0, f));  // full
    buf.sort();
    ASSERT_EQ(buf.size(), 4u);
    EXPECT_EQ(buf[0].sourceCode, StreamCode("D"));
    EXPECT_EQ(buf[1].sourceCode, StreamCode("B"));
    EXPECT_EQ(buf[2].sourceCode, StreamCode("A"));
    EXPECT_EQ(buf[3].sourceCode, StreamCode("C"));

    // The filter keeps the entries for which the predicate is true, here A and C.
    buf.filter([](const BufferedEntry& e) { return e.frameNo == 12; });
    ASSERT_EQ(buf.size(), 2u);
    EXPECT_EQ(buf.front().sourceCode, StreamCode("A"));
    buf.pop_front();
    // After pop_front one entry is left, so three more fit in the four slots and the fourth is
    // refused. This fails if filter or pop_front does not give slots back.
    EXPECT_TRUE(buf.push(1, 6, "F", 0, 0, f));
    EXPECT_TRUE(buf.push(2, 7, "G", 0, 0, f));
    EXPECT_TRUE(buf.push(3, 8, "H", 0, 0, f));
    EXPECT_FALSE(buf.push(4, 9, "I", 0, 0, f));
}

TEST(StreamCodeTest, PacksShortCodesAndPublishesAtomically) {
    EXPECT_EQ(StreamCode("timewarp").str(), "timewarp");
    // A shorter code must not compare equal to a longer one that begins with it.
    EXPECT_NE(StreamCode("AB1"), StreamCode("AB12"));
    EXPECT_EQ(StreamCode(""), StreamCode());
    AtomicStreamCode id;
    EXPECT_EQ(id.load(), "");
    id = std::string("ZX9");
    EXPECT_EQ(id.load(), "ZX9");
    EXPECT_TRUE(id == "ZX9");

    SeqlockText t;
    t = "delay: 0.253 s";
    EXPECT_EQ(t.load(), "delay: 0.253 s");
    t = std::string(40, 'x');  // longer than the capacity: cut, never overrun
    EXPECT_EQ(t.load(), std::string(SeqlockText::kCapacity, 'x'));
}

// --- the callback's playout rules ---------------------------------------------------------------

// Frame n plays as the constant sample n / 1000, so the output tells which frame played.
double mark(long long n) {
    return static_cast<double>(n) / 1000.0;
}
// Goes through the same conversion as the expected values elsewhere, so that comparisons can be
// exact.
std::int16_t played(long long n) {
    return pcm(mark(n));
}

// One card with chunks of 400 samples, 0.05 s at 8000 Hz, and frames of the same size, so one
// queued frame is one callback's worth of sound. The card is declared after args and peers and is
// therefore destroyed before them.
class Callback : public ::testing::Test {
  protected:
    static constexpr const char* kOwn = "AB12";

    void SetUp() override {
        sc.peers = &peers;
        peers.known = {StreamCode(kOwn)};
        // Differs from the card's initial lastCode, so the first callback of a test sees a stream
        // change unless the test sets another code.
        sc.playingStreamId = kOwn;
    }

    // Queues frame n of `code`, created `age` seconds before the fake clock's now.
    void queue(long long n, double age = 0.1, double latency = 0.1, const char* code = kOwn,
               double value = -2) {
        sc.sendFrameToSoundcard(code, n, peers.clock - age, latency,
                                constantFrame(value == -2 ? mark(n) : value));
    }
    // Runs one callback. The queued chunks are constant, so the first sample stands for all of
    // them.
    std::int16_t tick() {
        EXPECT_EQ(sc.callback(in.data(), out.data(), out.size()), 0);  // paContinue
        return out[0];
    }
    // The sum of the recorded values; peers.count gives the number of records instead.
    double count(const char* name) const { return peers.total("count", name); }

    RunContext args;
    FakePeers peers;
    Soundcard sc{Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 400, 0.05};
    std::array<std::int16_t, 400> in{};
    std::array<std::int16_t, 400> out{};
};

TEST_F(Callback, BurstPlaysInOrderAndCountsTheGap) {
    queue(9);
    EXPECT_EQ(tick(), played(9));
    queue(10), queue(11), queue(14);
    EXPECT_EQ(tick(), played(10));
    EXPECT_EQ(tick(), played(11));
    EXPECT_EQ(count("lost packet count"), 0);
    EXPECT_EQ(tick(), played(14));
    // The gap from 11 to 14 is 14 - 11 - 1 = 2 frames, recorded when 14 plays and as one record of
    // 2.
    EXPECT_EQ(count("lost packet count"), 2);
    EXPECT_EQ(peers.count("count", "lost packet count"), 1);
    EXPECT_EQ(sc.lastFrame, 14);
    EXPECT_EQ(tick(), 0);  // nothing left: silence
}

TEST_F(Callback, LateFrameAfterANewerOneIsOutOfOrderButPlaysWhenAlone) {
    queue(11);
    tick();
    queue(13);
    EXPECT_EQ(tick(), played(13));
    queue(12);
    EXPECT_EQ(tick(), played(12));  // the only entry: its chunk is what plays
    EXPECT_EQ(count("out of order packet count"), 1);
    // An out-of-order frame must not move lastFrame back: from 12, frame 14 would count 13 as lost
    // a second time.
    EXPECT_EQ(sc.lastFrame, 13);
    queue(14);
    EXPECT_EQ(tick(), played(14));
    EXPECT_EQ(count("lost packet count"), 1);  // only 12's gap when 13 played

    // An out-of-order entry followed by a playable one: the later one plays.
    queue(10), queue(15);
    EXPECT_EQ(tick(), played(15));
    EXPECT_EQ(count("out of order packet count"), 2);
}

TEST_F(Callback, SameFrameFromTwoServersPlaysTheEarlierArrival) {
    peers.known = {StreamCode(kOwn), StreamCode("CD34")};
    queue(5, 0.1, 0.1, kOwn, 0.2);
    queue(5, 0.1, 0.1, "CD34", 0.3);
    // Both entries carry frame 5, so arrival order decides. The second then no longer exceeds
    // lastFrame, which makes it out of order.
    EXPECT_EQ(tick(), pcm(0.2));
    EXPECT_EQ(tick(), pcm(0.3));  // counted as out of order, played as the only entry
    EXPECT_EQ(count("out of order packet count"), 1);
    EXPECT_EQ(sc.lastFrame, 5);
}

TEST_F(Callback, LateOwnFrameDroppedOnlyWhenANewerOneWaits) {
    sc.maxDelayOverBest = 0.2;
    queue(1, 0.1, 0.3);
    tick();  // the average latency is now 0.3: the limit is 0.3 + 0.2 + 0.1
    ASSERT_EQ(sc.delayList.size(), 1u);
    EXPECT_EQ(sc.delayList[0], 0.3);

    // The delay is the age plus one chunk time: 0.6 + 0.05 = 0.65, above the limit of 0.6. Frame 3
    // is waiting behind it, so frame 2 can be given up.
    queue(2, 0.6, 0.3);  // delay 0.65
    queue(3, 0.1, 0.3);
    EXPECT_EQ(tick(), played(3));
    EXPECT_EQ(count("audio buffer exceeded count"), 1);
    EXPECT_EQ(count("lost packet count"), 0);  // the dropped frame still moves lastFrame

    queue(4, 0.6, 0.3);  // just as late, but nothing newer waits
    EXPECT_EQ(tick(), played(4));
    EXPECT_EQ(count("audio buffer exceeded count"), 1);

    queue(5, 0.5, 0.3);  // delay 0.55: within the limit
    queue(6, 0.1, 0.3);
    EXPECT_EQ(tick(), played(5));
    EXPECT_EQ(count("audio buffer exceeded count"), 1);
}

TEST_F(Callback, NothingDroppedAfterAStreamChangeUntilOneOwnFramePlayed) {
    // A stream change sets the average latency to 999 s, so a delay of 5.05 s is within the limit.
    // Once frame 1 has played, its latency of 0.1 replaces the 999 and frame 2 is too late, while
    // frame 3 plays because nothing newer waits.
    queue(1, 5.0), queue(2, 5.0), queue(3, 5.0);
    EXPECT_EQ(tick(), played(1));  // average 999 s
    EXPECT_EQ(count("audio buffer exceeded count"), 0);
    EXPECT_EQ(tick(), played(3));
    EXPECT_EQ(count("audio buffer exceeded count"), 1);
}

TEST_F(Callback, FirstCallbackWithoutStreamChangeTreatsNoLatenciesLikeAChange) {
    sc.playingStreamId = "-1";  // equals the initial lastCode: no stream change
    queue(1, 5.0), queue(2, 5.0);
    EXPECT_EQ(tick(), played(1));
    // The starting value must be gone from the list, leaving just the latency of the frame played.
    EXPECT_TRUE(sc.delayList.size() == 1 && sc.delayList[0] == 0.1);
    EXPECT_EQ(count("audio buffer exceeded count"), 0);
}

TEST_F(Callback, OwnFrameSetsDelayTextStatisticAndBoundedLatencyList) {
    // The text and the statistic show age plus chunk time, 0.25 + 0.05 = 0.3; the latency of 0.5
    // goes only into delayList.
    queue(1, 0.25, 0.5);
    tick();
    EXPECT_EQ(sc.displayTxt.load(), "delay: 0.3 s");
    EXPECT_EQ(peers.total("clocked", "delay including extra buffer"), 0.3);
    // Each latency equals its frame number, so the ends of the list show which 100 of the 150
    // frames were kept.
    for (int n = 2; n <= 150; ++n) {
        queue(n, 0.1, n);
        tick();
    }
    ASSERT_EQ(sc.delayList.size(), 100u);
    EXPECT_EQ(sc.delayList.front(), 51);  // the first 999 was replaced, then 50 fell out
    EXPECT_EQ(sc.delayList[99], 150);
}

TEST_F(Callback, TimeShiftReplayTakesOverTheBuffer) {
    queue(1), queue(2), queue(3);
    tick();
    EXPECT_EQ(sc.callbackStreamList.size(), 2u);
    EXPECT_EQ(sc.displayTxt.load().rfind("delay: ", 0), 0u);

    // The switch must also empty the buffer, where live frames 2 and 3 still wait.
    peers.timeShift = true;
    queue(4);  // live frames are not taken in during the replay
    sc.sendFrameToSoundcard("timewarp", -1, peers.clock, 0, constantFrame(0.5));
    EXPECT_EQ(tick(), pcm(0.5));
    EXPECT_TRUE(sc.callbackStreamList.empty());
    EXPECT_EQ(sc.displayTxt.load(), "");
    sc.sendFrameToSoundcard("timewarp", -1, peers.clock, 0, constantFrame(0.25));
    EXPECT_EQ(tick(), pcm(0.25));
    // Replay entries all carry frame number -1, so the order and loss checks must leave them out.
    EXPECT_EQ(count("out of order packet count") + count("lost packet count"), 0);

    peers.timeShift = false;  // back to the live stream: a stream change, sequence restarts
    queue(20);
    EXPECT_EQ(tick(), played(20));
    EXPECT_EQ(count("lost packet count"), 0);
}

TEST_F(Callback, AnotherUsersStreamShowsDriftAgainstItsQuickestFrame) {
    sc.playingStreamId = "ZZZ9";
    struct Step {
        double now;
        double age;  // now - creation time
        // The drift is the age less the smallest age so far: 1.25 - 1.0 = 0.25, then 0.75 - 0.5 =
        // 0.25. Ages and clock values are exact in binary, so the texts can be compared exactly.
        const char* text;
    } steps[] = {
        {2048.0, 1.0, "drift: 0 s"},      // first frame: the reference
        {2049.0, 1.25, "drift: 0.25 s"},  // took 0.25 s longer
        {2050.0, 0.5, "drift: 0 s"},      // quicker: new reference
        {2051.0, 0.75, "drift: 0.25 s"},
    };
    long long n = 0;
    for (const auto& s : steps) {
        peers.clock = s.now;
        queue(++n, s.age, 0, "ZZZ9");
        EXPECT_EQ(tick(), played(n));
        EXPECT_EQ(sc.displayTxt.load(), s.text) << n;
    }
    // Never dropped as late, even far behind with newer frames waiting.
    queue(5, 30.0, 0, "ZZZ9"), queue(6, 0.1, 0, "ZZZ9");
    EXPECT_EQ(tick(), played(5));
    EXPECT_EQ(tick(), played(6));
    EXPECT_EQ(count("audio buffer exceeded count"), 0);
    // The delay statistic is for this client's own streams only.
    EXPECT_EQ(peers.count("clocked", "delay including extra buffer"), 0);
}

TEST_F(Callback, GainClippingAndMute) {
    struct Case {
        double volume;
        bool mute;
        double sample;
        int expected;
        bool clipped;
    } cases[] = {
        {0.0, false, 0.5, pcm(0.5), false},
        {1.0, false, 0.5, pcm(1.5 / 1.50001), true},  // peak 1.5 scaled down
        {1.0, true, 0.5, 0, true},                    // detected and counted even when muted
        {1.0, false, 1.0 / 3, 32767, false},          // peak exactly 1: saturates
        {1.0, false, -1.0 / 3, -32768, false},
        {-1.0, false, 0.75, pcm(0.25), false},
    };
    long long n = 0;
    for (const auto& c : cases) {
        sc.volume = c.volume;
        sc.mute = c.mute;
        // Cleared by hand, so that each case sees only its own clipping.
        sc.clipping_detected = false;
        double before = count("audio output level too high");
        queue(++n, 0.1, 0.1, kOwn, c.sample);
        tick();
        EXPECT_EQ(out[0], c.expected) << c.volume << " " << c.sample;
        // The last sample shows that gain and mute reach the end of the chunk.
        EXPECT_EQ(out[399], c.expected);
        EXPECT_EQ(sc.clipping_detected.load(), c.clipped);
        EXPECT_EQ(count("audio output level too high") - before, c.clipped ? 1 : 0);
    }
    // No case, muted or not, may write into the card's block of silence.
    for (double z : sc.audioZeros) ASSERT_EQ(z, 0.0);
}

TEST_F(Callback, MuteStillConsumesCountsAndMeasures) {
    sc.mute = true;
    queue(1), queue(3);
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(tick(), 0);
    EXPECT_TRUE(sc.callbackStreamList.empty());
    // Frame 2 is missing between 1 and 3 and is counted although nothing is heard.
    EXPECT_EQ(count("lost packet count"), 1);
    EXPECT_EQ(peers.count("clocked", "delay including extra buffer"), 2);
    EXPECT_EQ(sc.displayTxt.load().rfind("delay: ", 0), 0u);
}

TEST_F(Callback, BypassPlaysTheCapturedChunkWhileFramesArrive) {
    sc.bypass = true;
    sc.volume = 1.0;
    in.fill(1000);
    queue(1), queue(2);
    EXPECT_EQ(tick(), 3000);  // the input, with gain
    // Bypass uses up one frame per callback, just as playing does, so no backlog builds up.
    EXPECT_EQ(sc.callbackStreamList.size(), 1u);
    EXPECT_EQ(sc.displayTxt.load().rfind("delay: ", 0), 0u);
    EXPECT_EQ(tick(), 3000);
    EXPECT_EQ(peers.count("clocked", "delay including extra buffer"), 2);
    EXPECT_EQ(tick(), 0);  // no frame: silence, not the input
    // In bypass the text goes with the first callback that finds no frame, without the five-second
    // wait of normal playing.
    EXPECT_EQ(sc.displayTxt.load(), "");
}

TEST_F(Callback, DisplayClearedAfterFiveSecondsWithoutFrames) {
    queue(1);
    tick();
    ASSERT_NE(sc.displayTxt.load(), "");
    // Five seconds are 100 callbacks of 0.05 s: after 99 empty ones the text still stands, and the
    // next one clears it.
    for (int i = 0; i < 99; ++i) EXPECT_EQ(tick(), 0);
    EXPECT_NE(sc.displayTxt.load(), "");
    tick();
    EXPECT_EQ(sc.displayTxt.load(), "");
}

TEST_F(Callback, CaptureQueuedAndSendLoopWokenOnlyWhileOnline) {
    // A ramp from -16000 to 15920 gives each sample its own value, so a shifted or reordered chunk
    // would show.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 80 - 16000);
    peers.online = false;
    tick();
    EXPECT_EQ(sc.callbackInboundQ.size_approx(), 0u);
    EXPECT_EQ(peers.wakes, 0);
    // The offline callback discarded its chunk, and an empty queue makes getFrameFromSoundcard
    // throw at once rather than wait.
    EXPECT_THROW(sc.getFrameFromSoundcard(), std::runtime_error);

    peers.online = true;
    tick();
    EXPECT_EQ(peers.wakes, 1);
    Frame f = sc.getFrameFromSoundcard();
    EXPECT_EQ(f[0], -16000 / 32768.0);
    EXPECT_EQ(f[399], (399 * 80 - 16000) / 32768.0);
    EXPECT_THROW(sc.getFrameFromSoundcard(), std::runtime_error);
}

TEST_F(Callback, StreamsOfOthersAreDiscardedUnlessPlaying) {
    queue(1, 0.1, 0.1, "QQQ1");  // neither our stream nor the one we listen to
    queue(2);
    EXPECT_EQ(tick(), played(2));
    // The foreign entry is thrown away when taken from the queue, not left to fill the buffer.
    EXPECT_TRUE(sc.callbackStreamList.empty());
}

TEST_F(Callback, DebugLossLinesReachTheLogThroughTheDrain) {
    shared_functions shared(args);
    args.shared = &shared;
    args.debug_loss = true;
    queue(1, 0.1, 0.1);
    tick();
    queue(4);  // 2 and 3 lost
    tick();
    queue(3);  // out of order
    tick();
    // Frame 6 has a delay of 5.05 s against an average latency of 0.1, since the frames played so
    // far had that latency.
    queue(6, 5.0), queue(7);  // 6 late with a newer frame waiting
    tick();
    sc.flushCallbackLog();  // queueing frames drains too; this takes the last line
    std::string all, line;
    while (shared.logMessageQ.try_dequeue(line)) all += line + "\n";
    EXPECT_NE(all.find("Debug: lost packet: frame no: 4  last frame no: 1\n"), std::string::npos)
        << all;
    EXPECT_NE(all.find("Debug: out of order packet: frame no: 3  last frame no: 4\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Debug: audio buffer exceeded: frame no: 6  avg latency: 0.1  this delay:"),
              std::string::npos)
        << all;
    // The drain returns the number of lines it moved; zero shows that none is left.
    EXPECT_EQ(sc.flushCallbackLog(), 0u);
    // The card belongs to the fixture and outlives the local shared, so the pointer must not be
    // left behind.
    args.shared = nullptr;
}

// A frame of two chunks: each chunk is one entry, the earlier one a chunk time older.
TEST(SoundcardChunks, FrameOfTwoChunksSplitsAndJoins) {
    RunContext args;
    FakePeers peers;
    // Chunks of 200 samples (0.025 s) and frames of 400 (0.05 s), so each frame takes two
    // callbacks.
    Soundcard sc{Soundcard::WithoutAudioLibrary{}, args, 8000, 200, 0.025, 400, 0.05};
    sc.peers = &peers;
    Frame data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<double>(i) / 1000;
    sc.sendFrameToSoundcard("AB12", 7, 100.0, 0.2, data);
    PlayoutEntry a, b;
    ASSERT_TRUE(sc.callbackOutboundQ.try_dequeue(a));
    ASSERT_TRUE(sc.callbackOutboundQ.try_dequeue(b));
    EXPECT_FALSE(sc.callbackOutboundQ.try_dequeue(b));
    // The given time belongs to the last chunk: 100.0 - 0.025 for the first half, 100.0 for the
    // second.
    EXPECT_EQ(a.timeCreated, 100.0 - 0.025);
    EXPECT_EQ(b.timeCreated, 100.0);
    EXPECT_EQ(a.frameNo, 7);
    EXPECT_EQ(b.latency, 0.2);
    EXPECT_EQ(a.chunk[199], data[199]);
    EXPECT_EQ(b.chunk[0], data[200]);

    std::array<std::int16_t, 200> in{}, out{};
    in.fill(100);
    sc.callback(in.data(), out.data(), 200);
    // The failed attempt must not use up the waiting half; it becomes samples 0 to 199 of the
    // frame joined below.
    EXPECT_THROW(sc.getFrameFromSoundcard(), std::runtime_error);  // half a frame waits
    in.fill(200);
    sc.callback(in.data(), out.data(), 200);
    Frame f = sc.getFrameFromSoundcard();
    EXPECT_EQ(f[199], 100 / 32768.0);
    EXPECT_EQ(f[200], 200 / 32768.0);
}

TEST(SoundcardChunks, RejectsFramesThatAreNotWholeChunks) {
    RunContext args;
    // 400 is not a multiple of 300. The extra parentheses keep the macro from splitting its
    // argument at the commas inside the braces.
    EXPECT_THROW((Soundcard{Soundcard::WithoutAudioLibrary{}, args, 8000, 300, 0.0375, 400, 0.05}),
                 std::invalid_argument);
    // 800 is two whole chunks of 400 and is still refused, so an even division alone does not make
    // a frame size acceptable.
    EXPECT_THROW((Soundcard{Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 800, 0.1}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace hush
