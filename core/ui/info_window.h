#pragma once

#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "core/ui/image_canvas.h"

namespace hush {

class clientGui;

// The information window: the connection report, the user messages and the statistics graph.
class InfoWindow {
  public:
    explicit InfoWindow(clientGui& gui) : gui_(gui) {}

    void open();
    void close();

    QPointer<QWidget> report_screen;
    QPointer<ImageCanvas> statsCanvas;
    QImage img2;
    QGraphicsPixmapItem* statsImage_on_canvas = nullptr;  // lives in the canvas's scene
    QPointer<QFrame> frameAroundClientId;
    QPointer<QLabel> clientId_data;
    QPointer<QFrame> frameAroundConnected;
    QPointer<QLabel> connected_data;
    QPointer<QFrame> frameAroundAuth;
    QPointer<QLabel> auth_data;
    QPointer<QFrame> frameAroundSoundcard;
    QPointer<QLabel> soundcard_data;
    QPointer<QLabel> messages_label;
    QPointer<QPushButton> log_btn_widget;
    QPointer<QPlainTextEdit> messages_data;

  private:
    clientGui& gui_;
};

}  // namespace hush
