#include "app/graphs/waterfall_plot.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <qcustomplot.h>
#include <QApplication>

#include "app/graphs/waterfall_colormap.h"

namespace hush {

namespace {

constexpr int kFontPixels = 12;
constexpr int kTitlePixels = 14;
constexpr int kColorScaleGap = 16;  // between the plot area and the bar

QFont plotFont(int pixels) {
    QFont f("DejaVu Sans");
    f.setPixelSize(pixels);
    return f;
}

// Level i of a 257-level gradient sits exactly on stop i, and the gradient's level index
// (v - vmin) * 256 / (vmax - vmin), truncated and bounded, is then the colour map's own index
// min(255, floor(n * 256)): the top level repeats the last colour.
QCPColorGradient magmaGradient() {
    QCPColorGradient g;
    g.clearColorStops();
    g.setLevelCount(kColormapSize + 1);
    g.setColorInterpolation(QCPColorGradient::ciRGB);
    for (int i = 0; i < kColormapSize; ++i) {
        const auto rgb = magmaRgb(i);
        g.setColorStopAt(double(i) / kColormapSize, QColor(rgb[0], rgb[1], rgb[2]));
    }
    const auto last = magmaRgb(kColormapSize - 1);
    g.setColorStopAt(1.0, QColor(last[0], last[1], last[2]));
    return g;
}

}  // namespace

void ensurePlotApplication() {
    if (QCoreApplication::instance()) return;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "hushline-plot";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

// Converted here rather than by QImage::convertToFormat, which splits an image this size over
// Qt's thread pool: waking those threads for every image costs more than the loop itself.
RgbImage toRgbImage(const QImage& image) {
    const QImage rgb32 = image.format() == QImage::Format_RGB32
                             ? image
                             : image.convertToFormat(QImage::Format_RGB32);
    RgbImage out;
    out.width = rgb32.width();
    out.height = rgb32.height();
    out.rgb.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
    std::uint8_t* dst = out.rgb.data();
    for (int y = 0; y < out.height; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
        for (int x = 0; x < out.width; ++x) {
            *dst++ = std::uint8_t(qRed(src[x]));
            *dst++ = std::uint8_t(qGreen(src[x]));
            *dst++ = std::uint8_t(qBlue(src[x]));
        }
    }
    return out;
}

WaterfallPlot::WaterfallPlot(int columns, double vmin, double vmax, int sampleRate)
    : columns_(columns),
      canvas_(kWaterfallImageWidth, kWaterfallImageHeight, QImage::Format_RGB32) {
    ensurePlotApplication();
    plot_ = std::make_unique<QCustomPlot>();
    plot_->setGeometry(0, 0, kWaterfallImageWidth, kWaterfallImageHeight);
    plot_->setBackground(Qt::white);

    // The plot area is fixed to the pixels the interface maps clicks on: no automatic margins,
    // and the colour scale's column takes exactly what is right of the plot area.
    QCPAxisRect* rect = plot_->axisRect();
    rect->setAutoMargins(QCP::msNone);
    rect->setMargins(QMargins(kWaterfallPlotLeft, kWaterfallPlotTop, 0,
                              kWaterfallImageHeight - kWaterfallPlotBottom));
    const QSize cells(kWaterfallPlotRight - kWaterfallPlotLeft,
                      kWaterfallPlotBottom - kWaterfallPlotTop);
    rect->setSizeConstraintRect(QCPLayoutElement::scrInnerRect);
    rect->setMinimumSize(cells);
    rect->setMaximumSize(cells);
    plot_->plotLayout()->setColumnSpacing(0);
    plot_->plotLayout()->setRowSpacing(0);

    const double nyquist = sampleRate / 2.0;
    const double binHeight = nyquist / (kSpectrumBins - 1);
    plot_->xAxis->setLabel("time (seconds ago)");
    plot_->yAxis->setLabel("audio frequencies (Hz)");
    // Cells are centred on their second and their bin, so the axes reach half a cell beyond.
    plot_->xAxis->setRange(0.5, columns + 0.5);
    plot_->xAxis->setRangeReversed(true);
    // Label both ends of the history, the oldest second and the newest.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    ticker->addTick(columns, QString::number(columns));
    for (int t = (columns - 1) / 50 * 50; t >= 50; t -= 50) ticker->addTick(t, QString::number(t));
    ticker->addTick(1, QStringLiteral("1"));
    plot_->xAxis->setTicker(ticker);
    plot_->yAxis->setRange(-binHeight / 2, nyquist + binHeight / 2);
    for (QCPAxis* axis : {plot_->xAxis, plot_->yAxis}) {
        axis->setLabelFont(plotFont(kFontPixels));
        axis->setTickLabelFont(plotFont(kFontPixels));
    }
    // A closed frame around the cells.
    for (QCPAxis* axis : {plot_->xAxis2, plot_->yAxis2}) {
        axis->setVisible(true);
        axis->setTicks(false);
        axis->setTickLabels(false);
    }

    map_ = new QCPColorMap(plot_->xAxis, plot_->yAxis);
    map_->data()->setSize(columns, kSpectrumBins);
    map_->data()->setRange(QCPRange(1, columns), QCPRange(0, nyquist));
    map_->setInterpolate(false);
    map_->setTightBoundary(false);
    map_->setGradient(magmaGradient());
    map_->setDataRange(QCPRange(vmin, vmax));

    scale_ = new QCPColorScale(plot_.get());
    plot_->plotLayout()->addElement(0, 1, scale_);
    scale_->setType(QCPAxis::atRight);
    scale_->setBarWidth(kWaterfallColorBarWidth);
    // The scale column keeps its natural width (gap, bar, tick labels) right of the pinned cell
    // area; its bar runs from the top to the bottom of the cells.
    scale_->setAutoMargins(QCP::msNone);
    scale_->setMargins(QMargins(kColorScaleGap, kWaterfallPlotTop, 0,
                                kWaterfallImageHeight - kWaterfallPlotBottom));
    scale_->axis()->setTickLabelFont(plotFont(kFontPixels));
    scale_->setGradient(magmaGradient());
    scale_->setDataRange(QCPRange(vmin, vmax));
    map_->setColorScale(scale_);

    title_ = new QCPItemText(plot_.get());
    title_->setClipToAxisRect(false);
    title_->setPositionAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    title_->position->setType(QCPItemPosition::ptAbsolute);
    title_->position->setCoords((kWaterfallPlotLeft + kWaterfallPlotRight) / 2.0,
                                kWaterfallPlotTop / 2.0);
    title_->setFont(plotFont(kTitlePixels));
    title_->setText(kWaterfallTitleFiltered);

    gradient_ = std::make_unique<QCPColorGradient>(map_->gradient());
    mapCells();
}

WaterfallPlot::~WaterfallPlot() = default;

void WaterfallPlot::drawCells(const std::deque<SpectrumColumn>& matrix, bool original) {
    QCPColorMapData* data = map_->data();
    const int n = std::min<int>(columns_, int(matrix.size()));
    // Newest column at key 1, which the reversed axis puts at the right edge.
    for (int age = 1; age <= columns_; ++age) {
        const int index = int(matrix.size()) - age;
        for (int bin = 0; bin < kSpectrumBins; ++bin) {
            const double v =
                (age <= n) ? matrix[std::size_t(index)][std::size_t(bin)] : map_->dataRange().lower;
            data->setCell(age - 1, bin, v);
        }
    }
    title_->setText(original ? kWaterfallTitleOriginal : kWaterfallTitleFiltered);
    canvas_.fill(Qt::white);
    QCPPainter painter(&canvas_);
    plot_->toPainter(&painter, kWaterfallImageWidth, kWaterfallImageHeight);
}

RgbImage WaterfallPlot::render(const std::deque<SpectrumColumn>& matrix, bool original) {
    drawCells(matrix, original);
    return toRgbImage(canvas_);
}

const RgbImage& WaterfallPlot::renderNext(const std::deque<SpectrumColumn>& matrix, bool original) {
    if (!scrolls_ || int(matrix.size()) != columns_ || lastOriginal_ != int(original)) {
        last_ = render(matrix, original);
        lastOriginal_ = int(original);
        return last_;
    }
    std::uint8_t* rgb = last_.rgb.data();
    // Left to right within each row: a run reads pixels right of it before they are overwritten.
    for (const Move& m : moves_) std::memmove(rgb + m.to, rgb + m.to + shift_, m.bytes);
    // The newest column's colours once, the few other painted cells one by one.
    std::array<QRgb, kSpectrumBins> newest;
    const QCPRange range = map_->dataRange();
    gradient_->colorize(matrix.back().data(), range, newest.data(), kSpectrumBins);
    for (const Paint& p : paints_) {
        QRgb c;
        if (p.age == 1) {
            c = newest[std::size_t(p.bin)];
        } else {
            const double v = matrix[matrix.size() - std::size_t(p.age)][std::size_t(p.bin)];
            gradient_->colorize(&v, range, &c, 1);
        }
        rgb[p.at] = std::uint8_t(qRed(c));
        rgb[p.at + 1] = std::uint8_t(qGreen(c));
        rgb[p.at + 2] = std::uint8_t(qBlue(c));
    }
    return last_;
}

// Finds which cell every pixel shows by drawing whole images of two values, vmin and vmax: a
// pixel that differs between all-vmin and all-vmax shows a cell, and nine images with bit b of
// the column's age (or of the bin) set to vmax spell out which. Only when the plot draws each cell
// as a block of pixels two columns' width apart, and a scrolled image of test cells equals the
// whole one, does renderNext() scroll.
void WaterfallPlot::mapCells() {
    constexpr int kBits = 9;  // 275 columns and 257 bins fit in nine bits
    const double lo = map_->dataRange().lower, hi = map_->dataRange().upper;
    auto draw = [&](auto value) {
        std::deque<SpectrumColumn> m(static_cast<std::size_t>(columns_));
        for (int age = 1; age <= columns_; ++age)
            for (int bin = 0; bin < kSpectrumBins; ++bin)
                m[std::size_t(columns_ - age)][std::size_t(bin)] = value(age, bin);
        drawCells(m, false);
        return canvas_.copy();
    };
    const QImage low = draw([&](int, int) { return lo; });
    const QImage high = draw([&](int, int) { return hi; });
    const int w = kWaterfallImageWidth, h = kWaterfallImageHeight;
    std::vector<int> age(std::size_t(w) * h, 0), bin(std::size_t(w) * h, 0);  // 0 = no cell
    auto pixelAt = [](const QImage& img, int x, int y) {
        return reinterpret_cast<const QRgb*>(img.constScanLine(y))[x] & 0xffffff;
    };
    bool clean = true;
    for (int b = 0; b < kBits && clean; ++b) {
        const QImage byAge = draw([&](int a, int) { return ((a - 1) >> b) & 1 ? hi : lo; });
        const QImage byBin = draw([&](int, int k) { return (k >> b) & 1 ? hi : lo; });
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb l = pixelAt(low, x, y), u = pixelAt(high, x, y);
                if (l == u) continue;
                const QRgb pa = pixelAt(byAge, x, y), pb = pixelAt(byBin, x, y);
                // A pixel blended from neighbouring cells cannot be scrolled.
                if ((pa != l && pa != u) || (pb != l && pb != u)) clean = false;
                const std::size_t i = std::size_t(y) * w + x;
                age[i] |= (pa == u) << b;
                bin[i] |= (pb == u) << b;
                if (b == 0) age[i] += 1 << kBits;  // marks a cell pixel; removed below
            }
    }
    if (!clean) return;
    // How far a column moves: 550 pixels for 275 seconds make two. Pixels where another width
    // shows are coloured from the matrix instead.
    const int shiftPixels = std::max(1, (kWaterfallPlotRight - kWaterfallPlotLeft) / columns_);
    shift_ = std::size_t(shiftPixels) * 3;
    moves_.clear();
    paints_.clear();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (!(age[i] >> kBits)) continue;
            const int a = (age[i] & ((1 << kBits) - 1)) + 1, k = bin[i];
            const std::size_t at = i * 3;
            const std::size_t j = i + std::size_t(shiftPixels);
            const bool takesRight = a > 1 && shiftPixels > 0 && x + shiftPixels < w &&
                                    (age[j] >> kBits) &&
                                    (age[j] & ((1 << kBits) - 1)) + 1 == a - 1 && bin[j] == k;
            if (!takesRight) {
                paints_.push_back({at, a, k});
            } else if (!moves_.empty() && moves_.back().to + moves_.back().bytes == at) {
                moves_.back().bytes += 3;
            } else {
                moves_.push_back({at, 3});
            }
        }
    scrolls_ = true;
    // The proof: a scrolled image of test cells equals the whole image of the same cells.
    std::deque<SpectrumColumn> m(static_cast<std::size_t>(columns_));
    for (int c = 0; c < columns_; ++c)
        for (int k = 0; k < kSpectrumBins; ++k)
            m[std::size_t(c)][std::size_t(k)] =
                lo + (hi - lo) * double((c * 37 + k * 11) % 101) / 100;
    renderNext(m, false);
    m.pop_front();
    SpectrumColumn newest;
    for (int k = 0; k < kSpectrumBins; ++k)
        newest[std::size_t(k)] = lo + (hi - lo) * double(k % 7) / 6;
    m.push_back(newest);
    const RgbImage scrolled = renderNext(m, false);
    scrolls_ = scrolled.rgb == render(m, false).rgb;
    lastOriginal_ = -1;
}

}  // namespace hush
