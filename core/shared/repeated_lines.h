#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/shared/shared_functions.h"

namespace hush {

// Counts log lines that repeat many times a second, so a flood (a peer sending junk, a fault that
// fires per frame) costs one line a second instead of one line per event. A line passes as it is
// until kBurst lines of the same kind have come within one window; the rest of the window is
// counted, and when the window ends one summary line says how many there were. While a kind keeps
// flooding, every later window gives only its summary. Thread-safe; the caller supplies the time.
class RepeatedLines {
  public:
    static constexpr std::size_t kBurst = 10;       // ordinary bursts of one line pass untouched
    static constexpr double kWindowSeconds = 1.0;   // at most one summary a second per kind
    static constexpr std::size_t kMaxKinds = 1024;  // kinds tracked at once; beyond, lines pass

    struct Line {
        LogOpts opts;
        std::string text;
    };
    struct Admission {
        std::vector<Line> summaries;  // of windows that have ended, to be logged first
        bool pass = true;             // false: the line was counted instead of logged
    };

    // `key` names the kind of line (its text with outside input left out); runs of digits in it
    // do not tell kinds apart.
    Admission admit(LogOpts opts, std::string_view key, std::string_view text, double now);
    // The summaries of windows that have ended by `now`; forgets kinds that have gone quiet.
    std::vector<Line> flush(double now);

    // " … repeated N times" after a line's text.
    static std::string summaryText(std::string_view text, std::size_t count);
    // The key with every run of digits folded to one '#'.
    static std::string kindOf(std::string_view key);

  private:
    struct Kind {
        double windowStart = 0.0;
        std::size_t passed = 0;
        std::size_t counted = 0;
        bool flooding = false;  // the last window was counted: no burst in this one
        Line last;
    };
    // Ends the kind's window if it is over; appends its summary when lines were counted.
    static void endWindow(Kind& kind, double now, std::vector<Line>& out);

    std::mutex lock_;
    std::unordered_map<std::string, Kind> kinds_;
};

}  // namespace hush
