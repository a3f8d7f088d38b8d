// Graph workers that hang or die, on real worker processes: a stopped worker must not hold up the
// end of the program, and a dead one is reaped, reported and started again with what it needs to
// draw what the old one drew. The echo worker (echo_worker.cpp) stands in where a test must see
// exactly what reached the new worker; the real program's workers where the real roles matter.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/graphs/graph_handler.h"
#include "core/shared/shared_functions.h"
#include "tests/support/child_process.h"

namespace hush {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

FramePair silentPair() {
    auto f = std::make_shared<SharedFrame>();
    f->fill(0.0);
    return {f, f};
}

class WorkerFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        args.shared = &shared;
        args.STATUS.store(RunStatus::ready);
        graph = std::make_unique<graph_handler>(args);
        graph->workerExecutable = "/proc/self/exe";  // the echo worker
    }
    void TearDown() override {
        // The feeders log; they end before the logging service does.
        graph.reset();
    }

    // Reads the log on from the last line found until a line holds `text`; returns it, or ""
    // after `limit`.
    std::string waitForLog(const std::string& text, std::chrono::seconds limit = 15s) {
        const auto until = Clock::now() + limit;
        while (true) {
            std::string line;
            while (shared.logMessageQ.try_dequeue(line)) log.push_back(line);
            for (; logPos < log.size(); ++logPos)
                if (log[logPos].find(text) != std::string::npos) return log[logPos++];
            if (Clock::now() > until) return "";
            std::this_thread::sleep_for(10ms);
        }
    }

    // Waits for a message for the user that contains `text`; the ones before it are dropped.
    std::string waitForShown(const std::string& text, std::chrono::seconds limit = 15s) {
        const auto until = Clock::now() + limit;
        while (true) {
            std::string line;
            while (shared.displayMessageQ.try_dequeue(line))
                if (line.find(text) != std::string::npos) return line;
            if (Clock::now() > until) return "";
            std::this_thread::sleep_for(10ms);
        }
    }

    // Waits until the worker in `role` is a process other than `old`.
    pid_t waitForNewWorker(WorkerRole role, pid_t old, std::chrono::seconds limit = 15s) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            const pid_t now = graph->workerPid(role);
            if (now > 0 && now != old) return now;
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    template <class Q>
    static auto takeWithin(Q& q, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (true) {
            auto item = q.getNowait();
            if (item || Clock::now() > until) return item;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits for a report holding `text` on fromStatsQ, skipping others.
    bool waitForReport(const std::string& text, std::chrono::seconds limit = 15s) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (auto out = graph->fromStatsQ.getNowait()) {
                if (out->report && out->report->find(text) != std::string::npos) return true;
                continue;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    RunContext args;
    shared_functions shared{args};
    std::unique_ptr<graph_handler> graph;
    std::vector<std::string> log;
    std::size_t logPos = 0;
};

// A worker stopped while its input keeps coming (as one stuck in a loop would be): the socket
// fills, what is beyond the bound is dropped and counted, and the end still comes within the
// grace period, through the kill. Before, the feeder blocked in send for good and the end joined
// it for ever.
TEST_F(WorkerFaultTest, AStoppedWorkerCannotHoldUpTheEnd) {
    for (const WorkerRole role : {WorkerRole::waterfall, WorkerRole::stats}) {
        SCOPED_TRACE(workerRoleName(role));
        graph = std::make_unique<graph_handler>(args);
        graph->workerExecutable = "/proc/self/exe";
        graph->start_graph_processes();
        const pid_t stopped = graph->workerPid(role);
        ASSERT_GT(stopped, 0);
        ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
        // Far more than the socket buffers hold: 13 MB of pairs, 5 MB of samples.
        for (int k = 0; k < 2000; ++k) graph->toWaterfallQ.put(silentPair());
        for (int k = 0; k < 60000; ++k)
            graph->toStatsQ.put(StatsSample::make("count", "lost packet count", 1));
        const std::string behind = waitForLog(
            std::string("the ") + (role == WorkerRole::waterfall ? "waterfall" : "statistics") +
            " worker is not keeping up: ");
        EXPECT_NE(behind, "");
        EXPECT_NE(behind.find(role == WorkerRole::waterfall ? " frame pairs dropped"
                                                            : " samples dropped"),
                  std::string::npos)
            << behind;

        graph->shutdown_graph();
        std::atomic<bool> ended{false};
        const auto start = Clock::now();
        std::thread quit([&] {
            graph->waitForWorkers(2.0);
            ended = true;
        });
        while (!ended && Clock::now() - start < 20s) std::this_thread::sleep_for(10ms);
        const bool endedInTime = ended;
        // Left hanging, the old code would never return: free it so the test can report.
        if (!endedInTime) ::kill(stopped, SIGKILL);
        quit.join();
        EXPECT_TRUE(endedInTime) << "the end waited on a stopped worker";
        EXPECT_FALSE(testing::processExists(stopped)) << "not reaped";
        EXPECT_TRUE(testing::childrenOf(::getpid()).empty());
    }
}

// A worker that has read nothing for the stall limit while input waits is hung: it is killed,
// reaped and replaced, and the graph goes on.
TEST_F(WorkerFaultTest, AHungWorkerIsReplaced) {
    graph->workerStallLimit = 2000ms;
    graph->start_graph_processes();
    const pid_t hung = graph->workerPid(WorkerRole::waterfall);
    ASSERT_GT(hung, 0);
    ASSERT_EQ(::kill(hung, SIGSTOP), 0);
    for (int k = 0; k < 2000; ++k) graph->toWaterfallQ.put(silentPair());
    EXPECT_NE(waitForLog("the waterfall worker has taken nothing for"), "");
    EXPECT_NE(waitForLog("the waterfall worker ended (killed by signal 9)"), "");
    const pid_t next = waitForNewWorker(WorkerRole::waterfall, hung);
    ASSERT_GT(next, 0);
    EXPECT_FALSE(testing::processExists(hung));
    while (graph->fromWaterfallQ.getNowait()) {
    }
    graph->toWaterfallQ.put(silentPair());
    const auto img = takeWithin(graph->fromWaterfallQ, 15s);
    ASSERT_TRUE(img.has_value()) << "the new worker draws";
}

// SIGKILL on each worker in turn: the death is logged (for the user too: their graph stopped),
// the process is reaped, a new one starts, it is told the last drawing command of the old one,
// and its output reaches the interface again.
TEST_F(WorkerFaultTest, AKilledWorkerIsReportedReapedAndStartedAgain) {
    struct Case {
        WorkerRole role;
        const char* name;
        const char* state;
    };
    graph->start_graph_processes();
    const std::size_t threads = threadCount();
    for (const Case c : {Case{WorkerRole::waterfall, "waterfall", "orig"},
                         Case{WorkerRole::stats, "statistics", "on"}}) {
        SCOPED_TRACE(c.name);
        auto& cmdQ = c.role == WorkerRole::waterfall ? graph->cmdWaterfallQ : graph->cmdStatsQ;
        cmdQ.put(c.state);
        ASSERT_TRUE(waitForReport(std::string("cmd ") + c.state));
        const pid_t old = graph->workerPid(c.role);
        ASSERT_GT(old, 0);
        ASSERT_EQ(::kill(old, SIGKILL), 0);

        const std::string line = waitForLog(std::string("the ") + c.name + " worker ended");
        EXPECT_NE(line.find("(killed by signal 9); starting it again in 1 s"), std::string::npos)
            << line;
        // The line reaches the log's queue a moment before the user's: wait for it there too.
        EXPECT_NE(waitForShown(std::string("the ") + c.name + " worker ended"), "");
        const pid_t next = waitForNewWorker(c.role, old);
        ASSERT_GT(next, 0);
        EXPECT_FALSE(testing::processExists(old)) << "left a zombie";
        EXPECT_NE(waitForLog(std::string("the ") + c.name + " worker started again, process " +
                             std::to_string(next)),
                  "");
        EXPECT_TRUE(waitForReport(std::string("cmd ") + c.state)) << "state not sent again";
        // Its input flows again.
        if (c.role == WorkerRole::waterfall) {
            graph->toWaterfallQ.put(silentPair());
            const auto img = takeWithin(graph->fromWaterfallQ, 15s);
            ASSERT_TRUE(img.has_value());
            EXPECT_EQ(img->width, static_cast<int>(kFrameSize));
        } else {
            graph->toStatsQ.put(StatsSample::make("count", "lost packet count", 1));
            EXPECT_TRUE(waitForReport("sample count lost packet count 1"));
        }
    }
    EXPECT_EQ(testing::childrenOf(::getpid()).size(), 2u);
    EXPECT_EQ(threadCount(), threads) << "a restart replaces the reader, it does not add one";
    graph->shutdown_graph();
    graph->waitForWorkers(5.0);
    EXPECT_TRUE(testing::childrenOf(::getpid()).empty());
}

// A worker that dies as soon as it starts is started again after 1, 2, 4 ... seconds, not in a
// loop; each death is one log line.
TEST_F(WorkerFaultTest, AWorkerThatDiesAtOnceIsRestartedWithBackOff) {
    args.disable_graph = true;
    graph->workerExecutable = "/bin/false";
    graph->start_graph_processes();
    for (const char* wait : {"in 1 s", "in 2 s", "in 4 s"}) {
        const std::string line = waitForLog("the statistics worker ended");
        ASSERT_NE(line, "") << wait;
        EXPECT_NE(line.find(std::string("(exit status 1); starting it again ") + wait),
                  std::string::npos)
            << line;
    }
    graph->waitForWorkers(5.0);
    EXPECT_TRUE(testing::childrenOf(::getpid()).empty());
}

// The real waterfall worker, killed, comes back and draws: the interface gets images again.
TEST_F(WorkerFaultTest, TheRealWaterfallWorkerComesBackAfterAKill) {
    graph->workerExecutable = HUSHDESK_PATH;
    graph->start_graph_processes();
    ASSERT_TRUE(takeWithin(graph->fromWaterfallQ, 30s).has_value());
    const pid_t old = graph->workerPid(WorkerRole::waterfall);
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    ASSERT_GT(waitForNewWorker(WorkerRole::waterfall, old, 30s), 0);
    // The new worker's first image shows its silent second.
    const auto img = takeWithin(graph->fromWaterfallQ, 30s);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, 800);
    EXPECT_EQ(img->height, 400);
    graph->shutdown_graph();
    graph->waitForWorkers(20.0);
    EXPECT_TRUE(testing::childrenOf(::getpid()).empty());
}

}  // namespace
}  // namespace hush
