/*
 * Shows the log in a window of its own, opened and closed by one button. The pane starts with the
 * text the interface already holds, then appendLog adds the later lines. gui.log_screen tells
 * whether the window is open: toggle reads it to choose between closing and creating, and
 * closeEvent acts only while it points at this window.
 */
#include "core/ui/log_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui/accessible_names.h"
#include "core/ui/client_gui.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

void LogWindow::toggle(clientGui& gui) {
    if (gui.log_screen) {
        gui.log_screen->close();
        return;
    }
    if (gui.report_screen) setSunken(gui.report_screen->logButton(), true);
    gui.log_screen = new LogWindow(gui);
    describeControls(gui);
    gui.centerWindow(gui.log_screen, 100, 100);
    gui.log_screen->show();
    gui.log_screen->raise();
    // Scrolling needs the laid-out pane.
    gui.log_screen->followLog();
}

LogWindow::LogWindow(clientGui& gui) : QWidget(gui.root, Qt::Window), gui_(gui) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Full log - Hushline");
    auto* layout = new QVBoxLayout(this);
    buildFollowCheck();
    log_data = new QPlainTextEdit(this);
    // The pane gets the history's own line limit, 10,000 by default, and drops its oldest blocks
    // beyond it, so neither copy of the log grows without end.
    log_data->setMaximumBlockCount(static_cast<int>(gui_.logText.maxLines()));
    layout->addWidget(log_data, 1);
    layout->addWidget(followLog_widget, 0, Qt::AlignLeft);
    log_data->setPlainText(gui_.logText);
    log_data->setReadOnly(true);
}

void LogWindow::buildFollowCheck() {
    followLog_widget = makeCheck(this, "follow the end of the log", gui_.followLog_var);
    connect(followLog_widget, &QCheckBox::clicked, this, [this](bool on) {
        // The variable holds text: followLog compares it with exactly "1".
        gui_.followLog_var->set(on ? "1" : "0");
        gui_.handleFollowLog();
    });
    bindHover(followLog_widget);
}

void LogWindow::appendLog(const QString& line) {
    appendLine(log_data, line);
    followLog();
}

void LogWindow::followLog() {
    if (gui_.followLog_var->get() == "1") scrollToEnd(log_data);
}

void LogWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // Once log_screen points elsewhere, a close event is only accepted, and the button keeps its
    // state.
    if (gui_.log_screen != this) return;
    // No button while the info window is closed.
    if (gui_.report_screen) setSunken(gui_.report_screen->logButton(), false);
    closeWindow(gui_.log_screen);
}

}  // namespace hush
