#include "core/ui/client_gui.h"

#include <QApplication>
#include <QWidget>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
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
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { handleNum(num, guiTriggered, save_now); }, Qt::QueuedConnection);
        return;
    }
    const int models = args.internet
                           ? static_cast<int>(modelCount())
                           : (mainWindow.model_combobox ? mainWindow.model_combobox->count() : 0);
    if (num < 0 || models <= num) {
        log("handle num: error: no matching model");
        return;
    }
    if (mainWindow.model_combobox && num < mainWindow.model_combobox->count()) {
        const QSignalBlocker block(mainWindow.model_combobox);
        mainWindow.model_combobox->setCurrentIndex(num);
        selected_model->set(mainWindow.model_combobox->currentText());
    }
    long long configured;
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        configured = configInt(args.confDict.value("filter_num", ConfigDict(-1)));
    }
    if (configured != num + 1) {
        log("handle num: info: setting AI filter to #:", num + 1);
        sendToAllServers(std::string(tcpcmd::model) + std::to_string(num));
        if (save_now) {
            {
                std::lock_guard<std::mutex> guard(args.confDictLock);
                args.confDict["filter_num"] = num + 1;
            }
            saveConfig();
        }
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
    if (!mainWindow.model_combobox) {
        pendingModels_ = descriptions;
        pendingModelIndex_ = showIndex;
        return;
    }
    const QSignalBlocker block(mainWindow.model_combobox);
    mainWindow.model_combobox->clear();
    for (const auto& d : descriptions)
        mainWindow.model_combobox->addItem(QString::fromStdString(d));
    if (showIndex >= 0 && showIndex < mainWindow.model_combobox->count()) {
        mainWindow.model_combobox->setCurrentIndex(showIndex);
        selected_model->set(mainWindow.model_combobox->currentText());
    } else {
        // No entry to show (a saved model below 1, a server without models, or one that
        // handleNum shows next): the list keeps showing the choice it showed.
        mainWindow.model_combobox->setCurrentIndex(-1);
        mainWindow.model_combobox->setPlaceholderText(selected_model->text());
    }
}

void clientGui::handleModelSelection() {
    if (mainWindow.stats_btn_widget) mainWindow.stats_btn_widget->setFocus();
    const QString current =
        mainWindow.model_combobox ? mainWindow.model_combobox->currentText() : QString();
    selected_model->set(current);
    if (!args.internet) return;
    const std::vector<std::string> descriptions = modelDescriptions();
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (QString::fromStdString(descriptions[i]) != current) continue;
        sendToAllServers(std::string(tcpcmd::model) + std::to_string(i));
        log("handle model: setting AI filter to #:", static_cast<long long>(i + 1));
        {
            std::lock_guard<std::mutex> guard(args.confDictLock);
            args.confDict["filter_num"] = static_cast<long long>(i + 1);
        }
        saveConfig();
    }
}

// ==== blend, volume, buffer, band-pass, wheel =================================================

void clientGui::handleFilterPercent(double gain, bool guiTriggered) {
    if (guiTriggered && args.client) args.client->filteredPercentage = gain;
}

double clientGui::currentBlend() const {
    if (args.client) return args.client->filteredPercentage;
    return mainWindow.filterPercent_slider ? mainWindow.filterPercent_slider->get() : 0.5;
}

double clientGui::currentVolume() const {
    if (args.soundcard) return args.soundcard->volume;
    return mainWindow.volSlider ? mainWindow.volSlider->get() : 0.0;
}

void clientGui::handleUpKey() {
    if (mainWindow.filterPercent_slider)
        mainWindow.filterPercent_slider->set(std::min(currentBlend() + kBlendStep, 1.0));
}

void clientGui::handleDownKey() {
    if (mainWindow.filterPercent_slider)
        mainWindow.filterPercent_slider->set(std::max(currentBlend() - kBlendStep, 0.0));
}

void clientGui::handleHomeKey() {
    if (mainWindow.filterPercent_slider) mainWindow.filterPercent_slider->set(1.0);
}

void clientGui::handleEndKey() {
    if (mainWindow.filterPercent_slider) mainWindow.filterPercent_slider->set(0.0);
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
    if (mainWindow.volSlider)
        mainWindow.volSlider->set(std::min(currentVolume() + kVolumeStep, kVolumeLimit));
}

