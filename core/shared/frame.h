#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace hush {

// One frame is one sound card chunk: 400 samples at 8000 Hz, 50 ms. Samples are reals; a signed
// 16-bit value s is held as s / 32768.
inline constexpr int kSampleRate = 8000;
inline constexpr std::size_t kFrameSize = 400;
inline constexpr double kFrameTime = static_cast<double>(kFrameSize) / kSampleRate;

using Frame = std::array<double, kFrameSize>;

// Frames never change once they are shared (history, waterfall queue), so they travel as
// shared immutable buffers; the history's zero entries all share one frame.
using FramePtr = std::shared_ptr<const Frame>;

// (filtered frame, original frame): the unit of the time-shift history, the waterfall input and
// the playout blend.
struct FramePair {
    FramePtr filtered;
    FramePtr original;
};

}  // namespace hush
