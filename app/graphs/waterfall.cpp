/*
 * Collects paired audio frames until one interval is full, then turns it into a spectrum column
 * for each kind of audio. Both histories advance in the same call, so equal positions in them mean
 * the same second.
 */
#include "app/graphs/waterfall.h"

#include <algorithm>

namespace hush {

namespace {

SpectrumColumn silentColumn() {
    SpectrumColumn c;
    c.fill(waterFallClass2::kVmin);
    return c;
}

}  // namespace

// The histories start at full length, so the matrix has its final width before any audio arrives.
waterFallClass2::waterFallClass2(int sampleRate, int waterfallSeconds)
    : sample_rate(sampleRate),
      maxGraphLines(waterfallSeconds),
      samplesPerInterval(kSpectrumSamples),
      filteredGraphBuffer(std::size_t(waterfallSeconds), silentColumn()),
      originalGraphBuffer(std::size_t(waterfallSeconds), silentColumn()),
      spectrogram_(sampleRate) {
    filteredSignalBuffer.reserve(2 * std::size_t(samplesPerInterval));
    originalSignalBuffer.reserve(2 * std::size_t(samplesPerInterval));
}

// Returns the stored flag, so after "done" every later command also yields true.
bool waterFallClass2::handleCommand(std::string_view command) {
    if (command == "done") {
        done = true;
    } else if (command == "filt" || command == "orig") {
        // Only the choice of matrix changes; both are always filled, so the other kind's history
        // is there at once.
        graphType = std::string(command);
    }
    return done;
}

// Adds at most one column per call and keeps the remainder. If an interval were 1000 samples, 900
// held plus 300 new would give one column and leave 200.
bool waterFallClass2::addFramePair(const SharedFrame& filtered, const SharedFrame& original) {
    filteredSignalBuffer.insert(filteredSignalBuffer.end(), filtered.begin(), filtered.end());
    originalSignalBuffer.insert(originalSignalBuffer.end(), original.begin(), original.end());
    if (filteredSignalBuffer.size() < std::size_t(samplesPerInterval)) return false;
    // Both kinds arrive in pairs, so the original buffer holds as many samples.
    addColumn(std::span(filteredSignalBuffer).first(samplesPerInterval),
              std::span(originalSignalBuffer).first(samplesPerInterval));
    // Erased only after addColumn(), whose spans point into these buffers.
    filteredSignalBuffer.erase(filteredSignalBuffer.begin(),
                               filteredSignalBuffer.begin() + samplesPerInterval);
    originalSignalBuffer.erase(originalSignalBuffer.begin(),
                               originalSignalBuffer.begin() + samplesPerInterval);
    return true;
}

void waterFallClass2::addColumn(std::span<const double> filtered,
                                std::span<const double> original) {
    spectrogram_.columns(filtered, original, scratch_, scratchOriginal_);
    // Copies the scratch column, which the next call reuses; the loops below then drop the oldest.
    filteredGraphBuffer.push_back(scratch_);
    originalGraphBuffer.push_back(scratchOriginal_);
    while (int(filteredGraphBuffer.size()) > maxGraphLines) filteredGraphBuffer.pop_front();
    while (int(originalGraphBuffer.size()) > maxGraphLines) originalGraphBuffer.pop_front();
}

}  // namespace hush
