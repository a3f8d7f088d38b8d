#pragma once

#include <mutex>
#include <utility>

namespace hush {

// A text or map field that other threads read and write: replaced whole and copied whole under
// its lock, so a reader never sees half of a change.
template <class T>
class LockedValue {
  public:
    LockedValue() = default;
    explicit LockedValue(T value) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(lock_);
        value_ = std::move(value);
    }
    LockedValue& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    bool empty() const {
        std::lock_guard guard(lock_);
        return value_.empty();
    }
    // Runs f(value&) under the lock, for changes that must see the current value.
    template <class F>
    void update(F&& f) {
        std::lock_guard guard(lock_);
        f(value_);
    }

  private:
    mutable std::mutex lock_;
    T value_{};
};

}  // namespace hush
