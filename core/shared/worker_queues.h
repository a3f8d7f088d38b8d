#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>

#include "core/shared/frame.h"

namespace hush {

// A statistics sample (data type "count", "regular" or "clocked"; name; value). Fixed-size text
// so that producing one from the audio callback copies bytes and never touches the heap.
struct StatsSample {
    char type[8] = {};
    char name[64] = {};
    double value = 0.0;

    static StatsSample make(std::string_view type, std::string_view name, double value) noexcept {
        StatsSample s;
        std::memcpy(s.type, type.data(), std::min(type.size(), sizeof(s.type) - 1));
        std::memcpy(s.name, name.data(), std::min(name.size(), sizeof(s.name) - 1));
        s.value = value;
        return s;
    }
    std::string_view typeText() const noexcept { return type; }
    std::string_view nameText() const noexcept { return name; }
};

// An 8-bit RGB raster, 3 bytes a pixel, rows from the top.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// What the statistics worker sends back: a graph image, or a text report.
struct StatsOutput {
    std::optional<RgbImage> image;
    std::optional<std::string> report;
};

// The producer side of a channel to a worker process. Puts never block: the in-process queue is
// lock-free and unbounded, and a feeder thread in the program moves items onto the pipe.
template <class T>
class WorkerPutQueue {
  public:
    explicit WorkerPutQueue(std::size_t preallocated = 1024) : q_(preallocated) {}

    // May allocate when the queue grows; for ordinary threads.
    void put(T item) { q_.enqueue(std::move(item)); }

    // Never allocates: for the real-time audio callback. A full queue drops the item and counts it.
    bool putNowait(T item) noexcept {
        if (q_.try_enqueue(std::move(item))) return true;
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // Consumer side (the feeder thread only).
    bool take(T& out) { return q_.try_dequeue(out); }
    std::size_t size_approx() const { return q_.size_approx(); }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    moodycamel::ConcurrentQueue<T> q_;
    std::atomic<std::uint64_t> dropped_{0};
};

// The consumer side of a channel from a worker process: a reader thread in the program puts,
// the interface timer takes without waiting.
template <class T>
class WorkerTakeQueue {
  public:
    void put(T item) { q_.enqueue(std::move(item)); }
    // For items of which only the newest matters: while the taker is behind, the oldest waiting
    // ones go, so at most `keep` wait. One putter only, or the order of the rest is not kept.
    void putKeepingNewest(T item, std::size_t keep) {
        T old;
        while (q_.size_approx() >= keep && q_.try_dequeue(old)) {
        }
        q_.enqueue(std::move(item));
    }
    std::optional<T> getNowait() {
        T item;
        if (q_.try_dequeue(item)) return item;
        return std::nullopt;
    }
    bool empty() const { return q_.size_approx() == 0; }

  private:
    moodycamel::ConcurrentQueue<T> q_;
};

// The event that wakes the waterfall worker. set() is a flag flip that the feeder thread turns
// into a message, so setting it never blocks.
class WorkerEvent {
  public:
    void set() noexcept { pending_.store(true, std::memory_order_release); }
    // Feeder side: true once per set().
    bool consume() noexcept { return pending_.exchange(false, std::memory_order_acq_rel); }

  private:
    std::atomic<bool> pending_{false};
};

}  // namespace hush