void clientGui::handleMinusKey() {
    if (mainWindow.volSlider)
        mainWindow.volSlider->set(std::max(currentVolume() - kVolumeStep, -kVolumeLimit));
}

bool clientGui::wheelInverted() {
    std::lock_guard<std::mutex> guard(args.confDictLock);
    return configInt(args.confDict.value("invert_mousewheel", ConfigDict(0))) != 0;
}

void clientGui::on_mousewheel(int amount) {
    double delta = amount / kWheelPerBlendStep;
    if (wheelInverted()) delta = -delta;
    if (mainWindow.filterPercent_slider)
        mainWindow.filterPercent_slider->set(mainWindow.filterPercent_slider->get() + delta);
}

void clientGui::vol_mousewheel(int amount) {
    double delta = amount / kWheelPerVolumeStep;
    if (wheelInverted()) delta = -delta;
    if (mainWindow.volSlider) mainWindow.volSlider->set(currentVolume() + delta);
}

void clientGui::handleMaxBuffer(double buffer, bool guiTriggered) {
    if (!guiTriggered) return;
    if (args.soundcard) args.soundcard->maxDelayOverBest = buffer / 1000.0;
    std::lock_guard<std::mutex> guard(args.confDictLock);
    // The slider's steps are whole milliseconds; keep the number whole in the file.
    if (buffer == std::trunc(buffer))
        args.confDict["max_buffer"] = static_cast<long long>(buffer);
    else
        args.confDict["max_buffer"] = buffer;
}

void clientGui::handleBandpass(bool guiTriggered) {
    if (!guiTriggered) return;
    const std::string code = bandpass_var->get();
    log("bandpass code:", code);
    sendToAllServers(std::string(tcpcmd::bandpass) + code);
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        args.confDict["bandpass_code"] = configInt(ConfigDict(code));
    }
    saveConfig();
}

void clientGui::handleMouseInvert(bool /*guiTriggered*/) {
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        args.confDict["invert_mousewheel"] = configInt(ConfigDict(mouseInvert_var->get()));
    }
    saveConfig();
}

// ==== live, graph, mute, bypass, hover ========================================================

void clientGui::handleLiveButton(bool guiTriggered) {
    if (guiTriggered && args.graph) args.graph->clear_time_shift();
    const bool active = args.graph && args.graph->time_shift_active();
    if (mainWindow.live_btn_widget) mainWindow.live_btn_widget->setEnabled(active);
}

void clientGui::handleGraphButton() {
    if (!args.graph) return;
    if (args.graph->graphType == "orig") {
        args.graph->graphType = "filt";
        setSunken(mainWindow.graph_btn_widget, false);
    } else {
        args.graph->graphType = "orig";
        setSunken(mainWindow.graph_btn_widget, true);
    }
    args.graph->cmdWaterfallQ.put(args.graph->graphType);
}

void clientGui::handleMuteButton(bool guiTriggered) {
    if (!args.soundcard) return;
    if (guiTriggered) {
        if (!args.soundcard->mute) {
            args.soundcard->muteTime = timeNow();
            args.soundcard->mute = true;
            if (mainWindow.mute_btn_widget) setTextColour(mainWindow.mute_btn_widget, Qt::red);
            setSunken(mainWindow.mute_btn_widget, true);
        } else {
            args.soundcard->mute = false;
            if (mainWindow.mute_btn_widget) setTextColour(mainWindow.mute_btn_widget, Qt::black);
            setSunken(mainWindow.mute_btn_widget, false);
        }
    }
    log("mute", static_cast<bool>(args.soundcard->mute));
}

void clientGui::handleBypassButton(bool guiTriggered) {
    if (!args.soundcard) return;
    if (guiTriggered) {
        if (!args.soundcard->bypass) {
            args.soundcard->bypassTime = timeNow();
            args.soundcard->bypass = true;
            if (mainWindow.bypass_btn_widget) setTextColour(mainWindow.bypass_btn_widget, Qt::red);
            setSunken(mainWindow.bypass_btn_widget, true);
        } else {
            args.soundcard->bypass = false;
            if (mainWindow.bypass_btn_widget)
                setTextColour(mainWindow.bypass_btn_widget, Qt::black);
            setSunken(mainWindow.bypass_btn_widget, false);
        }
    }
    log("bypass", static_cast<bool>(args.soundcard->bypass));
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
void clientGui::handle1Key() {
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
