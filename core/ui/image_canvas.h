#pragma once

#include <QGraphicsView>

#include <functional>

class QGraphicsScene;

namespace hush {

// A fixed-size drawing surface with items placed in its own pixel coordinates (0,0 top left),
// reporting left clicks at canvas coordinates.
class ImageCanvas : public QGraphicsView {
    Q_OBJECT
  public:
    ImageCanvas(int width, int height, QWidget* parent = nullptr);

    QGraphicsScene* canvasScene() const { return scene_; }
    std::function<void(double x, double y)> onLeftClick;

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QGraphicsScene* scene_;
};

}  // namespace hush
