#pragma once

#include <QWidget>

#include <functional>

class QSlider;
class QLabel;

namespace hush {

class InterfaceVar;

// A slider over real values: setting it clamps to the range and rounds to the step, and the
// change handler runs only when the value really changes, whether the user moved it or code set
// it. A bound variable follows the value; setting the variable moves the slider without running
// the handler. The wheel does not move it by itself: the interface binds its own wheel handlers.
class RealSlider : public QWidget {
    Q_OBJECT
  public:
    RealSlider(double from, double to, double resolution, Qt::Orientation orientation, int lengthPx,
               bool showValue, QWidget* parent = nullptr);

    double get() const { return value_; }
    void set(double value);
    void bindVariable(InterfaceVar* variable);
    void setChangeHandler(std::function<void(double)> handler) { onChange_ = std::move(handler); }
    void setValueFont(const QFont& font);
    // A press in the trough moves the value one step towards the pointer at once, then, held,
    // a step every intervalMs after delayMs, until the handle is under the pointer. Without this
    // call the toolkit's own paging applies.
    void setTroughRepeat(int delayMs, int intervalMs);
    // Colours the groove, as the clipping warning does ("red", "gray").
    void setTroughColor(const QString& colour);
    QString troughColor() const { return trough_; }

    double from() const { return from_; }
    double to() const { return to_; }
    double resolution() const { return resolution_; }
    QSlider* slider() const { return slider_; }

    // Pure arithmetic, shared by set() and the tests: clamp to [min(from,to), max(from,to)] and
    // round to a multiple of the step.
    static double clampAndRound(double value, double from, double to, double resolution);

  private:
    int indexOf(double value) const;
    double valueAt(int index) const;
    void applyIndex(int index, bool runHandler);
    void showValue();
    void applyTroughStyle();

    double from_, to_, resolution_, lo_;
    double value_;
    QSlider* slider_;
    QLabel* valueLabel_ = nullptr;
    InterfaceVar* variable_ = nullptr;
    std::function<void(double)> onChange_;
    QString trough_ = "gray";
    bool updating_ = false;
};

}  // namespace hush
