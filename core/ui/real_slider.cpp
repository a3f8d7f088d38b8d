/*
 * Shows a real-valued range on an integer slider: position 0 is the lower end of the range and
 * each position is one step. User moves come in through the slider's signal to applyIndex, moves
 * from code through set, and changes of a bound variable through the lambda in bindVariable. The
 * three meet in value_, which is compared first so that an unchanged value stops there. While code
 * moves the slider, updating_ keeps the slider's own signal from being taken for a user move.
 */
#include "core/ui/real_slider.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

#include "core/ui/interface_var.h"

namespace hush {

namespace {

// A slider whose trough press can step at its own pace: the toolkit's repeat, re-timed, and ended
// once the handle has reached the pointer.
class TroughSlider : public QSlider {
  public:
    TroughSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
        // The signal comes after the slider position has moved but before the value follows, and
        // the handle's rectangle is worked out from the position, so the test sees the new place.
        connect(this, &QAbstractSlider::actionTriggered, this, [this] { stopUnderPointer(); });
    }
    int repeatDelayMs = -1;  // below 0: the toolkit's own timing
    int repeatIntervalMs = 0;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        pointer_ = event->position().toPoint();
        QSlider::mousePressEvent(event);
        // The base class makes the first step before it sets its repeat action, so the check run
        // from the signal finds none yet; it is made again here, once the repeat is re-timed.
        if (repeatDelayMs >= 0 && repeatAction() != SliderNoAction) {
            setRepeatAction(repeatAction(), repeatDelayMs, repeatIntervalMs);
            stopUnderPointer();
        }
    }

  private:
    void stopUnderPointer() {
        if (repeatDelayMs < 0 || repeatAction() == SliderNoAction) return;
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const bool reached = orientation() == Qt::Vertical
                                 ? handle.top() <= pointer_.y() && pointer_.y() <= handle.bottom()
                                 : handle.left() <= pointer_.x() && pointer_.x() <= handle.right();
        if (reached) setRepeatAction(SliderNoAction);
    }

    QPoint pointer_;
};

}  // namespace

double RealSlider::clampAndRound(double value, double from, double to, double resolution) {
    const double lo = std::min(from, to);
    const double hi = std::max(from, to);
    double v = std::clamp(value, lo, hi);
    if (resolution > 0) {
        // Multiples count from zero, not from the low end. With 0 to 1 in steps of 0.6, a value of
        // 1 gives round(1.67) = 2, then 1.2, which the clamp brings back to 1.
        v = std::round(v / resolution) * resolution;
        // Rounding can step just outside the range when the ends are not multiples of the step.
        v = std::clamp(v, lo, hi);
        // Drop the binary noise of the multiplication (0.15000000000000002 -> 0.15).
        v = std::round(v * 1e9) / 1e9;
    }
    return v;
}

RealSlider::RealSlider(double from, double to, double resolution, Qt::Orientation orientation,
                       int lengthPx, bool showValue, QWidget* parent)
    : QWidget(parent),
      from_(from),
      to_(to),
      resolution_(resolution),
      lo_(std::min(from, to)),
      value_(clampAndRound(0.0, from, to, resolution)),
      slider_(new TroughSlider(orientation, this)) {
    // The step must be above zero, as it divides here and in indexOf. 50 to 1000 in steps of 50
    // gives 19, so positions 0 to 19.
    const int steps = static_cast<int>(std::lround(std::fabs(to - from) / resolution));
    slider_->setRange(0, steps);
    slider_->setSingleStep(1);
    slider_->setPageStep(std::max(1, steps / 10));
    // A vertical slider has its minimum at the bottom: right for 1 (top) .. 0 (bottom). A
    // decreasing horizontal range would need the axis inverted.
    if (orientation == Qt::Horizontal && from > to) slider_->setInvertedAppearance(true);
    // With both tests the from end sits at the top or, in a left-to-right layout, at the left.
    if (orientation == Qt::Vertical && from < to) slider_->setInvertedAppearance(true);
    if (orientation == Qt::Vertical)
        slider_->setFixedHeight(lengthPx);
    else
        slider_->setFixedWidth(lengthPx);

    QBoxLayout* layout = orientation == Qt::Vertical
                             ? static_cast<QBoxLayout*>(new QHBoxLayout(this))
                             : static_cast<QBoxLayout*>(new QVBoxLayout(this));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (showValue) {
        valueLabel_ = new QLabel(this);
        valueLabel_->setAlignment(Qt::AlignCenter);
        layout->addWidget(valueLabel_);
    }
    layout->addWidget(slider_);
    slider_->setValue(indexOf(value_));
    // The parameter of the same name hides the method, hence this->. The position is set before
    // the signal is connected, so the starting value runs no handler.
    this->showValue();

    connect(slider_, &QSlider::valueChanged, this, [this](int index) {
        if (!updating_) applyIndex(index, true);
    });
    applyTroughStyle();
}

