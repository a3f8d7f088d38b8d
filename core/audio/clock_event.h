#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace hush {

// A set/clear/wait event whose set() takes no lock and never blocks, so the real-time sound card
// callback may set it. Waiting is a futex wait on the flag word.
class ClockEvent {
  public:
    // Sets the flag and wakes every waiter. Lock-free; one system call only when it was clear.
    void set() noexcept;
    void clear() noexcept;
    bool isSet() const noexcept;
    // Waits until the flag is set, or at most timeout; true when it is set.
    bool wait(std::chrono::nanoseconds timeout) noexcept;

  private:
    std::atomic<std::uint32_t> flag_{0};
};

}  // namespace hush
