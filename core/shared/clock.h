#pragma once

#include <chrono>

namespace hush {

// Seconds since the epoch, as a real: the time written into messages, compared with the times
// servers send back and kept for the selection timer.
inline double epochSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds on a clock that never jumps, for intervals measured inside this process (watch
// periods, retry delays, repeated-line windows); its zero means nothing.
inline double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace hush
