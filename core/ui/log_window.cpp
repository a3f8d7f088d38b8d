#include "core/ui/client_gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/accessible_names.h"
#include "core/ui/app_icon.h"
#include "core/ui/image_canvas.h"
#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

void clientGui::show_logWindow() {
    if (logWindowOpen) {
        logWindowClosed();
        setSunken(log_btn_widget, false);
        return;
    }
    setSunken(log_btn_widget, true);
    log_screen = new QWidget(args.root, Qt::Window);
    log_screen->setAttribute(Qt::WA_DeleteOnClose, false);
    log_screen->setWindowTitle("Full log - Hushline");
    auto* layout = new QVBoxLayout(log_screen);
    followLog_widget = makeCheck(log_screen, "follow the end of the log", followLog_var);
    connect(followLog_widget, &QCheckBox::clicked, this, [this](bool on) {
        followLog_var->set(on ? "1" : "0");
        handleFollowLog();
    });
    bindHover(followLog_widget);
    log_data = new QPlainTextEdit(log_screen);
    log_data->setMaximumBlockCount(static_cast<int>(logText.maxLines()));
    layout->addWidget(log_data, 1);
    layout->addWidget(followLog_widget, 0, Qt::AlignLeft);
    log_data->setPlainText(logText);
    log_data->setReadOnly(true);
    describeControls(*this);
    centerWindow(log_screen, 100, 100);
    logWindowOpen = true;
    log_screen->show();
    log_screen->raise();
    // Scrolling needs the laid-out pane.
    if (followLog_var->get() == "1") scrollToEnd(log_data);
}

void clientGui::logWindowClosed() {
    if (reportsWindowOpen) setSunken(log_btn_widget, false);
    logWindowOpen = false;
    if (log_screen) {
        QWidget* w = log_screen;
        log_screen = nullptr;
        followLog_widget = nullptr;
        log_data = nullptr;
        w->hide();
        w->deleteLater();
    }
}

void clientGui::handleFollowLog(bool /*guiTriggered*/) {
    if (followLog_var->get() == "1" && log_data) scrollToEnd(log_data);
}

}  // namespace hush
