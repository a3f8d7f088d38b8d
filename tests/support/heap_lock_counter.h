#pragma once
// Counts the heap calls and lock calls a thread makes while it counts: the proof that the sound
// card callback neither allocates nor locks, and the benchmark's figures of the same. Counting is
// per thread, so other threads of the program never disturb a measurement.
//
// A program that calls into this file gets its allocator family replaced (under a sanitizer:
// hooked) and its lock and wait calls forwarded through a counter, for the whole program.
// ThreadSanitizer intercepts the lock calls itself, so under it only heap calls are counted.

#include "core/shared/sanitizers.h"

#ifndef HUSH_TSAN
#define HUSH_COUNTS_LOCKS 1
#endif

namespace hush::test {

struct Counts {
    long heap;
    long locks;
};

// Counting on the calling thread from here...
void startCounting();
// ...to here: the calls made since startCounting().
Counts stopCounting();

template <class F>
Counts counted(F&& f) {
    startCounting();
    f();
    return stopCounting();
}

}  // namespace hush::test
