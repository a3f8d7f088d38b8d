/*
 * Decides whether a log line passes or is only counted. admit folds the key's digits, finds that
 * kind's record in kinds_ and closes its window once a second has gone by; flush does the same for
 * kinds whose lines have stopped coming. Both work under lock_ and hand finished summaries back
 * for the caller to log.
 */
#include "core/shared/repeated_lines.h"

namespace hush {

std::string RepeatedLines::summaryText(std::string_view text, std::size_t count) {
    std::string out(text);
    out += " … repeated ";
    out += std::to_string(count);
    out += count == 1 ? " time" : " times";
    return out;
}

// Only the first digit of a run adds a '#', so "port 5004 lost 12" and "port 80 lost 7" both
// become "port # lost #".
std::string RepeatedLines::kindOf(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        const bool digit = key[i] >= '0' && key[i] <= '9';
        if (!digit) {
            out += key[i];
        } else if (i == 0 || !(key[i - 1] >= '0' && key[i - 1] <= '9')) {
            out += '#';
        }
    }
    return out;
}

void RepeatedLines::endWindow(Kind& kind, double now, std::vector<Line>& out) {
    if (now - kind.windowStart < kWindowSeconds) return;
    // Must be set before counted is cleared. If 25 lines come in a first window, 10 pass and 15
    // are counted; the next window then counts from its first line on.
    kind.flooding = kind.counted > 0;
    if (kind.counted > 0) {
        out.push_back({kind.last.opts, summaryText(kind.last.text, kind.counted)});
    }
    kind.windowStart = now;
    kind.passed = 0;
    kind.counted = 0;
}

RepeatedLines::Admission RepeatedLines::admit(LogOpts opts, std::string_view key,
                                              std::string_view text, double now) {
    Admission a;
    std::lock_guard g(lock_);
    std::string kindKey = kindOf(key);
    auto it = kinds_.find(kindKey);
    if (it == kinds_.end()) {
        if (kinds_.size() >= kMaxKinds) return a;  // too many kinds at once: no counting
        it = kinds_.emplace(std::move(kindKey), Kind{}).first;
        it->second.windowStart = now;
    }
    Kind& kind = it->second;
    endWindow(kind, now, a.summaries);
    if (!kind.flooding && kind.passed < kBurst) {
        ++kind.passed;
        return a;
    }
    ++kind.counted;
    kind.last.opts = opts;
    kind.last.text.assign(text);
    a.pass = false;
    return a;
}

std::vector<RepeatedLines::Line> RepeatedLines::flush(double now) {
    std::vector<Line> out;
    std::lock_guard g(lock_);
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        Kind& kind = it->second;
        const bool over = now - kind.windowStart >= kWindowSeconds;
        // Read before endWindow, which may reset the count to zero.
        const bool wasQuiet = kind.counted == 0;
        endWindow(kind, now, out);
        // A kind whose whole window passed without a count is forgotten: its next line starts
        // afresh with a full burst.
        if (over && wasQuiet) {
            it = kinds_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

}  // namespace hush
