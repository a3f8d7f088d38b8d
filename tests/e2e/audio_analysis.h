#pragma once

// Signal helpers for the end-to-end checks: test signals, raw and WAV files, tone levels and
// the delay between two recordings.

#include <cstdint>
#include <string>
#include <vector>

namespace hush::e2e {

inline constexpr int kRate = 8000;

// A tone switched on and off by a fixed pseudo-random pattern of slotMs slots, so that the
// delay between two recordings of it has one clear answer.
std::vector<std::int16_t> burstTone(double hz, double amplitude, double seconds, int slotMs);

bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples);
// The samples of a 16-bit mono WAV file (the data chunk), empty on failure.
std::vector<std::int16_t> readWav(const std::string& path);
std::vector<std::int16_t> readRaw(const std::string& path);

// Amplitude of the component at hz (Goertzel), as a fraction of full scale.
double toneLevel(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count,
                 double hz);
double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count);

// Lag (samples) of b behind a, searched up to maxLag, by correlating 5 ms envelopes; and the
// normalised correlation of the raw signals at that lag.
struct Alignment {
    long lag = 0;
    double correlation = 0;
};
Alignment alignRecordings(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                          long maxLag);

}  // namespace hush::e2e
