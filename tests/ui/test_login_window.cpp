/*
 * Drives the login window: load_login opens it with a message, the entries feed the interface's
 * name and password variables, and Return or the Login button closes it. The typed name outlasts
 * the window, so a second load_login shows it again. Closing the window through the window manager
 * ends the program instead.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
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

// ---- login window -----------------------------------------------------------------------------

TEST(Login, ShowsTheReasonInRedMasksThePasswordAndKeepsTheEntries) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.load_login("wrong password");
    ASSERT_NE(gui.login_screen, nullptr);
    EXPECT_EQ(gui.login_screen->windowTitle(), "Login");
    EXPECT_EQ(gui.login_screen->messageLabel()->text(), "wrong password");
    EXPECT_EQ(gui.login_screen->messageLabel()->palette().color(QPalette::WindowText),
              QColor("red"));
    // insert adds at the cursor, so the entry is emptied first and the result does not depend on a
    // name already filled in.
    gui.login_screen->usernameEntry()->setText("");
    gui.login_screen->usernameEntry()->insert("ab1cd");
    gui.login_screen->passwordEntry()->insert("secret");
    EXPECT_EQ(gui.username_var->get(), "ab1cd");
    EXPECT_EQ(gui.password_var->get(), "secret");
    // The mask affects the display alone: six characters show as six asterisks, while password_var
    // above holds the plain text.
    EXPECT_EQ(gui.login_screen->passwordEntry()->displayText(), "******");
    EXPECT_EQ(gui.login_screen->usernameEntry()->displayText(), "ab1cd");

    pressReturn(gui.login_screen->passwordEntry());  // Return equals Login
    EXPECT_EQ(gui.login_screen, nullptr);

    gui.load_login("");
    EXPECT_EQ(gui.login_screen->messageLabel()->text(), "");
    EXPECT_EQ(gui.login_screen->usernameEntry()->text(), "ab1cd");
    // The first window was closed with Return, this one with the button, so both ways of
    // confirming are covered.
    gui.login_screen->loginButton()->click();
    EXPECT_EQ(gui.login_screen, nullptr);
}

TEST(Login, ClosingTheWindowEndsTheProgram) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.load_login("");
    closeWindow(gui.login_screen);
    // Closing without a login sets done, drops the root window and cancels the pending timer
    // calls, so none of them runs later without its widgets.
    EXPECT_TRUE(rig.client->done);
    EXPECT_EQ(rig.gui->root, nullptr);
    EXPECT_EQ(gui.pendingAfterCalls(), 0u);
}

TEST(Login, VisibleTexts) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.load_login("login failed");
    EXPECT_EQ(visibleTexts(gui.login_screen),
              (QStringList{"login failed", "Please enter details below to login", "", "Username",
                           "", "Password", "", "Login"}));
}

}  // namespace
}  // namespace hush
