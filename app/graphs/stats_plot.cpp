/*
 * Draws the aggregated records as line graphs on one reused canvas and returns the pixels as an
 * RGB image. The constructor fixes the geometry, axes and two legends once. Each render then finds
 * or creates the lines of every record, replaces their data, fits the y axes, places the legends
 * and paints. Lines are remembered by a record's position in the vector, so callers must only
 * append records, without reordering or removing them.
 */
#include "app/graphs/stats_plot.h"

#include <algorithm>

#include <qcustomplot.h>

#include "app/graphs/waterfall_plot.h"

namespace hush {

namespace {

constexpr int kFontPixels = 11;
constexpr int kLegendFontPixels = 10;
// Legend anchors in axes fractions, y measured upwards from the bottom of the plot area.
constexpr double kCountLegendRight = 1.0, kCountLegendTop = -0.15;
// Anchors the legend's bottom edge: 1 + 0.75 = 1.75 plot heights below the top, which is pixel 24
// + 1.75 * 196 = 367 of the 400.
constexpr double kTimedLegendLeft = 0.0, kTimedLegendBottom = -0.75;

QFont plotFont(int pixels) {
    QFont f("DejaVu Sans");
    f.setPixelSize(pixels);
    return f;
}

// Wraps past the end of the palette, so with 14 colours index 14 is orange again.
QColor paletteColour(int index) {
    const auto& c = kStatsPalette[std::size_t(index) % kStatsPalette.size()].rgb;
    return QColor(c[0], c[1], c[2]);
}

QVector<double> indices(std::size_t n) {
    QVector<double> x(static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n; ++i) x[qsizetype(i)] = double(i);
    return x;
}

QVector<double> toQVector(const std::vector<double>& v) {
    return QVector<double>(v.begin(), v.end());
}

void setupLegend(QCPLegend* legend) {
    legend->setVisible(true);
    legend->setFont(plotFont(kLegendFontPixels));
    legend->setRowSpacing(-2);
    legend->setIconSize(24, 10);
    legend->setBrush(QBrush(QColor(255, 255, 255, 230)));
}

}  // namespace

StatsPlot::StatsPlot() : canvas_(kStatsImageWidth, kStatsImageHeight, QImage::Format_RGB32) {
    // Qt needs its application object before any widget exists, so this must precede the
    // QCustomPlot.
    ensurePlotApplication();
    plot_ = std::make_unique<QCustomPlot>();
    plot_->setGeometry(0, 0, kStatsImageWidth, kStatsImageHeight);
    plot_->setBackground(Qt::white);

    QCPAxisRect* rect = plot_->axisRect();
    rect->setAutoMargins(QCP::msNone);
    rect->setMargins(QMargins(kStatsPlotLeft, kStatsPlotTop, kStatsImageWidth - kStatsPlotRight,
                              kStatsImageHeight - kStatsPlotBottom));
    const QSize area(kStatsPlotRight - kStatsPlotLeft, kStatsPlotBottom - kStatsPlotTop);
    rect->setMinimumSize(area);
    rect->setMaximumSize(area);

    // The time axis stays at the full history length, so a short history fills only the left part.
    plot_->xAxis->setRange(0, StatsAggregator::maxTime);
    plot_->yAxis->setLabel("time (seconds)");
    plot_->yAxis2->setVisible(true);
    plot_->yAxis2->setLabel("count");
    plot_->xAxis2->setVisible(true);
    plot_->xAxis2->setTicks(false);
    plot_->xAxis2->setTickLabels(false);
    for (QCPAxis* axis : {plot_->xAxis, plot_->yAxis, plot_->yAxis2}) {
        axis->setLabelFont(plotFont(kFontPixels));
        axis->setTickLabelFont(plotFont(kFontPixels));
    }

    // Both legends live outside the plot area, placed freely relative to it.
    timedLegend_ = plot_->legend;
    setupLegend(timedLegend_);
    auto* title = new QCPTextElement(plot_.get(), kStatsLegendTitle, plotFont(kLegendFontPixels));
    timedLegend_->addElement(0, 0, title);
    // On the legend's own layer, or the legend's background would cover it.
    title->setLayer(timedLegend_->layer());
    title->setTextColor(Qt::black);
    countLegend_ = new QCPLegend;
    // The layout takes ownership of the legend and ties it to the plot; setting its layer by name
    // works only after that.
    rect->insetLayout()->addElement(countLegend_, Qt::AlignRight | Qt::AlignBottom);
    countLegend_->setLayer(QLatin1String("legend"));
    setupLegend(countLegend_);
    // Fills two columns before starting a new row, so three entries take two rows.
    countLegend_->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    countLegend_->setWrap(2);
    rect->insetLayout()->setMargins(QMargins());
    rect->insetLayout()->setMinimumMargins(QMargins());
    // Free placement makes the layout honour the rectangles set in placeLegends() instead of an
    // alignment.
    for (int i = 0; i < rect->insetLayout()->elementCount(); ++i)
        rect->insetLayout()->setInsetPlacement(i, QCPLayoutInset::ipFree);
}

// Defined here, where QCustomPlot is a complete type that the unique_ptr can delete.
StatsPlot::~StatsPlot() = default;

// The returned reference points into `lines_` and is valid only until a later call enlarges it.
// Name, colour and axis are taken from the record once, when its lines are created.
StatsPlot::Lines& StatsPlot::linesFor(const StatsRecord& r, std::size_t index) {
    if (index >= lines_.size()) lines_.resize(index + 1);
    Lines& l = lines_[index];
    if (l.value) return l;
    const QColor colour = paletteColour(r.colour);
    QPen solid(colour, 1);
    if (r.isCount()) {
        l.value = plot_->addGraph(plot_->xAxis, plot_->yAxis2);
        l.value->setAntialiased(false);
        l.value->setPen(solid);
        l.value->setName(QString::fromStdString(r.name));
        // A new graph joins the plot's default legend by itself, so a count has to be moved to the
        // other one.
        l.value->removeFromLegend(timedLegend_);
        l.value->addToLegend(countLegend_);
    } else {
        l.value = plot_->addGraph(plot_->xAxis, plot_->yAxis);
        l.value->setAntialiased(false);
        l.value->setPen(solid);
        l.value->setName(QString::fromStdString(r.name));
        l.max = plot_->addGraph(plot_->xAxis, plot_->yAxis);
        l.max->setAntialiased(false);
        QPen dashed(colour, 1, Qt::DashLine);
        l.max->setPen(dashed);
        // The dashed line shares its colour with the solid one, so one legend entry serves both.
        l.max->removeFromLegend(timedLegend_);
    }
    return l;
}

void StatsPlot::placeLegends() {
    QCPLayoutInset* inset = plot_->axisRect()->insetLayout();
    // Before the first layout pass the plot area's rectangle is still empty; it is pinned anyway.
    const double w = kStatsPlotRight - kStatsPlotLeft, h = kStatsPlotBottom - kStatsPlotTop;
    // Anchors are given with y upwards; the inset rectangle's y runs downwards from the top.
    const QSize timed = timedLegend_->minimumOuterSizeHint();
    // Subtracting the legend's height turns the bottom anchor into a top edge: at 49 pixels high
    // it starts at 1.75 - 49 / 196 = 1.5 and ends at 1.75.
    inset->setInsetRect(inset->elements(false).indexOf(timedLegend_),
                        QRectF(kTimedLegendLeft, 1.0 - kTimedLegendBottom - timed.height() / h,
                               timed.width() / w, timed.height() / h));
    const QSize count = countLegend_->minimumOuterSizeHint();
    countLegend_->setVisible(countLegend_->itemCount() > 0);
    inset->setInsetRect(inset->elements(false).indexOf(countLegend_),
                        QRectF(kCountLegendRight - count.width() / w, 1.0 - kCountLegendTop,
                               count.width() / w, count.height() / h));
}

RgbImage StatsPlot::render(const std::vector<StatsRecord>& records) {
    bool anyCount = false, anyTimed = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const StatsRecord& r = records[i];
        Lines& l = linesFor(r, i);
        // The keys are ascending indices, so `true` lets the graph skip sorting them.
        l.value->setData(indices(r.valueList.size()), toQVector(r.valueList), true);
        if (l.max) l.max->setData(indices(r.maxList.size()), toQVector(r.maxList), true);
        (r.isCount() ? anyCount : anyTimed) = true;
    }
    // Each y axis fits its own lines.
    if (anyTimed) plot_->yAxis->rescale(true);
    if (anyCount) plot_->yAxis2->rescale(true);
    for (QCPAxis* axis : {plot_->yAxis, plot_->yAxis2}) {
        QCPRange r = axis->range();
        // A range without height would get no padding, so it is first opened to one unit: 3 to 3
        // becomes 2.5 to 3.5, and 2.45 to 3.55 once padded.
        if (r.size() <= 0) r = QCPRange(r.lower - 0.5, r.upper + 0.5);
        const double pad = r.size() * 0.05;
        axis->setRange(r.lower - pad, r.upper + pad);
    }
    // Must follow the loop over the records, because new entries change the legends' sizes.
    placeLegends();
    canvas_.fill(Qt::white);
    {
        // The inner scope ends the painter before the canvas is read.
        QCPPainter painter(&canvas_);
        plot_->toPainter(&painter, kStatsImageWidth, kStatsImageHeight);
    }
    return toRgbImage(canvas_);
}

}  // namespace hush
