#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/shared/audio_format.h"

// FFTW's single-precision plan type, without its header in every includer.
struct fftwf_plan_s;

namespace hush {

// Power spectral density of one second of audio, as the waterfall shows it: Welch's method with
// 512-sample symmetric Hann segments overlapping by half, one-sided density, log10.
inline constexpr int kSpectrumSegmentSize = 512;
inline constexpr int kSpectrumSegmentStep = 256;
inline constexpr int kSpectrumBins = kSpectrumSegmentSize / 2 + 1;  // 0 .. 4000 Hz
inline constexpr int kSpectrumSampleRate = kSampleRate;
inline constexpr int kSpectrumSamples = kSpectrumSampleRate;  // one column = one second
// (8000 - 512) / 256 + 1 = 30; the last 64 samples fill no segment.
inline constexpr int kSpectrumSegments =
    (kSpectrumSamples - kSpectrumSegmentSize) / kSpectrumSegmentStep + 1;
// Keeps log10 finite for silence: a silent bin shows as -8.
inline constexpr double kSpectrumFloor = 0.00000001;

using SpectrumColumn = std::array<double, kSpectrumBins>;

// log10 of n positive, finite, normal floats (in and out may be the same array), within 1e-6 of
// the exact value: a loop the compiler turns into vector instructions, where the library's
// log10 takes one value at a time. x = m 2^e with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh((m - 1) / (m + 1)) by its series to the ninth power.
void log10Floats(const float* in, float* out, int n);

// One transform plan, made when the object is built (FFTW's planner is not thread-safe: plans are
// made and destroyed under one lock, and executing a plan needs none). The plan is a complex one:
// two real signals go through it at once, one as the real and one as the imaginary part, which
// costs what one real transform of the same length costs.
class Spectrogram {
  public:
    explicit Spectrogram(int sampleRate = kSpectrumSampleRate);
    ~Spectrogram();
    Spectrogram(const Spectrogram&) = delete;
    Spectrogram& operator=(const Spectrogram&) = delete;

    // log10(PSD + 1e-8) of the bins 0..256 of `samples` (at least kSpectrumSamples long; only the
    // first kSpectrumSamples count).
    void column(std::span<const double> samples, SpectrumColumn& out);
    // The columns of two signals (each as `column` takes it) in one pass of transforms.
    void columns(std::span<const double> first, std::span<const double> second,
                 SpectrumColumn& outFirst, SpectrumColumn& outSecond);

    // Frequency of bin `bin` in Hz (15.625 Hz apart at 8000 Hz).
    double binFrequency(int bin) const { return bin * double(sampleRate_) / kSpectrumSegmentSize; }

    const std::vector<double>& window() const { return window_; }

  private:
    int sampleRate_;
    std::vector<double> window_;
    double scale_ = 0.0;  // 1 / (fs * sum of squared window values)
    // Both signals' seconds, windowed and transformed; `second` may be null (a silent signal).
    void transform(std::span<const double> first, const std::span<const double>* second,
                   SpectrumColumn& outFirst, SpectrumColumn* outSecond);

    // FFTW's own aligned buffers: the plan was made for them and runs on them.
    float* segment_ = nullptr;   // kSpectrumSegmentSize interleaved (re, im) pairs
    float* spectrum_ = nullptr;  // the same
    fftwf_plan_s* plan_ = nullptr;
    std::vector<float> windowF_;  // the window in single precision, as the transform takes it
    std::vector<float> firstF_;   // the column's seconds of samples in single precision
    std::vector<float> secondF_;
    std::array<float, 2 * kSpectrumBins> mirrored_{};  // Z[N-k] in bin order, see transform
    std::array<float, kSpectrumBins> powerFirst_{};
    std::array<float, kSpectrumBins> powerSecond_{};
    std::array<float, kSpectrumBins> norm_{};  // scale, segment mean and one-sided twin per bin
    std::array<float, 2 * kSpectrumBins> density_{};  // both signals' densities, then their logs
};

}  // namespace hush
