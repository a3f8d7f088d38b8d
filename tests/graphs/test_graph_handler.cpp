/*
 * Checks the handler's history and replay index in-process, without starting any worker. Frames
 * enter through add_audio_frame at index 5499, the newest slot, and push older ones down, while
 * timeShiftFramePlaying says where a replay stands, with 5500 meaning live. The set_time_shift
 * calls move that index and get_next_audio_frame advances it until it reaches live again. The last
 * tests run adding and replaying on two threads and count heap use and locks in the time-shift
 * query.
 */
#include "app/graphs/graph_handler.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/shared/shared_functions.h"
#include "tests/support/heap_lock_counter.h"

namespace hush {
namespace {

// Fills the whole frame with one value, so sample 0 identifies the frame and comparing it with
// sample 399 shows whether the frame is whole.
FramePtr frameOf(double v) {
    auto f = std::make_shared<SharedFrame>();
    f->fill(v);
    return f;
}

class GraphHandlerTest : public ::testing::Test {
  protected:
    RunContext args;
    graph_handler graph{args};
};

TEST_F(GraphHandlerTest, StartsLiveOnSilence) {
    // Valid slots are 0 to 5499; 5500 is one past the newest and stands for live.
    EXPECT_EQ(graph.numFrames, 5500);
    EXPECT_EQ(graph.timeShiftFramePlaying, 5500);
    EXPECT_FALSE(graph.time_shift_active());
    EXPECT_EQ(graph.graphType, "filt");
    for (int i : {0, 2750, 5499}) {
        EXPECT_EQ(graph.filteredSignalHistoryList[i], graph.zeroFrame);
        EXPECT_EQ(graph.originalSignalHistoryList[i], graph.zeroFrame);
    }
    EXPECT_EQ((*graph.zeroFrame)[0], 0.0);
    EXPECT_EQ((*graph.zeroFrame)[399], 0.0);
}

TEST_F(GraphHandlerTest, JumpHalfBackThenReplayFromThere) {
    // The argument is the share of the history to go back: 0.5 gives 2750, 1.0 gives the oldest
    // slot 0, and 0.0 gives 5500, which is live.
    graph.set_time_shift(0.5);
    EXPECT_TRUE(graph.time_shift_active());
    EXPECT_EQ(graph.timeShiftFramePlaying, 2750);
    // With 650 at the live edge, this fits 100 + index / 10: 100 + 275 = 375.
    EXPECT_DOUBLE_EQ(graph.get_red_line_position(), 375.0);
    const auto next = graph.get_next_audio_frame();
    EXPECT_FALSE(next.finished);
    EXPECT_EQ(graph.timeShiftFramePlaying, 2751);
    EXPECT_EQ(next.filtered, graph.zeroFrame);
    EXPECT_EQ(next.original, graph.zeroFrame);

    graph.set_time_shift(0.0);
    EXPECT_FALSE(graph.time_shift_active()) << "a jump of 0 is live";
    graph.set_time_shift(1.0);
    EXPECT_EQ(graph.timeShiftFramePlaying, 0);
}

TEST_F(GraphHandlerTest, HistoryMovesUnderAReplaySoItKeepsPlayingTheSameAudio) {
    // The ten frames fill slots 5490 to 5499, so slot 5489 is still silence.
    for (int i = 1; i <= 10; ++i) graph.add_audio_frame(frameOf(i), frameOf(-i));
    // Newest at 5499: frame 10; frame 7 is 3 back.
    EXPECT_EQ((*graph.filteredSignalHistoryList[5499])[0], 10.0);
    EXPECT_EQ((*graph.originalSignalHistoryList[5496])[0], -7.0);
    EXPECT_EQ(graph.filteredSignalHistoryList[5489], graph.zeroFrame);

    // The index names the slot played last: get_next_audio_frame steps first and then reads. Frame
    // 7 sits at 5496, and two adds move it to 5494. The index has to drop by the same two, from
    // 5495 to 5493, or the replay would skip audio.
    graph.timeShiftFramePlaying = 5495;  // the next replay frame is frame 7
    graph.add_audio_frame(frameOf(11), frameOf(-11));
    graph.add_audio_frame(frameOf(12), frameOf(-12));
    EXPECT_EQ(graph.timeShiftFramePlaying, 5493);
    auto next = graph.get_next_audio_frame();
    ASSERT_FALSE(next.finished);
    EXPECT_EQ((*next.filtered)[0], 7.0);
    EXPECT_EQ((*next.original)[0], -7.0);

    // Live, adding frames leaves the index alone.
    graph.clear_time_shift();
    graph.add_audio_frame(frameOf(13), frameOf(-13));
    EXPECT_EQ(graph.timeShiftFramePlaying, 5500);
}

TEST_F(GraphHandlerTest, ReplayReachingTheLiveEdgeFinishes) {
    // One step is left: the first call plays slot 5499, the second reaches 5500, hands out null
    // frames and returns to live.
    graph.timeShiftFramePlaying = 5498;
    auto next = graph.get_next_audio_frame();
    EXPECT_FALSE(next.finished);
    EXPECT_EQ(graph.timeShiftFramePlaying, 5499);
    next = graph.get_next_audio_frame();
    EXPECT_TRUE(next.finished);
    EXPECT_EQ(next.filtered, nullptr);
    EXPECT_EQ(next.original, nullptr);
    EXPECT_FALSE(graph.time_shift_active());
    EXPECT_DOUBLE_EQ(graph.get_red_line_position(), 650.0);
    // Live, a request also reports finished and stays live.
    EXPECT_TRUE(graph.get_next_audio_frame().finished);
    EXPECT_EQ(graph.timeShiftFramePlaying, 5500);
}

TEST_F(GraphHandlerTest, IndexBelowZeroIsLoggedAndEndsTheReplay) {
    shared_functions shared(args);
    args.shared = &shared;
    graph.timeShiftFramePlaying = -5;
    EXPECT_TRUE(graph.get_next_audio_frame().finished);
    EXPECT_FALSE(graph.time_shift_active());
    std::string line;
    ASSERT_TRUE(shared.logMessageQ.try_dequeue(line));
    // The first 27 characters are a prefix that is not compared.
    EXPECT_EQ(line.substr(27),
              "graph handler: get next audio frame: error: time shift frame less than 0");
    // shared is destroyed at the end of this body, before the fixture's graph, so args must not
    // keep pointing to it.
    args.shared = nullptr;
}

// Steps are in seconds at 20 frames each, so 5 s is 100 frames. 0.07 s is 1.4 frames, cut to 1 in
// both directions. A target of 5500 or more becomes live, as in 5450 + 100, and one below 0
// becomes 1, as in 10 - 6000.
TEST_F(GraphHandlerTest, RelativeSteps) {
    struct Case {
        int from;
        double seconds;
        int to;
    };
    const Case cases[] = {
        {5500, +5.0, 5500},   // live stays live
        {5500, -5.0, 5400},   // 100 frames back
        {10, -300.0, 1},      // past the oldest frame: 1, not 0
        {100, -5.0, 0},       // landing exactly on the oldest frame is allowed
        {5450, +5.0, 5500},   // less than 5 s back: live again
        {5399, +5.0, 5499},   // one frame short of live
        {2000, -0.07, 1999},  // truncated toward zero
        {2000, +0.07, 2001}, {2000, 0.0, 2000},
    };
    for (const auto& c : cases) {
        graph.timeShiftFramePlaying = c.from;
        graph.set_time_shift_relative(c.seconds);
        EXPECT_EQ(graph.timeShiftFramePlaying, c.to) << c.from << " " << c.seconds;
    }
    // A step back from live must also switch the replay on.
    graph.clear_time_shift();
    graph.set_time_shift_relative(-5.0);
    EXPECT_TRUE(graph.time_shift_active());
}

TEST_F(GraphHandlerTest, ShutdownPutsDoneForBothWorkers) {
    graph.shutdown_graph();
    std::string cmd;
    ASSERT_TRUE(graph.cmdWaterfallQ.take(cmd));
    EXPECT_EQ(cmd, "done");
    ASSERT_TRUE(graph.cmdStatsQ.take(cmd));
    EXPECT_EQ(cmd, "done");
}

// The selection loop adds while the send loop replays: every frame handed out is whole and
// one that was added (or silence).
TEST_F(GraphHandlerTest, AddAndReplayFromTwoThreads) {
    // Starts 55 frames behind live, at 5445. Each add moves the index back and each read moves it
    // forward, so a reader that catches up finishes and has to jump back again.
    graph.set_time_shift(0.01);
    std::atomic<bool> stop{false};
    std::thread adder([&] {
        // 20000 adds replace the whole history more than three times over. The two frames of an
        // add have opposite signs, so a pair mixed from different adds fails the comparison below.
        for (int i = 1; i <= 20000; ++i) graph.add_audio_frame(frameOf(i), frameOf(-i));
        stop = true;
    });
    long long reads = 0;
    while (!stop) {
        auto next = graph.get_next_audio_frame();
        if (next.finished) {
            graph.set_time_shift(0.01);
            continue;
        }
        ASSERT_NE(next.filtered, nullptr);
        EXPECT_EQ((*next.filtered)[0], -(*next.original)[0]);
        EXPECT_EQ((*next.filtered)[0], (*next.filtered)[399]);
        ++reads;
    }
    adder.join();
    // Guards against a run in which no frame was ever compared.
    EXPECT_GT(reads, 0);
}

// The time-shift query is made on every callback; the program's graph handler must answer it
// without a lock.
TEST(RealTime, GraphHandlerTimeShiftQueryIsLockFree) {
    RunContext args;
    graph_handler graph(args);
    graph.time_shift_active();  // warm-up
    // Counting covers just the calls inside the lambda, so building the handler and the warm-up
    // call are left out.
    test::Counts c = test::counted([&] {
        for (int i = 0; i < 100; ++i) graph.time_shift_active();
    });
    EXPECT_EQ(c.heap, 0);
#ifdef HUSH_COUNTS_LOCKS
    // Locks are checked only in builds that define the macro; the heap check applies in all of
    // them.
    EXPECT_EQ(c.locks, 0);
#endif
}

}  // namespace
}  // namespace hush
