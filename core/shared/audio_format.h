#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace hush {

// The sound the client captures, sends and plays: 8000 Hz mono, one frame of 400 samples (50 ms)
// per sound card chunk.
inline constexpr int kSampleRate = 8000;
inline constexpr std::size_t kFrameSize = 400;
inline constexpr double kFrameTime = static_cast<double>(kFrameSize) / kSampleRate;
// Samples the server's filter looks ahead; the send loop keeps that much of each frame back.
inline constexpr int kLookahead = 240;

// Samples are held as reals: a signed 16-bit value s is held as s / 32768.
inline constexpr double kSampleScale = 32768.0;

// A real sample as a 16-bit value: scaled, truncated toward zero, clamped to the 16-bit range
// (+1.0 at 32768 becomes 32767); NaN becomes 0.
inline std::int16_t toInt16(double sample, double scale) noexcept {
    double v = std::trunc(sample * scale);
    if (!(v >= -32768.0)) v = std::isnan(v) ? 0.0 : -32768.0;
    if (v > 32767.0) v = 32767.0;
    return static_cast<std::int16_t>(v);
}

}  // namespace hush
