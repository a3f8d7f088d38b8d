// The sound card callback's "no allocation, no lock" half of its budget, as figures: heap calls and
// mutex locks made on the callback's thread per call, with ten frames waiting in the playout
// buffer. Counting is per thread and only around the callback itself, so the rest of the benchmark
// program (and the frame queued between calls) never shows in the figures.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "bench/callback_bench.h"

namespace {

thread_local bool tl_counting = false;
std::atomic<long> g_heapCalls{0};
std::atomic<long> g_lockCalls{0};

inline void noteHeap() {
    if (tl_counting) g_heapCalls.fetch_add(1, std::memory_order_relaxed);
}

void* countedAlloc(std::size_t n) {
    noteHeap();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t n, std::align_val_t al) {
    noteHeap();
    const auto a = static_cast<std::size_t>(al);
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return countedAlloc(n);
}
void* operator new[](std::size_t n) {
    return countedAlloc(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return countedAlignedAlloc(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return countedAlignedAlloc(n, a);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    noteHeap();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    noteHeap();
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    if (p) noteHeap();
    std::free(p);
}
void operator delete[](void* p) noexcept {
    if (p) noteHeap();
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    operator delete(p);
}

// std::mutex and friends reach these through the dynamic linker, so a definition here sees the
// locks the shared library takes as well.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (tl_counting) g_lockCalls.fetch_add(1, std::memory_order_relaxed);
    return real(m);
}

namespace hush {
namespace {

void BM_SoundcardCallbackAllocLock(benchmark::State& state) {
    bench::CallbackBench b;
    g_heapCalls = 0;
    g_lockCalls = 0;
    long calls = 0;
    for (auto _ : state) {
        b.arrive();
        tl_counting = true;
        b.callback();
        tl_counting = false;
        benchmark::DoNotOptimize(b.out);
        ++calls;
    }
    state.counters["allocations"] = calls ? double(g_heapCalls.load()) / double(calls) : 0.0;
    state.counters["locks"] = calls ? double(g_lockCalls.load()) / double(calls) : 0.0;
}
BENCHMARK(BM_SoundcardCallbackAllocLock);

}  // namespace
}  // namespace hush
