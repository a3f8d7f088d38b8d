#include "app/graphs/waterfall_plot.h"

#include <cstdint>
#include <cstdlib>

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
}

WaterfallPlot::~WaterfallPlot() = default;

RgbImage WaterfallPlot::render(const std::deque<SpectrumColumn>& matrix, bool original) {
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
    {
        QCPPainter painter(&canvas_);
        plot_->toPainter(&painter, kWaterfallImageWidth, kWaterfallImageHeight);
    }
    return toRgbImage(canvas_);
}

}  // namespace hush
