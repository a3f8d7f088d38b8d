// Proves that the audio callback allocates nothing and takes no lock in steady state: the test
// binary counts heap calls and lock calls made on the callback's thread while it runs.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/graphs/graph_handler.h"
#include "core/network/multiserver_internet.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/wiring/run_context_peers.h"
#include "tests/soundcard/fakes.h"
#include "tests/support/quiet_audio_peers.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HUSH_SANITIZED 1
#endif
#if __has_feature(thread_sanitizer)
#define HUSH_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HUSH_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define HUSH_TSAN 1
#endif

namespace {

// Counting is per thread, so other threads of the test runtime never disturb a measurement.
thread_local bool tl_counting = false;
std::atomic<long> g_heapCalls{0};
std::atomic<long> g_lockCalls{0};

inline void noteHeap() {
    if (tl_counting) g_heapCalls.fetch_add(1, std::memory_order_relaxed);
}
[[maybe_unused]] inline void noteLock() {
    if (tl_counting) g_lockCalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef HUSH_SANITIZED
#include <sanitizer/allocator_interface.h>
namespace {
void sanMalloc(const volatile void*, std::size_t) {
    noteHeap();
}
void sanFree(const volatile void*) {
    noteHeap();
}
const bool g_hooksInstalled = [] {
    __sanitizer_install_malloc_and_free_hooks(&sanMalloc, &sanFree);
    return true;
}();
}  // namespace
#else
// The whole allocator family forwards to glibc's own entry points; operator new and delete
// come through here too.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    noteHeap();
    return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b) {
    noteHeap();
    return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n) {
    noteHeap();
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (p) noteHeap();
    __libc_free(p);
}
void* memalign(std::size_t a, std::size_t n) {
    noteHeap();
    return __libc_memalign(a, n);
}
void* aligned_alloc(std::size_t a, std::size_t n) {
    noteHeap();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, std::size_t a, std::size_t n) {
    noteHeap();
    void* p = __libc_memalign(a, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif

#ifndef HUSH_TSAN
// Lock and wait calls, forwarded to the next definition (glibc's).
#define HUSH_FORWARD(ret, name, params, argsList)                                    \
    extern "C" ret name params {                                                     \
        noteLock();                                                                  \
        static auto real = reinterpret_cast<ret(*) params>(dlsym(RTLD_NEXT, #name)); \
        return real argsList;                                                        \
    }
HUSH_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
HUSH_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
HUSH_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
HUSH_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
HUSH_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
HUSH_FORWARD(int, sem_wait, (sem_t * s), (s))
#define HUSH_COUNTS_LOCKS 1
#endif

namespace hush {
namespace {

struct Counts {
    long heap;
    long locks;
};

template <class F>
Counts counted(F&& f) {
    long h0 = g_heapCalls.load(), l0 = g_lockCalls.load();
    tl_counting = true;
    f();
    tl_counting = false;
    return {g_heapCalls.load() - h0, g_lockCalls.load() - l0};
}

// The probes must see what they claim to count, or a zero below would prove nothing.
TEST(RealTimeProbe, SeesAllocationsAndLocks) {
    std::mutex m;
    Counts c = counted([&] {
        auto p = std::make_unique<std::array<char, 64>>();
        std::lock_guard g(m);
        (void)p;
    });
    EXPECT_GE(c.heap, 1);
#ifdef HUSH_COUNTS_LOCKS
    EXPECT_GE(c.locks, 1);
#endif
}

// The graph handler as the callback meets it: its time-shift flag and statistics queue.
struct TestGraph : testing::QuietGraph {
    std::atomic<bool> shifting{false};
    bool time_shift_active() override { return shifting.load(std::memory_order_relaxed); }
};

// The callback on the real network manager (client-ID map, online flag), the real audio engine
// (clock event), a graph handler, the logging service and debug-loss lines, fed a mix of
// in-order, late, duplicate and out-of-order frames, another user's stream and replay frames:
// every step of process() and each of its branches runs under the counters.
TEST(RealTime, CallbackNeitherAllocatesNorLocksInSteadyState) {
    RunContext args;
    args.debug_loss = true;
    shared_functions shared(args);
    args.shared = &shared;
    TestGraph graph;
    args.graph = &graph;
    MultiServer_Internet internet(args, MultiServer_Internet::NoThreads{}, false);
    args.internet = &internet;
    std::shared_ptr<void> engine = test::idleAudioEngine(args);
    RunContextPeers peers(args);
    Soundcard sc{Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 400, 0.05, &peers};
    args.soundcard = &sc;

    auto* serverA = reinterpret_cast<ServerHandler*>(&internet);  // identity only, never used
    ASSERT_TRUE(internet.clientId_to_serverObject.set("AB12", serverA));
    ASSERT_TRUE(internet.clientId_to_serverObject.set("CD34", serverA));
    internet.online = true;
    sc.playingStreamId = "AB12";
    sc.volume = 1.0;  // some chunks clip

    std::array<std::int16_t, 400> in{}, out{};
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>((i % 50) * 400);
    Frame loud;
    loud.fill(0.6);

    constexpr int kWarmUp = 200;
    constexpr int kRuns = 3000;
    long long next = 1;
    Counts total{0, 0};
    int maxBuffered = 0;
    int lateDropped = 0;
    std::set<std::string> branches;  // statistics names and display texts seen after warm-up
    for (int run = 0; run < kWarmUp + kRuns; ++run) {
        // The callback reads the wall clock: frames are stamped against it, so the late ones
        // really are late whatever the date.
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // Producers (not counted): what the network and the send loop would queue.
        switch (run % 10) {
            case 0:  // a burst, one of them late
                sc.sendFrameToSoundcard("AB12", next, now - 2.0, 0.1, loud);
                sc.sendFrameToSoundcard("AB12", next + 1, now - 0.1, 0.1, loud);
                sc.sendFrameToSoundcard("AB12", next + 2, now - 0.1, 0.1, loud);
                next += 3;
                break;
            case 2:  // the same frame from a second server
                sc.sendFrameToSoundcard("AB12", next, now - 0.1, 0.1, loud);
                sc.sendFrameToSoundcard("CD34", next, now - 0.1, 0.1, loud);
                ++next;
                break;
            case 4:  // a gap, then the missing frame out of order
                sc.sendFrameToSoundcard("AB12", next + 1, now - 0.1, 0.1, loud);
                sc.sendFrameToSoundcard("AB12", next, now - 0.1, 0.1, loud);
                next += 2;
                break;
            case 6:  // a stream nobody listens to, and replay frames while a replay runs
                sc.sendFrameToSoundcard("QQQ1", 5, now - 0.1, 0, loud);
                graph.shifting = (run / 10) % 7 == 3;
                sc.sendFrameToSoundcard("timewarp", -1, now, 0, loud);
                break;
            case 8:  // listening to another user for a while
                sc.playingStreamId = (run / 10) % 5 == 1 ? "ZZZ9" : "AB12";
                sc.sendFrameToSoundcard("ZZZ9", run, now - 0.3, 0, loud);
                break;
            default:
                sc.sendFrameToSoundcard("AB12", next++, now - 0.1, 0.1, loud);
        }
        sc.mute = run % 97 == 0;
        sc.bypass = run % 89 == 0;

        Counts c = counted([&] { sc.callback(in.data(), out.data(), out.size()); });
        if (run >= kWarmUp) {
            total.heap += c.heap;
            total.locks += c.locks;
        }
        maxBuffered = std::max<int>(maxBuffered, static_cast<int>(sc.callbackStreamList.size()));

        // Consumers (not counted): the send loop, the statistics feeder, the log drain.
        while (sc.callbackInboundQ.size_approx() > 0) sc.getFrameFromSoundcard();
        StatsSample s;
        while (graph.toStatsQ.take(s)) {
            if (run >= kWarmUp && s.nameText() == "audio buffer exceeded count") ++lateDropped;
            if (run >= kWarmUp) branches.insert(std::string(s.nameText()));
        }
        if (run >= kWarmUp) branches.insert(sc.displayTxt.load().substr(0, 6));
        std::string line;
        while (shared.logMessageQ.try_dequeue(line)) {
        }
    }
    EXPECT_EQ(total.heap, 0) << "heap calls on the audio thread";
#ifdef HUSH_COUNTS_LOCKS
    EXPECT_EQ(total.locks, 0) << "lock calls on the audio thread";
#endif
    // The mix really exercised the rules.
    EXPECT_GT(maxBuffered, 1);
    EXPECT_GT(lateDropped, kRuns / 20) << "the late-frame branch ran";
    for (const char* branch :
         {"lost packet count", "out of order packet count", "audio output level too high",
          "delay including extra buffer", "delay:", "drift:", ""})
        EXPECT_EQ(branches.count(branch), 1u) << "never ran: \"" << branch << '"';
    EXPECT_GT(sc.counter, static_cast<std::uint64_t>(kRuns));
    EXPECT_TRUE(test::clockEventSet(args));
}

// The time-shift query is made on every callback; the program's graph handler must answer it
// without a lock.
TEST(RealTime, GraphHandlerTimeShiftQueryIsLockFree) {
    RunContext args;
    graph_handler graph(args);
    graph.time_shift_active();  // warm-up
    Counts c = counted([&] {
        for (int i = 0; i < 100; ++i) graph.time_shift_active();
    });
    EXPECT_EQ(c.heap, 0);
#ifdef HUSH_COUNTS_LOCKS
    EXPECT_EQ(c.locks, 0);
#endif
}

}  // namespace
}  // namespace hush
