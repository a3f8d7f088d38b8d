#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "tests/ui/fake_history_files.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::FakeHistoryFiles;
using test::GuiRig;
using Calls = std::vector<std::string>;

// The main window and the settings window on the real widgets, over a fake of the history's
// files that records what the interface asks of it.
struct SaveControls : ::testing::Test {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    FakeHistoryFiles files;
    void SetUp() override {
        files.current = {"/srv/radio", true, false, -40.0, 3.0, 2.0};
        rig.args.historyFiles = &files;
        gui.buildMainWindow();
        gui.root->show();
        QApplication::processEvents();
    }
    void TearDown() override { gui.settingsWindowClosed(); }
};

// The S key, typed on the main window, and the button both save once per press; a shifted S,
// or an S typed into the settings window, saves nothing.
TEST_F(SaveControls, TheSKeyAndTheSaveButtonEachSaveOnce) {
    rig.key(Qt::Key_S, "s");
    EXPECT_EQ(files.calls, Calls{"saveHistory"});
    gui.mainWindow()->saveButton()->click();
    EXPECT_EQ(files.calls, (Calls{"saveHistory", "saveHistory"}));
    // A refused save changes nothing in the window: its reason is in the message area.
    files.acceptSave = false;
    rig.key(Qt::Key_S, "s");
    EXPECT_EQ(files.calls.size(), 3u);
    EXPECT_TRUE(gui.mainWindow()->saveButton()->isEnabled());
    files.calls.clear();
    rig.key(Qt::Key_S, "S", Qt::ShiftModifier);
    gui.loadSettingWindow();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, "s");
    QApplication::sendEvent(gui.settings_screen, &press);
    EXPECT_TRUE(files.calls.empty()) << ::testing::PrintToString(files.calls);
}

// The interface timer greys the button while a save runs and shows "rec" while the squelch
// recorder writes, each pass following the history's files.
TEST_F(SaveControls, TheTimerShowsRecAndGreysTheButtonWhileASaveRuns) {
    struct Case {
        bool running, recording;
        bool enabled;
        const char* rec;
    };
    const Case cases[] = {{false, false, true, ""},
                          {true, false, false, ""},
                          {false, true, true, "rec"},
                          {true, true, false, "rec"},
                          {false, false, true, ""}};
    for (const Case& c : cases) {
        files.running = c.running;
        files.recording = c.recording;
        gui.guiTimerFunction();
        EXPECT_EQ(gui.mainWindow()->saveButton()->isEnabled(), c.enabled)
            << c.running << c.recording;
        EXPECT_EQ(gui.mainWindow()->recLabel()->text(), c.rec) << c.running << c.recording;
    }
    EXPECT_TRUE(gui.mainWindow()->recLabel()->isVisible());
}

