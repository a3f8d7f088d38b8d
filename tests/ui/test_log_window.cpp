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

TEST(LogWindow, OpenedLateShowsEveryLineAndFollowsTheEnd) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    for (int i = 0; i < 300; ++i) gui.displayLog(QString("line %1").arg(i));
    gui.show_infoWindow();
    gui.show_logWindow();
    QApplication::processEvents();
    EXPECT_TRUE(gui.log_screen->logPane()->toPlainText().startsWith("line 0\nline 1\n"));
    EXPECT_TRUE(gui.log_screen->logPane()->toPlainText().contains("line 299\n"));
    QScrollBar* bar = gui.log_screen->logPane()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    gui.displayLog("line 300");
    EXPECT_EQ(bar->value(), bar->maximum());

    gui.log_screen->followCheck()->click();  // off
    EXPECT_EQ(gui.followLog_var->get(), "0");
    bar->setValue(0);
    gui.displayLog("line 301");
    EXPECT_EQ(bar->value(), 0);
    gui.logWindowClosed();
    gui.show_logWindow();
    QApplication::processEvents();
    EXPECT_EQ(gui.log_screen->logPane()->verticalScrollBar()->value(), 0);
    gui.log_screen->followCheck()->click();  // on: scrolls at once
    EXPECT_EQ(gui.log_screen->logPane()->verticalScrollBar()->value(),
              gui.log_screen->logPane()->verticalScrollBar()->maximum());
}

// The window manager's close button on each secondary window runs that window's closing handler:
// the window goes, its button in the window that opened it rises, and what it started stops.
// The window manager's close button closes the window as the full log button does.
TEST(LogWindow, TheCloseButtonClosesItAndRaisesTheFullLogButton) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.mainWindow()->statsButton()->click();
    gui.report_screen->logButton()->click();
    ASSERT_TRUE((gui.log_screen != nullptr));
    closeWindow(gui.log_screen);
    EXPECT_FALSE((gui.log_screen != nullptr));
    EXPECT_FALSE(gui.report_screen->logButton()->isChecked());
    EXPECT_TRUE((gui.report_screen != nullptr));
}

// Closing the window itself (a real close request through the toolkit) raises the full log
// button; the button then opens a fresh window holding every line so far.
TEST(LogWindow, ClosedByTheToolkitItOpensAgainWithEveryLine) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.root->show();
    gui.mainWindow()->statsButton()->click();
    gui.report_screen->logButton()->click();
    ASSERT_NE(gui.log_screen, nullptr);
    EXPECT_TRUE(gui.report_screen->logButton()->isChecked());
    gui.displayLog("before");
    QPointer<QWidget> first = gui.log_screen.data();
    EXPECT_TRUE(first->close());
    EXPECT_EQ(gui.log_screen, nullptr);
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(gui.report_screen->logButton()->isChecked());
    EXPECT_NE(gui.report_screen, nullptr);  // the information window stays
    gui.displayLog("while closed");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr);

    gui.report_screen->logButton()->click();
    ASSERT_NE(gui.log_screen, nullptr);
    EXPECT_TRUE(gui.log_screen->isVisible());
    EXPECT_TRUE(gui.report_screen->logButton()->isChecked());
    EXPECT_EQ(gui.log_screen->logPane()->toPlainText(), "before\nwhile closed\n");
    gui.logWindowClosed();  // the program's own close takes the same path
    EXPECT_EQ(gui.log_screen, nullptr);
    EXPECT_FALSE(gui.report_screen->logButton()->isChecked());

    // Closed while the information window is closed: no button to raise, and the information
    // window opened again shows it raised.
    gui.show_logWindow();
    gui.show_infoWindow();
    ASSERT_EQ(gui.report_screen, nullptr);
    ASSERT_NE(gui.log_screen, nullptr);
    EXPECT_TRUE(gui.log_screen->close());
    EXPECT_EQ(gui.log_screen, nullptr);
    gui.show_infoWindow();
    EXPECT_FALSE(gui.report_screen->logButton()->isChecked());
}

TEST(LogWindow, VisibleTexts) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.show_logWindow();
    EXPECT_EQ(gui.log_screen->windowTitle(), "Full log - Hushline");
    EXPECT_EQ(visibleTexts(gui.log_screen), (QStringList{"follow the end of the log"}));
}

}  // namespace
}  // namespace hush
