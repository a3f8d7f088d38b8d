#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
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

// ---- settings window on the virtual sound card ------------------------------------------------

std::string run(const std::string& command) {
    return hush::testing::runCommand(command).output;
}

struct Settings : ::testing::Test {
    static inline std::string vsoundDir;
    static inline bool vsoundUp = false;

    static void SetUpTestSuite() {
        vsoundDir = "/tmp/hush-vsound-test-ui-" + std::to_string(getpid());
        const std::string script = std::string(HUSH_SOURCE_DIR) + "/scripts/vsound";
        const std::string prefix = "HUSH_VSOUND_DIR=" + vsoundDir + " " + script;
        vsoundUp = std::system((prefix + " start >/dev/null 2>&1").c_str()) == 0;
        // "export NAME='value'" lines: the environment the audio library needs.
        std::istringstream lines(run(prefix + " env"));
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'')
                value = value.substr(1, value.size() - 2);
            setenv(line.substr(7, eq - 7).c_str(), value.c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        // The daemons keep the script's lock open, so "vsound stop" would wait on itself; stop
        // them here by the pids the script recorded.
        for (const char* name : {"keepalive_play", "keepalive_record", "pulseaudio"}) {
            std::ifstream in(vsoundDir + "/" + name + ".pid");
            pid_t pid = 0;
            if (in >> pid && pid > 0) kill(pid, SIGTERM);
        }
        std::error_code ec;
        std::filesystem::remove_all(vsoundDir, ec);
    }

    void SetUp() override {
        ASSERT_TRUE(vsoundUp) << "the virtual sound card did not start";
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
        ASSERT_GE(sc.inputDevicesByTypeNumInputNum[type].size(), 2u);
        input = sc.inputDevicesByTypeNumInputNum[type].front();
        output = sc.outputDevicesByTypeNumOutputNum[type].front();
        rig->args.confDict["input_type"] = type;
        rig->args.confDict["input_device"] = input.first;
        rig->args.confDict["output_device"] = output.first;
    }

    std::unique_ptr<GuiRig> rig;
    int type = -1;
    std::pair<int, std::string> input, output;
};

TEST_F(Settings, OpensPresetFromTheConfigurationAndClosesOnTheSecondPress) {
    clientGui& gui = *rig->gui;
    gui.mainWindow()->settingsButton()->click();
    ASSERT_TRUE(rig->args.ui->settingsWindowIsOpen());
    ASSERT_NE(gui.settings_screen, nullptr);
    EXPECT_EQ(gui.settings_screen->windowTitle(), "Options - Hushline");
    EXPECT_TRUE(gui.mainWindow()->settingsButton()->isChecked());
    EXPECT_EQ(gui.inputType_var->get(), rig->soundcard->inputTypes[type]);
    EXPECT_EQ(gui.inputDevice_var->get(), input.second);
    EXPECT_EQ(gui.outputDevice_var->get(), output.second);
    EXPECT_EQ(gui.settings_screen->inputDevDropbox()->text().toStdString(), input.second);
    EXPECT_FALSE(gui.settings_screen->activateButton()->isEnabled());
    EXPECT_TRUE(gui.settings_screen->feedCheck()->isChecked());
    EXPECT_EQ(gui.settings_screen->sendfileLabel()->text(), " no recording is playing ");
    EXPECT_FALSE(gui.settings_screen->streamIdEntry()->isEnabled());  // listening to the own signal

    gui.mainWindow()->settingsButton()->click();
    EXPECT_FALSE(rig->args.ui->settingsWindowIsOpen());
    EXPECT_EQ(gui.settings_screen, nullptr);
    EXPECT_FALSE(gui.mainWindow()->settingsButton()->isChecked());

    rig->key(Qt::Key_O, "o");
    ASSERT_TRUE(gui.settings_screen);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(gui.settings_screen, &esc);
    EXPECT_FALSE(gui.settings_screen);
}

