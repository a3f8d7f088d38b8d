/*
 * Pins a scene to a view of the same fixed size, without frame or scroll bars, so that scene units
 * and pixels coincide.
 */
#include "core/ui/image_canvas.h"

#include <QGraphicsScene>
#include <QMouseEvent>

namespace hush {

ImageCanvas::ImageCanvas(int width, int height, QWidget* parent)
    : QGraphicsView(parent), scene_(new QGraphicsScene(0, 0, width, height, this)) {
    setScene(scene_);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFixedSize(width, height);
    setSceneRect(0, 0, width, height);
    setBackgroundBrush(Qt::white);
}

void ImageCanvas::mousePressEvent(QMouseEvent* event) {
    // With no callback set, or for another button, the press gets the base view's usual handling
    // instead.
    if (event->button() == Qt::LeftButton && onLeftClick) {
        const QPointF p = mapToScene(event->position().toPoint());
        onLeftClick(p.x(), p.y());
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

}  // namespace hush
