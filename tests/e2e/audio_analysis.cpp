/*
 * Makes a keyed test tone, moves 16-bit samples to and from files, and measures tone level,
 * loudness and the delay between two recordings. Samples are mono at kRate, and levels come out as
 * fractions of full scale. The delay search uses the loudness measure to reduce both recordings to
 * envelopes, finds a coarse lag there, then refines it on the raw samples. The functions share no
 * state, and unreadable files or empty ranges give empty vectors or zero levels.
 */
#include "tests/e2e/audio_analysis.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace hush::e2e {

namespace {
constexpr int kEnvelope = 40;  // samples per envelope step: 5 ms
}

// The shift register steps once per slot and its low bit keys the tone. Starting from 0xACE1 it
// gives 0xE270, 0x7138, 0x389C, 0x1C4E, then 0x0E27, so the first four slots are silent and the
// fifth sounds. slotMs must be at least 1, as a zero slot would divide by zero, and amplitude at
// most 1 to fit 16 bits.
std::vector<std::int16_t> burstTone(double hz, double amplitude, double seconds, int slotMs) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * kRate));
    std::uint32_t lfsr = 0xACE1u;
    std::size_t slot = static_cast<std::size_t>(slotMs) * kRate / 1000;
    bool on = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % slot == 0) {
            lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
            on = (lfsr & 1u) != 0;
        }
        double v = on ? amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / kRate) : 0;
        out[i] = static_cast<std::int16_t>(std::lround(v * 32767));
    }
    return out;
}

bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::ofstream f(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    put32(36 + bytes);
    f.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    f.write("data", 4);
    put32(bytes);
    f.write(reinterpret_cast<const char*>(samples.data()), bytes);
    return static_cast<bool>(f);
}

std::vector<std::int16_t> readWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return {};
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (bytes.compare(pos, 4, "data") == 0) {
            // Clamping to the bytes present lets a file with an overstated length still be read.
            // The format chunk is not consulted, so two channels come back interleaved.
            std::size_t n = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
            std::vector<std::int16_t> out(n);
            std::memcpy(out.data(), bytes.data() + pos + 8, n * 2);
            return out;
        }
        pos += 8 + size;
    }
    return {};
}

std::vector<std::int16_t> readRaw(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    // Half a sample at the end, as from a recorder stopped mid-write, is dropped.
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

double toneLevel(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count,
                 double hz) {
    // Must come before the subtraction below, which would wrap round for a start past the end.
    if (from >= s.size()) return 0;
    count = std::min(count, s.size() - from);
    if (count == 0) return 0;
    double w = 2 * std::numbers::pi * hz / kRate, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double v = s[from + i] / 32768.0 + coeff * s1 - s2;
        s2 = s1;
        s1 = v;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A over N samples gives a magnitude near A*N/2: 0.4 over 16000 samples
    // gives about 3200, scaled back to 0.4. Rounding can push the power just below zero, hence the
    // clamp.
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = from; i < s.size() && n < count; ++i, ++n) sum += double(s[i]) * s[i];
    return n == 0 ? 0 : std::sqrt(sum / double(n)) / 32768.0;
}

Alignment alignRecordings(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                          long maxLag) {
    auto envelope = [](const std::vector<std::int16_t>& x) {
        std::vector<double> e(x.size() / kEnvelope);
        for (std::size_t i = 0; i < e.size(); ++i) e[i] = rms(x, i * kEnvelope, kEnvelope);
        double mean = 0;
        for (double v : e) mean += v;
        mean /= std::max<std::size_t>(e.size(), 1);
        // Without removing the mean, the score would reward long overlaps rather than matching
        // on-off patterns.
        for (double& v : e) v -= mean;
        return e;
    };
    std::vector<double> ea = envelope(a), eb = envelope(b);
    Alignment best;
    double bestScore = -1e300;
    for (long lag = 0; lag <= maxLag / kEnvelope; ++lag) {
        double score = 0;
        for (std::size_t i = 0; i + lag < eb.size() && i < ea.size(); ++i)
            score += ea[i] * eb[i + lag];
        if (score > bestScore) {
            bestScore = score;
            best.lag = lag * kEnvelope;
        }
    }
    // refine to the sample on the raw signals around the envelope's answer
    double bestCorr = -2;
    long coarse = best.lag;
    // Only 81 raw lags at most are tried instead of the whole range: a coarse 1800 searches 1760
    // to 1840. The result may therefore pass maxLag by up to one envelope step.
    for (long lag = std::max(0L, coarse - kEnvelope); lag <= coarse + kEnvelope; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i + lag < b.size() && i < a.size(); ++i) {
            double x = a[i], y = b[i + lag];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // Silence on either side counts as no match, which also avoids dividing by zero.
        double c = (aa > 0 && bb > 0) ? ab / std::sqrt(aa * bb) : 0;
        if (c > bestCorr) {
            bestCorr = c;
            best.lag = lag;
        }
    }
    best.correlation = bestCorr;
    return best;
}

}  // namespace hush::e2e