int RealSlider::indexOf(double value) const {
    // Rounded, not truncated: 0.29 / 0.01 comes out just below 29 and would otherwise give 28.
    return static_cast<int>(std::lround((value - lo_) / resolution_));
}

double RealSlider::valueAt(int index) const {
    return clampAndRound(lo_ + index * resolution_, from_, to_, resolution_);
}

void RealSlider::set(double value) {
    const double v = clampAndRound(value, from_, to_, resolution_);
    if (v == value_) return;
    // Stored before the variable is set: if the variable reports the same number back, the lambda
    // in bindVariable sees no change and ends the loop.
    value_ = v;
    updating_ = true;
    slider_->setValue(indexOf(v));
    updating_ = false;
    showValue();
    if (variable_) variable_->set(v);
    if (onChange_) onChange_(v);
}

void RealSlider::applyIndex(int index, bool runHandler) {
    const double v = valueAt(index);
    if (v == value_) return;
    value_ = v;
    showValue();
    if (variable_) variable_->set(v);
    if (runHandler && onChange_) onChange_(v);
}

void RealSlider::bindVariable(InterfaceVar* variable) {
    variable_ = variable;
    if (!variable) return;
    // A variable set from code moves the slider without running the change handler.
    connect(variable, &InterfaceVar::changed, this, [this](const QString& text) {
        bool ok = false;
        const double v = text.toDouble(&ok);
        // Text that is not a number leaves the slider as it is. A number off the range or the step
        // moves the slider to the clamped and rounded value, but the variable keeps the text it
        // was given.
        if (!ok) return;
        const double r = clampAndRound(v, from_, to_, resolution_);
        if (r == value_) return;
        value_ = r;
        updating_ = true;
        slider_->setValue(indexOf(r));
        updating_ = false;
        showValue();
    });
    if (variable->isSet()) {
        bool ok = false;
        const double v = variable->text().toDouble(&ok);
        if (ok) {
            value_ = clampAndRound(v, from_, to_, resolution_);
            updating_ = true;
            slider_->setValue(indexOf(value_));
            updating_ = false;
            showValue();
        }
    }
}

void RealSlider::setTroughRepeat(int delayMs, int intervalMs) {
    // Valid because the constructor makes slider_ a TroughSlider.
    auto* slider = static_cast<TroughSlider*>(slider_);
    slider->repeatDelayMs = delayMs;
    slider->repeatIntervalMs = intervalMs;
    slider_->setPageStep(1);  // one step of the value
}

void RealSlider::setValueFont(const QFont& font) {
    if (valueLabel_) valueLabel_->setFont(font);
}

// The interface timer sets the colour on every pass; a style sheet is parsed and the widget
// restyled on each change, so only a change is applied.
void RealSlider::setTroughColor(const QString& colour) {
    if (colour == trough_) return;
    trough_ = colour;
    applyTroughStyle();
}

void RealSlider::applyTroughStyle() {
    const QString groove = slider_->orientation() == Qt::Vertical ? "width: 8px;" : "height: 8px;";
    slider_->setStyleSheet(QString("QSlider::groove { background: %1; %2 }"
                                   "QSlider::handle { background: #d9d9d9; border: 1px solid #777;"
                                   " margin: -4px; width: 14px; height: 14px; }")
                               .arg(trough_, groove));
}

void RealSlider::showValue() {
    if (!valueLabel_) return;
    valueLabel_->setText(QString::fromStdString(realText(value_)));
}

}  // namespace hush