TEST_F(Settings, ActivateIsEnabledExactlyForAValidDifferentChoiceAndActivates) {
    clientGui& gui = *rig->gui;
    gui.loadSettingWindow();
    const std::string other = rig->soundcard->inputDevicesByTypeNum[type][1];
    ASSERT_TRUE(gui.settings_screen->inputDevDropbox()->choose(QString::fromStdString(other)));
    EXPECT_EQ(gui.inputDevice_var->get(), other);
    ASSERT_TRUE(gui.settings_screen->activateButton()->isEnabled());

    // Choosing the configured host interface again presets the configured devices.
    gui.handleInputType(QString::fromStdString(rig->soundcard->inputTypes[type]));
    EXPECT_EQ(gui.inputDevice_var->get(), input.second);
    EXPECT_FALSE(gui.settings_screen->activateButton()->isEnabled());

    ASSERT_TRUE(gui.settings_screen->inputDevDropbox()->choose(QString::fromStdString(other)));
    // Items of a rebuilt menu only set the variable: the button keeps its state.
    EXPECT_FALSE(gui.settings_screen->activateButton()->isEnabled());
    gui.handleInputDevice(QString::fromStdString(other));
    ASSERT_TRUE(gui.settings_screen->activateButton()->isEnabled());

    rig->forgetConfigFile();
    gui.settings_screen->activateButton()->click();
    EXPECT_TRUE(rig->soundcard->online);
    EXPECT_FALSE(gui.settings_screen->activateButton()->isEnabled());
    EXPECT_TRUE(rig->configSaved());
    rig->soundcard->shutdown_soundcard();
}

TEST_F(Settings, AnotherHostInterfaceOrAnUnsetOutputOrAnUnknownType) {
    clientGui& gui = *rig->gui;
    Soundcard& sc = *rig->soundcard;
    rig->args.confDict["output_device"] = -1;
    gui.loadSettingWindow();
    EXPECT_EQ(gui.outputDevice_var->get(), "");
    EXPECT_FALSE(gui.settings_screen->activateButton()->isEnabled());

    for (std::size_t t = 0; t < sc.inputTypes.size(); ++t) {
        if (static_cast<int>(t) == type) continue;
        gui.handleInputType(QString::fromStdString(sc.inputTypes[t]));
        const auto& ins = sc.inputDevicesByTypeNum[t];
        const auto& outs = sc.outputDevicesByTypeNum[t];
        EXPECT_EQ(gui.inputDevice_var->get(), ins.empty() ? "" : ins.front());
        EXPECT_EQ(gui.outputDevice_var->get(), outs.empty() ? "" : outs.front());
        EXPECT_EQ(gui.settings_screen->activateButton()->isEnabled(),
                  !ins.empty() && !outs.empty());
    }
    gui.settingsWindowClosed();

    rig->args.confDict["input_type"] = 99;
    gui.inputType_var->set("");
    gui.loadSettingWindow();
    EXPECT_EQ(gui.settings_screen->inputDevDropbox()->items(),
              QStringList{"first select windows api"});
    EXPECT_EQ(gui.settings_screen->outputDevDropbox()->items(),
              QStringList{"first select windows api"});
    EXPECT_FALSE(gui.settings_screen->activateButton()->isEnabled());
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
    ASSERT_TRUE(gui.settings_screen->activateButton()->isEnabled());
    gui.handleActivateSound();
    EXPECT_FALSE(sc.online);
    EXPECT_TRUE(gui.settings_screen->activateButton()->isEnabled());
}

// After a lost device the sound card may restart the audio library, which numbers the devices
// anew: the open window's lists and the numbers behind them must follow when the card is back.
TEST_F(Settings, ACardBackOnlineRefreshesTheDeviceListsOfTheOpenWindow) {
    clientGui& gui = *rig->gui;
    Soundcard& sc = *rig->soundcard;
    gui.loadSettingWindow();
    const std::string typeName = sc.inputTypes[type];
    // What the window and the catalogue held under the old library: a device it no longer has,
    // and the configured device under another number.
    sc.inputDevicesByTypeNameInputName[typeName]["ghost"] = 998;
    sc.inputDevicesByTypeNameInputName[typeName][input.second] = 999;
    gui.settings_screen->inputDevDropbox()->addItem("ghost");

    sc.online = false;
    gui.guiTimerFunction();
    EXPECT_TRUE(
        gui.settings_screen->inputDevDropbox()->items().contains("ghost"));  // still offline
    sc.online = true;
    gui.guiTimerFunction();
    sc.online = false;

    QStringList listed;
    for (const auto& label : sc.inputDevicesByTypeNum[type])
        listed << QString::fromStdString(label);
    EXPECT_EQ(gui.settings_screen->inputDevDropbox()->items(), listed);
    EXPECT_EQ(sc.inputDevicesByTypeNameInputName[typeName].at(input.second), input.first);
    EXPECT_EQ(gui.inputDevice_var->get(), input.second);
    EXPECT_EQ(gui.outputDevice_var->get(), output.second);
    EXPECT_FALSE(gui.settings_screen->activateButton()->isEnabled());
    // The refilled items still run their handler.
    const std::string other = sc.inputDevicesByTypeNum[type][1];
    ASSERT_TRUE(gui.settings_screen->inputDevDropbox()->choose(QString::fromStdString(other)));
    EXPECT_TRUE(gui.settings_screen->activateButton()->isEnabled());
}

