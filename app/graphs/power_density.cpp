#include "app/graphs/power_density.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "core/shared/sanitizers.h"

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
      firstF_(kSpectrumSamples),
      secondF_(kSpectrumSamples) {
    // Symmetric Hann: zero at both ends of the segment.
    double sumSquares = 0.0;
    for (int n = 0; n < kSpectrumSegmentSize; ++n) {
        window_[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (kSpectrumSegmentSize - 1));
        sumSquares += window_[n] * window_[n];
        windowF_[n] = float(window_[n]);
    }
    scale_ = 1.0 / (sampleRate_ * sumSquares);
    // One-sided: every bin except DC and Nyquist also carries its negative-frequency twin. The
    // quarter undoes the doubling in the separation of the two signals' spectra (see transform).
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double twin = (k == 0 || k == kSpectrumBins - 1) ? 1.0 : 2.0;
        norm_[k] = float(scale_ / kSpectrumSegments * twin * 0.25);
    }

    std::lock_guard lock(plannerLock());
    segment_ = reinterpret_cast<float*>(fftwf_alloc_complex(kSpectrumSegmentSize));
    spectrum_ = reinterpret_cast<float*>(fftwf_alloc_complex(kSpectrumSegmentSize));
    if (segment_ && spectrum_)
        plan_ = fftwf_plan_dft_1d(kSpectrumSegmentSize, reinterpret_cast<fftwf_complex*>(segment_),
                                  reinterpret_cast<fftwf_complex*>(spectrum_), FFTW_FORWARD,
                                  kPlanFlags);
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

void log10Floats(const float* in, float* out, int n) {
    constexpr std::uint32_t kSqrt2Bits = 0x3fb504f3u;  // sqrt(2) as a float
    constexpr float kLn2 = 0.693147181f;
    constexpr float kLog10E = 0.434294482f;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(in[i]);
        std::uint32_t mantissa = (bits & 0x007fffffu) | 0x3f800000u;  // m in [1, 2)
        // m above sqrt(2): halve it (one less in its exponent field) and count one more in e;
        // integer arithmetic, as a branch would keep the loop from being vectorised
        const std::uint32_t high = mantissa > kSqrt2Bits ? 1u : 0u;
        mantissa -= high << 23;
        const float e = float(int(bits >> 23) - 127 + int(high));
        const float m = std::bit_cast<float>(mantissa);
        const float t = (m - 1.0f) / (m + 1.0f);
        const float t2 = t * t;
        const float lnM =
            t * (2.0f + t2 * (2.0f / 3 + t2 * (2.0f / 5 + t2 * (2.0f / 7 + t2 * (2.0f / 9)))));
        out[i] = (e * kLn2 + lnM) * kLog10E;
    }
}

// The loops below run about a tenth faster with AVX2 where the processor has it; the package
// is built for the baseline processor, so both versions are built and the loader picks one
// through a resolver function. ThreadSanitizer's runtime is not yet set up when the loader runs
// that resolver, and the program would crash at start: its build keeps the baseline version.
#ifdef HUSH_TSAN
#define HUSH_AVX2_CLONE
#else
#define HUSH_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#endif

HUSH_AVX2_CLONE void Spectrogram::transform(std::span<const double> first,
                                            const std::span<const double>* second,
                                            SpectrumColumn& outFirst, SpectrumColumn* outSecond) {
    if (first.size() < std::size_t(kSpectrumSamples) ||
        (second && second->size() < std::size_t(kSpectrumSamples)))
        throw std::invalid_argument("spectrogram: a column needs one second of samples");
    // Plain loops over contiguous arrays of known length: the compiler turns each into vector
    // instructions. The samples are converted once: the segments overlap by half, so windowing
    // in single precision touches each sample twice at half the width.
    constexpr int N = kSpectrumSegmentSize;
    float* __restrict segment = segment_;
    const float* __restrict z = spectrum_;
    const float* __restrict window = windowF_.data();
    float* __restrict a = firstF_.data();
    float* __restrict b = secondF_.data();
    float* __restrict powerA = powerFirst_.data();
    float* __restrict powerB = powerSecond_.data();
    float* __restrict r = mirrored_.data();
    for (int n = 0; n < kSpectrumSamples; ++n) a[n] = float(first[n]);
    if (second)
        for (int n = 0; n < kSpectrumSamples; ++n) b[n] = float((*second)[n]);
    else
        std::fill(secondF_.begin(), secondF_.end(), 0.0f);
    powerFirst_.fill(0.0f);
    powerSecond_.fill(0.0f);
    for (int s = 0; s < kSpectrumSegments; ++s) {
        const float* __restrict segA = a + s * kSpectrumSegmentStep;
        const float* __restrict segB = b + s * kSpectrumSegmentStep;
        for (int n = 0; n < N; ++n) {
            segment[2 * n] = segA[n] * window[n];
            segment[2 * n + 1] = segB[n] * window[n];
        }
        fftwf_execute(plan_);
        // Z = A + iB of two real signals: A[k] = (Z[k] + conj Z[N-k]) / 2 and
        // B[k] = (Z[k] - conj Z[N-k]) / 2i; the halves are in norm_. Z[N-k] is copied into bin
        // order first (each (re, im) pair moved as one 8-byte unit), so the sums run forwards.
        std::memcpy(r, z, 2 * sizeof(float));
        for (int k = 1; k < kSpectrumBins; ++k)
            std::memcpy(r + 2 * k, z + 2 * (N - k), 2 * sizeof(float));
        for (int k = 0; k < kSpectrumBins; ++k) {
            const float zr = z[2 * k], zi = z[2 * k + 1], cr = r[2 * k], ci = -r[2 * k + 1];
            const float ar = zr + cr, ai = zi + ci, br = zr - cr, bi = zi - ci;
            powerA[k] += ar * ar + ai * ai;
            powerB[k] += br * br + bi * bi;
        }
    }
    // Both signals' densities in one array, so one vector loop takes the logarithms of both.
    float* __restrict density = density_.data();
    const float* __restrict norm = norm_.data();
    constexpr float floor = float(kSpectrumFloor);
    for (int k = 0; k < kSpectrumBins; ++k) {
        density[k] = powerA[k] * norm[k] + floor;
        density[kSpectrumBins + k] = powerB[k] * norm[k] + floor;
    }
    const int count = outSecond ? 2 * kSpectrumBins : kSpectrumBins;
    log10Floats(density, density, count);
    for (int k = 0; k < kSpectrumBins; ++k) outFirst[k] = density[k];
    if (outSecond)
        for (int k = 0; k < kSpectrumBins; ++k) (*outSecond)[k] = density[kSpectrumBins + k];
}

void Spectrogram::column(std::span<const double> samples, SpectrumColumn& out) {
    transform(samples, nullptr, out, nullptr);
}

void Spectrogram::columns(std::span<const double> first, std::span<const double> second,
                          SpectrumColumn& outFirst, SpectrumColumn& outSecond) {
    transform(first, &second, outFirst, &outSecond);
}

}  // namespace hush