// The settings window shows the current settings and hands each change to the history's files:
// clicks on the check boxes, a typed level applied once on Enter (not at every key), the arrow
// on the hang time, a pre-roll past its limit held at the limit.
TEST_F(SaveControls, TheSettingsWindowShowsAndChangesTheSettings) {
    gui.loadSettingWindow();
    SettingsWindow& s = *gui.settings_screen;
    EXPECT_TRUE(s.saveBothCheck()->isChecked());
    EXPECT_FALSE(s.autoRecordCheck()->isChecked());
    EXPECT_EQ(s.saveFolderEntry()->text(), "/srv/radio");
    EXPECT_EQ(s.autoRecordDbSpin()->value(), -40.0);
    EXPECT_EQ(s.autoRecordHangSpin()->value(), 3.0);
    EXPECT_EQ(s.autoRecordPrerollSpin()->value(), 2.0);
    // the ranges the history's files accept
    EXPECT_EQ(s.autoRecordDbSpin()->minimum(), kMinThresholdDb);
    EXPECT_EQ(s.autoRecordDbSpin()->maximum(), 0.0);
    EXPECT_GT(s.autoRecordHangSpin()->minimum(), 0.0);
    EXPECT_EQ(s.autoRecordHangSpin()->maximum(), kMaxHangSeconds);
    EXPECT_EQ(s.autoRecordPrerollSpin()->minimum(), 0.0);
    EXPECT_EQ(s.autoRecordPrerollSpin()->maximum(), kMaxPrerollSeconds);
    EXPECT_TRUE(files.calls.empty()) << ::testing::PrintToString(files.calls);

    QTest::mouseClick(s.saveBothCheck(), Qt::LeftButton);
    QTest::mouseClick(s.autoRecordCheck(), Qt::LeftButton);
    QTest::mouseClick(s.autoRecordCheck(), Qt::LeftButton);
    s.autoRecordDbSpin()->setFocus();
    s.autoRecordDbSpin()->selectAll();
    QTest::keyClicks(s.autoRecordDbSpin(), "-25");
    EXPECT_EQ(files.calls.size(), 3u) << "a typed level applied before Enter";
    QTest::keyClick(s.autoRecordDbSpin(), Qt::Key_Return);
    QTest::keyClick(s.autoRecordHangSpin(), Qt::Key_Up);
    s.autoRecordPrerollSpin()->setValue(25.0);
    EXPECT_EQ(files.calls,
              (Calls{"setBothChannels 0", "setAutoRecord 1", "setAutoRecord 0",
                     "setThresholdDb -25", "setHangSeconds 3.5", "setPrerollSeconds 10"}));
}

// The folder button asks for a folder starting at the current one and applies the choice;
// a cancelled dialog changes nothing; a typed folder applies when the entry is left.
TEST_F(SaveControls, TheFolderComesFromTheChooserOrTheEntry) {
    std::vector<QString> asked;
    QString answer = "/home/op/audio";
    gui.chooseFolder = [&](const QString& start) {
        asked.push_back(start);
        return answer;
    };
    gui.loadSettingWindow();
    SettingsWindow& s = *gui.settings_screen;
    QTest::mouseClick(s.saveFolderButton(), Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<QString>{"/srv/radio"});
    EXPECT_EQ(s.saveFolderEntry()->text(), "/home/op/audio");
    answer = "";
    QTest::mouseClick(s.saveFolderButton(), Qt::LeftButton);
    EXPECT_EQ(s.saveFolderEntry()->text(), "/home/op/audio");
    EXPECT_EQ(files.calls, Calls{"setFolder /home/op/audio"});

    files.calls.clear();
    s.saveFolderEntry()->setFocus();
    s.saveFolderEntry()->selectAll();
    QTest::keyClicks(s.saveFolderEntry(), " /tmp/rx ");
    EXPECT_TRUE(files.calls.empty());
    QTest::keyClick(s.saveFolderEntry(), Qt::Key_Return);
    // Leaving the entry unchanged afterwards applies nothing twice.
    s.saveFolderButton()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(files.calls, Calls{"setFolder /tmp/rx"});
}

// A program that built no history files (some tests, for one) shows the controls disabled, and
// the S key and the timer leave it alone.
TEST(SaveControlsWithoutFiles, TheControlsAreDisabledAndTheKeyDoesNothing) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    rig.key(Qt::Key_S, "s");
    gui.guiTimerFunction();
    EXPECT_FALSE(gui.mainWindow()->saveButton()->isEnabled());
    EXPECT_EQ(gui.mainWindow()->recLabel()->text(), "");
    gui.loadSettingWindow();
    SettingsWindow& s = *gui.settings_screen;
    for (QWidget* w : std::initializer_list<QWidget*>{
             s.saveBothCheck(), s.saveFolderEntry(), s.saveFolderButton(), s.autoRecordCheck(),
             s.autoRecordDbSpin(), s.autoRecordHangSpin(), s.autoRecordPrerollSpin()}) {
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->isEnabled()) << w->accessibleName().toStdString();
    }
    gui.settings_screen->applyChosenFolder("/tmp");  // no files to tell: nothing happens
    gui.settingsWindowClosed();
}

}  // namespace
}  // namespace hush
