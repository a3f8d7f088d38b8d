#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hush {

// One colour of the statistics palette, by name and as 8-bit RGB.
struct PaletteColour {
    const char* name;
    std::array<std::uint8_t, 3> rgb;
};

// In order of assignment; the last two are X11 colours.
inline constexpr std::array<PaletteColour, 14> kStatsPalette = {{
    {"orange", {255, 165, 0}},
    {"blue", {0, 0, 255}},
    {"green", {0, 128, 0}},
    {"red", {255, 0, 0}},
    {"yellow", {255, 255, 0}},
    {"violet", {238, 130, 238}},
    {"cyan", {0, 255, 255}},
    {"sandybrown", {244, 164, 96}},
    {"beige", {245, 245, 220}},
    {"aqua", {0, 255, 255}},
    {"black", {0, 0, 0}},
    {"purple", {128, 0, 128}},
    {"sienna1", {255, 130, 71}},
    {"LightPink1", {255, 174, 185}},
}};

// Everything known about one sample name since it was first seen.
struct StatsRecord {
    std::string name;
    std::string dataType;  // "count", "regular" or "clocked", from the first sample
    double sum = 0.0;
    int count = 0;
    double max = 0.0;
    double longSum = 0.0;
    int longCount = 0;
    double longMax = 0.0;
    std::vector<double> valueList;  // one point per summary: the sum for "count", else the mean
    std::vector<double> maxList;    // one point per summary: the max (not for "count")
    int colour = 0;                 // index into kStatsPalette

    bool isCount() const { return dataType == "count"; }
};

// What one summary produced for the worker to send, in this order.
struct StatsSummaryResult {
    std::optional<std::string> report;  // every 90th summary
};

// The statistics worker's aggregation: no process, no plotting.
class StatsAggregator {
  public:
    static constexpr int maxTime = 90;  // points kept per name
    static constexpr int countBetweenSummary = 20;
    static constexpr int summaryCountBetweenTextReport = 90;
    static constexpr double kMeanGuard = 0.00000001;  // keeps an empty mean finite
    static constexpr double kReportGuard = 0.00001;

    // Records in order of first sight.
    std::vector<StatsRecord> valuesDict;
    int summaryCount = 0;
    int maxSumaryListLength = 0;
    int colorNum = 0;
    bool on = false;
    bool done = false;

    // "done" sets `done` and returns true; "on" and "off" switch the graph; others are ignored.
    bool handleCommand(std::string_view command);

    // Adds one sample; true when it makes a summary due (20 values of a timed name).
    bool addSample(std::string_view dataType, std::string_view name, double value);

    // Condenses every record into one more point; every 90th summary also yields the report.
    StatsSummaryResult summarize();

    // "Stats report" and one line per record; resets the long fields.
    std::string textReport();

    const StatsRecord* find(std::string_view name) const;

  private:
    std::unordered_map<std::string, std::size_t> index_;
};

// One line of the text report (with its line feed), from the long fields of `r`.
std::string formatReportLine(const StatsRecord& r);

}  // namespace hush
