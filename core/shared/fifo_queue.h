#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace hush {

// An unbounded first-in-first-out queue for many producers and consumers that keeps one order
// across all producers: an item put after another item's put has returned comes out after it.
// (A lock-free multi-producer queue keeps order only per producer, so log lines from several
// threads would come out grouped by thread.) It takes a lock and allocates: never use it from
// the audio callback, whose lines go through its own lock-free queue first.
template <class T>
class FifoQueue {
  public:
    void enqueue(T item) {
        std::lock_guard g(lock_);
        items_.push_back(std::move(item));
    }

    // Takes the oldest item into `out`; false when the queue is empty.
    bool try_dequeue(T& out) {
        std::lock_guard g(lock_);
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    std::size_t size_approx() const {
        std::lock_guard g(lock_);
        return items_.size();
    }

  private:
    mutable std::mutex lock_;
    std::deque<T> items_;
};

}  // namespace hush
