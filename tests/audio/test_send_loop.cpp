/*
 * Drives the client's send loop with captured frames and checks what leaves it: feed messages over
 * UDP, recordings over TCP, frames played during time shift, logs and pop-ups. The SendLoop tests
 * run the loop's steps by hand, one processOneFrame per captured frame, against a fake clock, so
 * counts are exact; the last test runs the real thread and steers it by wake-ups. State lives on
 * from frame to frame (standby, frame number, file position, recording), so the order of frames
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/audio/audio_client.h"
#include "tests/support/audio_engine_rig.h"
#include "tests/support/audio_fakes.h"

namespace hush {
namespace {

using testing::constantFrame;
using testing::FakeGraph;
using testing::FakeLinks;

// The audio part of a "feed    " message as 16-bit values.
std::vector<int> feedSamples(const std::string& msg) {
    // Taken from the end of the message, so the length of the header does not matter and savesig
    // messages can be read this way too.
    const std::string_view audio = std::string_view(msg).substr(msg.size() - kFrameBytes);
    std::vector<int> out;
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        const auto lo = static_cast<unsigned char>(audio[2 * i]);
        const auto hi = static_cast<unsigned char>(audio[2 * i + 1]);
        out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
    }
    return out;
}

struct SendLoop : ::testing::Test, testing::AudioEngineRig<FakeLinks, FakeGraph> {
    SendLoop() {
        links->theOnlineServer = server;
        client->currentServerObject = server;
    }

    // Captures one frame and runs the loop's steps for it.
    void frame(const Frame& f) {
        links->capture(f);
        client->processOneFrame();
    }
    std::vector<std::string> feeds() {
        std::vector<std::string> out;
        for (const auto& u : links->udp) {
            if (u.message.starts_with("feed    ")) out.push_back(u.message);
        }
        return out;
    }
    int clears() {
        int n = 0;
        for (const auto& u : links->udp) n += u.message == "clear   " && u.server == server;
        return n;
    }

    int recorderTag = 0;
    // Serves as an identity alone: the address of an int dressed as a ServerHandler pointer, fit
    // for comparing and as a key in tcpUp, but not to be dereferenced.
    ServerHandler* recorder = reinterpret_cast<ServerHandler*>(&recorderTag);
};

// At 400 samples per frame and 8 kHz, 6000 frames are 300 s of quiet. The first 5999 are still
// sent; the one that reaches the limit is not, so frameNo stops at 5999 and the first loud frame
// takes number 6000.
TEST_F(SendLoop, SilenceStandbyAfter6000QuietFramesAndLeavingIt) {
    // The limit lies between 0.0149, still quiet, and 0.015, which ends standby further down.
    Frame deepNegative = constantFrame(-0.9);  // signed maximum 0.0149: still silence
    deepNegative[7] = 0.0149;
    for (int i = 1; i <= 5999; ++i) frame(i % 2 ? constantFrame(0.0) : deepNegative);
    EXPECT_FALSE(client->standby);
    EXPECT_EQ(feeds().size(), 5999u);
    EXPECT_TRUE(links->logs.empty());

    frame(constantFrame(0.0));  // the 6000th
    EXPECT_TRUE(client->standby);
    EXPECT_EQ(client->standbyText.get(), "  standby (silence)");
    EXPECT_EQ(links->logTexts(),
              std::vector<std::string>{
                  "audio client: soundcard: warning: no sound detected - entering standby"});
    frame(constantFrame(0.0));  // the 6001st logs nothing more and sends nothing
    EXPECT_EQ(links->logs.size(), 1u);
    EXPECT_EQ(feeds().size(), 5999u);
    EXPECT_EQ(client->frameNo, 5999);

    frame(constantFrame(0.015));  // loud enough: the cause ends, and so does standby
    EXPECT_FALSE(client->standby);
    EXPECT_EQ(client->standbyText.get(), "");
    // The clears go out ahead of the feed message, which is the last one in the list.
    EXPECT_EQ(clears(), 2);
    EXPECT_EQ(links->logTexts().back(), "audio client: soundcard: info: leaving standby");
    ASSERT_EQ(feeds().size(), 6000u);  // the loud frame itself goes out
    EXPECT_EQ(links->udp.back().message.substr(0, 13), "feed    6000 ");
    EXPECT_TRUE(links->udp.back().alreadyEncoded);
}

// Mute and bypass lead to standby at an age of 900 s, that value included. The text names one
// cause, silence before mute before bypass, while the log gets a line for every cause in the same
// order.
TEST_F(SendLoop, MuteAndBypassStandbyTextsAndPriority) {
    const std::string muted = "audio client: soundcard: info: audio muted - entering standby";
    const std::string bypassed =
        "audio client: soundcard: info: audio in bypass - entering standby";
    const std::string silent =
        "audio client: soundcard: warning: no sound detected - entering standby";
    struct Case {
        const char* name;
        bool silence;
        double muteAge;    // < 0: mute off
        double bypassAge;  // < 0: bypass off
        bool standby;
        std::string text;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"mute 899 s", false, 899.0, -1, false, "", {}},
        {"mute 900 s", false, 900.0, -1, true, "  standby (muted)", {muted}},
        {"bypass 899.99 s", false, -1, 899.99, false, "", {}},
        {"bypass 900 s", false, -1, 900.0, true, "  standby (bypassed)", {bypassed}},
        {"mute and bypass", false, 950.0, 901.0, true, "  standby (muted)", {muted, bypassed}},
        {"silence and mute", true, 900.0, -1, true, "  standby (silence)", {silent, muted}},
        {"all three", true, 1000.0, 1000.0, true, "  standby (silence)", {silent, muted, bypassed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A single silent frame is now enough to bring on standby.
        args.MAX_CONSEC_SILENCE = 1;
        // A new client per case, since standby would carry over. The third argument, false, leaves
        // the loop thread out, so frame drives the steps. The links pointer has to be fetched
        // again on the next line, as the old fakes end with the old client.
        client = std::make_unique<audio_client>(args, std::make_unique<FakeLinks>(), false);
        links = static_cast<FakeLinks*>(client->links.get());
        links->theOnlineServer = server;
        client->currentServerObject = server;
        links->controls.mute = c.muteAge >= 0;
        links->controls.muteTime = links->clock - c.muteAge;
        links->controls.bypass = c.bypassAge >= 0;
        links->controls.bypassTime = links->clock - c.bypassAge;
        const Frame f = constantFrame(c.silence ? 0.0 : 0.5);
        frame(f);
        frame(f);  // a second frame in the same state logs nothing more
        EXPECT_EQ(client->standby, c.standby);
        EXPECT_EQ(client->standbyText.get(), c.text);
        EXPECT_EQ(links->logTexts(), c.logs);
        EXPECT_EQ(feeds().size(), c.standby ? 0u : 2u);
    }
}

TEST_F(SendLoop, StandbyEndsOnlyWhenEveryCauseHasEnded) {
    links->controls = {true, links->clock - 900, true, links->clock - 900};
    frame(constantFrame(0.5));
    ASSERT_TRUE(client->standby);
    // Bypass alone keeps standby going, and no clear is sent until it ends too.
    links->controls.mute = false;
    frame(constantFrame(0.5));
    EXPECT_TRUE(client->standby);
    EXPECT_EQ(clears(), 0);
    links->controls.bypass = false;
    links->isOnline = true;
    frame(constantFrame(0.5));
    EXPECT_FALSE(client->standby);
    EXPECT_EQ(clears(), 2);
    EXPECT_EQ(feeds().size(), 1u);
}

// Leaving standby does not depend on the connection: the state and the log line change as usual,
// while the clears and the frame itself stay unsent.
TEST_F(SendLoop, LeavingStandbyOfflineSendsNoClear) {
    links->controls = {true, links->clock - 900, false, 0};
    frame(constantFrame(0.5));
    links->controls.mute = false;
    links->isOnline = false;
    frame(constantFrame(0.5));
    EXPECT_FALSE(client->standby);
    EXPECT_EQ(links->udp.size(), 0u);
    EXPECT_EQ(links->logTexts().back(), "audio client: soundcard: info: leaving standby");
}

// One sample at -1.0 makes the whole frame be divided by 1.00001: sample 3 becomes -32766.67, sent
// as -32766 instead of -32767. A peak of 0.999 is left alone and sent as 32734.
TEST_F(SendLoop, NegativeFullScaleIsPulledInsideAndCounted) {
    Frame f = constantFrame(0.25);
    f[3] = -1.0;
    frame(f);
    Frame loud = constantFrame(0.999);
    frame(loud);
    const auto stats = graph.takeStats();
    EXPECT_EQ(FakeGraph::count(stats, "audio input level too high"), 1);
    ASSERT_EQ(feeds().size(), 2u);
    auto scaled = feedSamples(feeds()[0]);
    EXPECT_EQ(scaled[3], static_cast<int>(-1.0 / 1.00001 * 32767));
    EXPECT_EQ(scaled[0], static_cast<int>(0.25 / 1.00001 * 32767));
    EXPECT_EQ(feedSamples(feeds()[1])[0], static_cast<int>(0.999 * 32767));
    EXPECT_EQ(FakeGraph::count(stats, "time to process outbound audio"), 2);
}

// 1000 samples hold two whole frames of 400; the last 200 are not sent. The file's name is emptied
// during the second frame, and the third carries captured sound again. With the feed off, just the
// first of the three frames goes out.
TEST_F(SendLoop, AFileOf1000SamplesFeedsTwoFrames) {
    for (bool feedOn : {false, true}) {
        SCOPED_TRACE(feedOn ? "feed on" : "feed off");
        links->udp.clear();
        auto data = std::make_shared<std::vector<double>>(1000);
        for (std::size_t i = 0; i < data->size(); ++i) (*data)[i] = static_cast<double>(i) / 2000.0;
        client->feed = feedOn;
        client->sendFileData.store(data);
        client->sendFileChunk = 0;
        client->sendFile = "noise.wav";

        frame(constantFrame(0.0));
        EXPECT_EQ(client->sendFile.get(), "noise.wav");
        EXPECT_EQ(client->sendFileChunk, 1);
        EXPECT_EQ(client->sendFileMaxChunks, 2);
        frame(constantFrame(0.0));
        EXPECT_EQ(client->sendFile.get(), "");
        EXPECT_EQ(client->sendFileChunk, 2);
        frame(constantFrame(0.3));

        const auto sent = feeds();
        ASSERT_EQ(sent.size(), feedOn ? 3u : 1u);
        EXPECT_EQ(feedSamples(sent[0])[399], static_cast<int>(399 / 2000.0 * 32767));
        if (feedOn) {
            EXPECT_EQ(feedSamples(sent[1])[0], static_cast<int>(400 / 2000.0 * 32767));
            EXPECT_EQ(feedSamples(sent[2])[0], static_cast<int>(0.3 * 32767));  // captured again
        }
    }
    EXPECT_EQ(client->silenceConsec, 0);  // silent captured frames while feeding are not counted
}

TEST_F(SendLoop, FileProgressIsShownOnlyWhenItsRoundedValueChanges) {
    client->sendFileData.store(std::make_shared<std::vector<double>>(4000, 0.1));
    client->sendFile = "long.wav";
    links->settingsOpen = true;
    for (int i = 0; i < 12; ++i) frame(constantFrame(0.2));
    ASSERT_EQ(links->fileOffsets.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(links->fileOffsets[i], (i + 1) / 10.0);
    EXPECT_TRUE(client->sendFile.empty());
}

// The offline frame leaves no trace: no number, no saved original, and none of its 0.7 in the
// alignment tail, so the first frame sent still starts with zeros.
TEST_F(SendLoop, OfflineSendsNothingAndTheFirstAlignedFrameStartsWith240Zeros) {
    links->isOnline = false;
    frame(constantFrame(0.7));
    EXPECT_TRUE(links->udp.empty());
    EXPECT_EQ(client->frameNo, 0);
    EXPECT_EQ(client->frameSaver.size(), 0u);

    links->isOnline = true;
    Frame ramp;
    // Starts at 0.001 rather than 0, so that real samples cannot be mistaken for the zeros in
    // front of them.
    for (std::size_t i = 0; i < kFrameSize; ++i) ramp[i] = static_cast<double>(i + 1) / 1000.0;
    frame(ramp);
    ASSERT_EQ(client->frameNo, 1);
    auto saved = client->frameSaver.retriever(1);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->timeSent, links->clock);
    for (std::size_t i = 0; i < 240; ++i) ASSERT_EQ(saved->original[i], 0.0) << i;
    for (std::size_t i = 240; i < kFrameSize; ++i) ASSERT_EQ(saved->original[i], ramp[i - 240]);
    // the message carries the frame as captured, not the aligned one
    EXPECT_EQ(feedSamples(feeds()[0])[0], static_cast<int>(0.001 * 32767));
    EXPECT_EQ(feeds()[0].substr(0, 10), "feed    1 ");
}

// The skipped frames use up no number, so the first one sent once the server is back is number 1.
TEST_F(SendLoop, MissingServerWhileOnlineIsLoggedOnceAndSkipsTheFrame) {
    client->currentServerObject = nullptr;
    for (int i = 0; i < 3; ++i) frame(constantFrame(0.5));
    EXPECT_TRUE(links->udp.empty());
    EXPECT_EQ(client->frameNo, 0);
    EXPECT_EQ(links->logTexts(), std::vector<std::string>{
                                     "audio client: warning: no current server - frame not sent"});
    client->currentServerObject = server;
    frame(constantFrame(0.5));
    EXPECT_EQ(feeds().size(), 1u);
    EXPECT_EQ(client->frameNo, 1);
}

// Muting stops the feed but not the recording. Two frames are run after the loss, yet there is one
// stop and one pop-up, because the first of them switches saveFeed off.
TEST_F(SendLoop, RecordingGoesOnInStandbyAndStopsWhenItsServerIsLost) {
    client->feed = false;
    client->saveFeed = true;
    client->saveFeedServer = recorder;
    links->tcpUp[recorder] = true;
    links->controls = {true, links->clock - 1000, false, 0};  // muted long ago: standby
    Frame f = constantFrame(0.0);
    f[0] = 0.5;
    frame(f);
    EXPECT_TRUE(client->standby);
    EXPECT_TRUE(feeds().empty());
    ASSERT_EQ(links->tcp.size(), 1u);
    EXPECT_EQ(links->tcp[0].server, recorder);
    EXPECT_TRUE(links->tcp[0].alreadyEncoded);
    EXPECT_EQ(links->tcp[0].message.substr(0, 10), "savesig 1 ");
    // savesig scales by 32768, so 0.5 gives 16384; a feed message would hold 16383.
    EXPECT_EQ(feedSamples(links->tcp[0].message)[0], 16384);

    links->tcpUp[recorder] = false;
    frame(f);
    frame(f);
    EXPECT_EQ(links->tcp.size(), 1u);
    EXPECT_EQ(links->saveStops, 1);
    EXPECT_EQ(links->popups,
              std::vector<std::string>{
                  "The recording failed.  The recording server is offline.  Try again."});
    EXPECT_EQ(links->logTexts().back(), "sc clocked: warning: recording server went offline");
    EXPECT_FALSE(client->saveFeed);
}

// A stalled only server is closed: the selection goes offline and the connection is down
// together. The recording ends with its pop-up then, not silently resumed on the next connection.
TEST_F(SendLoop, RecordingEndsWhenItsServerIsLostWhileNoServerIsOnline) {
    client->feed = false;
    client->saveFeed = true;
    client->saveFeedServer = recorder;
    links->tcpUp[recorder] = true;
    links->isOnline = false;
    frame(constantFrame(0.5));
    ASSERT_EQ(links->tcp.size(), 1u) << "the recording goes on while the selection has no server";

    // The loss has to be noticed in this very frame: by the next one the recorder is up again, and
    // the recording would go on if saveFeed were still set.
    links->tcpUp[recorder] = false;
    frame(constantFrame(0.5));
    links->tcpUp[recorder] = true;
    links->isOnline = true;
    frame(constantFrame(0.5));
    EXPECT_EQ(links->tcp.size(), 1u);
    EXPECT_EQ(links->saveStops, 1);
    EXPECT_EQ(links->popups.size(), 1u);
    EXPECT_FALSE(client->saveFeed);
}

TEST_F(SendLoop, TimeShiftPlaysOneHistoryFramePerCapturedFrame) {
    graph.replaying = true;
    auto filtered = shareFrame(constantFrame(0.375));
    auto original = shareFrame(constantFrame(0.125));
    graph.replay.push_back({false, filtered, original});
    // This entry carries null frames, so the second captured frame plays nothing.
    graph.replay.push_back({true, nullptr, nullptr});
    client->filteredPercentage = 0.75;
    frame(constantFrame(0.5));
    frame(constantFrame(0.5));
    ASSERT_EQ(links->played.size(), 1u);
    const auto& p = links->played[0];
    EXPECT_EQ(p.sourceCode, "timewarp");
    EXPECT_EQ(p.frameNo, -1);
    EXPECT_EQ(p.latency, 0.0);
    EXPECT_EQ(p.timeCreated, links->clock);
    EXPECT_DOUBLE_EQ(p.data[17], 0.75 * 0.375 + 0.25 * 0.125);
    EXPECT_EQ(feeds().size(), 2u);  // sending goes on meanwhile
}

// Only a wake-up moves the loop here: its time-out slice (5 s) is longer than the 2 s the test
// gives each step. One wake-up takes every frame waiting, the loop then waits again and the next
// wake-up takes the next frames, and the shutdown wake-up ends it. A missed wake-up, or one frame
// per wake-up, leaves frames unsent.
TEST(SendLoopThread, OneWakeUpDrainsEveryWaitingFrameAndShutdownEndsTheLoop) {
    RunContext args;
    FakeGraph graph;
    args.graph = &graph;
    int tag = 0;
    auto* server = reinterpret_cast<ServerHandler*>(&tag);
    auto owned = std::make_unique<FakeLinks>();
    // Kept before ownership moves to the client and valid just as long as the client lives, which
    // is why the calls to sentWithin stay inside the inner block.
    FakeLinks* links = owned.get();
    auto sentWithin = [&](std::size_t n) {
        for (int i = 0; i < 400 && links->udpCount() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return links->udpCount();
    };
    {
        audio_client client(args, std::move(owned), true, std::chrono::seconds(5));
        // Set before the first capture, so no frame meets the loop without a server.
        client.currentServerObject = server;
        for (int i = 0; i < 3; ++i) links->capture(constantFrame(0.5));
        client.sc_clock_event.set();  // one wake-up for three waiting frames
        EXPECT_EQ(sentWithin(3), 3u);
        for (int i = 0; i < 2; ++i) links->capture(constantFrame(0.5));
        // Two frames are waiting, but without a wake-up they have to stay unsent during these 50
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(links->udpCount(), 3u) << "frames taken without a wake-up";
        client.sc_clock_event.set();
        EXPECT_EQ(sentWithin(5), 5u);
        ::testing::internal::CaptureStdout();
        // Set before the wake-up: a loop that woke first could find nothing to do and wait out
        // another slice of 5 s.
        links->done = true;  // the shutdown test turns true
        client.sc_clock_event.set();
        // Joining first makes sure the closing line has been printed before the captured output is
        // read.
        client.join();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Client thread finished.\n");
    }
}

}  // namespace
}  // namespace hush
