/*
 * Checks the steps of the interface timer's pass by filling queues, flags and variables, calling
 * the pass directly and reading the widgets, the queues and the log. The steps share one pass: an
 * image that fails to build skips those after it, and an open pop-up holds the outer pass while
 * its event loop runs further ones. Recording times are measured on rig.now, which tests set by
 * hand, so minutes go by without waiting. Real time matters only where a test runs the event loop
 * to let scheduled passes or key presses come in.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "core/ui/image_canvas.h"
#include "core/ui/real_slider.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::GuiRig;

// One colour all over means that a single pixel tells which image is shown. A pixel takes three
// bytes, so 800 by 400 gives 960000.
RgbImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbImage img;
    img.width = w;
    img.height = h;
    for (int i = 0; i < w * h; ++i) img.rgb.insert(img.rgb.end(), {r, g, b});
    return img;
}

// Runs the event loop (as a modal box's own loop does) until `done` or the time-out.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock. processEvents runs timers that have come due,
    // among them the interface timer's next pass; the short sleep keeps the loop from using a
    // whole processor.
    while (!done() && clock.elapsed() < timeoutMs) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

struct Timer : ::testing::Test {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    void SetUp() override { gui.buildMainWindow(); }
    // A pass also schedules the next, but that one runs only when an event loop does, so a test
    // without one decides exactly how many passes happen.
    void pass() { gui.guiTimerFunction(); }
    QColor shown(const QGraphicsPixmapItem* item) {
        return item->pixmap().toImage().pixelColor(1, 1);
    }
};

TEST_F(Timer, OnlyTheNewestWaterfallImageIsShown) {
    rig.graph->fromWaterfallQ.put(solid(800, 400, 255, 0, 0));
    rig.graph->fromWaterfallQ.put(solid(800, 400, 0, 255, 0));
    rig.graph->fromWaterfallQ.put(solid(800, 400, 0, 0, 255));
    pass();
    EXPECT_EQ(shown(gui.mainWindow()->imageOnCanvas()), QColor(0, 0, 255));
    EXPECT_TRUE(rig.graph->fromWaterfallQ.empty());
    // No new image: the last one stays.
    pass();
    EXPECT_EQ(gui.mainWindow()->image().pixelColor(5, 5), QColor(0, 0, 255));
}

TEST_F(Timer, StatisticsReportsAreLoggedAndAnImageFollowedByAReportIsDropped) {
    gui.show_infoWindow();
    rig.logLines();
    StatsOutput image{solid(800, 400, 10, 20, 30), std::nullopt};
    StatsOutput report{std::nullopt, std::string("stats: 42 frames")};
    // The last entry decides: with the report behind it the image is passed over and the canvas
    // stays white, while in the reverse order below the image is shown.
    rig.graph->fromStatsQ.put(image);
    rig.graph->fromStatsQ.put(report);
    pass();
    EXPECT_EQ(shown(gui.report_screen->statsImage()), QColor(Qt::white));
    const auto lines = rig.logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stats: 42 frames"), lines.end());

    rig.graph->fromStatsQ.put(report);
    rig.graph->fromStatsQ.put(image);
    pass();
    EXPECT_EQ(shown(gui.report_screen->statsImage()), QColor(10, 20, 30));

    // The window closed: an image is dropped.
    gui.show_infoWindow();
    rig.graph->fromStatsQ.put(StatsOutput{solid(800, 400, 1, 2, 3), std::nullopt});
    pass();
    EXPECT_TRUE(rig.graph->fromStatsQ.empty());
}

TEST_F(Timer, AnImageThatCannotBeBuiltEndsOnlyThatPass) {
    RgbImage broken = solid(800, 400, 1, 1, 1);
    broken.rgb.resize(100);
    rig.graph->fromWaterfallQ.put(broken);
    rig.soundcard->clipping_detected = true;
    const std::size_t before = gui.pendingAfterCalls();
    pass();
    EXPECT_EQ(gui.pendingAfterCalls(), before + 1);  // the next pass is scheduled
    EXPECT_TRUE(rig.soundcard->clipping_detected);   // later steps skipped
    // The first pass has already taken the bad image off the queue, so this one gets as far as the
    // clipping step: it turns the slider red and clears the flag, and the third pass turns it gray
    // again.
    pass();
    EXPECT_FALSE(rig.soundcard->clipping_detected);
    EXPECT_EQ(gui.mainWindow()->volumeSlider()->troughColor(), "red");
    pass();
    EXPECT_EQ(gui.mainWindow()->volumeSlider()->troughColor(), "gray");
}

TEST_F(Timer, ConnectionReportCountsAndColours) {
    struct Server {
        bool removed, connected;
        const char* id;
    };
    struct Case {
        std::vector<Server> servers;
        const char* connected;
        const char* connectedColour;
        const char* auth;
        const char* authColour;
    };
    // Green means that the count equals the total, which makes 0 of 0 green; otherwise none is red
    // and some is orange. The removed server in the first case is left out of both numbers, so two
    // entries give 1 of 1.
    const Case cases[] = {
        {{{true, true, "AB1"}, {false, true, "AB2"}},
         "Connected to 1 of 1 servers",
         "green",
         "Logged into 1 of 1 servers",
         "green"},
        {{}, "Connected to 0 of 0 servers", "green", "Logged into 0 of 0 servers", "green"},
        {{{false, true, "AB1"}, {false, true, ""}, {false, false, ""}},
         "Connected to 2 of 3 servers",
         "orange",
         "Logged into 1 of 3 servers",
         "orange"},
        {{{false, false, ""}},
         "Connected to 0 of 1 servers",
         "red",
         "Logged into 0 of 1 servers",
         "red"},
    };
    gui.show_infoWindow();
    for (const Case& c : cases) {
        GuiRig local;
        local.gui->buildMainWindow();
        local.gui->show_infoWindow();
        for (std::size_t i = 0; i < c.servers.size(); ++i) {
            const Server& s = c.servers[i];
            ServerHandler* h =
                local.addServer("127.0.0." + std::to_string(i + 1), s.connected, s.id);
            h->server_removed = s.removed;
        }
        local.gui->guiTimerFunction();
        EXPECT_EQ(local.gui->report_screen->connectedLabel()->text(), c.connected);
        EXPECT_EQ(local.gui->report_screen->connectedLabel()->palette().color(QPalette::Window),
                  QColor(c.connectedColour));
        EXPECT_EQ(local.gui->report_screen->authLabel()->text(), c.auth);
        EXPECT_EQ(local.gui->report_screen->authLabel()->palette().color(QPalette::Window),
                  QColor(c.authColour));
        // Servers here may have an id, but none is set as the online server, whose id the label
        // shows.
        EXPECT_EQ(local.gui->report_screen->clientIdLabel()->text(), "No ID");
    }

    ServerHandler* online = rig.addServer("127.0.0.1", true, "XY7");
    rig.internet->online = true;
    rig.internet->onlineServer = online;
    rig.soundcard->online = true;
    pass();
    EXPECT_EQ(gui.report_screen->clientIdLabel()->text(), "ID: XY7");
    EXPECT_EQ(gui.report_screen->clientIdLabel()->palette().color(QPalette::Window),
              QColor("green"));
    EXPECT_EQ(gui.report_screen->soundcardLabel()->text(), "Soundcard online");
}

TEST_F(Timer, RecordingCountsMinutesDownAndStopsAtZero) {
    ServerHandler* server = rig.addServer("127.0.0.1", true, "AB1");
    rig.internet->online = true;
    rig.internet->onlineServer = server;
    gui.saveDesc_var->set("band noise");
    gui.saveTime_var->set("2");
    gui.saveFeed_var->set("1");
    rig.now = 1000;
    gui.handleSaveFeed();
    ASSERT_TRUE(rig.client->saveFeed);

    rig.now = 1059.9;
    pass();
    EXPECT_EQ(gui.saveTime_var->get(), "2");
    // The next minute runs from this pass at 1060.3, not from the start, so the count reaches zero
    // at 1120.4, after 60.1 s, and not yet at 1120.0.
    rig.now = 1060.3;
    pass();
    EXPECT_EQ(gui.saveTime_var->get(), "1");
    rig.now = 1120.0;  // 59.7 s after the pass that counted the first minute
    pass();
    EXPECT_EQ(gui.saveTime_var->get(), "1");
    rig.now = 1120.4;
    pass();
    EXPECT_FALSE(rig.client->saveFeed);
    EXPECT_EQ(gui.saveTime_var->get(), "");
    EXPECT_EQ(gui.saveFeed_var->get(), "0");
    const auto queued = server->queuedMessages();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_NE(queued[0].find("savefeedband_noise"), std::string::npos);
    EXPECT_NE(queued[1].find("savestop"), std::string::npos);
}

TEST_F(Timer, RecordingWithZeroOrTextMinutes) {
    ServerHandler* server = rig.addServer("127.0.0.1", true, "AB1");
    rig.internet->online = true;
    rig.internet->onlineServer = server;
    // Zero and a negative number end the recording once the minute has passed. Text cannot be
    // counted down, so it stays in the field and the recording runs on until saveStop.
    for (const char* minutes : {"0", "-3", "ten"}) {
        gui.saveDesc_var->set("x");
        gui.saveTime_var->set(minutes);
        gui.saveFeed_var->set("1");
        gui.handleSaveFeed();
        rig.now += 60;
        pass();
        const bool stops = std::string(minutes) != "ten";
        EXPECT_EQ(rig.client->saveFeed, !stops) << minutes;
        if (!stops) {
            EXPECT_EQ(gui.saveTime_var->get(), "ten");
        }
        gui.saveStop();
    }
}

TEST_F(Timer, FirstPassSavesTheConfigurationOnceThenOnlyAfterABufferChange) {
    rig.forgetConfigFile();
    pass();
    EXPECT_TRUE(rig.configSaved());
    rig.forgetConfigFile();
    pass();
    EXPECT_FALSE(rig.configSaved());
    // The handler itself writes nothing; the file is written by the next pass.
    gui.handleMaxBuffer(400);
    EXPECT_FALSE(rig.configSaved());
    pass();
    EXPECT_TRUE(rig.configSaved());
}

TEST_F(Timer, MarkerFollowsTheReplayAndGoesWhenItEnds) {
    rig.graph->set_time_shift(0.5);
    pass();
    ASSERT_NE(gui.line, nullptr);
    EXPECT_NEAR(gui.placedLineAt, 375, 1.0);
    EXPECT_NEAR(gui.line->line().x1(), gui.placedLineAt, 1e-9);
    EXPECT_EQ(gui.line->line().y1(), 55);
    EXPECT_EQ(gui.line->line().y2(), 350);
    EXPECT_EQ(gui.line->pen().color(), QColor("green"));
    // Moves the replay on before the next pass; if that pass drew a new marker without taking off
    // the old one, the scene would hold three items.
    rig.graph->get_next_audio_frame();
    pass();
    EXPECT_EQ(gui.mainWindow()->canvas()->scene()->items().size(), 2);  // the image and one marker
    rig.graph->clear_time_shift();
    pass();
    // Zero stands for no marker, and the pointer is cleared along with the scene item, so later
    // passes do not touch a line that is gone.
    EXPECT_EQ(gui.placedLineAt, 0);
    EXPECT_EQ(gui.line, nullptr);
    EXPECT_EQ(gui.mainWindow()->canvas()->scene()->items().size(), 1);
}

TEST_F(Timer, AnOpenPopupLeavesEveryOtherStepOnScheduleAndShowsTheNextBoxAfterIt) {
    ServerHandler* server = rig.addServer("127.0.0.1", true, "AB1");
    rig.internet->online = true;
    rig.internet->onlineServer = server;
    gui.saveDesc_var->set("noise");
    gui.saveTime_var->set("5");
    gui.saveFeed_var->set("1");
    gui.handleSaveFeed();
    ASSERT_TRUE(rig.client->saveFeed);

    bool stepsRan = false;
    std::vector<std::string> shownWhileOpen;
    // Stands in for a modal box: it runs inside the pass that opened it and, for "first", returns
    // only when the passes in its event loop have done their work or the time is up. For "second"
    // it returns at once.
    gui.showPopup = [&](const QString& text) {
        rig.popups.push_back(text.toStdString());
        if (text != "first") return;
        // While the box is open a minute passes and an image, a login request, a log line
        // and another pop-up arrive; the timer's passes come due in the box's event loop.
        rig.now += 61;
        rig.graph->fromWaterfallQ.put(solid(800, 400, 0, 0, 255));
        gui.requestLogin("");
        rig.shared->uLog("while the box is open");
        gui.popupQ.enqueue("second");
        stepsRan = spinUntil(
            [&] {
                return gui.saveTime_var->get() == "4" &&
                       shown(gui.mainWindow()->imageOnCanvas()) == QColor(0, 0, 255) &&
                       gui.login_screen && gui.logText.contains("while the box is open");
            },
            3000);
        // Copied before the box closes, because "second" is already waiting and a nested pass must
        // not open it over the first.
        shownWhileOpen = rig.popups;
    };
    gui.popupQ.enqueue("first");
    pass();
    EXPECT_TRUE(stepsRan) << "minutes " << gui.saveTime_var->get();
    EXPECT_EQ(shownWhileOpen, (std::vector<std::string>{"first"}));  // one box at a time
    EXPECT_EQ(rig.popups, (std::vector<std::string>{"first", "second"}));
}

// A server's flood of pop-ups makes a few boxes, not one per text: repeats are counted on their
// box and texts beyond the backlog's cap go to the log, counted on the next box.
TEST_F(Timer, APopupFloodMakesAFewBoxesWithTheirCounts) {
    // Texts that differ in letters: lines that differ only in digits count as one repeated line.
    const auto name = [](int i) {
        // Writes i in base 26, lowest digit first: 6 gives "notice g", 592 gives "notice uw" (20,
        // then 22) and 0 adds no letter.
        std::string s = "notice ";
        for (; i > 0; i /= 26) s += static_cast<char>('a' + i % 26);
        return s;
    };
    // Even numbers give 297 different notices and odd ones 297 copies of one text, which together
    // take one place. Notices 0, 2, 4 and 6 and the repeated text fill the backlog, and the
    // remaining 293 notices go to the log.
    for (int i = 0; i < 594; ++i) gui.popupQ.enqueue(i % 2 ? "maintenance tonight" : name(i));
    pass();
    ASSERT_EQ(rig.popups.size(), PopupBacklog::kMaxWaiting);
    EXPECT_EQ(rig.popups[0], "notice \n\n(293 more messages in the log)");
    EXPECT_EQ(rig.popups[1], "maintenance tonight\n\n(received 297 times)");
    EXPECT_EQ(rig.popups[4], name(6));
    // the pass has moved the log lines to the log history already
    const QString log = gui.logText.text();
    EXPECT_EQ(log.count("gui timer: info: pop-up not shown: notice "), 293);
    EXPECT_TRUE(log.contains(
        QString::fromStdString("gui timer: info: pop-up not shown: " + name(592) + "\n")));
}

// The box is modal, so the main window's keys do not reach it: q typed in the box quits, and the
// pop-ups still waiting are not shown.
TEST_F(Timer, QInAPopupBoxQuitsWhilePopupsWait) {
    std::vector<QString> boxes;
    gui.showPopup = [&](const QString& text) {
        boxes.push_back(text);
        gui.popupBox(text);
    };
    bool typed = false;
    QTimer keys;  // types q into the open box; after a few tries closes it, as a user would
    int tries = 0;
    QObject::connect(&keys, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        // After twenty keys, about one second, the box is closed instead, so that a q without
        // effect fails the checks below and does not hang the test. The count goes on over later
        // boxes, which are then closed at once.
        if (++tries > 20) {
            box->close();
            return;
        }
        QWidget* target = box->focusWidget() ? box->focusWidget() : box;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
        QApplication::sendEvent(target, &press);
        typed = true;
    });
    keys.start(50);
    for (const char* text : {"first", "second", "third"}) gui.popupQ.enqueue(text);
    pass();
    keys.stop();
    EXPECT_TRUE(typed);
    EXPECT_EQ(boxes, (std::vector<QString>{"first"}));
    EXPECT_EQ(gui.root, nullptr) << "q quit the program";
}

TEST_F(Timer, TheMarkerIsDashedThreeOnFiveOff) {
    rig.graph->set_time_shift(0.5);
    pass();
    ASSERT_NE(gui.placedLineAt, 0);
    rig.gui->root->show();
    QApplication::processEvents();
    const QImage shot = gui.mainWindow()->canvas()->viewport()->grab().toImage();
    const int x = static_cast<int>(gui.placedLineAt);
    // Runs of marker pixels down the column, from above the marker to below it.
    std::vector<std::pair<bool, int>> runs;
    int firstGreen = -1, lastGreen = -1;
    for (int y = 40; y < 370; ++y) {
        const bool green = shot.pixelColor(x, y) == QColor("green");
        if (green && firstGreen < 0) firstGreen = y;
        if (green) lastGreen = y;
        if (runs.empty() || runs.back().first != green)
            runs.emplace_back(green, 1);
        else
            ++runs.back().second;
    }
    EXPECT_EQ(firstGreen, 55);
    EXPECT_LE(lastGreen, 350);
    // From 55 to 350 are 296 rows, 37 times a dash and gap of 8, so about 75 runs are expected.
    // The bound keeps the loop below from passing on a nearly empty list.
    ASSERT_GT(runs.size(), 60u);
    // Inner runs only: the first and last blank runs lie outside the marker and the last dash
    // may be cut at its end.
    for (std::size_t i = 1; i + 2 < runs.size(); ++i)
        EXPECT_EQ(runs[i].second, runs[i].first ? 3 : 5) << "run " << i;
    // The pen is 4 pixels wide around the marker's x.
    EXPECT_EQ(shot.pixelColor(x - 2, 56), QColor("green"));
    // Row 56 lies in the first dash, rows 55 to 57, and x - 2 to x + 1 spans the four columns of
    // the pen.
    EXPECT_EQ(shot.pixelColor(x + 1, 56), QColor("green"));
}

TEST_F(Timer, PopupsLoginMessagesLogsAndStatusLine) {
    gui.popupQ.enqueue("first");
    gui.popupQ.enqueue("second");
    rig.shared->uLog(LogOpts{.forUser = true}, "hello", 7);
    rig.client->standby = true;
    rig.client->standbyText = std::string("standby: no audio");
    // Only leaves the request and its message; the window is opened by the pass, which also takes
    // the flag back so that the next pass does not act on it again.
    gui.requestLogin("bad password");
    pass();
    EXPECT_EQ(rig.popups, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(gui.triggerLogin);
    ASSERT_NE(gui.login_screen, nullptr);
    EXPECT_EQ(gui.login_screen->messageLabel()->text(), "bad password");
    EXPECT_TRUE(gui.messageText.endsWith("hello 7\n"));
    EXPECT_TRUE(gui.logText.contains("hello 7\n"));
    EXPECT_TRUE(gui.logText.contains("gui timer: info: login triggered"));
    EXPECT_EQ(gui.mainWindow()->cbDriftLabel()->text(), "standby: no audio");
    EXPECT_EQ(gui.mainWindow()->cbDriftLabel()->palette().color(QPalette::WindowText),
              QColor(Qt::red));

    // The standby text is still set, but the flag decides: the same label now shows the sound
    // card's text, in black instead of red.
    rig.client->standby = false;
    rig.soundcard->displayTxt = std::string("delay: 0.123 s");
    pass();
    EXPECT_EQ(gui.mainWindow()->cbDriftLabel()->text(), "delay: 0.123 s");
    EXPECT_EQ(gui.mainWindow()->cbDriftLabel()->palette().color(QPalette::WindowText),
              QColor(Qt::black));
}

}  // namespace
}  // namespace hush
