/*
 * Runs the graph handler against real child processes and checks what crosses the channels, how
 * the workers end, and what happens to the queues when no worker can start. Data put on the
 * handler's queues goes out to a worker, by default this same test binary in its echo loop, and
 * the replies come back on fromWaterfallQ and fromStatsQ, where takeWithin polls for them.
 * pairNumber and pixelSample are two ends of one exact encoding, so samples are compared without a
 * tolerance. Each test starts the workers before feeding them and ends with waitForWorkers.
 */
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/graphs/graph_handler.h"
#include "app/graphs/worker_channel.h"
#include "core/shared/shared_functions.h"
#include "tests/support/child_process.h"

namespace hush {
namespace {

using namespace std::chrono_literals;

// Polls about once a millisecond and returns an empty item once the limit has passed. The queue is
// tried before the clock is read, so even a limit of zero makes one attempt.
template <class Q>
auto takeWithin(Q& q, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto item = q.getNowait();
        if (item || std::chrono::steady_clock::now() > until) return item;
        std::this_thread::sleep_for(1ms);
    }
}

// Samples on a 2^-23 grid survive the echo worker's 24-bit pixels exactly.
double pixelSample(const RgbImage& img, std::size_t pixel) {
    // Three bytes per pixel, high byte first, the order in which putSamplePixel pushed them.
    const std::uint32_t v = (std::uint32_t{img.rgb[3 * pixel]} << 16) |
                            (std::uint32_t{img.rgb[3 * pixel + 1]} << 8) | img.rgb[3 * pixel + 2];
    // Bit 23 is the sign, so a set bit means subtracting 2^24: 0xFFFC18 is 16776216, which becomes
    // -1000, the sample -1000 / 2^23.
    const std::int32_t s =
        (v & 0x800000u) ? static_cast<std::int32_t>(v) - 0x1000000 : static_cast<std::int32_t>(v);
    return s / 8388608.0;
}

// Every value is a whole multiple of 2^-23, so nothing is lost on the way through the pixels. For
// k = 2, i = 123 the filtered sample is 2123 / 2^23 and the original is -125 / 2^20, which is
// -1000 / 2^23. The negative original also exercises the sign bit, and since the values depend on
// k, a swapped or lost pair shows up.
FramePair pairNumber(int k) {
    auto f = std::make_shared<SharedFrame>();
    auto o = std::make_shared<SharedFrame>();
    for (std::size_t i = 0; i < kFrameSize; ++i) {
        (*f)[i] = std::ldexp(static_cast<double>(k * 1000 + static_cast<int>(i)), -23);
        (*o)[i] = -std::ldexp(static_cast<double>(k + static_cast<int>(i)), -20);
    }
    return {f, o};
}

class WorkerProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This test program answers as the echo worker (echo_worker.cpp) in both slots.
        graph = std::make_unique<graph_handler>(args);
        // Resolves to the running test binary. The copy started from it finds the worker role and
        // descriptor in its environment and enters the echo loop from a static initializer, so it
        // never gets as far as running tests.
        graph->workerExecutable = "/proc/self/exe";
        graph->waitingImagesKept = 1000;  // every echoed image is read
    }
    // Declared before graph and therefore destroyed after it. The handler goes on using this
    // object after construction: tests set disable_graph here later and read the worker pids from
    // it.
    RunContext args;
    std::unique_ptr<graph_handler> graph;
};

