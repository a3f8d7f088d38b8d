/*
 * Turns keys, clicks, slider moves and the mouse wheel into engine state, messages to the servers
 * and saved settings. The blend and volume keys work out a new position from the engine's value
 * and hand it to the main window, while handleFilterPercent and handleVolume write a value into
 * the engine. A model goes to the servers as an index from 0 but is saved as a number from 1. Here
 * only handleNum and setModelList move themselves to the interface thread; the other handlers must
 * be called on it.
 */
#include "core/ui/client_gui.h"

#include <QApplication>
#include <QWidget>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/configuration.h"
#include "core/shared/graph_api.h"
#include "core/shared/history_files.h"
#include "core/shared/protocol_words.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

namespace {

constexpr double kBlendStep = 0.05;
constexpr double kVolumeStep = 0.2;
constexpr double kVolumeLimit = 2.0;
constexpr double kWheelPerBlendStep = 2400;  // 120 a notch -> 0.05
constexpr double kWheelPerVolumeStep = 600;  // 120 a notch -> 0.2
constexpr double kTimeShiftStepSeconds = 5;

}  // namespace

// ==== filter model ============================================================================

void clientGui::handleNum(int num, bool guiTriggered, bool save_now) {
    // From another thread the call posts itself with copies of its arguments and returns at once,
    // so the caller cannot count on the model being set yet.
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { handleNum(num, guiTriggered, save_now); }, Qt::QueuedConnection);
        return;
    }
    // With a network manager its model list sets the limit, even when that list is empty and so
    // refuses every number. Only without one do the window's own entries count.
    const int models = args.internet ? static_cast<int>(engine.modelDescriptions().size())
                                     : (mainWindow_ ? mainWindow_->modelCount() : 0);
    if (num < 0 || models <= num) {
        log("handle num: error: no matching model");
        return;
    }
    if (mainWindow_ && mainWindow_->showModel(num)) selected_model->set(mainWindow_->modelText());
    // The saved number is one higher than the index: num 2 is sent as 2 and saved as 3. With
    // nothing saved, -1 matches no valid choice, so the model is sent. After a call with save_now
    // false the old number remains, and choosing the same model again sends it again.
    if (configGetInt(args, kFilterNumKey, -1) != num + 1) {
        log("handle num: info: setting AI filter to #:", num + 1);
        sendToAllServers(std::string(tcpcmd::model) + std::to_string(num));
        if (save_now) configSaveWith(args, {{kFilterNumKey, num + 1}});
    } else {
        logLocal("handle num: info: same filter chosen again");
    }
}

void clientGui::setModelList(const std::vector<std::string>& descriptions, int showIndex) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { setModelList(descriptions, showIndex); }, Qt::QueuedConnection);
        return;
    }
    // Until the model list exists, the request is kept for later. There is room for one: a newer
    // call replaces the descriptions and the index together.
    if (!mainWindow_ || !mainWindow_->modelCombobox()) {
        pendingModels_ = descriptions;
        pendingModelIndex_ = showIndex;
        return;
    }
    // No entry to show (a saved model below 1, a server without models, or one that handleNum
    // shows next): the list keeps showing the choice it showed.
    if (mainWindow_->listModels(descriptions, showIndex, selected_model->text()))
        selected_model->set(mainWindow_->modelText());
}

// Finds the model by its text, not by its position in the list. A text the server does not offer
// sends and saves nothing. Unlike handleNum, this sends the choice even when it is the saved one
// already.
void clientGui::handleModelSelection() {
    if (mainWindow_) mainWindow_->leaveModelList();
    const QString current = mainWindow_ ? mainWindow_->modelText() : QString();
    selected_model->set(current);
    if (!args.internet) return;
    const std::vector<std::string> descriptions = engine.modelDescriptions();
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (QString::fromStdString(descriptions[i]) != current) continue;
        sendToAllServers(std::string(tcpcmd::model) + std::to_string(i));
        log("handle model: setting AI filter to #:", static_cast<long long>(i + 1));
        configSaveWith(args, {{kFilterNumKey, static_cast<long long>(i + 1)}});
    }
}

// ==== blend, volume, buffer, band-pass, wheel =================================================

