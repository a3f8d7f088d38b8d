#pragma once

#include <array>
#include <memory>

#include "core/shared/audio_format.h"

namespace hush {

// One frame of real samples (the rate, size and scale are in audio_format.h).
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