// Feeds both workers at once, then reads back three kinds of traffic: images, the event and
// statistics outputs. Order is checked only within one queue, because commands and pairs wait in
// separate queues and the two workers run independently.
TEST_F(WorkerProcessTest, EveryShapeTravelsThroughARealWorkerInOrder) {
    graph->start_graph_processes();
    ASSERT_GT(args.waterfall, 0);
    ASSERT_GT(args.statsGraph, 0);
    ASSERT_NE(args.waterfall, args.statsGraph);

    constexpr int kPairs = 30;
    constexpr int kSamples = 500;
    graph->cmdWaterfallQ.put("filt");
    for (int k = 0; k < kPairs; ++k) graph->toWaterfallQ.put(pairNumber(k));
    graph->cmdWaterfallQ.put("image 7 3");
    graph->cmdStatsQ.put("on");
    for (int k = 0; k < kSamples; ++k) {
        graph->toStatsQ.putNowait(
            StatsSample::make(k % 2 ? "count" : "clocked", "n" + std::to_string(k), k + 0.5));
    }
    graph->cmdStatsQ.put("off");

    // Waterfall side: pairs in order, then (after all of them were taken) the event.
    std::vector<RgbImage> images;
    // 30 pair images plus the one pattern image from "image 7 3".
    while (images.size() < kPairs + 1) {
        auto img = takeWithin(graph->fromWaterfallQ, 10s);
        ASSERT_TRUE(img) << "after " << images.size() << " images";
        images.push_back(std::move(*img));
    }
    int pairsSeen = 0;
    bool patternSeen = false;
    // The pattern image may turn up anywhere among the pairs, since the worker looks at commands
    // before pairs on each pass. It is recognised by its width, and pairsSeen counts the pair
    // images alone so that it still matches the number given to pairNumber.
    for (const auto& img : images) {
        if (img.width == 7) {
            ASSERT_EQ(img.height, 3);
            ASSERT_EQ(img.rgb.size(), 63u);
            // Row-major: pixel (5, 2) is number 2 * 7 + 5 = 19, so its x byte is at 57 of the 63.
            EXPECT_EQ(img.rgb[3 * (2 * 7 + 5)], 5);  // x of pixel (5, 2)
            EXPECT_EQ(img.rgb[3 * (2 * 7 + 5) + 1], 2);
            patternSeen = true;
            continue;
        }
        ASSERT_EQ(img.width, 400);
        ASSERT_EQ(img.height, 2);
        const FramePair want = pairNumber(pairsSeen);
        for (std::size_t i : {std::size_t{0}, std::size_t{123}, std::size_t{399}}) {
            EXPECT_EQ(pixelSample(img, i), (*want.filtered)[i]) << pairsSeen;
            // The second row holds the original frame, so its samples start at pixel 400.
            EXPECT_EQ(pixelSample(img, 400 + i), (*want.original)[i]) << pairsSeen;
        }
        ++pairsSeen;
    }
    EXPECT_EQ(pairsSeen, kPairs);
    EXPECT_TRUE(patternSeen);

    // Set only after all 31 images are in, so the next image to arrive has to be the 1 x 1 event
    // marker.
    graph->event.set();
    auto evt = takeWithin(graph->fromWaterfallQ, 10s);
    ASSERT_TRUE(evt);
    EXPECT_EQ(evt->width, 1);
    EXPECT_EQ(evt->rgb, (std::vector<std::uint8_t>{'E', 'V', 'T'}));

    // Statistics outputs: each worker's command reports in its order, the pattern image, and
    // the samples in order.
    std::vector<std::string> commands, samples;
    std::size_t statsImages = 0;
    // 500 samples, four command reports (filt, image 7 3, on, off) and one pattern image. "done"
    // has not been sent yet, so its reports are not among them.
    while (commands.size() + samples.size() + statsImages < kSamples + 5) {
        auto out = takeWithin(graph->fromStatsQ, 10s);
        ASSERT_TRUE(out) << "after " << samples.size() << " samples";
        if (out->image) {
            EXPECT_FALSE(out->report);
            EXPECT_EQ(out->image->width, 7);
            EXPECT_EQ(out->image->rgb.size(), 63u);
            ++statsImages;
            continue;
        }
        ASSERT_TRUE(out->report);
        (out->report->rfind("cmd ", 0) == 0 ? commands : samples).push_back(*out->report);
    }
    EXPECT_EQ(statsImages, 1u);
    // False as well when either command is missing, so a lost report cannot pass as an order. It
    // is used just for two commands of the same worker, as the order between workers is not fixed.
    auto before = [&](const char* a, const char* b) {
        auto ia = std::find(commands.begin(), commands.end(), a);
        auto ib = std::find(commands.begin(), commands.end(), b);
        return ia != commands.end() && ib != commands.end() && ia < ib;
    };
    EXPECT_EQ(commands.size(), 4u);
    EXPECT_TRUE(before("cmd filt", "cmd image 7 3"));
    EXPECT_TRUE(before("cmd on", "cmd off"));
    // Has to stop the test on a mismatch, because the loop below indexes samples up to kSamples.
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(kSamples));
    for (int k = 0; k < kSamples; ++k) {
        char want[64];
        std::snprintf(want, sizeof(want), "sample %s n%d %.17g", k % 2 ? "count" : "clocked", k,
                      k + 0.5);
        ASSERT_EQ(samples[static_cast<std::size_t>(k)], want);
    }

    // Puts "done" on both command queues, on which the echo loop returns and its process exits.
    graph->shutdown_graph();
    graph->waitForWorkers();
    EXPECT_FALSE(testing::processExists(args.waterfall));
    EXPECT_FALSE(testing::processExists(args.statsGraph));
}

// The flag is set after the handler was built but before the start, which is when it counts. A pid
// of -1 means that no process was started for that slot.
TEST_F(WorkerProcessTest, WithoutTheGraphOnlyTheStatisticsWorkerRuns) {
    args.disable_graph = true;
    graph->start_graph_processes();
    EXPECT_EQ(args.waterfall, -1);
    ASSERT_GT(args.statsGraph, 0);
    const auto kids = testing::childrenOf(::getpid());
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].first, args.statsGraph);
    EXPECT_EQ(kids[0].second, "stats");
    graph->shutdown_graph();
    graph->waitForWorkers();
    EXPECT_FALSE(testing::processExists(args.statsGraph));
}

