/*
 * Collects named samples and condenses them at intervals into one point per name for graph lines,
 * and less often into a text report. addSample() adds to two sets of totals: summarize() empties
 * the short one at every call, textReport() the long one at every report. The records sit in
 * valuesDict in order of first appearance, and index_ finds them by name.
 */
#include "app/graphs/stats.h"

#include <algorithm>
#include <cstdio>

namespace hush {

// Unknown commands change nothing. Once "done" has come, every later call returns true as well.
bool StatsAggregator::handleCommand(std::string_view command) {
    if (command == "done") {
        done = true;
    } else if (command == "on") {
        on = true;
    } else if (command == "off") {
        on = false;
    }
    return done;
}

// Returns true from the countBetweenSummary-th sample on, until summarize() clears the count;
// counting records never ask for it. The data type given with a name's first sample stays.
bool StatsAggregator::addSample(std::string_view dataType, std::string_view name, double value) {
    auto it = index_.find(std::string(name));
    if (it == index_.end()) {
        StatsRecord r;
        r.name = std::string(name);
        r.dataType = std::string(dataType);
        // New lines start level with the longest existing one.
        r.valueList.assign(std::size_t(maxSumaryListLength) + 1, 0.0);
        r.maxList.assign(std::size_t(maxSumaryListLength) + 1, 0.0);
        // More names than colours would run off the palette; they share colours instead.
        r.colour = colorNum % int(kStatsPalette.size());
        ++colorNum;
        // The position must be taken before push_back, and the name copied before r is moved from.
        it = index_.emplace(r.name, valuesDict.size()).first;
        valuesDict.push_back(std::move(r));
    }
    StatsRecord& r = valuesDict[it->second];
    r.sum += value;
    r.count += 1;
    r.max = std::max(r.max, value);
    r.longSum += value;
    r.longCount += 1;
    r.longMax = std::max(r.longMax, value);
    return r.count >= countBetweenSummary && !r.isCount();
}

StatsSummaryResult StatsAggregator::summarize() {
    for (StatsRecord& r : valuesDict) {
        if (r.isCount()) {
            r.valueList.push_back(r.sum);
        } else {
            // The guard keeps an interval without samples from dividing zero by zero.
            r.valueList.push_back(r.sum / (r.count + kMeanGuard));
            r.maxList.push_back(r.max);
        }
        // One value goes in and one out, so a full line keeps its length; both lists shift
        // together to stay aligned.
        if (int(r.valueList.size()) > maxTime) {
            r.valueList.erase(r.valueList.begin());
            if (!r.isCount()) r.maxList.erase(r.maxList.begin());
        }
        r.sum = 0.0;
        r.count = 0;
        r.max = 0.0;
        maxSumaryListLength = std::max(maxSumaryListLength, int(r.valueList.size()));
    }
    StatsSummaryResult result;
    summaryCount += 1;
    if (summaryCount >= summaryCountBetweenTextReport) {
        summaryCount = 0;
        result.report = textReport();
    }
    return result;
}

std::string formatReportLine(const StatsRecord& r) {
    auto leftJustified = [](std::string text, std::size_t width) {
        if (text.size() < width) text.append(width - text.size(), ' ');
        return text;
    };
    auto fixed3 = [](double v) {
        // Very large values are cut to 63 characters rather than overrunning the buffer.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", v);
        return std::string(buf);
    };
    std::string line = leftJustified(r.name, 30);
    line += "  count: " + leftJustified(std::to_string(r.longCount), 7);
    line += "   average: " + fixed3(r.longSum / (r.longCount + StatsAggregator::kReportGuard));
    line += "  max: " + fixed3(r.longMax) + "  ";
    if (r.isCount()) line += "total: " + fixed3(r.longSum) + "  ";
    line += "\n";
    return line;
}

// Not a plain read: it clears the long totals, so each report covers only the time since the one
// before.
std::string StatsAggregator::textReport() {
    std::string text = "Stats report\n";
    for (StatsRecord& r : valuesDict) {
        text += formatReportLine(r);
        r.longSum = 0.0;
        r.longCount = 0;
        r.longMax = 0.0;
    }
    return text;
}

// Null for an unknown name. Use the pointer before addSample() grows valuesDict again.
const StatsRecord* StatsAggregator::find(std::string_view name) const {
    const auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &valuesDict[it->second];
}

}  // namespace hush
