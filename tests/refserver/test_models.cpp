/*
 * Runs synthetic audio through StreamFilter frame by frame and judges each model by what comes
 * out. The pass-through test compares exact samples, while the band-pass and noise tests compare
 * the level of the filtered output with that of the original. A filter keeps state between calls,
 * so frames must be fed in order and each measurement that needs a clean start uses a new filter
 * or clear().
 */
#include "tools/refserver/models.h"

#include <cmath>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

namespace hush::refserver {
namespace {

Frame16 toneFrame(double hz, double amplitude, std::size_t frameIndex) {
    Frame16 f{};
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
        // Time counts from the start of the stream, not of the frame, so the sine continues
        // without a jump from one frame to the next.
        double t = double(frameIndex * kFrameSamples + i) / kSampleRate;
        f[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * t));
    }
    return f;
}

double rms(const Frame16& f) {
    double s = 0;
    for (auto v : f) s += double(v) * v;
    return std::sqrt(s / f.size());
}

TEST(Models, PassThroughAnswerIsTheInputDelayedByTheLookahead) {
    StreamFilter filter;
    filter.setModel(1);
    std::vector<std::int16_t> stream;
    Frame16 filtered{}, original{};
    for (std::size_t n = 0; n < 3; ++n) {
        Frame16 in{};
        // Samples count up from 1 across frames, so no real sample can be mistaken for the zeros
        // of the initial delay.
        for (std::size_t i = 0; i < kFrameSamples; ++i)
            in[i] = static_cast<std::int16_t>(n * kFrameSamples + i + 1);
        filter.process(in, filtered, original);
        EXPECT_EQ(filtered, original);
        for (std::size_t i = 0; i < kFrameSamples; ++i) {
            // With 400 samples a frame and a lookahead of 240, frame 0 gives zeros up to index 239
            // and then 1. Frame 1 starts at position 160, so its first sample is 161.
            long at = long(n * kFrameSamples + i) - long(kLookahead);
            EXPECT_EQ(filtered[i], at < 0 ? 0 : at + 1) << n << " " << i;
        }
    }
    filter.clear();
    filter.process(Frame16{}, filtered, original);
    EXPECT_EQ(rms(filtered), 0.0);  // the held-back tail was forgotten
}

TEST(Models, BandPassKeepsItsBandAndRejectsTheRest) {
    struct Case {
        int code;
        double inBand, outOfBand;
    };
    for (Case c : {Case{1, 620, 2000}, Case{2, 870, 300}, Case{3, 1120, 3000}}) {
        for (double hz : {c.inBand, c.outOfBand}) {
            StreamFilter filter;
            filter.setModel(2);
            filter.setBandpass(c.code);
            Frame16 filtered{}, original{};
            for (std::size_t n = 0; n < 20; ++n)
                filter.process(toneFrame(hz, 10000, n), filtered, original);
            // Only the last of the 20 frames is measured, which leaves the start-up transient out
            // of the gain.
            double gain = rms(filtered) / rms(original);
            if (hz == c.inBand)
                EXPECT_GT(gain, 0.5) << c.code << " " << hz;
            else
                EXPECT_LT(gain, 0.1) << c.code << " " << hz;
        }
    }
}

TEST(Models, NoiseSuppressorLowersSteadyNoise) {
    StreamFilter filter;
    filter.setModel(0);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 2000);
    Frame16 filtered{}, original{};
    double in = 0, out = 0;
    for (std::size_t n = 0; n < 100; ++n) {
        Frame16 f{};
        for (auto& v : f) v = static_cast<std::int16_t>(noise(rng));
        filter.process(f, filtered, original);
        // The first 60 frames, three seconds of audio, are left out so that the suppressor can
        // adapt to the noise first.
        if (n >= 60) {
            in += rms(original);
            out += rms(filtered);
        }
    }
    EXPECT_LT(out, 0.5 * in);
}

TEST(Models, CatalogueLinesCarryNumberLowpassAndDescription) {
    auto models = modelCatalogue(false);
    ASSERT_EQ(models.size(), 3u);
    // The argument is the model number, the lowpass frequency and the description run together: 2,
    // 1500 and the text.
    EXPECT_EQ(modelArgument(models[2]), "21500CW band-pass");
    auto withSilence = modelCatalogue(true);
    ASSERT_EQ(withSilence.size(), 4u);
    EXPECT_EQ(withSilence[3].number, 3);
}

}  // namespace
}  // namespace hush::refserver
