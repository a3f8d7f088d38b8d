#pragma once

#include <QComboBox>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "core/ui/image_canvas.h"
#include "core/ui/real_slider.h"

class QWidget;

namespace hush {

class clientGui;

// The main window's content: the filter model choice, the blend slider, the waterfall and the bar
// of buttons under it. The window itself is the run context's root, made by clientGui.
class MainWindow {
  public:
    explicit MainWindow(clientGui& gui) : gui_(gui) {}

    // Fills root with the controls and binds them to the interface's handlers.
    void build(QWidget* root);

    QPointer<QComboBox> model_combobox;
    QPointer<RealSlider> filterPercent_slider;
    QPointer<ImageCanvas> canvas;
    QImage img;
    QGraphicsPixmapItem* image_on_canvas = nullptr;  // lives in the canvas's scene
    QPointer<QPushButton> stats_btn_widget;
    QPointer<QPushButton> graph_btn_widget;
    QPointer<QPushButton> settings_btn_widget;
    QPointer<QLabel> volume_label;
    QPointer<RealSlider> volSlider;
    QPointer<QPushButton> mute_btn_widget;
    QPointer<QPushButton> live_btn_widget;
    QPointer<QPushButton> bypass_btn_widget;
    QPointer<QLabel> cbDrift_label;

  private:
    clientGui& gui_;
};

}  // namespace hush
