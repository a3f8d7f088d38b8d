#include <gtest/gtest.h>

#include "core/shared/worker_queues.h"

namespace hush {
namespace {

// A taker that falls behind finds only the newest items, oldest first, never more than kept.
TEST(WorkerTakeQueue, KeepingTheNewestBoundsWhatWaitsAndKeepsTheirOrder) {
    WorkerTakeQueue<int> q;
    for (int i = 1; i <= 10; ++i) q.putKeepingNewest(i, 2);
    EXPECT_EQ(q.getNowait(), 9);
    EXPECT_EQ(q.getNowait(), 10);
    EXPECT_EQ(q.getNowait(), std::nullopt);
    // A taker that keeps up loses nothing.
    for (int i = 1; i <= 3; ++i) {
        q.putKeepingNewest(i, 2);
        EXPECT_EQ(q.getNowait(), i);
    }
}

}  // namespace
}  // namespace hush
