#include "core/ui/info_window.h"

#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/accessible_names.h"
#include "core/ui/client_gui.h"
#include "core/ui/image_canvas.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

void InfoWindow::open() {
    report_screen = new QWidget(gui_.root, Qt::Window);
    report_screen->setAttribute(Qt::WA_DeleteOnClose, false);
    report_screen->setWindowTitle("Info - Hushline");
    report_screen->resize(800, 560);
    auto* layout = new QVBoxLayout(report_screen);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* topRow = new QWidget(report_screen);
    auto* topLayout = new QHBoxLayout(topRow);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto statusBox = [&](QPointer<QFrame>& frame, QPointer<QLabel>& label, const QString& text) {
        frame = new QFrame(topRow);
        frame->setFrameShape(QFrame::Box);
        frame->setFrameShadow(QFrame::Sunken);
        frame->setLineWidth(1);
        auto* l = new QHBoxLayout(frame);
        l->setContentsMargins(1, 1, 1, 1);
        label = new QLabel(text, frame);
        label->setFont(uiFont(14));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setTextColour(label, Qt::white);
        l->addWidget(label);
        topLayout->addSpacing(5);
        topLayout->addWidget(frame);
        topLayout->addSpacing(5);
    };
    statusBox(frameAroundClientId, clientId_data, "none");
    statusBox(frameAroundConnected, connected_data, "starting up..");
    statusBox(frameAroundAuth, auth_data, "starting up..");
    statusBox(frameAroundSoundcard, soundcard_data, "starting up..");
    topLayout->addStretch(1);
    layout->addWidget(topRow);

    layout->addSpacing(5);
    auto* messagesFrame = new QWidget(report_screen);
    auto* messagesLayout = new QHBoxLayout(messagesFrame);
    messagesLayout->setContentsMargins(0, 0, 0, 0);
    auto* leftColumn = new QWidget(messagesFrame);
    auto* leftLayout = new QVBoxLayout(leftColumn);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    messages_label = new QLabel("Messages:", leftColumn);
    leftLayout->addWidget(messages_label, 0, Qt::AlignRight | Qt::AlignTop);
    log_btn_widget = makeButton(leftColumn, "full log", true);
    setSunken(log_btn_widget, gui_.logWindowOpen);
    QObject::connect(log_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.show_logWindow(); });
    bindHover(log_btn_widget);
    leftLayout->addWidget(log_btn_widget, 0, Qt::AlignRight | Qt::AlignBottom);
    messagesLayout->addWidget(leftColumn);
    messages_data = new QPlainTextEdit(messagesFrame);
    const QFontMetrics metrics(messages_data->font());
    messages_data->setMinimumWidth(metrics.horizontalAdvance(QString(75, '0')));
    messages_data->setFixedHeight(metrics.lineSpacing() * 6 + 10);
    messagesLayout->addWidget(messages_data, 1);
    layout->addWidget(messagesFrame);
    layout->addSpacing(5);
    messages_data->setPlainText(gui_.messageText);

    statsCanvas = new ImageCanvas(kCanvasWidth, kCanvasHeight, report_screen);
    layout->addStretch(1);
    layout->addWidget(statsCanvas, 0, Qt::AlignBottom);
    img2 = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
    img2.fill(Qt::white);
    statsImage_on_canvas = statsCanvas->canvasScene()->addPixmap(QPixmap::fromImage(img2));
    statsImage_on_canvas->setPos(0, 0);

    if (gui_.args.graph) gui_.args.graph->cmdStatsQ.put("on");
    describeControls(gui_);
    gui_.centerWindow(report_screen, -100, 100);
    gui_.reportsWindowOpen = true;
    report_screen->show();
    report_screen->raise();
}

void InfoWindow::close() {
    if (!report_screen) return;
    QWidget* w = report_screen;
    report_screen.clear();
    w->hide();
    w->deleteLater();
}

}  // namespace hush
