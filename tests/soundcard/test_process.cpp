// One pass of the callback, driven with plain buffers through process(): what is written where,
// which entries each stream code takes in, the mute and bypass choices, the callback's log lines
// and how a failure reaches the audio library. The playout rules themselves (order, loss, late
// drops, delay and drift texts) are in test_playout.cpp.
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <portaudio.h>

#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "tests/soundcard/fakes.h"

namespace hush {
namespace {

using test::constantFrame;
using test::FakePeers;
using test::pcm;

constexpr const char* kOwn = "AB12";
constexpr const char* kOwnOther = "CD34";  // this client's stream on a second server
constexpr const char* kOtherUser = "ZZZ9";

class Process : public ::testing::Test {
  protected:
    void SetUp() override {
        sc.peers = &peers;
        peers.known = {StreamCode(kOwn), StreamCode(kOwnOther)};
        sc.playingStreamId = kOwn;
    }

    // Queues frame n of `code` as a constant chunk of `value`, created 0.1 s ago.
    void queue(const char* code, long long n, double value = 0.25, double age = 0.1) {
        sc.sendFrameToSoundcard(code, n, peers.clock - age, 0.1, constantFrame(value));
    }

    RunContext args;
    FakePeers peers;
    Soundcard sc{Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 400, 0.05};
};

// The library may hand over fewer or more samples than a chunk, or no input at all: exactly
// `frames` samples are written, those past the chunk and those with nothing to play are
// silent, the input never reaches the output, and the captured chunk is padded with silence.
TEST_F(Process, WritesTheSamplesAskedForAndSilenceWhereNothingPlays) {
    constexpr std::int16_t kUntouched = 0x5A5A;
    constexpr std::int16_t kInput = 1000;
    struct Case {
        std::size_t frames;
        bool input;
        bool frameWaits;
    } cases[] = {
        {400, true, true}, {400, true, false}, {600, true, true},
        {100, true, true}, {400, false, true}, {100, false, false},
    };
    long long n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " samples, input " << c.input
                                        << ", frame waits " << c.frameWaits);
        std::vector<std::int16_t> in(c.frames, kInput);
        // A chunk of guard: an overrun shows as a failure here, not as a corrupt heap.
        std::vector<std::int16_t> out(c.frames + 400, kUntouched);
        if (c.frameWaits) queue(kOwn, ++n);
        sc.process(c.input ? in.data() : nullptr, out.data(), c.frames, peers);

        const std::int16_t playing = c.frameWaits ? pcm(0.25) : 0;
        for (std::size_t i = 0; i < c.frames; ++i)
            ASSERT_EQ(out[i], i < 400 ? playing : 0) << "sample " << i;
        for (std::size_t i = c.frames; i < out.size(); ++i)
            ASSERT_EQ(out[i], kUntouched) << "written past the buffer at " << i;

        const Frame captured = sc.getFrameFromSoundcard();
        for (std::size_t i = 0; i < 400; ++i) {
            const double expected = c.input && i < c.frames ? kInput / 32768.0 : 0.0;
            ASSERT_EQ(captured[i], expected) << "captured sample " << i;
        }
    }
}

// Which queued entries each stream code takes into the playout buffer: its own stream, and,
// outside a replay, any of this client's streams. Bypass is a code of its own, so a replay's
// frames and another user's stream are not taken in while it is on.
TEST_F(Process, EachStreamCodeTakesInItsOwnEntries) {
    const char* sources[] = {kOwn, kOwnOther, kOtherUser, "QQQ1", "timewarp"};
    struct Case {
        const char* playing;
        bool bypass;
        bool replay;
        std::array<bool, 5> taken;  // per source above
    } cases[] = {
        {kOwn, false, false, {true, true, false, false, false}},
        {kOtherUser, false, false, {true, true, true, false, false}},
        {kOwn, false, true, {false, false, false, false, true}},
        {kOwn, true, false, {true, true, false, false, false}},
        {kOtherUser, true, false, {true, true, false, false, false}},
        {kOwn, true, true, {true, true, false, false, false}},  // bypass wins over the replay
    };
    std::array<std::int16_t, 400> in{}, out{};
    for (const auto& c : cases) {
        sc.playingStreamId = c.playing;
        sc.bypass = c.bypass;
        peers.timeShift = c.replay;
        for (std::size_t s = 0; s < std::size(sources); ++s) {
            SCOPED_TRACE(testing::Message() << "playing " << c.playing << ", bypass " << c.bypass
                                            << ", replay " << c.replay << ": " << sources[s]);
            queue(sources[s], -1);
            const std::uint64_t before = sc.counter;
            sc.process(in.data(), out.data(), out.size(), peers);
            EXPECT_EQ(sc.counter - before, c.taken[s] ? 1u : 0u);
            EXPECT_TRUE(sc.callbackStreamList.empty());  // taken in and played, or discarded
        }
    }
}