void clientGui::handleFilterPercent(double gain, bool guiTriggered) {
    if (guiTriggered && args.client) args.client->filteredPercentage = gain;
}

double clientGui::currentBlend() const {
    // The engine's value comes before the slider's, so a key steps from the blend in use; 0.5
    // serves when neither exists.
    if (args.client) return args.client->filteredPercentage;
    return mainWindow_ ? mainWindow_->blend() : 0.5;
}

double clientGui::currentVolume() const {
    if (args.soundcard) return args.soundcard->volume;
    return mainWindow_ ? mainWindow_->volume() : 0.0;
}

void clientGui::handleUpKey() {
    // The limit cuts the last step short: 0.98 + 0.05 would be 1.03 and becomes 1.0.
    if (mainWindow_) mainWindow_->setBlend(std::min(currentBlend() + kBlendStep, 1.0));
}

void clientGui::handleDownKey() {
    if (mainWindow_) mainWindow_->setBlend(std::max(currentBlend() - kBlendStep, 0.0));
}

void clientGui::handleHomeKey() {
    if (mainWindow_) mainWindow_->setBlend(1.0);
}

void clientGui::handleEndKey() {
    if (mainWindow_) mainWindow_->setBlend(0.0);
}

void clientGui::handleLeftKey() {
    if (args.graph) args.graph->set_time_shift_relative(-kTimeShiftStepSeconds);
}

void clientGui::handleRightKey() {
    if (args.graph) args.graph->set_time_shift_relative(kTimeShiftStepSeconds);
}

void clientGui::handleVolume(double volume) {
    if (args.soundcard) args.soundcard->volume = volume;
}

void clientGui::handlePlusKey() {
    // Volume runs from -2 to 2 around 0, so 1.9 + 0.2 stops at 2.0 here, as handleMinusKey stops
    // at -2.0.
    if (mainWindow_) mainWindow_->setVolume(std::min(currentVolume() + kVolumeStep, kVolumeLimit));
}

void clientGui::handleMinusKey() {
    if (mainWindow_) mainWindow_->setVolume(std::max(currentVolume() - kVolumeStep, -kVolumeLimit));
}

bool clientGui::wheelInverted() {
    return configGetInt(args, kInvertMousewheelKey, 0) != 0;
}

void clientGui::on_mousewheel(int amount) {
    // The divisor is a double, so small movements are not lost: 30 gives 0.0125. Unlike the keys,
    // the wheel steps from the slider's position and applies no limit here.
    double delta = amount / kWheelPerBlendStep;
    if (wheelInverted()) delta = -delta;
    if (mainWindow_) mainWindow_->setBlend(mainWindow_->blend() + delta);
}

void clientGui::vol_mousewheel(int amount) {
    double delta = amount / kWheelPerVolumeStep;
    if (wheelInverted()) delta = -delta;
    if (mainWindow_) mainWindow_->setVolume(currentVolume() + delta);
}

void clientGui::handleMaxBuffer(double buffer, bool guiTriggered) {
    if (!guiTriggered) return;
    // The slider counts milliseconds and the sound card seconds: 250 becomes 0.25 here, while the
    // configuration keeps 250.
    if (args.soundcard) args.soundcard->maxDelayOverBest = buffer / 1000.0;
    // The slider's steps are whole milliseconds; keep the number whole in the file.
    configSet(args, kMaxBufferKey,
              buffer == std::trunc(buffer) ? ConfigDict(static_cast<long long>(buffer))
                                           : ConfigDict(buffer));
}

void clientGui::handleBandpass(bool guiTriggered) {
    if (!guiTriggered) return;
    const std::string code = bandpass_var->get();
    log("bandpass code:", code);
    sendToAllServers(std::string(tcpcmd::bandpass) + code);
    // The code goes to the servers as text but is stored as an integer.
    configSaveWith(args, {{kBandpassCodeKey, configInt(ConfigDict(code))}});
}

void clientGui::handleMouseInvert(bool /*guiTriggered*/) {
    // wheelInverted reads this setting at each wheel movement, so a change takes effect with the
    // next one.
    configSaveWith(args, {{kInvertMousewheelKey, configInt(ConfigDict(mouseInvert_var->get()))}});
}

