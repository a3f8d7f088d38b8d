#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/graphs/power_density.h"
#include "core/shared/frame.h"

namespace hush {

// The waterfall worker's state: the received samples not yet turned into a column and, for each
// kind of audio, the log power of the last `maxGraphLines` seconds. No process, no plotting: the
// worker loop feeds it and renders what it holds.
class waterFallClass2 {
  public:
    static constexpr double kVmin = -8.0;
    static constexpr double kVmax = -4.0;

    waterFallClass2(int sampleRate, int waterfallSeconds);

    bool done = false;
    int sample_rate;
    int maxGraphLines;
    int samplesPerInterval;
    double vmin = kVmin;
    double vmax = kVmax;
    // Oldest column first; each column the log10 power of the bins 0..4000 Hz. Always
    // `maxGraphLines` long, starting as silence (-8 everywhere).
    std::deque<SpectrumColumn> filteredGraphBuffer;
    std::deque<SpectrumColumn> originalGraphBuffer;
    std::vector<double> filteredSignalBuffer;
    std::vector<double> originalSignalBuffer;
    std::string graphType = "filt";
    bool colorbarDone = false;

    // "done" sets `done` and returns true; "filt" and "orig" choose the audio shown; anything
    // else is ignored.
    bool handleCommand(std::string_view command);

    // Appends one received pair; true when a full second was collected and a new column was added
    // to both matrices (an image is due).
    bool addFramePair(const SharedFrame& filtered, const SharedFrame& original);

    // Turns one second of each kind into the newest column of its matrix, dropping the oldest.
    void addColumn(std::span<const double> filtered, std::span<const double> original);

    bool showsOriginal() const { return graphType == "orig"; }
    const std::deque<SpectrumColumn>& shownMatrix() const {
        return showsOriginal() ? originalGraphBuffer : filteredGraphBuffer;
    }

  private:
    Spectrogram spectrogram_;
    SpectrumColumn scratch_{};
    SpectrumColumn scratchOriginal_{};
};

}  // namespace hush
