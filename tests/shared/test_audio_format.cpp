#include "core/shared/audio_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hush {
namespace {

// The one conversion serves the sound card (×32768, where +1.0 must clamp) and the feed message
// (×32767, where ±1.0 fit): both must keep truncating toward zero and saturating at the edges.
TEST(AudioFormat, Int16ConversionTruncatesAndSaturatesAtBothScales) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        double scale;
        int out;
    } cases[] = {
        {1.0, kSampleScale, 32767},      {-1.0, kSampleScale, -32768},
        {0.5, kSampleScale, 16384},      {-0.99999, kSampleScale, -32767},
        {1e-6, kSampleScale, 0},         {-1e-6, kSampleScale, 0},
        {4.0, kSampleScale, 32767},      {-4.0, kSampleScale, -32768},
        {inf, kSampleScale, 32767},      {-inf, kSampleScale, -32768},
        {std::nan(""), kSampleScale, 0}, {1.0, 32767.0, 32767},
        {-1.0, 32767.0, -32767},         {0.5, 32767.0, 16383},
        {-0.5, 32767.0, -16383},         {std::nan(""), 32767.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toInt16(c.in, c.scale), c.out) << c.in << " x " << c.scale;
}

// The derived frame time must be the very double the run context always held, not one ulp off.
TEST(AudioFormat, FrameTimeIsExactlyFiftyMilliseconds) {
    EXPECT_EQ(kFrameTime, 0.05);
}

}  // namespace
}  // namespace hush
