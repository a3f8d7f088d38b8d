#include "core/ui/log_window.h"

#include <QCheckBox>
#include <QPlainTextEdit>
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
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

void LogWindow::open() {
    log_screen = new QWidget(gui_.root, Qt::Window);
    log_screen->setAttribute(Qt::WA_DeleteOnClose, false);
    log_screen->setWindowTitle("Full log - Hushline");
    auto* layout = new QVBoxLayout(log_screen);
    followLog_widget = makeCheck(log_screen, "follow the end of the log", gui_.followLog_var);
    QObject::connect(followLog_widget, &QCheckBox::clicked, &gui_, [this](bool on) {
        gui_.followLog_var->set(on ? "1" : "0");
        gui_.handleFollowLog();
    });
    bindHover(followLog_widget);
    log_data = new QPlainTextEdit(log_screen);
    log_data->setMaximumBlockCount(static_cast<int>(gui_.logText.maxLines()));
    layout->addWidget(log_data, 1);
    layout->addWidget(followLog_widget, 0, Qt::AlignLeft);
    log_data->setPlainText(gui_.logText);
    log_data->setReadOnly(true);
    describeControls(gui_);
    gui_.centerWindow(log_screen, 100, 100);
    gui_.logWindowOpen = true;
    log_screen->show();
    log_screen->raise();
    // Scrolling needs the laid-out pane.
    if (gui_.followLog_var->get() == "1") scrollToEnd(log_data);
}

void LogWindow::close() {
    if (!log_screen) return;
    QWidget* w = log_screen;
    log_screen.clear();
    w->hide();
    w->deleteLater();
}

}  // namespace hush
