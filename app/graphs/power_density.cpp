#include "app/graphs/power_density.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace hush {

namespace {

// FFTW's planner keeps global state; every plan is made and destroyed under this lock.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

// FFTW_MEASURE makes the 30 transforms of a column about 1 us faster than FFTW_ESTIMATE's plan,
// but plans for 0.2 to 0.4 s at every start: the estimated plan, made in under a millisecond,
// costs less over any run shorter than days.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

}  // namespace

Spectrogram::Spectrogram(int sampleRate)
    : sampleRate_(sampleRate),
      window_(kSpectrumSegmentSize),
      windowF_(kSpectrumSegmentSize),
      second_(kSpectrumSamples) {
    // Symmetric Hann: zero at both ends of the segment.
    double sumSquares = 0.0;
    for (int n = 0; n < kSpectrumSegmentSize; ++n) {
        window_[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (kSpectrumSegmentSize - 1));
        sumSquares += window_[n] * window_[n];
        windowF_[n] = float(window_[n]);
    }
    scale_ = 1.0 / (sampleRate_ * sumSquares);
    // One-sided: every bin except DC and Nyquist also carries its negative-frequency twin.
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double twin = (k == 0 || k == kSpectrumBins - 1) ? 1.0 : 2.0;
        norm_[k] = scale_ / kSpectrumSegments * twin;
    }

    std::lock_guard lock(plannerLock());
    segment_ = fftwf_alloc_real(kSpectrumSegmentSize);
    spectrum_ = reinterpret_cast<float*>(fftwf_alloc_complex(kSpectrumBins));
    if (segment_ && spectrum_)
        plan_ = fftwf_plan_dft_r2c_1d(kSpectrumSegmentSize, segment_,
                                      reinterpret_cast<fftwf_complex*>(spectrum_), kPlanFlags);
    if (!plan_) {
        fftwf_free(segment_);
        fftwf_free(spectrum_);
        throw std::runtime_error("spectrogram: cannot plan the transform");
    }
}

Spectrogram::~Spectrogram() {
    std::lock_guard lock(plannerLock());
    fftwf_destroy_plan(plan_);
    fftwf_free(segment_);
    fftwf_free(spectrum_);
}

void Spectrogram::column(std::span<const double> samples, SpectrumColumn& out) {
    if (samples.size() < std::size_t(kSpectrumSamples))
        throw std::invalid_argument("spectrogram: a column needs one second of samples");
    // Plain loops over contiguous arrays of known length: the compiler turns each into vector
    // instructions. The samples are converted once: the segments overlap by half, so windowing
    // in single precision touches each sample twice at half the width.
    float* __restrict segment = segment_;
    const float* __restrict spectrum = spectrum_;
    const float* __restrict window = windowF_.data();
    float* __restrict second = second_.data();
    float* __restrict power = power_.data();
    const double* __restrict in = samples.data();
    for (int n = 0; n < kSpectrumSamples; ++n) second[n] = float(in[n]);
    std::fill(power_.begin(), power_.end(), 0.0f);
    for (int s = 0; s < kSpectrumSegments; ++s) {
        const float* __restrict seg = second + s * kSpectrumSegmentStep;
        for (int n = 0; n < kSpectrumSegmentSize; ++n) segment[n] = seg[n] * window[n];
        fftwf_execute(plan_);
        for (int k = 0; k < kSpectrumBins; ++k) {
            const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
            power[k] += re * re + im * im;
        }
    }
    for (int k = 0; k < kSpectrumBins; ++k)
        out[k] = std::log10(double(power[k]) * norm_[k] + kSpectrumFloor);
}

}  // namespace hush
