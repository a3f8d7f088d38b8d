/*
 * Drives the info, log, settings and login windows through a GuiRig, clicking real buttons and
 * reading back labels, panes and window pointers. Opening or closing the info window leaves two
 * traces that the tests check: report_screen, which is null once the window is gone, and
 * cmdStatsQ, which receives "on" or "off". The tests drain that queue themselves, so its content
 * is the ordered record of the toggles. Each test calls buildMainWindow before it touches the info
 * button or opens another window.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>

#include <sndfile.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"
#include "tests/support/run_command.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::closeWindow;
using test::GuiRig;
using test::logged;
using test::pressReturn;
using test::visibleTexts;

TEST(InfoWindow, TogglesTheStatisticsWorkerAndKeepsTheLogWindow) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    // Sent before any info window exists, so the pane can show it later only if opening fills it
    // from kept lines.
    gui.displayMessage("m1");
    gui.mainWindow()->statsButton()->click();
    ASSERT_TRUE((gui.report_screen != nullptr));
    EXPECT_EQ(gui.report_screen->windowTitle(), "Info - Hushline");
    EXPECT_EQ(gui.report_screen->clientIdLabel()->text(), "none");
    EXPECT_EQ(gui.report_screen->connectedLabel()->text(), "starting up..");
    EXPECT_EQ(gui.report_screen->messagesPane()->toPlainText(), "m1\n");
    // With the window open, the new line must reach the pane at once, after the line already
    // there.
    gui.displayMessage("m2");
    EXPECT_EQ(gui.report_screen->messagesPane()->toPlainText(), "m1\nm2\n");

    gui.report_screen->logButton()->click();
    ASSERT_TRUE((gui.log_screen != nullptr));
    EXPECT_EQ(gui.log_screen->windowTitle(), "Full log - Hushline");
    // The second click closes the info window. The log window was opened from it but must outlive
    // it.
    gui.mainWindow()->statsButton()->click();
    EXPECT_FALSE((gui.report_screen != nullptr));
    EXPECT_TRUE((gui.log_screen != nullptr));
    gui.mainWindow()->statsButton()->click();
    // The new window has to pick up its button state from the log window that is still open; a
    // fresh unchecked button would be out of step with it.
    EXPECT_TRUE(gui.report_screen->logButton()->isChecked());
    EXPECT_EQ(gui.report_screen->messagesPane()->toPlainText(), "m1\nm2\n");

    std::vector<std::string> cmds;
    std::string cmd;
    while (rig.graph->cmdStatsQ.take(cmd)) cmds.push_back(cmd);
    // Three clicks on the info button give exactly three commands; opening the log window adds
    // none.
    EXPECT_EQ(cmds, (std::vector<std::string>{"on", "off", "on"}));
}

// The window manager's close button closes the window as the info button does, and the
// statistics worker stops drawing.
TEST(InfoWindow, TheCloseButtonClosesItAndStopsTheStatistics) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.mainWindow()->statsButton()->click();
    ASSERT_TRUE((gui.report_screen != nullptr));
    std::string cmd;
    // Drops the "on" left by opening, so that the next command taken can only come from the close.
    while (rig.graph->cmdStatsQ.take(cmd)) {
    }
    closeWindow(gui.report_screen);
    EXPECT_FALSE((gui.report_screen != nullptr));
    EXPECT_FALSE(gui.mainWindow()->statsButton()->isChecked());
    ASSERT_TRUE(rig.graph->cmdStatsQ.take(cmd));
    EXPECT_EQ(cmd, "off");
    EXPECT_NE(gui.root, nullptr);
}

// Closing the window itself (a real close request through the toolkit) leaves the program in the
// closed state, and the info button opens a fresh window afterwards.
TEST(InfoWindow, ClosedByTheToolkitItOpensAgainAfresh) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.root->show();
    gui.mainWindow()->statsButton()->click();
    ASSERT_NE(gui.report_screen, nullptr);
    // A QPointer turns null when its object is destroyed, so the old window can still be followed
    // after report_screen has let go of it.
    QPointer<QWidget> first = gui.report_screen.data();
    // Bypasses displayMessage, so this text belongs to the old pane alone and must be missing from
    // the reopened window.
    gui.report_screen->appendMessage("typed into the old pane");
    EXPECT_TRUE(first->close());
    EXPECT_EQ(gui.report_screen, nullptr);
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(gui.mainWindow()->statsButton()->isChecked());
    gui.displayMessage("m1");  // the closed window takes no lines
    // No event loop is running here, so the pending deletion is delivered by hand; until then the
    // closed window still exists, only hidden.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr);  // destroyed, nothing survives but the history

    gui.mainWindow()->statsButton()->click();
    ASSERT_NE(gui.report_screen, nullptr);
    EXPECT_TRUE(gui.report_screen->isVisible());
    EXPECT_TRUE(gui.mainWindow()->statsButton()->isChecked());
    EXPECT_EQ(gui.report_screen->messagesPane()->toPlainText(), "m1\n");
    EXPECT_EQ(gui.report_screen->clientIdLabel()->text(), "none");
    gui.reportWindowClosed();  // the program's own close takes the same path
    EXPECT_EQ(gui.report_screen, nullptr);
    EXPECT_FALSE(gui.mainWindow()->statsButton()->isChecked());

    std::vector<std::string> cmds;
    std::string cmd;
    while (rig.graph->cmdStatsQ.take(cmd)) cmds.push_back(cmd);
    // Two openings and two closings, by different routes, give one command each. A close handled
    // twice would show up as an extra "off".
    EXPECT_EQ(cmds, (std::vector<std::string>{"on", "off", "on", "off"}));
    EXPECT_NE(gui.root, nullptr);
}

TEST(InfoWindow, VisibleTexts) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.show_infoWindow();
    EXPECT_EQ(visibleTexts(gui.report_screen),
              (QStringList{"none", "starting up..", "starting up..", "starting up..",
                           "Messages:", "full log"}));
}

// The secondary windows rendered offscreen and kept beside the main window's screenshot.
TEST(WindowArtefacts, SettingsInfoAndLoginWindowsRender) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    const std::filesystem::path dir = std::filesystem::path(HUSH_BINARY_DIR) / "ui_artefacts";
    std::filesystem::create_directories(dir);
    gui.loadSettingWindow();
    gui.show_infoWindow();
    gui.load_login("login failed: unknown user");
    // The pointers are copied into the array, so it has to be filled after all three windows have
    // been opened.
    const std::pair<QWidget*, const char*> windows[] = {
        {gui.settings_screen, "settings_window.png"},
        {gui.report_screen, "info_window.png"},
        {gui.login_screen, "login_window.png"}};
    for (const auto& [window, file] : windows) {
        // A failed ASSERT leaves the whole test, so a null window is not dereferenced below.
        ASSERT_NE(window, nullptr) << file;
        QApplication::processEvents();
        const QImage shot = window->grab().toImage();
        ASSERT_FALSE(shot.isNull()) << file;
        EXPECT_TRUE(shot.save(QString::fromStdString((dir / file).string()))) << file;
        QSet<QRgb> colours;
        // Samples every second pixel in both directions, a quarter of the image: 800 by 560 gives
        // 400 times 280, or 112000 samples. A blank window would yield a single colour.
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 3) << file;  // text and controls are drawn
    }
    EXPECT_EQ(gui.report_screen->size(), QSize(800, 560));
    // centerWindow keeps the larger of the set and the requested size.
    EXPECT_EQ(gui.login_screen->width(), 300);
    EXPECT_GE(gui.login_screen->height(), 220);
}

}  // namespace
}  // namespace hush
