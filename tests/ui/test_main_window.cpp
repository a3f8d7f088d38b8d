/*
 * Drives the main window with made-up keys, wheel notches, clicks and signals, and checks what
 * reaches the client, the sound engine, the graph, the configuration and the messages sent. The
 * MainWindow fixture gives each of its tests a new rig with the window already built, and the
 * tests read the rig's records between steps. Calls from a network thread are checked in two
 * stages: no widget changes at first, then processEvents carries the work out. The CenterWindow
 * tests need no window and check the placement arithmetic by number.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "core/ui/image_canvas.h"
#include "core/ui/real_slider.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::GuiRig;

// Compares whole lines, so a longer line that merely holds the text does not match.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l == text) return true;
    return false;
}

// A file that cannot be opened gives an empty string, so a search for a saved setting then fails
// the test.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// gui is a reference into rig, so rig has to stay declared first. SetUp builds the window before
// each test body, which leaves one timer pass pending.
struct MainWindow : ::testing::Test {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    void SetUp() override { gui.buildMainWindow(); }

    // Sends a left press without a release, in pixels of the canvas viewport. sendEvent returns
    // after the handlers have run, so the result can be checked at once.
    void click(double x, double y) {
        QWidget* target = gui.mainWindow()->canvas()->viewport();
        const QPointF pos(x, y);
        QMouseEvent press(QEvent::MouseButtonPress, pos, target->mapToGlobal(pos), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
};

TEST_F(MainWindow, BlendKeysStopAtTheEndsAndRunTheHandlerOnlyOnChange) {
    int changes = 0;
    QObject::connect(gui.filterPercent_var, &InterfaceVar::changed, [&] { ++changes; });
    gui.mainWindow()->filterPercentSlider()->set(0.98);
    EXPECT_DOUBLE_EQ(rig.client->filteredPercentage, 0.98);

    // Setting the slider to 0.98 signalled a change as well, so the count starts again just before
    // the key.
    changes = 0;
    rig.key(Qt::Key_Up);
    EXPECT_DOUBLE_EQ(rig.client->filteredPercentage, 1.0);
    EXPECT_EQ(changes, 1);
    rig.client->filteredPercentage = 0.3;  // would show if the handler ran again
    // The slider already stands at 1.0, so this set is no change and the planted 0.3 has to
    // survive.
    gui.mainWindow()->filterPercentSlider()->set(1.0);
    EXPECT_DOUBLE_EQ(rig.client->filteredPercentage, 0.3);

    gui.mainWindow()->filterPercentSlider()->set(0.02);
    rig.key(Qt::Key_Down);
    EXPECT_DOUBLE_EQ(rig.client->filteredPercentage, 0.0);
    rig.key(Qt::Key_Home);
    EXPECT_DOUBLE_EQ(rig.client->filteredPercentage, 1.0);
    rig.key(Qt::Key_End);
    EXPECT_DOUBLE_EQ(rig.client->filteredPercentage, 0.0);
}

TEST_F(MainWindow, APressInTheBlendTroughStepsThenRepeatsFastUntilTheHandleReachesThePointer) {
    // The slider needs its real size on screen, because the press position below is worked out
    // from its width and height.
    rig.gui->root->show();
    QApplication::processEvents();
    // Set before the signal is connected, so this change is not recorded as a step.
    gui.mainWindow()->filterPercentSlider()->set(0.5);
    QElapsedTimer held;
    std::vector<qint64> stepTimes;
    QObject::connect(gui.filterPercent_var, &InterfaceVar::changed,
                     [&] { stepTimes.push_back(held.elapsed()); });
    QSlider* slider = gui.mainWindow()->filterPercentSlider()->slider();
    // a fifth of the way down the groove, far above the handle: towards "filtered"
    const QPointF at(slider->width() / 2.0, slider->height() / 5.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, slider->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Started before the press, because the first step comes while sendEvent is still running and
    // its time is read from this clock.
    held.start();
    QApplication::sendEvent(slider, &press);
    EXPECT_DOUBLE_EQ(rig.client->filteredPercentage, 0.51);  // one step at once

    // Held: the steps repeat and stop with the handle under the pointer.
    while (held.elapsed() < 5000 &&
           (stepTimes.empty() || held.elapsed() - stepTimes.back() < 400)) {
        // Runs the timer behind the repeats. The loop ends 400 ms after the last step, or after 5
        // s if the steps never stop, so 400 ms must stay longer than the pause between the first
        // step and the repeats.
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QMouseEvent release(QEvent::MouseButtonRelease, at, slider->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &release);
    // A fifth of the way down from 1.0 is about 0.8; the margin of 0.1 either way leaves room for
    // the size of the handle.
    EXPECT_GT(rig.client->filteredPercentage, 0.7);
    EXPECT_LT(rig.client->filteredPercentage, 0.9);
    // From 0.5 to about 0.8 in steps of 0.01 makes some 30 steps. The assertion also keeps gaps
    // from being empty, which the median below relies on.
    ASSERT_GT(stepTimes.size(), 10u);
    // Every 4 ms: the typical gap between repeated steps is far below a 50 ms repeat.
    std::vector<qint64> gaps;
    // Starts at 2 to leave out the gap between steps 0 and 1, which is the longer pause before the
    // repeats begin.
    for (std::size_t i = 2; i < stepTimes.size(); ++i)
        gaps.push_back(stepTimes[i] - stepTimes[i - 1]);
    // Puts the median in its place without a full sort. A median is used so that a few slow turns
    // on a busy machine do not fail the test.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 20) << "median gap in ms";
}

TEST_F(MainWindow, VolumeKeysStepByPointTwoWithinTheRange) {
    struct Case {
        double start;
        int key;
        const char* text;
        Qt::KeyboardModifiers mods;
        double expected;
    };
    // The step is 0.2 and the range -2 to 2: 1.9 + 0.2 would be 2.1 and stops at 2.0, and -1.95 -
    // 0.2 would be -2.15 and stops at -2.0.
    const Case cases[] = {
        {1.9, Qt::Key_Plus, "+", Qt::NoModifier, 2.0},
        {-1.95, Qt::Key_Minus, "-", Qt::NoModifier, -2.0},
        {0.0, Qt::Key_Equal, "=", Qt::NoModifier, 0.2},
        {0.4, Qt::Key_Minus, "-", Qt::NoModifier, 0.2},
        {0.0, Qt::Key_Plus, "+", Qt::KeypadModifier, 0.0},  // the keypad's plus is not bound
    };
    for (const Case& c : cases) {
        // The engine's volume follows the slider; start from a slider away from the result.
        gui.mainWindow()->volumeSlider()->set(0.0);
        // Written straight to the engine while the slider stays at 0.0. The key has to step from
        // the engine's value: starting from the slider, the first case would end at 0.2 instead of
        // 2.0.
        rig.soundcard->volume = c.start;
        rig.key(c.key, c.text, c.mods);
        EXPECT_NEAR(rig.soundcard->volume, c.expected, 1e-9) << c.text << " at " << c.start;
    }
}

TEST_F(MainWindow, WheelNotchMovesBlendAndVolumeAndInversionFlipsTheBlend) {
    gui.mainWindow()->filterPercentSlider()->set(0.5);
    // 120 is one wheel notch in Qt's units. A notch moves the blend by 0.05, and over the canvas
    // it acts on the blend too.
    rig.wheel(gui.mainWindow()->filterPercentSlider()->slider(), 120);
    EXPECT_NEAR(rig.client->filteredPercentage, 0.55, 1e-9);
    rig.wheel(gui.mainWindow()->canvas()->viewport(), -120);
    EXPECT_NEAR(rig.client->filteredPercentage, 0.5, 1e-9);

    // Written directly into the configuration with no handler run, so the wheel code has to read
    // the setting at the time of the notch: the same upward turn now takes 0.5 to 0.45.
    rig.args.confDict["invert_mousewheel"] = 1;
    rig.wheel(gui.mainWindow()->filterPercentSlider()->slider(), 120);
    EXPECT_NEAR(rig.client->filteredPercentage, 0.45, 1e-9);
    rig.args.confDict["invert_mousewheel"] = 0;

    // The label and the mute button pass the wheel on to the volume, 0.2 a notch, so two notches
    // take it from 0 to 0.4.
    rig.wheel(gui.mainWindow()->volumeLabel(), 120);
    EXPECT_NEAR(rig.soundcard->volume, 0.2, 1e-9);
    rig.wheel(gui.mainWindow()->muteButton(), 120);
    EXPECT_NEAR(rig.soundcard->volume, 0.4, 1e-9);
}

TEST_F(MainWindow, NumberKeysChooseModelsSendSaveAndRefuse) {
    rig.setModels({"speech", "cw", "noise"});
    rig.logLines();

    rig.key(Qt::Key_2, "2");
    // The message carries the model's index from 0, while the log and filter_num count from 1: key
    // 2 is sent as 1 and saved as 2.
    EXPECT_EQ(rig.sent, (std::vector<std::string>{"model   1"}));
    EXPECT_TRUE(contains(rig.logLines(), "handle num: info: setting AI filter to #: 2"));
    EXPECT_EQ(rig.args.confDict["filter_num"], 2);
    EXPECT_NE(fileText(rig.dir / "hushline.cfg").find("\"filter_num\": 2"), std::string::npos);
    EXPECT_EQ(gui.mainWindow()->modelCombobox()->currentText(), "cw");

    // Choosing the current model again is logged but not sent, so the count of messages stays at
    // one.
    rig.key(Qt::Key_2, "2");
    EXPECT_EQ(rig.sent.size(), 1u);
    EXPECT_TRUE(contains(rig.logLines(), "handle num: info: same filter chosen again"));

    // The list has three models, so digit 4 has no match: nothing is sent and filter_num keeps its
    // 2.
    rig.key(Qt::Key_4, "4");
    EXPECT_EQ(rig.sent.size(), 1u);
    EXPECT_TRUE(contains(rig.logLines(), "handle num: error: no matching model"));
    EXPECT_EQ(rig.args.confDict["filter_num"], 2);
}

// Each digit chooses its model: digit d is the model d - 1 in the list.
TEST_F(MainWindow, EveryDigitKeyChoosesItsModel) {
    rig.setModels({"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"});
    const int keys[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5,
                        Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9};
    // Starting at 9 so that no digit repeats the configured filter (filter_num 1 at the start).
    for (int d = 9; d >= 1; --d) {
        // Emptied on each round, so the comparison sees the message of this digit alone.
        rig.sent.clear();
        rig.key(keys[d - 1], QString::number(d));
        EXPECT_EQ(rig.sent, (std::vector<std::string>{"model   " + std::to_string(d - 1)}))
            << "digit " << d;
        EXPECT_EQ(rig.args.confDict["filter_num"], d);
        EXPECT_EQ(gui.mainWindow()->modelCombobox()->currentText(), QString("m%1").arg(d));
    }
}

// Left and Right move a running replay 5 s back and forth (100 frames of 50 ms).
TEST_F(MainWindow, LeftAndRightMoveTheReplayFiveSeconds) {
    // A press inside the plot starts the replay that the keys then move.
    click(375, 200);
    ASSERT_TRUE(rig.graph->time_shift_active());
    const int start = rig.graph->timeShiftFramePlaying;
    const int step = static_cast<int>(std::trunc(5.0 / rig.graph->frameTime));
    // Left must have a full step of frames before it, otherwise start - step would lie before the
    // first frame.
    ASSERT_GT(start, step);
    rig.key(Qt::Key_Left);
    EXPECT_EQ(rig.graph->timeShiftFramePlaying, start - step);
    // Two presses: the first undoes the Left, the second goes one step beyond the start.
    rig.key(Qt::Key_Right);
    rig.key(Qt::Key_Right);
    EXPECT_EQ(rig.graph->timeShiftFramePlaying, start + step);
}

// A choice in the model drop-down is sent, logged and saved under its number in the list.
TEST_F(MainWindow, ModelDropDownChoiceIsSentLoggedAndSaved) {
    rig.setModels({"speech", "cw", "noise"});
    rig.logLines();
    QComboBox* models = gui.mainWindow()->modelCombobox();
    // Setting the index in code does not make Qt emit activated, so the signal is sent by hand on
    // the next line.
    models->setCurrentIndex(2);
    emit models->activated(2);  // what choosing the entry in the list signals
    EXPECT_EQ(rig.sent, (std::vector<std::string>{"model   2"}));
    EXPECT_TRUE(contains(rig.logLines(), "handle model: setting AI filter to #: 3"));
    EXPECT_EQ(rig.args.confDict["filter_num"], 3);
    EXPECT_NE(fileText(rig.dir / "hushline.cfg").find("\"filter_num\": 3"), std::string::npos);
    EXPECT_EQ(gui.selected_model->get(), "noise");

    // A list the network no longer has: shown, but nothing is sent or saved.
    {
        // The selection loop reads and replaces this map on its own thread, so it is changed under
        // the lock, which is released before the handler runs.
        std::lock_guard<std::mutex> g(rig.internet->modelDictLock);
        rig.internet->modelDict = {{0, {"other", "0"}}};
    }
    rig.sent.clear();
    // The drop-down still lists three models, but the map now holds index 0 alone. Index 1 is not
    // found, so filter_num stays at 3 while the shown name changes to cw.
    models->setCurrentIndex(1);
    emit models->activated(1);
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(rig.args.confDict["filter_num"], 3);
    EXPECT_EQ(gui.selected_model->get(), "cw");
}

// The same choice made the user's way: the list opened, an entry picked and confirmed with Return
// in it, so the drop-down's own signal runs the handler.
TEST_F(MainWindow, ModelPickedInTheOpenListReachesTheConfigurationAndTheSelection) {
    rig.setModels({"speech", "cw", "noise"});
    QComboBox* models = gui.mainWindow()->modelCombobox();
    // The list can open as a visible popup once its window is shown.
    gui.root->show();
    models->showPopup();
    QAbstractItemView* list = models->view();
    ASSERT_TRUE(list->isVisible());
    // This just highlights the entry; the Return sent to the list is what makes the choice.
    list->setCurrentIndex(list->model()->index(1, 0));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(list, &press);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(models->currentText(), "cw");
    EXPECT_EQ(rig.sent, (std::vector<std::string>{"model   1"}));
    EXPECT_EQ(rig.args.confDict["filter_num"], 2);
    EXPECT_EQ(gui.selected_model->get(), "cw");
}

// Every text the main window shows when built.
TEST_F(MainWindow, VisibleTexts) {
    QStringList texts;
    // findChildren walks the tree in the order the widgets were added, so the expected list
    // depends on that order as well as on the texts.
    for (QWidget* w : gui.root->findChildren<QWidget*>()) {
        // These labels show the sliders' current numbers, not fixed texts.
        if (qobject_cast<RealSlider*>(w->parentWidget())) continue;  // slider value labels
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        else if (auto* button = qobject_cast<QPushButton*>(w))
            texts << button->text();
    }
    // the delay's recording indicator and the status line are empty until the interface timer
    // fills them
    const QStringList expected = {"AI filter:", "filtered", "original", "info", "graph",
                                  "options",    " volume",  "mute",     "live", "bypass",
                                  "save",       "",         "",         ""};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(gui.root->windowTitle(), QString::fromStdString(rig.args.NAMEANDVER));
}

TEST_F(MainWindow, ModelRefreshFromTheNetworkThreadShowsTheConfiguredModelWithoutSending) {
    rig.forgetConfigFile();
    {
        // the network manager's copy of the selected server's models
        std::lock_guard<std::mutex> g(rig.internet->modelDictLock);
        rig.internet->modelDict = {{0, {"speech", "0"}}, {1, {"cw", "0"}}, {2, {"noise", "0"}}};
    }
    rig.logLines();
    // The selection loop's refresh: the list, then the configured model (filter_num 1).
    std::thread([&] {
        // Both calls queue their work for the interface thread in this order, so the list is
        // filled before the number is looked up in it. The join makes sure both have been queued
        // before the checks.
        gui.setModelList({"speech", "cw", "noise"});
        gui.handleNum(0, true, false);
    }).join();
    EXPECT_EQ(gui.mainWindow()->modelCombobox()->count(),
              0);  // nothing touched off the interface thread
    // Runs the queued work. Index 0 is the configured filter 1, so the model is shown but not sent
    // again.
    QApplication::processEvents();
    EXPECT_EQ(gui.mainWindow()->modelCombobox()->count(), 3);
    EXPECT_EQ(gui.mainWindow()->modelCombobox()->currentText(), "speech");
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_TRUE(contains(rig.logLines(), "handle num: info: same filter chosen again"));

    // Another model with save_now false is sent but the configuration keeps its number.
    std::thread([&] { gui.handleNum(2, true, false); }).join();
    QApplication::processEvents();
    EXPECT_EQ(gui.mainWindow()->modelCombobox()->currentText(), "noise");
    EXPECT_EQ(rig.sent, (std::vector<std::string>{"model   2"}));
    EXPECT_EQ(rig.args.confDict["filter_num"], 1);
    EXPECT_FALSE(rig.configSaved());
}

TEST_F(MainWindow, ClicksInsideThePlotStartAReplayAndOutsideReturnToLive) {
    struct Case {
        double x, y;
        bool replay;
        double redLine;  // marker position of the replay's start
    };
    // The edges do not belong to the plot: x counts from 101 to 649 and y from 51 to 349. The
    // cases at x 650 and x 100 each follow a running replay, so they show it being ended and not
    // just never started.
    const Case cases[] = {
        {375, 200, true, 375}, {649, 200, true, 649}, {650, 200, false, 0}, {375, 50, false, 0},
        {101, 200, true, 101}, {100, 200, false, 0},  {375, 350, false, 0}, {375, 349, true, 375},
    };
    for (const Case& c : cases) {
        click(c.x, c.y);
        EXPECT_EQ(rig.graph->time_shift_active(), c.replay) << c.x << "," << c.y;
        EXPECT_EQ(gui.mainWindow()->liveButton()->isEnabled(), c.replay) << c.x << "," << c.y;
        if (c.replay) {
            EXPECT_NEAR(rig.graph->get_red_line_position(), c.redLine, 1.0);
        }
    }
    // The L key needs a running replay to end, so one is started first.
    click(375, 200);
    rig.key(Qt::Key_L, "l");
    EXPECT_FALSE(rig.graph->time_shift_active());
    EXPECT_FALSE(gui.mainWindow()->liveButton()->isEnabled());
}

TEST_F(MainWindow, MuteAndBypassToggleLogAndKeepTheSwitchOnTime) {
    rig.logLines();
    rig.now = 1234.5;
    rig.key(Qt::Key_M, "m");
    EXPECT_TRUE(rig.soundcard->mute);
    EXPECT_TRUE(gui.mainWindow()->muteButton()->isChecked());
    EXPECT_EQ(gui.mainWindow()->muteButton()->palette().color(QPalette::ButtonText),
              QColor(Qt::red));
    // The clock moves on before the mute is switched off. muteTime must still read 1234.5
    // afterwards, because the time is taken when the mute goes on and not when it goes off.
    rig.now = 2000;
    gui.mainWindow()->muteButton()->click();
    EXPECT_FALSE(rig.soundcard->mute);
    EXPECT_FALSE(gui.mainWindow()->muteButton()->isChecked());
    EXPECT_DOUBLE_EQ(rig.soundcard->muteTime, 1234.5);
    const auto lines = rig.logLines();
    // Guards the index size() - 2 below, which would wrap round with fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "mute True");
    EXPECT_EQ(lines.back(), "mute False");

    rig.key(Qt::Key_B, "b");
    EXPECT_TRUE(rig.soundcard->bypass);
    EXPECT_DOUBLE_EQ(rig.soundcard->bypassTime, 2000);
    // With false the handler leaves the bypass as it is and logs its present state, hence the True
    // in the last line.
    gui.handleBypassButton(false);  // only logs
    EXPECT_TRUE(rig.soundcard->bypass);
    EXPECT_EQ(rig.logLines().back(), "bypass True");
    rig.key(Qt::Key_B, "B", Qt::ShiftModifier);  // only the unshifted letter is bound
    EXPECT_TRUE(rig.soundcard->bypass);
}

TEST_F(MainWindow, GraphButtonSwitchesTheWaterfallSourceAndItsRelief) {
    gui.mainWindow()->graphButton()->click();
    EXPECT_EQ(rig.graph->graphType, "orig");
    EXPECT_TRUE(gui.mainWindow()->graphButton()->isChecked());
    gui.mainWindow()->graphButton()->click();
    EXPECT_EQ(rig.graph->graphType, "filt");
    EXPECT_FALSE(gui.mainWindow()->graphButton()->isChecked());
    std::string cmd;
    // Takes commands until the queue is empty, so a surplus or missing command shows up as well as
    // a wrong order.
    std::vector<std::string> cmds;
    while (rig.graph->cmdWaterfallQ.take(cmd)) cmds.push_back(cmd);
    EXPECT_EQ(cmds, (std::vector<std::string>{"orig", "filt"}));
}

TEST_F(MainWindow, BandpassAndWheelInversionAreSentAndSaved) {
    gui.loadSettingWindow();
    // Stops the test here if the buttons are missing, before index 2 is used.
    ASSERT_EQ(gui.settings_screen->bandpassRadios().size(), 4u);
    gui.settings_screen->bandpassRadios()[2]->click();
    EXPECT_EQ(gui.bandpass_var->get(), "2");
    EXPECT_EQ(rig.sent, (std::vector<std::string>{"bandpass2"}));
    EXPECT_EQ(rig.args.confDict["bandpass_code"], 2);
    EXPECT_NE(fileText(rig.dir / "hushline.cfg").find("\"bandpass_code\": 2"), std::string::npos);
    // With false the handler sends nothing, so the one message from the click remains the only
    // one.
    gui.handleBandpass(false);
    EXPECT_EQ(rig.sent.size(), 1u);

    gui.settings_screen->mouseInvertCheck()->click();
    EXPECT_EQ(gui.mouseInvert_var->get(), "1");
    EXPECT_EQ(rig.args.confDict["invert_mousewheel"], 1);

    QSlider* buffer = gui.settings_screen->bufferSlider()->slider();
    buffer->setValue(buffer->minimum() + 6);  // a drag six steps of 50 ms up from 50
    ASSERT_DOUBLE_EQ(gui.settings_screen->bufferSlider()->get(), 350);
    // The slider and max_buffer are in milliseconds and the engine in seconds: 50 + 6 * 50 = 350
    // becomes 0.35.
    EXPECT_DOUBLE_EQ(rig.soundcard->maxDelayOverBest, 0.35);
    EXPECT_EQ(rig.args.confDict["max_buffer"], 350);
}

TEST_F(MainWindow, HoverPaintsTheControlWhiteAndBack) {
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(gui.mainWindow()->liveButton(), &enter);
    EXPECT_EQ(gui.mainWindow()->liveButton()->palette().color(QPalette::Button), QColor(Qt::white));
    QApplication::sendEvent(gui.mainWindow()->liveButton(), &leave);
    // Compared with the application's palette, so the test holds whatever colour the platform's
    // style gives its buttons.
    EXPECT_EQ(gui.mainWindow()->liveButton()->palette().color(QPalette::Button),
              QApplication::palette().color(QPalette::Button));
}

TEST(CenterWindow, PlacesTheWindowFiftyPixelsAboveTheCentre) {
    // Across, 1920 / 2 - 400 / 2 = 760; down, 1080 / 2 - 300 / 2 - 50 = 340. The last two
    // arguments are an offset added to that.
    EXPECT_EQ(clientGui::centeredGeometry(1920, 1080, 400, 300, 0, 0), QRect(760, 340, 400, 300));
    EXPECT_EQ(clientGui::centeredGeometry(1920, 1080, 401, 300, -100, 100),
              QRect(659, 440, 401, 300));  // 659.5 truncated
    // Truncation goes towards zero: 150 - 200.5 = -50.5 gives -50, and 100 - 150.5 - 50 = -100.5
    // gives -100. Rounding down would give -51 and -101.
    EXPECT_EQ(clientGui::centeredGeometry(300, 200, 401, 301, 0, 0), QRect(-50, -100, 401, 301));
}

TEST(CenterWindow, KeepsTheWindowInsideTheAvailableAreaWhereTheFormulaWouldNot) {
    struct Case {
        QRect window, available, expected;
    };
    const QRect screen(0, 0, 1280, 1024);
    // The window is moved and never resized. Off the right and bottom edges it goes back to 1280 -
    // 400 = 880 and 1024 - 200 = 824; if it is larger than the area, the top-left corner wins and
    // the rest hangs over.
    const Case cases[] = {
        {QRect(440, 362, 400, 200), screen, QRect(440, 362, 400, 200)},   // fits: unchanged
        {QRect(0, 0, 1280, 1024), screen, QRect(0, 0, 1280, 1024)},       // exactly fits
        {QRect(-50, 300, 400, 200), screen, QRect(0, 300, 400, 200)},     // off the left edge
        {QRect(1000, 900, 400, 200), screen, QRect(880, 824, 400, 200)},  // off right and bottom
        // a top panel: the available area starts below it
        {QRect(100, 10, 400, 200), QRect(0, 32, 1280, 992), QRect(100, 32, 400, 200)},
        // scale 2 on 1280 x 1024: a 1039 x 530 window centred at (-199, -59) on 640 x 512
        {QRect(-199, -59, 1039, 530), QRect(0, 0, 640, 512), QRect(0, 0, 1039, 530)},
        // larger than a second screen to the right: its top-left corner, not the first screen
        {QRect(1100, -20, 1600, 900), QRect(1280, 0, 1024, 768), QRect(1280, 0, 1600, 900)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clientGui::keepInside(c.window, c.available), c.expected)
            << c.window.x() << "," << c.window.y() << " " << c.window.width() << "x"
            << c.window.height();
}

TEST_F(MainWindow, QuitCancelsThePendingTimerPassAndDestroysTheWindow) {
    EXPECT_EQ(gui.pendingAfterCalls(), 1u);  // the first timer pass
    // A QPointer turns null when its widget is destroyed, which tells real deletion apart from
    // gui.root merely being cleared.
    QPointer<QWidget> root = rig.gui->root;
    rig.key(Qt::Key_Q, "q");
    EXPECT_EQ(gui.pendingAfterCalls(), 0u);
    EXPECT_EQ(rig.gui->root, nullptr);
    // Carries out deletions put off with deleteLater, which would otherwise wait for a running
    // event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(root.isNull());
    // A late call from a network thread finds no widgets and does nothing.
    gui.setModelList({"a"}, 0);
    gui.handleNum(0);
}

TEST_F(MainWindow, WindowRendersTitleWhiteCanvasAndControls) {
    rig.gui->root->show();
    QApplication::processEvents();
    EXPECT_EQ(rig.gui->root->windowTitle(), "Hushline client - v0.21.9.7");
    const QImage shot = rig.gui->root->grab().toImage();
    // Stops here if the picture is too small, because pixels up to (790, 390) on the canvas are
    // read below.
    ASSERT_GE(shot.width(), 800);
    ASSERT_GE(shot.height(), 400);
    // The picture is in the root window's coordinates, so canvas points are shifted by the
    // canvas's position in it. This matches pixel for pixel at a display scale of 1.
    const QPoint canvasAt = gui.mainWindow()->canvas()->mapTo(rig.gui->root, QPoint(0, 0));
    for (QPoint p : {QPoint(10, 10), QPoint(400, 200), QPoint(790, 390)})
        EXPECT_EQ(shot.pixelColor(canvasAt + p), QColor(Qt::white));
    // The buttons under the canvas are drawn: their area is not one flat colour.
    const QRect bar(gui.mainWindow()->statsButton()->mapTo(rig.gui->root, QPoint(0, 0)),
                    gui.mainWindow()->statsButton()->size());
    // Collects the distinct colours over the info button. A plain unpainted area would give a
    // single one, while a drawn frame and text give more than three.
    QSet<QRgb> colours;
    for (int x = bar.left(); x < bar.right(); ++x)
        for (int y = bar.top(); y < bar.bottom(); ++y) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3);
}

}  // namespace
}  // namespace hush
