#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/shared/worker_queues.h"
#include "core/ui/engine_bridge.h"

class QCloseEvent;
class QFrame;
class QGraphicsPixmapItem;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace hush {

class clientGui;
class ImageCanvas;

// The information window: the connection report, the user messages and the statistics graph.
// The statistics worker draws only while it is open.
class InfoWindow : public QWidget {
    Q_OBJECT
  public:
    // The info button: opens the window in the interface's report_screen, or closes it when open.
    static void toggle(clientGui& gui);

    explicit InfoWindow(clientGui& gui);

    // What the interface timer shows while the window is open.
    void showReport(const EngineBridge::ConnectionReport& report, bool soundcardOnline);
    void appendMessage(const QString& message);
    void showStatistics(const RgbImage& image);

    QLabel* clientIdLabel() const { return clientId_data; }
    QLabel* connectedLabel() const { return connected_data; }
    QLabel* authLabel() const { return auth_data; }
    QLabel* soundcardLabel() const { return soundcard_data; }
    QPlainTextEdit* messagesPane() const { return messages_data; }
    QPushButton* logButton() const { return log_btn_widget; }
    ImageCanvas* statsCanvas() const { return statsCanvas_; }
    const QGraphicsPixmapItem* statsImage() const { return statsImage_on_canvas; }

  protected:
    // The close button, the info button's second press and the program's own close: the window
    // goes, the info button rises and the statistics stop with it.
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* buildStatusRow();
    QLabel* addStatusBox(QHBoxLayout* row, const QString& text);
    QWidget* buildMessagesRow();
    ImageCanvas* buildStatsCanvas();

    clientGui& gui_;
    QLabel* clientId_data = nullptr;
    QLabel* connected_data = nullptr;
    QLabel* auth_data = nullptr;
    QLabel* soundcard_data = nullptr;
    QLabel* messages_label = nullptr;
    QPushButton* log_btn_widget = nullptr;
    QPlainTextEdit* messages_data = nullptr;
    ImageCanvas* statsCanvas_ = nullptr;
    QImage img2;
    QGraphicsPixmapItem* statsImage_on_canvas = nullptr;  // lives in the canvas's scene
};

}  // namespace hush
