// The heap and lock counter: see heap_lock_counter.h. The allocator family and the lock calls
// are replaced here, so any program that counts gets them.
#include "tests/support/heap_lock_counter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>

namespace {

// Counting is per thread, so other threads of the test runtime never disturb a measurement.
thread_local bool tl_counting = false;
std::atomic<long> g_heapCalls{0};
std::atomic<long> g_lockCalls{0};
thread_local long g_startHeap = 0;
thread_local long g_startLocks = 0;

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
#endif

namespace hush::test {

void startCounting() {
    g_startHeap = g_heapCalls.load();
    g_startLocks = g_lockCalls.load();
    tl_counting = true;
}

Counts stopCounting() {
    tl_counting = false;
    return {g_heapCalls.load() - g_startHeap, g_lockCalls.load() - g_startLocks};
}

}  // namespace hush::test
