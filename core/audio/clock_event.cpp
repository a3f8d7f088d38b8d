/*
 * Runs an event on a single 32-bit flag that doubles as a Linux futex word. Setters raise the flag
 * and wake sleepers, and waiters alternate between testing the flag and sleeping in the kernel.
 * The flag stays raised until it is cleared, so a wait that starts late still succeeds at once.
 */
#include "core/audio/clock_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace hush {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* word(std::atomic<std::uint32_t>& a) noexcept {
    return reinterpret_cast<std::uint32_t*>(&a);
}

}  // namespace

void ClockEvent::set() noexcept {
    // Only the change from 0 to 1 pays for a system call; setting a raised flag again costs one
    // exchange.
    if (flag_.exchange(1, std::memory_order_acq_rel) == 0) {
        syscall(SYS_futex, word(flag_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

void ClockEvent::clear() noexcept {
    flag_.store(0, std::memory_order_release);
}

bool ClockEvent::isSet() const noexcept {
    return flag_.load(std::memory_order_acquire) != 0;
}

bool ClockEvent::wait(std::chrono::nanoseconds timeout) noexcept {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps early wake-ups from stretching the total wait.
    const auto deadline = Clock::now() + timeout;
    while (!isSet()) {
        const auto left = deadline - Clock::now();
        if (left <= std::chrono::nanoseconds::zero()) return false;
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(secs.count());
        ts.tv_nsec = static_cast<long>((left - secs).count());
        // Sleeps only while the word is still 0; a set() in between makes this return at once.
        syscall(SYS_futex, word(flag_), FUTEX_WAIT_PRIVATE, 0u, &ts, nullptr, 0);
    }
    return true;
}

}  // namespace hush
