#include "app/graphs/power_density.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace hush {

Spectrogram::Spectrogram(int sampleRate)
    : sampleRate_(sampleRate),
      window_(kSpectrumSegmentSize),
      segment_(kSpectrumSegmentSize),
      power_(kSpectrumBins),
      spectrum_(kSpectrumBins) {
    fft_ = kiss_fftr_alloc(kSpectrumSegmentSize, 0, nullptr, nullptr);
    if (!fft_) throw std::runtime_error("spectrogram: cannot allocate the transform");
    // Symmetric Hann: zero at both ends of the segment.
    double sumSquares = 0.0;
    for (int n = 0; n < kSpectrumSegmentSize; ++n) {
        window_[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (kSpectrumSegmentSize - 1));
        sumSquares += window_[n] * window_[n];
    }
    scale_ = 1.0 / (sampleRate_ * sumSquares);
}

Spectrogram::~Spectrogram() {
    kiss_fftr_free(fft_);
}

void Spectrogram::column(std::span<const double> samples, SpectrumColumn& out) {
    if (samples.size() < std::size_t(kSpectrumSamples))
        throw std::invalid_argument("spectrogram: a column needs one second of samples");
    std::fill(power_.begin(), power_.end(), 0.0);
    for (int s = 0; s < kSpectrumSegments; ++s) {
        const double* seg = samples.data() + s * kSpectrumSegmentStep;
        for (int n = 0; n < kSpectrumSegmentSize; ++n)
            segment_[n] = kiss_fft_scalar(seg[n] * window_[n]);
        kiss_fftr(fft_, segment_.data(), spectrum_.data());
        for (int k = 0; k < kSpectrumBins; ++k) {
            const double re = spectrum_[k].r, im = spectrum_[k].i;
            power_[k] += re * re + im * im;
        }
    }
    // One-sided: every bin except DC and Nyquist also carries its negative-frequency twin.
    const double norm = scale_ / kSpectrumSegments;
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double twin = (k == 0 || k == kSpectrumBins - 1) ? 1.0 : 2.0;
        out[k] = std::log10(power_[k] * norm * twin + kSpectrumFloor);
    }
}

}  // namespace hush
