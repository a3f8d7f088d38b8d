#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <QImage>

#include "app/graphs/power_density.h"
#include "core/shared/worker_queues.h"

class QCustomPlot;
class QCPColorGradient;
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

    // `matrix` holds the columns oldest first; the newest is drawn at the right edge. Draws the
    // whole image.
    RgbImage render(const std::deque<SpectrumColumn>& matrix, bool original);

    // The same image as render(), drawn by scrolling: `matrix` must be the previous image's matrix
    // with one column added at the newest end (and the oldest dropped). A cell's colour never
    // changes once drawn, so the cells move one column towards the oldest end and only the newest
    // column is coloured. The first image, and the first after a switch between filtered and
    // original, is drawn whole.
    // The image stays valid until the next call (the worker sends it without a copy).
    const RgbImage& renderNext(const std::deque<SpectrumColumn>& matrix, bool original);

    // False when the cells could not be mapped to pixels at construction; every image is then
    // drawn whole.
    bool scrolls() const { return scrolls_; }

  private:
    // A run of cell pixels in one row that takes the pixels two columns' width to its right.
    struct Move {
        std::size_t to;     // byte offset in the packed image
        std::size_t bytes;  // from `to + shift`
    };
    // A cell pixel coloured from the matrix: the newest column's, and those whose neighbour to the
    // right is not a cell pixel (a tick or the frame).
    struct Paint {
        std::size_t at;  // byte offset in the packed image
        int age;         // 1 = newest column
        int bin;
    };

    void drawCells(const std::deque<SpectrumColumn>& matrix, bool original);
    void mapCells();

    int columns_;
    bool scrolls_ = false;
    std::size_t shift_ = 0;  // bytes between a cell pixel and the one it takes after a column
    std::vector<Move> moves_;
    std::vector<Paint> paints_;
    RgbImage last_;          // the previous image, the one renderNext() scrolls
    int lastOriginal_ = -1;  // the kind `last_` shows; -1 = none yet
    std::unique_ptr<QCustomPlot> plot_;
    QCPColorMap* map_ = nullptr;
    QCPColorScale* scale_ = nullptr;
    QCPItemText* title_ = nullptr;
    QImage canvas_;
    std::unique_ptr<QCPColorGradient> gradient_;  // the map's, for the newest column's colours
};

}  // namespace hush