// Mute silences whatever was chosen, bypass chooses the captured input (sample for sample, with
// the gain) instead of the frame; either way a waiting frame is consumed and measured. Without
// a frame, bypass plays silence, not the input.
TEST_F(Process, MuteAndBypassDecideWhatComesOut) {
    std::array<std::int16_t, 400> in{}, out{};
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 20 - 4000);
    enum class Plays { frame, input, silence };
    struct Case {
        bool mute;
        bool bypass;
        bool frameWaits;
        Plays plays;
    } cases[] = {
        {false, false, true, Plays::frame},   {false, true, true, Plays::input},
        {true, false, true, Plays::silence},  {true, true, true, Plays::silence},
        {false, true, false, Plays::silence}, {false, false, false, Plays::silence},
        {true, true, false, Plays::silence},
    };
    sc.volume = 0.5;  // gain sqrt(3): the input is scaled, not copied raw
    const double gain = std::pow(3.0, 0.5);
    long long n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mute " << c.mute << ", bypass " << c.bypass
                                        << ", frame waits " << c.frameWaits);
        sc.mute = c.mute;
        sc.bypass = c.bypass;
        if (c.frameWaits) queue(kOwn, ++n, 0.25);
        const int measured = peers.count("clocked", "delay including extra buffer");
        sc.process(in.data(), out.data(), out.size(), peers);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::int16_t expected = c.plays == Plays::frame   ? pcm(0.25 * gain)
                                          : c.plays == Plays::input ? pcm(in[i] / 32768.0 * gain)
                                                                    : 0;
            ASSERT_EQ(out[i], expected) << "sample " << i;
        }
        EXPECT_TRUE(sc.callbackStreamList.empty());
        EXPECT_EQ(peers.count("clocked", "delay including extra buffer") - measured,
                  c.frameWaits ? 1 : 0);
    }
}

// The loss lines are for debugging: without debug_loss a gap, an out-of-order frame and a late
// drop are counted but not logged. A full playout buffer is always logged, once per frame
// dropped, through the same drain.
TEST_F(Process, LossLinesOnlyWithDebugLossButAFullBufferAlwaysLogs) {
    shared_functions shared(args);
    args.shared = &shared;
    std::array<std::int16_t, 400> in{}, out{};
    auto pass = [&] { sc.process(in.data(), out.data(), out.size(), peers); };

    queue(kOwn, 1), pass();
    queue(kOwn, 4), pass();                             // 2 and 3 lost
    queue(kOwn, 3), pass();                             // out of order
    queue(kOwn, 6, 0.25, 5.0), queue(kOwn, 7), pass();  // 6 late with 7 waiting
    EXPECT_EQ(peers.total("count", "lost packet count"), 2);
    EXPECT_EQ(peers.total("count", "out of order packet count"), 1);
    EXPECT_EQ(peers.total("count", "audio buffer exceeded count"), 1);
    ASSERT_TRUE(sc.callbackStreamList.empty());

    const std::size_t capacity = sc.callbackStreamList.capacity();
    for (std::size_t i = 0; i < capacity + 2; ++i) queue(kOwn, 100 + static_cast<long long>(i));
    pass();
    sc.flushCallbackLog();
    std::vector<std::string> lines;
    std::string line;
    while (shared.logMessageQ.try_dequeue(line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines.front());
    const std::string full = "soundcard: callback: warning: playout buffer full, frame dropped: ";
    EXPECT_TRUE(lines[0].ends_with(full + std::to_string(100 + capacity))) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(full + std::to_string(101 + capacity))) << lines[1];
    EXPECT_EQ(sc.callbackStreamList.size(), capacity - 1);  // one played
    args.shared = nullptr;
}

// A step that fails makes process() throw; the callback answers the library with its abort
// result rather than let the failure cross into the library's thread.
TEST_F(Process, AFailingStepReachesTheLibraryAsAbort) {
    struct BrokenClock : FakePeers {
        double now() override { throw std::runtime_error("clock"); }
    } broken;
    broken.known = peers.known;
    sc.peers = &broken;
    std::array<std::int16_t, 400> in{}, out{};
    queue(kOwn, 1);
    EXPECT_THROW(sc.process(in.data(), out.data(), out.size(), broken), std::runtime_error);
    EXPECT_EQ(sc.callback(in.data(), out.data(), out.size()), paAbort);

    sc.peers = &peers;  // the same entry plays once the clock answers
    EXPECT_EQ(sc.callback(in.data(), out.data(), out.size()), paContinue);
    EXPECT_EQ(out[0], pcm(0.25));
}

}  // namespace
}  // namespace hush