TEST_F(WorkerProcessTest, WorkersEndWithoutDoneWhenTheChannelCloses) {
    graph->start_graph_processes();
    // Copied now so that the checks below use the pids from the start, whatever args holds after
    // the wait. The echo loop itself returns only on "done", so the workers' end here must come
    // from outside that loop.
    const pid_t w = args.waterfall, s = args.statsGraph;
    // No "done": the feeder's close at shutdown is enough.
    graph->waitForWorkers(20.0);
    EXPECT_FALSE(testing::processExists(w));
    EXPECT_FALSE(testing::processExists(s));
    EXPECT_TRUE(testing::childrenOf(::getpid()).empty());
}

// Without a worker process nothing reads the queues; they are emptied all the same, so the
// inbound processing and the other producers never make them grow for ever.
TEST_F(WorkerProcessTest, QueuesOfWorkersThatCouldNotStartAreDrained) {
    graph->workerExecutable = "/nonexistent/hushdesk";
    graph->start_graph_processes();
    EXPECT_EQ(args.waterfall, -1);
    EXPECT_EQ(args.statsGraph, -1);
    for (int k = 0; k < 2000; ++k) {
        graph->toWaterfallQ.put(pairNumber(k % 5));
        graph->toStatsQ.put(StatsSample::make("count", "lost packet count", 1));
    }
    graph->cmdWaterfallQ.put("orig");
    auto waiting = [&] {
        return graph->toWaterfallQ.size_approx() + graph->toStatsQ.size_approx() +
               graph->cmdWaterfallQ.size_approx();
    };
    // Emptying happens in the background, so the sizes are polled for up to 10 s. The separate
    // checks afterwards show which queue was left with items.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (waiting() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(graph->toWaterfallQ.size_approx(), 0u);
    EXPECT_EQ(graph->toStatsQ.size_approx(), 0u);
    EXPECT_EQ(graph->cmdWaterfallQ.size_approx(), 0u);
    graph->waitForWorkers();
}

// The audio callback's puts drop a sample when the queue is full; the drops are counted and
// logged from the feeder, one line for a burst.
TEST_F(WorkerProcessTest, SamplesDroppedByTheCallbackAreCountedInTheLog) {
    // Lives only for this test body while graph belongs to the fixture, which is why the workers
    // are waited for before the body ends.
    shared_functions shared(args);
    args.shared = &shared;
    args.STATUS.store(RunStatus::ready);
    graph->start_graph_processes();
    std::uint64_t dropped = 0;
    // Puts without a pause, to outrun the feeder and fill the queue; a false return is one dropped
    // sample.
    for (int k = 0; k < 50000; ++k) {
        if (!graph->toStatsQ.putNowait(StatsSample::make("count", "lost packet count", 1)))
            ++dropped;
    }
    // Without a drop the loop below would end at once and prove nothing.
    ASSERT_GT(dropped, 0u);
    std::uint64_t logged = 0;
    int lines = 0;
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (logged < dropped && std::chrono::steady_clock::now() < until) {
        std::string line;
        while (shared.logMessageQ.try_dequeue(line)) {
            const auto at = line.find("statistics: ");
            if (at == std::string::npos) continue;
            ++lines;
            // "statistics: " is 12 characters long, so the number starts at at + 12 and stoull
            // stops at the space after it. Counts are summed, because a burst may be split over
            // two lines.
            logged += std::stoull(line.substr(at + 12));
            EXPECT_NE(line.find(" samples dropped"), std::string::npos) << line;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(logged, dropped);
    EXPECT_LE(lines, 2);
    graph->shutdown_graph();
    graph->waitForWorkers();  // the feeders end before the logging service does
}

// The real roles (plain channel loops or the graph workers) end on "done".
TEST_F(WorkerProcessTest, RealRolesEndOnDone) {
    // Replaces the echo worker set in SetUp with the real program.
    graph->workerExecutable = HUSHDESK_PATH;
    graph->start_graph_processes();
    std::this_thread::sleep_for(300ms);
    auto kids = testing::childrenOf(::getpid());
    ASSERT_EQ(kids.size(), 2u);
    std::vector<std::string> roles{kids[0].second, kids[1].second};
    // Sorted so that the check does not depend on the order in which the children are listed.
    std::sort(roles.begin(), roles.end());
    EXPECT_EQ(roles, (std::vector<std::string>{"stats", "waterfall"}));
    graph->shutdown_graph();
    graph->waitForWorkers();
    EXPECT_TRUE(testing::childrenOf(::getpid()).empty());
}

}  // namespace
}  // namespace hush
