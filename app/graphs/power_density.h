#pragma once

#include <array>
#include <span>
#include <vector>

#include <kiss_fftr.h>

#include "core/shared/audio_format.h"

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

class Spectrogram {
  public:
    explicit Spectrogram(int sampleRate = kSpectrumSampleRate);
    ~Spectrogram();
    Spectrogram(const Spectrogram&) = delete;
    Spectrogram& operator=(const Spectrogram&) = delete;

    // log10(PSD + 1e-8) of the bins 0..256 of `samples` (at least kSpectrumSamples long; only the
    // first kSpectrumSamples count).
    void column(std::span<const double> samples, SpectrumColumn& out);

    // Frequency of bin `bin` in Hz (15.625 Hz apart at 8000 Hz).
    double binFrequency(int bin) const { return bin * double(sampleRate_) / kSpectrumSegmentSize; }

    const std::vector<double>& window() const { return window_; }

  private:
    int sampleRate_;
    kiss_fftr_cfg fft_ = nullptr;
    std::vector<double> window_;
    double scale_ = 0.0;  // 1 / (fs * sum of squared window values)
    std::vector<kiss_fft_scalar> segment_;
    std::vector<double> power_;
    std::vector<kiss_fft_cpx> spectrum_;
};

}  // namespace hush
