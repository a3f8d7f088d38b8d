#pragma once

#include <deque>
#include <memory>

#include <QImage>

#include "app/graphs/power_density.h"
#include "core/shared/worker_queues.h"

class QCustomPlot;
class QCPColorMap;
class QCPColorScale;
class QCPItemText;

namespace hush {

// Image and plot-area geometry of the waterfall; the interface maps clicks with the same figures.
inline constexpr int kWaterfallImageWidth = 800;
inline constexpr int kWaterfallImageHeight = 400;
inline constexpr int kWaterfallPlotLeft = 100;
inline constexpr int kWaterfallPlotTop = 50;
inline constexpr int kWaterfallPlotRight = 650;
inline constexpr int kWaterfallPlotBottom = 350;
// The colour bar is 6 % of the image width.
inline constexpr int kWaterfallColorBarWidth = kWaterfallImageWidth * 6 / 100;

inline constexpr const char* kWaterfallTitleFiltered = "filtered - click on graph for time-shift";
inline constexpr const char* kWaterfallTitleOriginal = "original - click on graph for time-shift";

// Plots need a QApplication (the plot is a widget); a worker process or a test has none, so make
// one on the offscreen platform when missing.
void ensurePlotApplication();

// Copies a QImage into rows of packed 8-bit RGB.
RgbImage toRgbImage(const QImage& image);

// Renders waterfall matrices to 800 x 400 RGB images. Built once; the axes, labels and colour bar
// stay, only the cells and the title change between images.
class WaterfallPlot {
  public:
    WaterfallPlot(int columns, double vmin, double vmax, int sampleRate = kSpectrumSampleRate);
    ~WaterfallPlot();
    WaterfallPlot(const WaterfallPlot&) = delete;
    WaterfallPlot& operator=(const WaterfallPlot&) = delete;

    // `matrix` holds the columns oldest first; the newest is drawn at the right edge.
    RgbImage render(const std::deque<SpectrumColumn>& matrix, bool original);

  private:
    int columns_;
    std::unique_ptr<QCustomPlot> plot_;
    QCPColorMap* map_ = nullptr;
    QCPColorScale* scale_ = nullptr;
    QCPItemText* title_ = nullptr;
    QImage canvas_;
};

}  // namespace hush
