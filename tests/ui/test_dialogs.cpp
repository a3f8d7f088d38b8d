/*
 * Tests the settings, login, information and log windows by clicking their widgets or calling
 * their handlers, then reading the interface's variables and the components behind them. The
 * Settings tests need a real device catalogue, so their suite starts a virtual sound card by
 * script and exports its environment before a rig is built. The Controls tests use a card without
 * the audio library and a server connection that only queues messages. No event loop runs by
 * itself: work posted to the interface thread waits for processEvents(), and logged lines stay
 * queued until a test drains them.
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

using test::GuiRig;

// Reading empties the whole log queue, so a second call after the same action finds nothing. The
// text must equal the complete line after its prefix, not just a part of it.
bool logged(GuiRig& rig, const std::string& text) {
    for (const auto& l : rig.logLines())
        if (l == text) return true;
    return false;
}

// sendEvent delivers at once, so the window's close handling has finished when this returns.
void closeWindow(QWidget* w) {
    QCloseEvent close;
    QApplication::sendEvent(w, &close);
}

void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(w, &press);
}

// ---- settings window on the virtual sound card ------------------------------------------------

std::string run(const std::string& command) {
    // The exit status is dropped. A command that cannot be started gives an empty string, which
    // the callers see as no lines.
    return hush::testing::runCommand(command).output;
}

// Runs the settings window against devices of a virtual sound card. The card is started once for
// the suite, while each test gets a new rig whose configuration names the first input and output
// of one host interface.
struct Settings : ::testing::Test {
    static inline std::string vsoundDir;
    static inline bool vsoundUp = false;

    static void SetUpTestSuite() {
        // The process id keeps two test programs running at once from sharing a folder and
        // stopping each other's daemons.
        vsoundDir = "/tmp/hush-vsound-test-ui-" + std::to_string(getpid());
        const std::string script = std::string(HUSH_SOURCE_DIR) + "/scripts/vsound";
        const std::string prefix = "HUSH_VSOUND_DIR=" + vsoundDir + " " + script;
        // Only exit status zero counts as started. The result is kept instead of asserted here,
        // and SetUp fails each test on it.
        vsoundUp = std::system((prefix + " start >/dev/null 2>&1").c_str()) == 0;
        // "export NAME='value'" lines: the environment the audio library needs.
        std::istringstream lines(run(prefix + " env"));
        // For "export NAME='value'" the '=' is at index 11, so the name is the 4 characters from
        // index 7 and the value is "'value'", cut to "value" by dropping its first and last
        // character. Lines of another form are skipped.
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'')
                value = value.substr(1, value.size() - 2);
            // Changes the environment of the whole process, replacing earlier values, and is not
            // undone at the end of the suite. It has to happen before a rig opens the audio
            // library.
            setenv(line.substr(7, eq - 7).c_str(), value.c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        // The daemons keep the script's lock open, so "vsound stop" would wait on itself; stop
        // them here by the pids the script recorded.
        for (const char* name : {"keepalive_play", "keepalive_record", "pulseaudio"}) {
            std::ifstream in(vsoundDir + "/" + name + ".pid");
            pid_t pid = 0;
            // A missing or unreadable file leaves pid at 0, and kill(0, ...) would signal the
            // test's own process group, so only a positive number is used.
            if (in >> pid && pid > 0) kill(pid, SIGTERM);
        }
        // The overload with an error code does not throw if a daemon that is still ending keeps
        // the folder from being removed.
        std::error_code ec;
        std::filesystem::remove_all(vsoundDir, ec);
    }

    void SetUp() override {
        ASSERT_TRUE(vsoundUp) << "the virtual sound card did not start";
        // The second flag asks for the real audio library, which the device lists come from.
        rig = std::make_unique<GuiRig>(true, true);
        rig->gui->buildMainWindow();
        Soundcard& sc = *rig->soundcard;
        // The host interface with both input and output devices (ALSA through the pulse plugin).
        for (std::size_t t = 0; t < sc.inputTypes.size(); ++t)
            if (!sc.inputDevicesByTypeNum[t].empty() && !sc.outputDevicesByTypeNum[t].empty()) {
                type = static_cast<int>(t);
                break;
            }
        ASSERT_GE(type, 0) << "no host interface with devices";
        // The tests take entry 1 as the different choice beside the configured entry 0, so one
        // input would not be enough.
        ASSERT_GE(sc.inputDevicesByTypeNumInputNum[type].size(), 2u);
        input = sc.inputDevicesByTypeNumInputNum[type].front();
        output = sc.outputDevicesByTypeNumOutputNum[type].front();
        // Set before a test opens the settings window, which takes its presets from these three
        // values. The configuration stores device numbers; the labels in second are what the menus
        // show.
        rig->args.confDict["input_type"] = type;
        rig->args.confDict["input_device"] = input.first;
        rig->args.confDict["output_device"] = output.first;
    }

    // A pointer, so that the rig is built in SetUp only after the virtual card is known to be up.
    std::unique_ptr<GuiRig> rig;
    // Stays -1 when no host interface has both inputs and outputs, which SetUp turns into a
    // failure.
    int type = -1;
    std::pair<int, std::string> input, output;
};

// Goes through both ways to open the window, the button and the O key, and both ways to close it,
// the button again and Escape. The button's checked state has to follow the window.
TEST_F(Settings, OpensPresetFromTheConfigurationAndClosesOnTheSecondPress) {
    clientGui& gui = *rig->gui;
    gui.mainWindow.settings_btn_widget->click();
    ASSERT_TRUE(gui.settingsWindowOpen);
    ASSERT_NE(gui.settings.settingsWindow, nullptr);
    EXPECT_EQ(gui.settings.settingsWindow->windowTitle(), "Options - Hushline");
    EXPECT_TRUE(gui.mainWindow.settings_btn_widget->isChecked());
    EXPECT_EQ(gui.inputType_var->get(), rig->soundcard->inputTypes[type]);
    EXPECT_EQ(gui.inputDevice_var->get(), input.second);
    EXPECT_EQ(gui.outputDevice_var->get(), output.second);
    EXPECT_EQ(gui.settings.inputDevDropbox->text().toStdString(), input.second);
    // The presets equal the configured devices, so there is nothing to activate yet.
    EXPECT_FALSE(gui.settings.select_sound_btn_widget->isEnabled());
    EXPECT_TRUE(gui.settings.feed_widget->isChecked());
    EXPECT_EQ(gui.settings.sendfile_label->text(), " no recording is playing ");
    EXPECT_FALSE(gui.settings.streamId_entry->isEnabled());  // listening to the own signal

    gui.mainWindow.settings_btn_widget->click();
    EXPECT_FALSE(gui.settingsWindowOpen);
    // The pointer is cleared on closing, so code that reaches for the window's widgets must first
    // check that it is open.
    EXPECT_EQ(gui.settings.settingsWindow, nullptr);
    EXPECT_FALSE(gui.mainWindow.settings_btn_widget->isChecked());

    rig->key(Qt::Key_O, "o");
    ASSERT_TRUE(gui.settingsWindowOpen);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(gui.settings.settingsWindow, &esc);
    EXPECT_FALSE(gui.settingsWindowOpen);
}

// The button depends on comparing the choice with the configuration: another input enables it,
// returning to the configured host interface disables it, and a successful activation makes the
// new choice the configured one and disables it again.
TEST_F(Settings, ActivateIsEnabledExactlyForAValidDifferentChoiceAndActivates) {
    clientGui& gui = *rig->gui;
    gui.loadSettingWindow();
    const std::string other = rig->soundcard->inputDevicesByTypeNum[type][1];
    ASSERT_TRUE(gui.settings.inputDevDropbox->choose(QString::fromStdString(other)));
    EXPECT_EQ(gui.inputDevice_var->get(), other);
    ASSERT_TRUE(gui.settings.select_sound_btn_widget->isEnabled());

    // Choosing the configured host interface again presets the configured devices.
    gui.handleInputType(QString::fromStdString(rig->soundcard->inputTypes[type]));
    EXPECT_EQ(gui.inputDevice_var->get(), input.second);
    EXPECT_FALSE(gui.settings.select_sound_btn_widget->isEnabled());

    ASSERT_TRUE(gui.settings.inputDevDropbox->choose(QString::fromStdString(other)));
    // Items of a rebuilt menu only set the variable: the button keeps its state.
    EXPECT_FALSE(gui.settings.select_sound_btn_widget->isEnabled());
    // Called directly because the rebuilt menu's items no longer reach this handler; it is what
    // compares the choice with the configuration.
    gui.handleInputDevice(QString::fromStdString(other));
    ASSERT_TRUE(gui.settings.select_sound_btn_widget->isEnabled());

    // Any file saved earlier is removed, so its presence after the click proves that activating
    // saved the configuration.
    rig->forgetConfigFile();
    gui.settings.select_sound_btn_widget->click();
    EXPECT_TRUE(rig->soundcard->online);
    EXPECT_FALSE(gui.settings.select_sound_btn_widget->isEnabled());
    EXPECT_TRUE(rig->configSaved());
    // The activation brought the card online with real devices, so the test takes it down before
    // the rig is destroyed.
    rig->soundcard->shutdown_soundcard();
}

// Covers the choices that have no configured device to preset: an output number of -1, the other
// host interfaces, and a type number outside the catalogue.
TEST_F(Settings, AnotherHostInterfaceOrAnUnsetOutputOrAnUnknownType) {
    clientGui& gui = *rig->gui;
    Soundcard& sc = *rig->soundcard;
    rig->args.confDict["output_device"] = -1;
    gui.loadSettingWindow();
    EXPECT_EQ(gui.outputDevice_var->get(), "");
    EXPECT_FALSE(gui.settings.select_sound_btn_widget->isEnabled());

    for (std::size_t t = 0; t < sc.inputTypes.size(); ++t) {
        if (static_cast<int>(t) == type) continue;
        gui.handleInputType(QString::fromStdString(sc.inputTypes[t]));
        const auto& ins = sc.inputDevicesByTypeNum[t];
        const auto& outs = sc.outputDevicesByTypeNum[t];
        // Another host interface presets its first device on each side, or an empty label where it
        // has none. With inputs but no outputs, the output stays empty and the button stays
        // disabled.
        EXPECT_EQ(gui.inputDevice_var->get(), ins.empty() ? "" : ins.front());
        EXPECT_EQ(gui.outputDevice_var->get(), outs.empty() ? "" : outs.front());
        EXPECT_EQ(gui.settings.select_sound_btn_widget->isEnabled(), !ins.empty() && !outs.empty());
    }
    gui.settingsWindowClosed();

    rig->args.confDict["input_type"] = 99;
    // Emptied as well, so that neither the variable nor the type number 99 names a host interface
    // when the window is built; both device menus then hold just the hint.
    gui.inputType_var->set("");
    gui.loadSettingWindow();
    EXPECT_EQ(gui.settings.inputDevDropbox->items(), QStringList{"first select windows api"});
    EXPECT_EQ(gui.settings.outputDevDropbox->items(), QStringList{"first select windows api"});
    EXPECT_FALSE(gui.settings.select_sound_btn_widget->isEnabled());
}

TEST_F(Settings, ADeviceThatCannotBeOpenedLeavesTheCardOfflineAndTheButtonEnabled) {
    clientGui& gui = *rig->gui;
    gui.loadSettingWindow();
    // A label the catalogue knows for a device index the library does not have: the
    // catalogue is rebuilt by the bring-up, which then refuses the device.
    Soundcard& sc = *rig->soundcard;
    const std::string typeName = sc.inputTypes[type];
    sc.inputDevicesByTypeNameInputName[typeName]["ghost"] = 999;
    gui.inputDevice_var->set("ghost");
    gui.handleInputDevice("ghost");
    ASSERT_TRUE(gui.settings.select_sound_btn_widget->isEnabled());
    // The made-up label passes the check behind the button, which looks in the catalogue, so the
    // refusal comes only when the card is brought up. The button then stays enabled and the user
    // can try again.
    gui.handleActivateSound();
    EXPECT_FALSE(sc.online);
    EXPECT_TRUE(gui.settings.select_sound_btn_widget->isEnabled());
}

// Every text of the settings window, in the order built, and its option lists without a sound
// card catalogue.
TEST(SettingsTexts, EveryLabelTitleAndOptionList) {
    // The default rig has a sound card without the audio library, so the host interface list is
    // empty and the device menus show their hint.
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.loadSettingWindow();
    EXPECT_EQ(gui.settings.settingsWindow->windowTitle(), "Options - Hushline");
    QStringList texts;
    for (QWidget* w : gui.settings.settingsWindow->findChildren<QWidget*>()) {
        // Labels directly inside a slider and the option menus themselves are left out, which
        // leaves the window's own fixed texts.
        if (qobject_cast<RealSlider*>(w->parentWidget()) || qobject_cast<OptionMenu*>(w)) continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts << button->text();
    }
    const QStringList expected = {
        "filter signal at the server from INPUT DEVICE:",
        "listen to my signal on the OUTPUT DEVICE:",
        "or listen to other signal by id:",
        "windows api:",
        "activate settings",
        "RECORDING description",
        " minutes",
        "start a RECORDING and send it to the server - should be PURE NOISE and 30 minutes for "
        "training",
        "invert mousewheel control of original / filter slider",
        "max audio buffer (ms)",
        "(default 200 ms)",
        "No bandpass (default)",
        "post-filter cw bandpass 500Hz-750Hz",
        "post-filter cw bandpass 750Hz-1000Hz",
        "post-filter cw bandpass 1000Hz-1250Hz",
        "play a recording: ",
        "choose the file",
        " file position",
        " no recording is playing ",
    };
    // The comparison covers wording, order and number, so adding, moving or rewording a label in
    // the window means changing this list too.
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(gui.settings.inputDevDropbox->items(), QStringList{"first select windows api"});
    EXPECT_EQ(gui.settings.outputDevDropbox->items(), QStringList{"first select windows api"});
    EXPECT_TRUE(gui.settings.inputTypeDropbox->items().isEmpty());
    // The sliders' ranges and steps.
    EXPECT_EQ(gui.settings.bufferSlider->from(), 50);
    EXPECT_EQ(gui.settings.bufferSlider->to(), 1000);
    EXPECT_EQ(gui.settings.bufferSlider->resolution(), 50);
    EXPECT_EQ(gui.settings.slider3->from(), 0);
    EXPECT_EQ(gui.settings.slider3->to(), 1);
    EXPECT_EQ(gui.settings.slider3->resolution(), 0.01);
}

// ---- recording and feed controls --------------------------------------------------------------

struct Controls : ::testing::Test {
    // Must be declared before gui, which is a reference into it.
    GuiRig rig;
    clientGui& gui = *rig.gui;
    ServerHandler* server = nullptr;
    void SetUp() override {
        gui.buildMainWindow();
        // The connection runs no thread, so messages queued on it stay there for the tests to
        // read.
        server = rig.addServer("127.0.0.1", true, "AB1");
        // No network thread runs to choose a server, so the online state and the server are set by
        // hand; both are needed for a recording to start.
        rig.internet->online = true;
        rig.internet->onlineServer = server;
    }
};

// The description becomes the recording's name: blanks at the ends are cut, then each inner space
// turns into one underscore, so "a b  c" gives "a_b__c" with two. A description of blanks alone is
// empty after the cut and is refused.
TEST_F(Controls, RecordingNeedsADescriptionAndReplacesEverySpace) {
    struct Case {
        const char* description;
        const char* name;  // "" for refused
    };
    const Case cases[] = {
        {"", ""}, {"    ", ""}, {"a b  c", "a_b__c"}, {" my test run ", "my_test_run"}};
    for (const Case& c : cases) {
        rig.popups.clear();
        gui.saveDesc_var->set(c.description);
        gui.saveFeed_var->set("1");
        gui.handleSaveFeed();
        QApplication::processEvents();
        // Popups and log lines wait in queues that the interface's timer function empties; it is
        // called here by hand, after the posted events.
        gui.guiTimerFunction();
        if (std::string(c.name).empty()) {
            EXPECT_FALSE(rig.client->saveFeed) << c.description;
            // A refusal has to untick the box as well, or it would show a recording that is not
            // running.
            EXPECT_EQ(gui.saveFeed_var->get(), "0");
            EXPECT_EQ(rig.popups,
                      (std::vector<std::string>{"you must enter a description to record"}));
            EXPECT_TRUE(gui.logText.contains("you must enter a description to record"));
        } else {
            EXPECT_TRUE(rig.client->saveFeed) << c.description;
            EXPECT_EQ(rig.client->saveFeedServer.load(), server);
            // The last case starts while the recording of the one before is still on, so only the
            // newest message is searched for the name.
            EXPECT_NE(server->queuedMessages().back().find(std::string("savefeed") + c.name),
                      std::string::npos);
            EXPECT_TRUE(gui.logText.contains(QString("recording started: ") + c.name));
        }
    }
    // Tabs and line ends at the edges are cut like spaces.
    EXPECT_EQ(clientGui::recordingName("\t x y \n"), "x_y");
}

TEST_F(Controls, UntickingStopsTheRecording) {
    gui.saveDesc_var->set("noise");
    gui.saveFeed_var->set("1");
    gui.handleSaveFeed();
    ASSERT_TRUE(rig.client->saveFeed);
    // Discards the lines logged by the start, so that the check below sees only what the stop
    // wrote.
    rig.logLines();
    gui.saveFeed_var->set("0");
    gui.handleSaveFeed();
    EXPECT_FALSE(rig.client->saveFeed);
    EXPECT_EQ(gui.saveTime_var->get(), "");
    // The server has to be told as well; clearing the local flag alone would not end the recording
    // there.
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
    // The timer function has not run, so the message is still in the queue and has not reached the
    // rig's list of popups.
    ASSERT_TRUE(gui.popupQ.try_dequeue(popup));
    EXPECT_EQ(popup, "no server is online: the recording was not started");
    // Stopping without a recording connection is harmless.
    gui.saveStop();
    EXPECT_FALSE(rig.client->saveFeed);
}

// Calls from another thread only post the work. The flag therefore changes when the interface
// thread next handles events, not when the call returns.
TEST_F(Controls, SaveStopFromTheSendLoopThreadRunsOnTheInterfaceThread) {
    gui.saveDesc_var->set("noise");
    gui.saveFeed_var->set("1");
    gui.handleSaveFeed();
    // The interface thread is blocked in join() here, so a call that waited for its result would
    // deadlock.
    std::thread([&] { gui.saveStop(); }).join();
    EXPECT_TRUE(rig.client->saveFeed);  // not yet: handed over
    QApplication::processEvents();
    EXPECT_FALSE(rig.client->saveFeed);
    EXPECT_EQ(gui.saveFeed_var->get(), "0");

    // The command-line recording: the selection loop's call ticks the box and starts it.
    std::thread([&] { gui.handleSaveFeed(true, true); }).join();
    QApplication::processEvents();
    // The description "noise" set at the start of the test is still in place, so this start is not
    // refused.
    EXPECT_TRUE(rig.client->saveFeed);
}

// Switching the live signal on and feeding a file exclude each other, so ticking the box empties
// sendFile and tells the server to clear.
TEST_F(Controls, SendingOnStopsAFileFeedAndClearsTheServerTwice) {
    gui.loadSettingWindow();
    rig.client->sendFile = std::string("/tmp/x.wav");
    rig.client->feed = false;
    gui.feed_var->set("0");
    gui.settings.feed_widget->click();  // ticks it: "1"
    EXPECT_TRUE(rig.client->feed);
    EXPECT_TRUE(rig.client->sendFile.empty());
    ASSERT_EQ(rig.datagrams.size(), 2u);
    // The command is padded with spaces to eight characters, and the padding is part of what is
    // compared.
    EXPECT_EQ(rig.datagrams[0], std::make_pair(server, std::string("clear   ")));
    EXPECT_EQ(rig.datagrams[1], rig.datagrams[0]);
    EXPECT_EQ(gui.settings.sendfile_label->text(), " no recording is playing ");

    rig.datagrams.clear();
    // Without a server online the box still switches the feed, but no datagram may go out.
    rig.internet->online = false;
    gui.settings.feed_widget->click();  // off
    EXPECT_FALSE(rig.client->feed);
    gui.settings.feed_widget->click();  // on while offline
    EXPECT_TRUE(rig.client->feed);
    EXPECT_TRUE(rig.datagrams.empty());
}

// The colour depends on two settings together: red while the own signal is chosen for listening
// but not sent, and black again as soon as another stream is chosen. That second click also opens
// the entry for the stream's id.
TEST_F(Controls, SendCheckBoxTurnsRedWhenListeningToTheOwnSignalWithoutSending) {
    gui.loadSettingWindow();
    gui.playMyFeed_var->set("1");
    gui.settings.feed_widget->click();  // off
    EXPECT_EQ(gui.settings.feed_widget->palette().color(QPalette::WindowText), QColor("red"));
    gui.settings.playMyFeed_widget->click();  // listen to another stream
    EXPECT_FALSE(rig.internet->playMyFeed);
    EXPECT_EQ(gui.settings.feed_widget->palette().color(QPalette::WindowText), QColor("black"));
    EXPECT_TRUE(gui.settings.streamId_entry->isEnabled());
}

TEST_F(Controls, FilePositionMovesTheNextFrameOnlyWhileAFilePlays) {
    rig.client->sendFileMaxChunks = 1000;
    rig.client->sendFileChunk = 7;
    // No file is being sent, so the position stays at 7; with one, 0.5 of 1000 chunks gives chunk
    // 500.
    gui.handleFileOffset(0.5);
    EXPECT_EQ(rig.client->sendFileChunk, 7);
    rig.client->sendFile = std::string("/tmp/x.wav");
    gui.handleFileOffset(0.5);
    EXPECT_EQ(rig.client->sendFileChunk, 500);
    // The send loop moving the slider does not run the handler.
    gui.loadSettingWindow();
    // Set from another thread, as the send loop does to show progress. The slider follows after
    // processEvents(), but had the handler run too, the chunk would have jumped to 250 and
    // playback would disturb itself.
    std::thread([&] { gui.fileOffset_var->set(0.25); }).join();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(gui.settings.slider3->get(), 0.25);
    EXPECT_EQ(rig.client->sendFileChunk, 500);
}

// An empty path stands for a cancelled dialog and must leave the feed and the log untouched. A
// path that does not exist also keeps the live signal going, but is logged.
TEST_F(Controls, CancellingTheFileDialogChangesNothing) {
    gui.loadSettingWindow();
    rig.client->feed = true;
    gui.chooseFile = [] { return QString(); };
    // Drained so that the later check for an empty log covers only the cancelled dialog.
    rig.logLines();
    gui.handleSelectFile();
    EXPECT_TRUE(rig.client->feed);
    EXPECT_EQ(gui.feed_var->get(), "1");
    EXPECT_TRUE(rig.logLines().empty());

    gui.chooseFile = [] { return QString("/no/such/file.wav"); };
    gui.handleSelectFile();
    EXPECT_TRUE(rig.client->feed);
    EXPECT_TRUE(logged(rig, "sendfile error: file could not be found"));
}

// ---- choosing a file to feed ------------------------------------------------------------------

// A 16-bit mono 8000 Hz WAV file of `samples` samples of a quiet ramp.
std::string writeWav(const std::filesystem::path& dir, const std::string& name, int samples) {
    const std::string path = (dir / name).string();
    SF_INFO info{};
    // When writing, sf_open takes the rate, channels and format from this structure, so they must
    // be filled in first.
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a path.
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<short> data(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<short>(i % 200);
    // The count is in frames, which equals samples only because the file is mono.
    sf_writef_short(f, data.data(), samples);
    sf_close(f);
    return path;
}

// 4,800,000 samples, about 9.6 MB at two bytes each. The tests below count on such a load still
// running when their next step comes; a much shorter file would take away what they check.
constexpr int kTenMinutes = 10 * 60 * 8000;

// Linux lists one entry per thread of the process in this folder.
std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// Splits the effects in two: the log line, the unticked box, the slider and the label are there
// when the handler returns, while the samples come from a loader thread and may be read only after
// join().
TEST_F(Controls, ChoosingAFileLoadsItStopsSendingAndShowsIt) {
    gui.loadSettingWindow();
    // Moved away from zero, so that the later zero proves the handler reset it.
    gui.settings.slider3->set(0.4);
    const std::string path = writeWav(rig.dir, "noise.wav", 1000);
    gui.chooseFile = [&] { return QString::fromStdString(path); };
    rig.logLines();
    gui.handleSelectFile();
    EXPECT_TRUE(logged(rig, "send file as feed " + path));
    EXPECT_FALSE(rig.client->feed);
    EXPECT_EQ(gui.feed_var->get(), "0");
    EXPECT_FALSE(gui.settings.feed_widget->isChecked());
    EXPECT_DOUBLE_EQ(gui.settings.slider3->get(), 0.0);
    EXPECT_EQ(gui.settings.sendfile_label->text(), "playing: noise.wav");
    rig.client->join();  // waits for the loader
    EXPECT_EQ(rig.client->sendFile.get(), path);
    ASSERT_NE(rig.client->sendFileData.load(), nullptr);
    EXPECT_EQ(rig.client->sendFileData.load()->size(), 1000u);
}

// The long load can still be running when the short file is chosen. Its late end must not replace
// the newer choice, so after the join both the path and the 1000 samples have to be the short
// file's.
TEST_F(Controls, TwoFileChoicesInARowFeedTheLastOne) {
    const std::string longFile = writeWav(rig.dir, "long.wav", kTenMinutes);
    const std::string shortFile = writeWav(rig.dir, "short.wav", 1000);
    std::string next = longFile;
    gui.chooseFile = [&] { return QString::fromStdString(next); };
    gui.handleSelectFile();
    // The chooser captured this variable by reference, so the next call returns the short file.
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
    // Taken before the loader starts, so that an equal count at the end proves its thread is gone
    // and not merely abandoned.
    const std::size_t threadsBefore = threadCount();
    gui.handleSelectFile();
    rig.key(Qt::Key_Q, "q");
    // An empty path means that the load is still under way. If it had already ended, the rest
    // would not exercise a quit during a load, so the test stops here with a message.
    ASSERT_TRUE(rig.client->sendFile.empty()) << "the load ended before the quit";
    // The program's shutdown: the engine's done flag, then its join, then the components go.
    rig.client->done = true;
    // The rig's destructor sets the flag and joins once more, so join() has to accept a second
    // call.
    rig.client->join();
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(rig.client->sendFile.empty());  // a load ending after the quit starts no feed
}

// ---- login window -----------------------------------------------------------------------------

TEST(Login, ShowsTheReasonInRedMasksThePasswordAndKeepsTheEntries) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.load_login("wrong password");
    ASSERT_NE(gui.login.login_screen, nullptr);
    EXPECT_EQ(gui.login.login_screen->windowTitle(), "Login");
    EXPECT_EQ(gui.login.login_message_label->text(), "wrong password");
    EXPECT_EQ(gui.login.login_message_label->palette().color(QPalette::WindowText), QColor("red"));
    // Empties whatever name the window preset, since insert() adds to the existing text as typing
    // would.
    gui.login.username_entry->setText("");
    gui.login.username_entry->insert("ab1cd");
    gui.login.password_entry->insert("secret");
    EXPECT_EQ(gui.username_var->get(), "ab1cd");
    EXPECT_EQ(gui.password_var->get(), "secret");
    // displayText() is what is painted, six stars for "secret", while the variable above holds the
    // real text.
    EXPECT_EQ(gui.login.password_entry->displayText(), "******");
    EXPECT_EQ(gui.login.username_entry->displayText(), "ab1cd");

    pressReturn(gui.login.password_entry);  // Return equals Login
    EXPECT_EQ(gui.login.login_screen, nullptr);

    // The window is built anew, so the name shown in it comes from the variable that outlived the
    // first one.
    gui.load_login("");
    EXPECT_EQ(gui.login.login_message_label->text(), "");
    EXPECT_EQ(gui.login.username_entry->text(), "ab1cd");
    gui.login.login_btn_widget->click();
    EXPECT_EQ(gui.login.login_screen, nullptr);
}

TEST(Login, ClosingTheWindowEndsTheProgram) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.load_login("");
    closeWindow(gui.login.login_screen);
    EXPECT_TRUE(rig.client->done);
    EXPECT_EQ(rig.gui->root, nullptr);
    // A delayed call left pending could run after the windows are gone.
    EXPECT_EQ(gui.pendingAfterCalls(), 0u);
}

// ---- information and log windows --------------------------------------------------------------

TEST(InfoWindow, TogglesTheStatisticsWorkerAndKeepsTheLogWindow) {
    // Three clicks on the button open, close and reopen the information window, and the worker's
    // commands must follow as on, off, on. The log window has its own life and stays open
    // throughout.
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    // Sent before the window exists; it must still appear when the window opens.
    gui.displayMessage("m1");
    gui.mainWindow.stats_btn_widget->click();
    ASSERT_TRUE(gui.reportsWindowOpen);
    EXPECT_EQ(gui.info.report_screen->windowTitle(), "Info - Hushline");
    EXPECT_EQ(gui.info.clientId_data->text(), "none");
    EXPECT_EQ(gui.info.connected_data->text(), "starting up..");
    EXPECT_EQ(gui.info.messages_data->toPlainText(), "m1\n");
    gui.displayMessage("m2");
    EXPECT_EQ(gui.info.messages_data->toPlainText(), "m1\nm2\n");

    gui.info.log_btn_widget->click();
    ASSERT_TRUE(gui.logWindowOpen);
    EXPECT_EQ(gui.logWindow.log_screen->windowTitle(), "Full log - Hushline");
    gui.mainWindow.stats_btn_widget->click();
    EXPECT_FALSE(gui.reportsWindowOpen);
    EXPECT_TRUE(gui.logWindowOpen);
    gui.mainWindow.stats_btn_widget->click();
    // The new window has to pick up that the log window is already open.
    EXPECT_TRUE(gui.info.log_btn_widget->isChecked());
    EXPECT_EQ(gui.info.messages_data->toPlainText(), "m1\nm2\n");

    std::vector<std::string> cmds;
    std::string cmd;
    while (rig.graph->cmdStatsQ.take(cmd)) cmds.push_back(cmd);
    // The statistics worker's thread is not started in this rig, so its commands are still queued
    // in the order sent.
    EXPECT_EQ(cmds, (std::vector<std::string>{"on", "off", "on"}));
}

TEST(LogWindow, OpenedLateShowsEveryLineAndFollowsTheEnd) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    for (int i = 0; i < 300; ++i) gui.displayLog(QString("line %1").arg(i));
    gui.show_infoWindow();
    gui.show_logWindow();
    // The scroll range is known only after the layout has run.
    QApplication::processEvents();
    EXPECT_TRUE(gui.logWindow.log_data->toPlainText().startsWith("line 0\nline 1\n"));
    EXPECT_TRUE(gui.logWindow.log_data->toPlainText().contains("line 299\n"));
    QScrollBar* bar = gui.logWindow.log_data->verticalScrollBar();
    // With nothing to scroll, value and maximum would both be 0 and the next check would prove
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    gui.displayLog("line 300");
    EXPECT_EQ(bar->value(), bar->maximum());

    gui.logWindow.followLog_widget->click();  // off
    EXPECT_EQ(gui.followLog_var->get(), "0");
    // Moves to the top, so that a new line scrolling the view would be noticed.
    bar->setValue(0);
    gui.displayLog("line 301");
    EXPECT_EQ(bar->value(), 0);
    gui.logWindowClosed();
    gui.show_logWindow();
    QApplication::processEvents();
    // The choice not to follow survives closing and reopening, so the new window stays at the top.
    EXPECT_EQ(gui.logWindow.log_data->verticalScrollBar()->value(), 0);
    gui.logWindow.followLog_widget->click();  // on: scrolls at once
    EXPECT_EQ(gui.logWindow.log_data->verticalScrollBar()->value(),
              gui.logWindow.log_data->verticalScrollBar()->maximum());
}

}  // namespace
}  // namespace hush

namespace hush {
namespace {

// The secondary windows rendered offscreen and kept beside the main window's screenshot.
TEST(WindowArtefacts, SettingsInfoAndLoginWindowsRender) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    // Written below the build folder, because the rig's own folder is deleted when the test ends.
    const std::filesystem::path dir = std::filesystem::path(HUSH_BINARY_DIR) / "ui_artefacts";
    std::filesystem::create_directories(dir);
    gui.loadSettingWindow();
    gui.show_infoWindow();
    gui.load_login("login failed: unknown user");
    const std::pair<QWidget*, const char*> windows[] = {
        {gui.settings.settingsWindow, "settings_window.png"},
        {gui.info.report_screen, "info_window.png"},
        {gui.login.login_screen, "login_window.png"}};
    for (const auto& [window, file] : windows) {
        ASSERT_NE(window, nullptr) << file;
        QApplication::processEvents();
        const QImage shot = window->grab().toImage();
        ASSERT_FALSE(shot.isNull()) << file;
        EXPECT_TRUE(shot.save(QString::fromStdString((dir / file).string()))) << file;
        // Samples every second pixel in both directions, a quarter of the image. A blank window
        // would give one colour, so more than three shows that something was drawn.
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 3) << file;  // text and controls are drawn
    }
    EXPECT_EQ(gui.info.report_screen->size(), QSize(800, 560));
    // centerWindow keeps the larger of the set and the requested size.
    EXPECT_EQ(gui.login.login_screen->width(), 300);
    EXPECT_GE(gui.login.login_screen->height(), 220);
}

}  // namespace
}  // namespace hush