// Every text of the settings window, in the order built, and its option lists without a sound
// card catalogue.
TEST(SettingsTexts, EveryLabelTitleAndOptionList) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.loadSettingWindow();
    EXPECT_EQ(gui.settings_screen->windowTitle(), "Options - Hushline");
    QStringList texts;
    for (QWidget* w : gui.settings_screen->findChildren<QWidget*>()) {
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
        "save both channels (left original, right filtered)",
        "save to folder:",
        "choose folder",
        "record by itself when a signal comes",
        "level (dB)",
        " hang (s)",
        " pre-roll (s)",
    };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(gui.settings_screen->inputDevDropbox()->items(),
              QStringList{"first select windows api"});
    EXPECT_EQ(gui.settings_screen->outputDevDropbox()->items(),
              QStringList{"first select windows api"});
    EXPECT_TRUE(gui.settings_screen->inputTypeDropbox()->items().isEmpty());
    // The sliders' ranges and steps.
    EXPECT_EQ(gui.settings_screen->bufferSlider()->from(), 50);
    EXPECT_EQ(gui.settings_screen->bufferSlider()->to(), 1000);
    EXPECT_EQ(gui.settings_screen->bufferSlider()->resolution(), 50);
    EXPECT_EQ(gui.settings_screen->fileSlider()->from(), 0);
    EXPECT_EQ(gui.settings_screen->fileSlider()->to(), 1);
    EXPECT_EQ(gui.settings_screen->fileSlider()->resolution(), 0.01);
}

// The band-pass radios are one group without the toolkit's exclusivity: a click, also on the
// radio already checked, leaves its radio alone checked and its code chosen.
TEST(SettingsBandpass, EachRadioChoosesItsCodeAndUnchecksTheOthers) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.loadSettingWindow();
    const std::vector<QRadioButton*>& radios = gui.settings_screen->bandpassRadios();
    ASSERT_EQ(radios.size(), 4u);
    for (int code : {3, 1, 1, 0, 2}) {
        radios[code]->click();
        EXPECT_EQ(gui.bandpass_var->get(), std::to_string(code));
        EXPECT_EQ(rig.args.confDict["bandpass_code"], code);
        for (int other = 0; other < 4; ++other)
            EXPECT_EQ(radios[other]->isChecked(), other == code) << code << " " << other;
    }
}

// The window manager's close button closes the window as its button does.
TEST(SettingsClose, TheCloseButtonClosesItAsTheOptionsButtonDoes) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.mainWindow()->settingsButton()->click();
    ASSERT_TRUE(gui.settings_screen);
    closeWindow(gui.settings_screen);
    EXPECT_FALSE(gui.settings_screen);
    EXPECT_FALSE(rig.args.ui->settingsWindowIsOpen());  // as the send loop sees it
    EXPECT_FALSE(gui.mainWindow()->settingsButton()->isChecked());
    EXPECT_NE(gui.root, nullptr);  // only the main window's close ends the program
}

// A real close request through the toolkit closes it as the options button does; the button then
// opens it again.
TEST(SettingsClose, ClosedByTheToolkitItOpensAgain) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    gui.root->show();
    gui.mainWindow()->settingsButton()->click();
    ASSERT_NE(gui.settings_screen, nullptr);
    QPointer<QWidget> first = gui.settings_screen.data();
    first->close();
    EXPECT_FALSE(gui.settings_screen);
    EXPECT_FALSE(rig.args.ui->settingsWindowIsOpen());
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(gui.mainWindow()->settingsButton()->isChecked());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr);

    gui.mainWindow()->settingsButton()->click();
    ASSERT_TRUE(gui.settings_screen);
    EXPECT_TRUE(rig.args.ui->settingsWindowIsOpen());
    EXPECT_TRUE(gui.settings_screen->isVisible());
    EXPECT_TRUE(gui.mainWindow()->settingsButton()->isChecked());
    EXPECT_NE(gui.root, nullptr);
}

}  // namespace
}  // namespace hush
