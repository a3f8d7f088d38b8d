// The sound card callback's "no allocation, no lock" half of its budget, as figures: heap calls and
// lock calls made on the callback's thread per call, with ten frames waiting in the playout
// buffer. Counting is per thread and only around the callback itself, so the rest of the benchmark
// program (and the frame queued between calls) never shows in the figures.
#include <benchmark/benchmark.h>

#include "bench/callback_bench.h"
#include "tests/support/heap_lock_counter.h"

namespace hush {
namespace {

void BM_SoundcardCallbackAllocLock(benchmark::State& state) {
    bench::CallbackBench b;
    test::Counts total{0, 0};
    long calls = 0;
    for (auto _ : state) {
        b.arrive();
        const test::Counts c = test::counted([&] { b.callback(); });
        total.heap += c.heap;
        total.locks += c.locks;
        benchmark::DoNotOptimize(b.out);
        ++calls;
    }
    state.counters["allocations"] = calls ? double(total.heap) / double(calls) : 0.0;
    state.counters["locks"] = calls ? double(total.locks) / double(calls) : 0.0;
}
BENCHMARK(BM_SoundcardCallbackAllocLock);

}  // namespace
}  // namespace hush
