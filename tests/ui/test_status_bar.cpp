/*
 * Runs the interface timer's pass by hand and checks what the status line, the Messages pane and
 * the log then say. State flows one way: a test changes the rig's components, statusFacts reads
 * them anew on the next pass, and the pass turns them into one line of text. A changed state goes
 * to the log, and a problem also to the Messages pane. A pass compares with the state before it,
 * so the order and the number of passes are part of what is tested.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <string>
#include <vector>

#include "core/wiring/run_context_status.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::GuiRig;

// The main window's status bar and the Messages pane over the real components, read as the
// program reads them (readStatusFacts), driven by the interface timer's passes.
struct StatusBar : ::testing::Test {
    // Declared before gui, whose initialiser reads rig.gui: members are initialised in declaration
    // order.
    GuiRig rig;
    clientGui& gui = *rig.gui;
    void SetUp() override {
        gui.buildMainWindow();
        rig.args.STATUS.store(RunStatus::ready, std::memory_order_release);
        rig.internet->launcher().serverListHost = "servers.example.invalid";
        // Reads the components at each call, so a test can change them and needs no new
        // registration before the next pass.
        gui.statusFacts = [this] { return readStatusFacts(rig.args); };
    }
    void pass() { gui.guiTimerFunction(); }
    QString shown() const { return gui.mainWindow()->statusLineLabel()->text(); }
    // The newline ties the match to a line's end: whatever stands in front is ignored, but a line
    // that goes on after the text is not counted.
    int timesInMessages(const QString& text) const { return gui.messageText.count(text + "\n"); }
    void listRead() {
        rig.internet->serverListReading.set({.read = true, .failure = "", .nextTryAt = 0.0});
    }
    // The status lines the log heard of, in order.
    std::vector<std::string> statusLogLines() {
        std::vector<std::string> out;
        // Cuts the line at the marker, so what the log puts before it does not matter; a line
        // without it gives -1 and is skipped.
        for (const QString& l : gui.logText.text().split('\n'))
            if (const auto at = l.indexOf("status: "); at >= 0)
                out.push_back(l.mid(at).toStdString());
        return out;
    }
};

TEST_F(StatusBar, SitsAtTheBottomTakesNoFocusAndIsDescribed) {
    QLabel* label = gui.mainWindow()->statusLineLabel();
    QStatusBar* bar = gui.mainWindow()->statusBar();
    ASSERT_NE(label, nullptr);
    ASSERT_NE(bar, nullptr);
    // Until the root is shown, isVisible() is false for its children, and the loop below would
    // skip them and check nothing.
    gui.root->show();
    QApplication::processEvents();
    const int barTop = bar->mapTo(gui.root, QPoint(0, 0)).y();
    for (QWidget* w : gui.root->findChildren<QWidget*>()) {
        if (w == bar || bar->isAncestorOf(w) || !w->isVisible()) continue;
        EXPECT_LE(w->mapTo(gui.root, QPoint(0, w->height())).y(), barTop)
            << w->metaObject()->className() << " " << w->accessibleName().toStdString();
    }
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(label->accessibleName(), "Status line");
    EXPECT_FALSE(label->accessibleDescription().isEmpty());

    // A long line is cut off rather than widening the window.
    const int width = gui.root->width();
    rig.soundcard->offlineReason.set(std::string(400, 'x'));
    pass();
    QApplication::processEvents();
    EXPECT_EQ(gui.root->width(), width);
    EXPECT_EQ(label->toolTip(), shown());
}

TEST_F(StatusBar, WithoutAFactsFunctionNothingBlocks) {
    gui.statusFacts = nullptr;
    rig.shared->uLog(LogOpts{.forUser = true}, "hello");
    pass();
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(gui.messageText.endsWith(" hello\n")) << gui.messageText.toStdString();
}

// Each blocking state as the components report it: the status line says it, and a problem (not a
// wait) reaches the Messages pane once.
TEST_F(StatusBar, EachBlockingStateAndStreaming) {
    rig.soundcard->online = true;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;
        bool isProblem;
    };
    // Filled in by the "no answer" step and used by the later ones through the reference capture.
    // The steps build on each other's state, so they work only in this order.
    ServerHandler* server = nullptr;
    const std::vector<Case> cases = {
        {"looking up", [] {}, "looking up the server list at servers.example.invalid", false},
        {"no list",
         [&] {
             rig.internet->serverListReading.set(
                 {.read = false, .failure = "no answer from the name servers", .nextTryAt = 0.0});
         },
         "no server list: could not look up servers.example.invalid (no answer from the name "
         "servers); start with --servers host:port",
         true},
        {"no answer",
         [&] {
             listRead();
             server = rig.addServer("127.0.0.1", false, "");
             server->connectError.set("connection refused");
         },
         "no server answering: 127.0.0.1:5000 (connection refused) (retrying)", true},
        {"login wait", [&] { server->tcpOnline = true; }, "logging in", false},
        {"login refused",
         [&] {
             server->error.set("wrong password");
             server->triggerErrorLogin = true;
         },
         "login refused by 127.0.0.1: wrong password; log in again in the login window", true},
        {"streaming",
         [&] {
             server->triggerErrorLogin = false;
             server->clientId.set("42");
             rig.internet->onlineServer = server;
             rig.internet->online = true;
         },
         "streaming to 127.0.0.1", false},
        {"no sound device",
         [&] {
             // The server stays online and logged in here, so this line shows that a missing sound
             // device takes precedence over streaming.
             rig.soundcard->online = false;
             rig.soundcard->offlineReason.set("no sound server");
             rig.soundcard->retrying = true;
         },
         "no sound device: no sound server (retrying)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        pass();
        pass();  // the same state again adds nothing
        EXPECT_EQ(shown().toStdString(), c.line);
        EXPECT_EQ(timesInMessages(QString::fromStdString(c.line)), c.isProblem ? 1 : 0)
            << gui.messageText.toStdString();
    }
    // The log heard of each state once, in order.
    std::vector<std::string> expected;
    // Seven states over fourteen passes must give seven log lines, waits included, though only
    // problems reach the Messages pane.
    for (const Case& c : cases) expected.push_back("status: " + c.line);
    EXPECT_EQ(statusLogLines(), expected);
}

TEST_F(StatusBar, AProblemThatEndsAndComesBackIsReportedAgainAlsoInAnOpenInfoWindow) {
    listRead();
    rig.soundcard->online = true;
    rig.addServer("127.0.0.1", false, "");
    const QString noAnswer = "no server answering: 127.0.0.1:5000 (retrying)";
    pass();
    // Opened after the first report, so the pane has to start with the text gathered so far; later
    // reports must then reach it as well.
    gui.show_infoWindow();
    ASSERT_NE(gui.report_screen->messagesPane(), nullptr);
    EXPECT_EQ(gui.report_screen->messagesPane()->toPlainText().count(noAnswer), 1);

    // Going online for one pass ends the problem, so its return counts as new: one report before,
    // one now, and none from the last pass with the state unchanged.
    rig.servers.back()->tcpOnline = true;
    pass();
    rig.servers.back()->tcpOnline = false;
    pass();
    pass();
    EXPECT_EQ(timesInMessages(noAnswer), 2);
    EXPECT_EQ(gui.report_screen->messagesPane()->toPlainText().count(noAnswer), 2);
}

TEST_F(StatusBar, TheNewestUserMessageFollowsTheState) {
    rig.soundcard->online = true;
    rig.shared->uLog(LogOpts{.forUser = true}, "first");
    rig.shared->uLog(LogOpts{.forUser = true}, "second");
    pass();
    // The state comes first and the newest message after the bar. Both messages arrived before the
    // pass, and the second is the one that must end the line.
    EXPECT_TRUE(shown().startsWith("looking up the server list at servers.example.invalid  |  "));
    EXPECT_TRUE(shown().endsWith(" second")) << shown().toStdString();
    EXPECT_TRUE(gui.messageText.endsWith(" second\n"));
}

}  // namespace
}  // namespace hush
