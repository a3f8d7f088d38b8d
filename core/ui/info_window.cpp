/*
 * Builds the information window, fills it with what the interface timer hands over, and ties its
 * life to the info button. toggle() creates the window, registers it in the interface's
 * report_screen and switches the statistics on; closeEvent() undoes these steps. The constructor
 * stacks three rows and keeps pointers to their labels, text pane and image item, which
 * showReport(), appendMessage() and showStatistics() write to later. The timer's code tests
 * report_screen before each of these calls, so that pointer decides whether the window is fed.
 */
#include "core/ui/info_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/shared/graph_api.h"
#include "core/ui/accessible_names.h"
#include "core/ui/client_gui.h"
#include "core/ui/image_canvas.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

void InfoWindow::toggle(clientGui& gui) {
    if (gui.report_screen) {
        // Closing runs closeEvent(), which raises the button and stops the statistics, so nothing
        // more is done here.
        gui.report_screen->close();
        return;
    }
    if (MainWindow* main = gui.mainWindow()) setSunken(main->statsButton(), true);
    gui.report_screen = new InfoWindow(gui);
    // Paired with the "off" that closeEvent() puts on the same queue.
    if (gui.args.graph) gui.args.graph->cmdStatsQ.put("on");
    describeControls(gui);
    gui.centerWindow(gui.report_screen, -100, 100);
    gui.report_screen->show();
    gui.report_screen->raise();
}

InfoWindow::InfoWindow(clientGui& gui) : QWidget(gui.root, Qt::Window), gui_(gui) {
    // Disposal is left to closeWindow() in closeEvent(), so Qt must not delete the widget on close
    // by itself.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Info - Hushline");
    resize(800, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildStatusRow());
    layout->addSpacing(5);
    layout->addWidget(buildMessagesRow());
    layout->addSpacing(5);
    // The stretch takes up the spare height, which keeps the graph at the bottom edge when the
    // window is enlarged.
    layout->addStretch(1);
    layout->addWidget(buildStatsCanvas(), 0, Qt::AlignBottom);
}

// The four framed status boxes: client id, connections, logins, sound card.
QWidget* InfoWindow::buildStatusRow() {
    auto* topRow = new QWidget(this);
    auto* topLayout = new QHBoxLayout(topRow);
    topLayout->setContentsMargins(0, 0, 0, 0);
    clientId_data = addStatusBox(topLayout, "none");
    connected_data = addStatusBox(topLayout, "starting up..");
    auth_data = addStatusBox(topLayout, "starting up..");
    soundcard_data = addStatusBox(topLayout, "starting up..");
    topLayout->addStretch(1);
    return topRow;
}

// The row must already be installed on a widget, because the frame takes that widget as its
// parent. The label is returned so that showReport() can change its text and background.
QLabel* InfoWindow::addStatusBox(QHBoxLayout* row, const QString& text) {
    auto* frame = new QFrame(row->parentWidget());
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setLineWidth(1);
    auto* l = new QHBoxLayout(frame);
    l->setContentsMargins(1, 1, 1, 1);
    auto* label = new QLabel(text, frame);
    label->setFont(uiFont(14));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColour(label, Qt::white);
    l->addWidget(label);
    row->addSpacing(5);
    row->addWidget(frame);
    row->addSpacing(5);
    return label;
}

// The user messages so far, with the button of the full log beside them.
QWidget* InfoWindow::buildMessagesRow() {
    auto* messagesFrame = new QWidget(this);
    auto* messagesLayout = new QHBoxLayout(messagesFrame);
    messagesLayout->setContentsMargins(0, 0, 0, 0);
    auto* leftColumn = new QWidget(messagesFrame);
    auto* leftLayout = new QVBoxLayout(leftColumn);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    messages_label = new QLabel("Messages:", leftColumn);
    leftLayout->addWidget(messages_label, 0, Qt::AlignRight | Qt::AlignTop);
    log_btn_widget = makeButton(leftColumn, "full log", true);
    // The log window may have been opened before this one, so the button starts out pressed in
    // that case.
    setSunken(log_btn_widget, !gui_.log_screen.isNull());
    connect(log_btn_widget, &QPushButton::clicked, this, [this] { gui_.show_logWindow(); });
    bindHover(log_btn_widget);
    leftLayout->addWidget(log_btn_widget, 0, Qt::AlignRight | Qt::AlignBottom);
    messagesLayout->addWidget(leftColumn);
    messages_data = new QPlainTextEdit(messagesFrame);
    const QFontMetrics metrics(messages_data->font());
    // Wide enough for 75 zeros in the pane's own font, and six text lines high plus 10 pixels.
    messages_data->setMinimumWidth(metrics.horizontalAdvance(QString(75, '0')));
    messages_data->setFixedHeight(metrics.lineSpacing() * 6 + 10);
    messagesLayout->addWidget(messages_data, 1);
    // Messages that came while the window was closed are held in messageText; later ones arrive
    // through appendMessage().
    messages_data->setPlainText(gui_.messageText);
    return messagesFrame;
}

// The statistics graph, white until the first image.
ImageCanvas* InfoWindow::buildStatsCanvas() {
    statsCanvas_ = new ImageCanvas(kCanvasWidth, kCanvasHeight, this);
    img2 = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before the pixmap is made from it.
    img2.fill(Qt::white);
    statsImage_on_canvas = statsCanvas_->canvasScene()->addPixmap(QPixmap::fromImage(img2));
    statsImage_on_canvas->setPos(0, 0);
    return statsCanvas_;
}

void InfoWindow::showReport(const EngineBridge::ConnectionReport& r, bool soundcardOnline) {
    if (r.online) {
        clientId_data->setText("ID: " + QString::fromStdString(r.clientId));
        setBackground(clientId_data, QColor("green"));
    } else {
        clientId_data->setText("No ID");
        setBackground(clientId_data, QColor("red"));
    }
    connected_data->setText(
        QString("Connected to %1 of %2 servers").arg(r.connectedCnt).arg(r.serverCnt));
    // countColour() compares with the total first: 3 of 3 is green, 2 of 3 orange, 0 of 3 red, but
    // 0 of 0 is green too.
    setBackground(connected_data, QColor(clientGui::countColour(r.connectedCnt, r.serverCnt)));
    auth_data->setText(QString("Logged into %1 of %2 servers").arg(r.loggedInCnt).arg(r.serverCnt));
    setBackground(auth_data, QColor(clientGui::countColour(r.loggedInCnt, r.serverCnt)));
    soundcard_data->setText(soundcardOnline ? "Soundcard online" : "Soundcard offline");
    setBackground(soundcard_data, QColor(soundcardOnline ? "green" : "orange"));
}

void InfoWindow::appendMessage(const QString& message) {
    appendLine(messages_data, message);
}

void InfoWindow::showStatistics(const RgbImage& image) {
    showImage(statsImage_on_canvas, img2, image);
}

void InfoWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // A window that is not the registered one just closes: the button and the statistics belong to
    // the one in report_screen.
    if (gui_.report_screen != this) return;
    if (MainWindow* main = gui_.mainWindow()) setSunken(main->statsButton(), false);
    closeWindow(gui_.report_screen);
    if (gui_.args.graph) gui_.args.graph->cmdStatsQ.put("off");
}

}  // namespace hush
