/*
 * Fills a fixed-capacity ring with consecutively numbered frames and checks which frame each
 * lookup gives back. A number still held returns its own frame; any other number falls back to the
 * oldest one and reports a statistic through the run context's graph. Only an empty ring returns
 * nothing.
 */
#include "core/shared/linear_list.h"

#include <gtest/gtest.h>

#include "tests/support/audio_fakes.h"

namespace hush {
namespace {

using testing::FakeGraph;

// Both fields derive from the number saved, so a lookup that lands on the wrong frame shows up in
// either one.
SavedFrame saved(double timeSent) {
    SavedFrame s;
    s.timeSent = timeSent;
    s.original[0] = timeSent / 1000.0;
    return s;
}

struct RingTest : ::testing::Test {
    RingTest() { args.graph = &graph; }
    RunContext args;
    FakeGraph graph;
};

TEST_F(RingTest, KeepsTheLast150AndFindsEachByNumber) {
    linear_list ring(args, 150);
    // One save more than the capacity: 151 overwrites 1, leaving 2 to 151.
    for (long long n = 1; n <= 151; ++n) ring.saver(n, saved(static_cast<double>(n)));
    EXPECT_EQ(ring.size(), 150u);
    EXPECT_EQ(ring.oldestNumber(), 2);
    for (long long n : {2LL, 77LL, 151LL}) {
        auto got = ring.retriever(n);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->timeSent, static_cast<double>(n));
        EXPECT_EQ(got->original[0], static_cast<double>(n) / 1000.0);
    }
    EXPECT_EQ(FakeGraph::count(graph.takeStats(), "very late packet count"), 0);
}

TEST_F(RingTest, OutOfRangeGetsTheOldestAndCountsOnce) {
    linear_list ring(args, 150);
    for (long long n = 1; n <= 151; ++n) ring.saver(n, saved(static_cast<double>(n)));
    // Just overwritten, one past the newest, negative, and too large for 32 bits.
    for (long long n : {1LL, 152LL, -5LL, 999'999'999'999'999LL}) {
        auto got = ring.retriever(n);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->timeSent, 2.0) << n;
        // Taking the statistics on every pass keeps each lookup's count separate.
        auto stats = graph.takeStats();
        ASSERT_EQ(stats.size(), 1u) << n;
        EXPECT_EQ(stats[0].typeText(), "count");
        EXPECT_EQ(stats[0].nameText(), "very late packet count");
        EXPECT_EQ(stats[0].value, 1.0);
    }
}

TEST_F(RingTest, EmptyRingReportsFailureAndPartlyFilledRingIndexes) {
    linear_list ring(args, 4);
    EXPECT_FALSE(ring.retriever(1));
    ring.saver(10, saved(10));
    ring.saver(11, saved(11));
    EXPECT_EQ(ring.retriever(11)->timeSent, 11.0);
    EXPECT_EQ(ring.retriever(12)->timeSent, 10.0);  // not yet stored: the oldest
    // wrap around the circular buffer several times
    for (long long n = 12; n < 30; ++n) ring.saver(n, saved(static_cast<double>(n)));
    // Twenty saves, 10 to 29, into four places leave 26 to 29.
    EXPECT_EQ(ring.oldestNumber(), 26);
    EXPECT_EQ(ring.retriever(27)->timeSent, 27.0);
    EXPECT_EQ(ring.retriever(29)->timeSent, 29.0);
}

}  // namespace
}  // namespace hush
