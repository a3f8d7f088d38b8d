// One sound card callback with ten frames waiting in the playout buffer.
#include <chrono>

#include <benchmark/benchmark.h>

#include "bench/callback_bench.h"

namespace hush {
namespace {

void BM_SoundcardCallbackTenWaiting(benchmark::State& state) {
    bench::CallbackBench b;
    // Timed by hand around the callback alone: pausing the library's timer costs more than
    // the callback itself.
    for (auto _ : state) {
        b.arrive();
        auto t0 = std::chrono::steady_clock::now();
        b.callback();
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(b.out);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["buffered"] = static_cast<double>(b.sc.callbackStreamList.size());
}
BENCHMARK(BM_SoundcardCallbackTenWaiting)->UseManualTime();

}  // namespace
}  // namespace hush
