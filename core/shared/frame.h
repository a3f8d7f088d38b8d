#pragma once

#include <array>
#include <memory>

#include "core/shared/audio_format.h"

namespace hush {

// One frame of real samples (the rate, size and scale are in audio_format.h).
using Frame = std::array<double, kFrameSize>;

// A frame as the time-shift history, the graphs and the recordings keep it. The audio is 16-bit,
// so single precision holds every sample of the sound card and the server exactly (a file fed in
// at a finer depth is rounded far below 16 bits) and halves the 275 s history.
using SharedFrame = std::array<float, kFrameSize>;

// Frames never change once they are shared (history, waterfall queue), so they travel as
// shared immutable buffers; the history's zero entries all share one frame.
using FramePtr = std::shared_ptr<const SharedFrame>;

inline FramePtr shareFrame(const Frame& frame) {
    auto shared = std::make_shared<SharedFrame>();
    for (std::size_t i = 0; i < kFrameSize; ++i) (*shared)[i] = static_cast<float>(frame[i]);
    return shared;
}

// (filtered frame, original frame): the unit of the time-shift history, the waterfall input and
// the playout blend.
struct FramePair {
    FramePtr filtered;
    FramePtr original;
};

}  // namespace hush
