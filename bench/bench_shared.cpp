/*
 * Times two paths shared between threads: queuing a log line while another thread empties the
 * queue, and adding a history frame then taking one for replay. Each benchmark builds its own
 * objects before its timed loop. Both report items per second, one item being one log line or one
 * add-and-take pass.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/graphs/graph_handler.h"
#include "core/shared/shared_functions.h"

namespace hush {
namespace {

// One log line from a producer thread while the interface timer's consumer drains the queue.
void BM_uLogFromProducerThread(benchmark::State& state) {
    // Static because the library runs this function once in each benchmark thread; thread 0 alone
    // sets up and tears down, and the loop's start and end hold all threads together.
    static RunContext args;
    static shared_functions* shared = nullptr;
    static std::atomic<bool> stop{false};
    static std::thread consumer;
    if (state.thread_index() == 0) {
        shared = new shared_functions(args);
        stop = false;
        consumer = std::thread([] {
            std::string line;
            while (!stop.load(std::memory_order_relaxed)) {
                while (shared->logMessageQ.try_dequeue(line)) {
                }
                std::this_thread::yield();
            }
        });
    }
    long long n = 0;
    for (auto _ : state) {
        shared->uLog("process udp input: late frame", n++, 0.0375, true);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        stop = true;
        // The consumer reads through shared, so it must have ended before the delete.
        consumer.join();
        delete shared;
        shared = nullptr;
    }
}
BENCHMARK(BM_uLogFromProducerThread)->Threads(1)->Threads(2)->UseRealTime();

// The history's two hot paths: a received frame added, and one replay frame taken.
void BM_AddAndReplayOneFrame(benchmark::State& state) {
    RunContext args;
    graph_handler graph(args);
    auto f = std::make_shared<const SharedFrame>();
    auto o = std::make_shared<const SharedFrame>();
    graph.set_time_shift(0.5);
    for (auto _ : state) {
        graph.add_audio_frame(f, o);
        auto next = graph.get_next_audio_frame();
        // A finished replay is started again, so later passes keep timing the replay path.
        if (next.finished) graph.set_time_shift(0.5);
        benchmark::DoNotOptimize(next);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddAndReplayOneFrame);

}  // namespace
}  // namespace hush
