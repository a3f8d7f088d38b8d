// The two workers as the program runs them: separate processes started by the graph handler,
// fed through its queues.
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "app/graphs/graph_handler.h"
#include "core/shared/run_context.h"

namespace hush {
namespace {

using namespace std::chrono_literals;

template <class T, class Q>
std::optional<T> waitForItem(Q& queue, std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto item = queue.getNowait()) return item;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

FramePtr toneFrame(int index, double freq) {
    auto f = std::make_shared<SharedFrame>();
    for (std::size_t n = 0; n < f->size(); ++n)
        (*f)[n] = 0.5 * std::sin(2 * 3.141592653589793 * freq *
                                 double(index * int(kFrameSize) + int(n)) / 8000.0);
    return f;
}

bool brightPixel(const RgbImage& img, int x, int y) {
    const auto* p = img.rgb.data() + (std::size_t(y) * img.width + x) * 3;
    return p[0] > 200;
}

TEST(WorkerProcesses, WaterfallAndStatisticsAnswerThroughTheirQueues) {
    RunContext args;
    graph_handler gh(args);
    gh.workerExecutable = HUSHDESK_PATH;
    gh.start_graph_processes();
    ASSERT_GT(args.waterfall, 0);
    ASSERT_GT(args.statsGraph, 0);

    // The waterfall's first image shows one silent second.
    const auto first = waitForItem<RgbImage>(gh.fromWaterfallQ);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->width, 800);
    EXPECT_EQ(first->height, 400);
    EXPECT_EQ(first->rgb.size(), 800u * 400u * 3u);
    EXPECT_FALSE(brightPixel(*first, 649, 200));

    // One second of a loud 2000 Hz tone: the next image has it at the right edge, half-way up.
    for (int i = 0; i < 20; ++i) {
        gh.toWaterfallQ.put(FramePair{toneFrame(i, 2000), toneFrame(i, 2000)});
        gh.event.set();
    }
    const auto second = waitForItem<RgbImage>(gh.fromWaterfallQ);
    ASSERT_TRUE(second.has_value());
    bool toneShown = false;
    for (int y = 197; y <= 203; ++y) toneShown |= brightPixel(*second, 649, y);
    EXPECT_TRUE(toneShown);
    EXPECT_FALSE(brightPixel(*second, 649, 100));

    // With the graph on, 20 timed samples make one summary and one image.
    gh.cmdStatsQ.put("on");
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 20; ++i)
        gh.toStatsQ.put(StatsSample::make("regular", "time to process received audio", 0.003));
    const auto stats = waitForItem<StatsOutput>(gh.fromStatsQ);
    ASSERT_TRUE(stats.has_value());
    ASSERT_TRUE(stats->image.has_value());
    EXPECT_FALSE(stats->report.has_value());
    EXPECT_EQ(stats->image->width, 800);
    EXPECT_EQ(stats->image->height, 400);

    // "done" ends both; the handler reaps them.
    gh.shutdown_graph();
    gh.waitForWorkers(20.0);
    EXPECT_EQ(::kill(args.waterfall, 0), -1);
    EXPECT_EQ(::kill(args.statsGraph, 0), -1);
}

}  // namespace
}  // namespace hush
