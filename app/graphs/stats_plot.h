#pragma once

#include <memory>
#include <vector>

#include <QImage>

#include "app/graphs/stats.h"
#include "core/shared/worker_queues.h"

class QCustomPlot;
class QCPGraph;
class QCPLegend;

namespace hush {

inline constexpr int kStatsImageWidth = 800;
inline constexpr int kStatsImageHeight = 400;
// Plot area: 6 % below the top to 45 % above the bottom; left and right as a default figure's.
inline constexpr int kStatsPlotTop = kStatsImageHeight * 6 / 100;
inline constexpr int kStatsPlotBottom = kStatsImageHeight - kStatsImageHeight * 45 / 100;
inline constexpr int kStatsPlotLeft = kStatsImageWidth * 125 / 1000;
inline constexpr int kStatsPlotRight = kStatsImageWidth * 9 / 10;
inline constexpr const char* kStatsLegendTitle = "solid=average, dashed=maximum";

// Renders the statistics lines to 800 x 400 RGB images: counts on the right axis, timed names as
// a solid average and a dashed maximum on the left axis, each in its record's colour.
class StatsPlot {
  public:
    StatsPlot();
    ~StatsPlot();
    StatsPlot(const StatsPlot&) = delete;
    StatsPlot& operator=(const StatsPlot&) = delete;

    RgbImage render(const std::vector<StatsRecord>& records);

  private:
    struct Lines {
        QCPGraph* value = nullptr;
        QCPGraph* max = nullptr;
    };
    Lines& linesFor(const StatsRecord& r, std::size_t index);
    void placeLegends();

    std::unique_ptr<QCustomPlot> plot_;
    QCPLegend* timedLegend_ = nullptr;
    QCPLegend* countLegend_ = nullptr;
    std::vector<Lines> lines_;
    QImage canvas_;
};

}  // namespace hush
