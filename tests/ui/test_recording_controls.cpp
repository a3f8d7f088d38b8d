/*
 * Drives the recording, sending and file-feed controls through real Qt widgets held by a GuiRig,
 * then checks the client's flags, the messages queued for the server, the datagrams, the pop-ups
 * and the log. A test sets the control variables or clicks a widget, and the handler's effects are
 * read back from the rig. Work handed over from another thread shows only after
 * QApplication::processEvents(), and a file load shows only after the client's join(). The later
 * tests write real WAV files into the rig's folder, with lengths chosen so that a load is either
 * quick or still running when the next step comes.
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

// ---- recording and feed controls --------------------------------------------------------------

struct Controls : ::testing::Test {
    GuiRig rig;
    // Bound to the object inside rig, so rig has to stay declared above it: members are
    // initialised in declaration order.
    clientGui& gui = *rig.gui;
    ServerHandler* server = nullptr;
    // Leaves one server both added and marked online, the state in which a recording can start.
    // Tests for the offline case undo the last two assignments themselves.
    void SetUp() override {
        gui.buildMainWindow();
        server = rig.addServer("127.0.0.1", true, "AB1");
        rig.internet->online = true;
        rig.internet->onlineServer = server;
    }
};

// Spaces at the ends are dropped, and each one left inside becomes its own underscore, so the two
// spaces in "a b  c" give "a_b__c". A description of spaces alone ends up empty and is refused
// like a missing one.
TEST_F(Controls, RecordingNeedsADescriptionAndReplacesEverySpace) {
    struct Case {
        const char* description;
        const char* name;  // "" for refused
    };
    const Case cases[] = {
        {"", ""}, {"    ", ""}, {"a b  c", "a_b__c"}, {" my test run ", "my_test_run"}};
    for (const Case& c : cases) {
        // Emptied for each case because the refusal check compares the whole list, not just its
        // last entry.
        rig.popups.clear();
        gui.saveDesc_var->set(c.description);
        gui.saveFeed_var->set("1");
        gui.handleSaveFeed();
        QApplication::processEvents();
        // A refusal is put in the interface's pop-up queue; this timer pass takes it from there to
        // where the rig records it.
        gui.guiTimerFunction();
        if (std::string(c.name).empty()) {
            EXPECT_FALSE(rig.client->saveFeed) << c.description;
            EXPECT_EQ(gui.saveFeed_var->get(), "0");
            EXPECT_EQ(rig.popups,
                      (std::vector<std::string>{"you must enter a description to record"}));
            EXPECT_TRUE(gui.logText.contains("you must enter a description to record"));
        } else {
            EXPECT_TRUE(rig.client->saveFeed) << c.description;
            EXPECT_EQ(rig.client->saveFeedServer.load(), server);
            // The name follows the command word with no separator, for example "savefeeda_b__c".
            EXPECT_NE(server->queuedMessages().back().find(std::string("savefeed") + c.name),
                      std::string::npos);
            EXPECT_TRUE(gui.logText.contains(QString("recording started: ") + c.name));
        }
    }
    EXPECT_EQ(clientGui::recordingName("\t x y \n"), "x_y");
}

TEST_F(Controls, UntickingStopsTheRecording) {
    gui.loadSettingWindow();
    gui.saveDesc_var->set("noise");
    gui.settings_screen->saveFeedCheck()->click();  // ticks it
    ASSERT_TRUE(rig.client->saveFeed);
    // Reading the log lines also consumes them, so the check at the end sees only what the second
    // click logged.
    rig.logLines();
    gui.settings_screen->saveFeedCheck()->click();  // and off
    EXPECT_FALSE(rig.client->saveFeed);
    EXPECT_EQ(gui.saveTime_var->get(), "");
    EXPECT_NE(server->queuedMessages().back().find("savestop"), std::string::npos);
    EXPECT_TRUE(logged(rig, "recording stopped"));
}

TEST_F(Controls, RecordingWithNoServerOnlineIsRefused) {
    rig.internet->online = false;
    rig.internet->onlineServer = nullptr;
    gui.saveDesc_var->set("noise");
    gui.saveFeed_var->set("1");
    gui.handleSaveFeed();
    EXPECT_FALSE(rig.client->saveFeed);
    EXPECT_EQ(rig.client->saveFeedServer.load(), nullptr);
    EXPECT_EQ(gui.saveFeed_var->get(), "0");
    std::string popup;
    // No timer pass has run in this test, so the message is still in the queue and can be taken
    // out directly.
    ASSERT_TRUE(gui.popupQ.try_dequeue(popup));
    EXPECT_EQ(popup, "no server is online: the recording was not started");
    // Stopping without a recording connection is harmless.
    gui.saveStop();
    EXPECT_FALSE(rig.client->saveFeed);
}

TEST_F(Controls, SaveStopFromTheSendLoopThreadRunsOnTheInterfaceThread) {
    gui.saveDesc_var->set("noise");
    gui.saveFeed_var->set("1");
    gui.handleSaveFeed();
    // The join proves that the call has returned, so the flag still being set afterwards means the
    // stop was posted to the interface thread and not run on the caller's.
    std::thread([&] { gui.saveStop(); }).join();
    EXPECT_TRUE(rig.client->saveFeed);  // not yet: handed over
    QApplication::processEvents();
    EXPECT_FALSE(rig.client->saveFeed);
    EXPECT_EQ(gui.saveFeed_var->get(), "0");

    // The command-line recording: the selection loop's call ticks the box and starts it.
    std::thread([&] { gui.handleSaveFeed(true, true); }).join();
    QApplication::processEvents();
    EXPECT_TRUE(rig.client->saveFeed);
}

TEST_F(Controls, SendingOnStopsAFileFeedAndClearsTheServerTwice) {
    gui.loadSettingWindow();
    rig.client->sendFile = std::string("/tmp/x.wav");
    rig.client->feed = false;
    // The box must start unticked, since click() toggles it and the test needs the change from "0"
    // to "1".
    gui.feed_var->set("0");
    gui.settings_screen->feedCheck()->click();  // ticks it: "1"
    EXPECT_TRUE(rig.client->feed);
    EXPECT_TRUE(rig.client->sendFile.empty());
    ASSERT_EQ(rig.datagrams.size(), 2u);
    // The command is padded with spaces to eight characters.
    EXPECT_EQ(rig.datagrams[0], std::make_pair(server, std::string("clear   ")));
    EXPECT_EQ(rig.datagrams[1], rig.datagrams[0]);
    EXPECT_EQ(gui.settings_screen->sendfileLabel()->text(), " no recording is playing ");

    // Emptied once here, so the final check covers both clicks made while offline.
    rig.datagrams.clear();
    rig.internet->online = false;
    gui.settings_screen->feedCheck()->click();  // off
    EXPECT_FALSE(rig.client->feed);
    gui.settings_screen->feedCheck()->click();  // on while offline
    EXPECT_TRUE(rig.client->feed);
    EXPECT_TRUE(rig.datagrams.empty());
}

// The warning needs both conditions, own signal selected and sending off; ending either one should
// restore black. Here it is the listening choice that changes while sending stays off.
TEST_F(Controls, SendCheckBoxTurnsRedWhenListeningToTheOwnSignalWithoutSending) {
    gui.loadSettingWindow();
    gui.playMyFeed_var->set("1");
    gui.settings_screen->feedCheck()->click();  // off
    EXPECT_EQ(gui.settings_screen->feedCheck()->palette().color(QPalette::WindowText),
              QColor("red"));
    gui.settings_screen->playMyFeedCheck()->click();  // listen to another stream
    EXPECT_FALSE(rig.internet->playMyFeed);
    EXPECT_EQ(gui.settings_screen->feedCheck()->palette().color(QPalette::WindowText),
              QColor("black"));
    EXPECT_TRUE(gui.settings_screen->streamIdEntry()->isEnabled());
}

TEST_F(Controls, FilePositionMovesTheNextFrameOnlyWhileAFilePlays) {
    rig.client->sendFileMaxChunks = 1000;
    rig.client->sendFileChunk = 7;
    gui.loadSettingWindow();
    QSlider* position = gui.settings_screen->fileSlider()->slider();
    position->setValue(position->minimum() + 50);  // a drag to the middle
    ASSERT_DOUBLE_EQ(gui.settings_screen->fileSlider()->get(), 0.5);
    // With no file set, the drag moves the slider but leaves the next frame alone.
    EXPECT_EQ(rig.client->sendFileChunk, 7);
    rig.client->sendFile = std::string("/tmp/x.wav");
    // Moves away first because QSlider emits no valueChanged when set to the value it already has.
    // Back at 50 the slider reads 0.5, and 0.5 of 1000 chunks gives frame 500.
    position->setValue(position->minimum() + 40);
    position->setValue(position->minimum() + 50);
    EXPECT_EQ(rig.client->sendFileChunk, 500);
    // The send loop moving the slider does not run the handler.
    std::thread([&] { gui.fileOffset_var->set(0.25); }).join();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(gui.settings_screen->fileSlider()->get(), 0.25);
    // Had the handler run for 0.25, this would be 250.
    EXPECT_EQ(rig.client->sendFileChunk, 500);
}

TEST_F(Controls, CancellingTheFileDialogChangesNothing) {
    gui.loadSettingWindow();
    rig.client->feed = true;
    // An empty path is what a cancelled dialog returns.
    gui.chooseFile = [] { return QString(); };
    rig.logLines();
    gui.settings_screen->fileButton()->click();
    EXPECT_TRUE(rig.client->feed);
    EXPECT_EQ(gui.feed_var->get(), "1");
    EXPECT_TRUE(rig.logLines().empty());

    gui.chooseFile = [] { return QString("/no/such/file.wav"); };
    gui.settings_screen->fileButton()->click();
    // A path that cannot be found is reported before sending is switched off, so the live feed
    // goes on.
    EXPECT_TRUE(rig.client->feed);
    EXPECT_TRUE(logged(rig, "sendfile error: file could not be found"));
}

// ---- choosing a file to feed ------------------------------------------------------------------

// A 16-bit mono 8000 Hz WAV file of `samples` samples of a quiet ramp.
std::string writeWav(const std::filesystem::path& dir, const std::string& name, int samples) {
    const std::string path = (dir / name).string();
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> data(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<short>(i % 200);
    // Counts frames, which equal samples here because the file has one channel.
    sf_writef_short(f, data.data(), samples);
    sf_close(f);
    return path;
}

// 4,800,000 samples, long enough for a load to be still running when the test takes its next step.
constexpr int kTenMinutes = 10 * 60 * 8000;

// Linux lists one directory per live thread of the process under this path.
std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST_F(Controls, ChoosingAFileLoadsItStopsSendingAndShowsIt) {
    gui.loadSettingWindow();
    // Moved off zero so that the reset to 0.0 can be seen.
    gui.settings_screen->fileSlider()->set(0.4);
    const std::string path = writeWav(rig.dir, "noise.wav", 1000);
    gui.chooseFile = [&] { return QString::fromStdString(path); };
    rig.logLines();
    gui.settings_screen->fileButton()->click();
    EXPECT_TRUE(logged(rig, "send file as feed " + path));
    EXPECT_FALSE(rig.client->feed);
    EXPECT_EQ(gui.feed_var->get(), "0");
    EXPECT_FALSE(gui.settings_screen->feedCheck()->isChecked());
    EXPECT_DOUBLE_EQ(gui.settings_screen->fileSlider()->get(), 0.0);
    EXPECT_EQ(gui.settings_screen->sendfileLabel()->text(), "playing: noise.wav");
    // The label and check box change at once, but the path and samples are set by a loader on
    // another thread.
    rig.client->join();  // waits for the loader
    EXPECT_EQ(rig.client->sendFile.get(), path);
    ASSERT_NE(rig.client->sendFileData.load(), nullptr);
    EXPECT_EQ(rig.client->sendFileData.load()->size(), 1000u);
}

// The long load is started first and may still be running at the second choice. Checking both the
// path and the 1000 samples shows that neither is left over from the long file.
TEST_F(Controls, TwoFileChoicesInARowFeedTheLastOne) {
    const std::string longFile = writeWav(rig.dir, "long.wav", kTenMinutes);
    const std::string shortFile = writeWav(rig.dir, "short.wav", 1000);
    std::string next = longFile;
    gui.chooseFile = [&] { return QString::fromStdString(next); };
    gui.handleSelectFile();
    next = shortFile;
    gui.handleSelectFile();
    rig.client->join();
    EXPECT_EQ(rig.client->sendFile.get(), shortFile);
    ASSERT_NE(rig.client->sendFileData.load(), nullptr);
    EXPECT_EQ(rig.client->sendFileData.load()->size(), 1000u);
}

TEST_F(Controls, QuittingDuringTheLoadOfALongFileEndsTheLoaderWithTheEngine) {
    const std::string path = writeWav(rig.dir, "long.wav", kTenMinutes);
    gui.chooseFile = [&] { return QString::fromStdString(path); };
    // Taken before the loader starts, so an equal count after the join means that its thread has
    // ended.
    const std::size_t threadsBefore = threadCount();
    gui.handleSelectFile();
    rig.key(Qt::Key_Q, "q");
    // Guards the premise: with the load already finished, the rest would prove nothing about
    // interrupting it.
    ASSERT_TRUE(rig.client->sendFile.empty()) << "the load ended before the quit";
    // The program's shutdown: the engine's done flag, then its join, then the components go.
    rig.client->done = true;
    rig.client->join();
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(rig.client->sendFile.empty());  // a load ending after the quit starts no feed
}

}  // namespace
}  // namespace hush
