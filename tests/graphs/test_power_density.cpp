#include "app/graphs/power_density.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <kiss_fftr.h>

namespace hush {
namespace {

constexpr double kPi = std::numbers::pi;

// Welch's estimate written out the slow way: a direct DFT of every Hann-windowed segment, in
// double precision, sharing no code with the transform under test.
std::vector<double> referenceLogPsd(const std::vector<double>& x) {
    constexpr int N = 512, step = 256, fs = 8000;
    std::vector<double> w(N);
    double sumSq = 0;
    for (int n = 0; n < N; ++n) {
        w[n] = 0.5 * (1 - std::cos(2 * kPi * n / (N - 1)));
        sumSq += w[n] * w[n];
    }
    std::vector<double> psd(N / 2 + 1, 0.0);
    int segments = 0;
    for (int start = 0; start + N <= int(x.size()); start += step, ++segments) {
        for (int k = 0; k <= N / 2; ++k) {
            std::complex<double> acc = 0;
            for (int n = 0; n < N; ++n)
                acc += x[start + n] * w[n] * std::polar(1.0, -2 * kPi * k * n / N);
            const double p = std::norm(acc) / (fs * sumSq);
            psd[k] += (k == 0 || k == N / 2) ? p : 2 * p;
        }
    }
    EXPECT_EQ(segments, 30);
    for (double& v : psd) v = std::log10(v / segments + 1e-8);
    return psd;
}

std::vector<double> sine(double freq, double amplitude) {
    std::vector<double> x(8000);
    for (int n = 0; n < 8000; ++n) x[n] = amplitude * std::sin(2 * kPi * freq * n / 8000);
    return x;
}

std::vector<double> whiteNoise(double amplitude) {
    std::mt19937 gen(1234);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<double> x(8000);
    for (double& v : x) v = u(gen);
    return x;
}

// The column as the waterfall drew it before FFTW: KISS FFT in single precision, window applied in
// double, power summed in double. Pictures drawn before and after must not differ.
std::vector<double> kissColumn(const std::vector<double>& x) {
    constexpr int N = 512, step = 256, segments = 30;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(N, 0, nullptr, nullptr);
    std::vector<double> w(N);
    double sumSq = 0;
    for (int n = 0; n < N; ++n) {
        w[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * n / (N - 1));
        sumSq += w[n] * w[n];
    }
    std::vector<kiss_fft_scalar> seg(N);
    std::vector<kiss_fft_cpx> bins(N / 2 + 1);
    std::vector<double> power(N / 2 + 1, 0.0);
    for (int s = 0; s < segments; ++s) {
        for (int n = 0; n < N; ++n) seg[n] = kiss_fft_scalar(x[s * step + n] * w[n]);
        kiss_fftr(cfg, seg.data(), bins.data());
        for (int k = 0; k <= N / 2; ++k) {
            const double re = bins[k].r, im = bins[k].i;
            power[k] += re * re + im * im;
        }
    }
    kiss_fftr_free(cfg);
    const double norm = 1.0 / (8000 * sumSq) / segments;
    for (int k = 0; k <= N / 2; ++k)
        power[k] = std::log10(power[k] * norm * ((k == 0 || k == N / 2) ? 1.0 : 2.0) + 1e-8);
    return power;
}

TEST(Spectrogram, SilenceIsExactlyTheFloor) {
    Spectrogram s;
    SpectrumColumn out;
    s.column(std::vector<double>(8000, 0.0), out);
    for (double v : out) EXPECT_DOUBLE_EQ(v, -8.0);
}

// The single-precision transform must agree with the direct DFT wherever the signal rises above
// the floor; a wrong window, scaling, doubling or segment count shows up as an offset.
TEST(Spectrogram, MatchesDirectDft) {
    struct Case {
        const char* name;
        std::vector<double> x;
    };
    const std::vector<Case> cases = {
        {"sine on bin 64 (1000 Hz)", sine(1000.0, 0.5)},
        {"sine between bins", sine(1234.5, 0.25)},
        {"white noise", whiteNoise(0.3)},
    };
    Spectrogram s;
    for (const auto& c : cases) {
        SpectrumColumn out;
        s.column(c.x, out);
        const auto ref = referenceLogPsd(c.x);
        for (int k = 0; k < kSpectrumBins; ++k) {
            // Below about -7 single-precision rounding noise is comparable to the 1e-8 floor.
            const double tol = ref[k] > -7.0 ? 1e-3 : 0.05;
            EXPECT_NEAR(out[k], ref[k], tol) << c.name << " bin " << k;
        }
    }
}

// Independent of any DFT: the one-sided density integrates to the signal's mean power, A^2/2
// for a sine, and its peak sits on the sine's bin.
TEST(Spectrogram, SineIntegratesToItsPower) {
    Spectrogram s;
    SpectrumColumn out;
    const double amplitude = 0.5;
    s.column(sine(1000.0, amplitude), out);
    double power = 0;
    int peak = 0;
    for (int k = 0; k < kSpectrumBins; ++k) {
        power += (std::pow(10.0, out[k]) - 1e-8) * (8000.0 / 512);
        if (out[k] > out[peak]) peak = k;
    }
    EXPECT_EQ(peak, 64);
    EXPECT_NEAR(power, amplitude * amplitude / 2, 0.002);
    EXPECT_DOUBLE_EQ(s.binFrequency(64), 1000.0);
}

// Every bin, also those at the floor, within 1e-4 (log10 units) of the former transform's column.
TEST(Spectrogram, EqualsTheFormerColumn) {
    struct Case {
        const char* name;
        std::vector<double> x;
    };
    std::vector<double> square(8000), chirp(8000), quiet = whiteNoise(0.0003);
    for (int n = 0; n < 8000; ++n) {
        square[n] = (n / 20) % 2 ? 0.99 : -0.99;  // full scale, rich in harmonics
        chirp[n] = 0.4 * std::sin(2 * kPi * (100.0 + 0.2 * n) * n / 8000);
    }
    const std::vector<Case> cases = {
        {"silence", std::vector<double>(8000, 0.0)},
        {"sine on bin 64 (1000 Hz)", sine(1000.0, 0.5)},
        {"sine between bins", sine(1234.5, 0.25)},
        {"white noise", whiteNoise(0.3)},
        {"noise near the floor", quiet},
        {"full-scale square wave", square},
        {"chirp", chirp},
    };
    Spectrogram s;
    for (const auto& c : cases) {
        SpectrumColumn out;
        s.column(c.x, out);
        const auto former = kissColumn(c.x);
        for (int k = 0; k < kSpectrumBins; ++k)
            EXPECT_NEAR(out[k], former[k], 1e-4) << c.name << " bin " << k;
    }
    // Two signals share each transform: neither may leak into the other, whatever the pair (a
    // silent or near-silent one beside a full-scale one is where leaking would show).
    for (const auto& c : cases) {
        for (const auto& d : cases) {
            SpectrumColumn first, second;
            s.columns(c.x, d.x, first, second);
            const auto formerFirst = kissColumn(c.x), formerSecond = kissColumn(d.x);
            for (int k = 0; k < kSpectrumBins; ++k) {
                ASSERT_NEAR(first[k], formerFirst[k], 1e-4)
                    << c.name << " with " << d.name << " bin " << k;
                ASSERT_NEAR(second[k], formerSecond[k], 1e-4)
                    << d.name << " beside " << c.name << " bin " << k;
            }
        }
    }
}

// Across the densities a column meets (the floor 1e-8 up to far beyond full scale), both sides
// of the mantissa's sqrt(2) split, exact powers of ten and of two, and a run of values that
// is not a multiple of the vector width.
TEST(Log10Floats, WithinAMillionthOfTheLibrarysLog10) {
    std::vector<float> in = {1e-8f, 1e-7f, 1e-3f,       0.1f,        1.0f,       2.0f,
                             0.5f,  10.0f, 1.41421345f, 1.41421366f, 1.4142137f, 3e4f};
    for (double x = 1e-8; x < 1e8; x *= 1.37) in.push_back(float(x));
    std::vector<float> out(in.size());
    log10Floats(in.data(), out.data(), int(in.size()));
    for (std::size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(out[i], std::log10(double(in[i])), 1e-6) << in[i];
    log10Floats(in.data(), in.data(), int(in.size()));  // in place, as the column takes it
    EXPECT_EQ(in, out);
}

TEST(Spectrogram, LastSamplesBeyondTheThirtiethSegmentPlayNoPart) {
    Spectrogram s;
    auto x = whiteNoise(0.1);
    SpectrumColumn before, after;
    s.column(x, before);
    for (int n = 7936; n < 8000; ++n) x[n] = 0.99;
    x.resize(9000, 0.99);  // and nothing beyond one second either
    s.column(x, after);
    for (int k = 0; k < kSpectrumBins; ++k) EXPECT_EQ(before[k], after[k]) << k;
}

TEST(Spectrogram, RejectsLessThanOneSecond) {
    Spectrogram s;
    SpectrumColumn out;
    EXPECT_THROW(s.column(std::vector<double>(7999, 0.0), out), std::invalid_argument);
}

}  // namespace
}  // namespace hush