// ==== live, graph, mute, bypass, hover ========================================================

void clientGui::handleLiveButton(bool guiTriggered) {
    // Clearing comes before the question below, so the button shows the state after the click.
    // With guiTriggered false the shift stays and only the button is brought up to date.
    if (guiTriggered && args.graph) args.graph->clear_time_shift();
    const bool active = args.graph && args.graph->time_shift_active();
    if (mainWindow_) mainWindow_->setLiveEnabled(active);
}

void clientGui::handleGraphButton() {
    if (!args.graph) return;
    // Any type other than "orig" switches to "orig". The queue gets the type after the switch, so
    // its reader receives the new one.
    if (args.graph->graphType == "orig") {
        args.graph->graphType = "filt";
        if (mainWindow_) mainWindow_->showGraphOriginal(false);
    } else {
        args.graph->graphType = "orig";
        if (mainWindow_) mainWindow_->showGraphOriginal(true);
    }
    args.graph->cmdWaterfallQ.put(args.graph->graphType);
}

void clientGui::handleMuteButton(bool guiTriggered) {
    if (!args.soundcard) return;
    if (guiTriggered) {
        if (!args.soundcard->mute) {
            // The time is set before the flag, so the flag is not raised while the time of an
            // earlier press is still in place. Unmuting leaves the time as it was.
            args.soundcard->muteTime = timeNow();
            args.soundcard->mute = true;
            if (mainWindow_) mainWindow_->showMuted(true);
        } else {
            args.soundcard->mute = false;
            if (mainWindow_) mainWindow_->showMuted(false);
        }
    }
    log("mute", static_cast<bool>(args.soundcard->mute));
}

void clientGui::handleBypassButton(bool guiTriggered) {
    if (!args.soundcard) return;
    // Works as handleMuteButton does, with its own flag and time, so bypass and mute can both be
    // on. With guiTriggered false the state is only logged.
    if (guiTriggered) {
        if (!args.soundcard->bypass) {
            args.soundcard->bypassTime = timeNow();
            args.soundcard->bypass = true;
            if (mainWindow_) mainWindow_->showBypassed(true);
        } else {
            args.soundcard->bypass = false;
            if (mainWindow_) mainWindow_->showBypassed(false);
        }
    }
    log("bypass", static_cast<bool>(args.soundcard->bypass));
}

void clientGui::handleSaveButton() {
    // A refusal (a save runs, nothing received yet) is already in the message area.
    if (args.historyFiles) args.historyFiles->saveHistory();
}

void clientGui::on_enter(QWidget* e) {
    if (e) setBackground(e, Qt::white);
}

void clientGui::on_leave(QWidget* e) {
    // The system's button face colour.
    if (e) setBackground(e, QApplication::palette().color(QPalette::Button));
}

// ==== keys forwarded as they are ==============================================================

void clientGui::handleLKey() {
    // The letter keys use the default guiTriggered = true, so they change state just as a click
    // does.
    handleLiveButton();
}
void clientGui::handleMKey() {
    handleMuteButton();
}
void clientGui::handleBKey() {
    handleBypassButton();
}
void clientGui::handleOKey() {
    loadSettingWindow();
}
void clientGui::handleQKey() {
    quitAfterWindowClosed();
}
void clientGui::handleSKey() {
    handleSaveButton();
}
void clientGui::handle1Key() {
    // The digit keys count from 1 and the models from 0, so key 9 asks for index 8. With four
    // models, handleNum refuses keys 5 to 9 with a log line.
    handleNum(0);
}
void clientGui::handle2Key() {
    handleNum(1);
}
void clientGui::handle3Key() {
    handleNum(2);
}
void clientGui::handle4Key() {
    handleNum(3);
}
void clientGui::handle5Key() {
    handleNum(4);
}
void clientGui::handle6Key() {
    handleNum(5);
}
void clientGui::handle7Key() {
    handleNum(6);
}
void clientGui::handle8Key() {
    handleNum(7);
}
void clientGui::handle9Key() {
    handleNum(8);
}
void clientGui::handleEscKey() {
    settingsWindowClosed();
}

}  // namespace hush
