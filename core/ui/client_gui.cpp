#include "core/ui/client_gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/clock.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/accessible_names.h"
#include "core/ui/app_icon.h"
#include "core/ui/image_canvas.h"
#include "core/ui/option_menu.h"
#include "core/ui/real_slider.h"

namespace hush {

namespace {

constexpr int kTimerPeriodMs = 500;
constexpr int kFirstTimerPassMs = 1000;
constexpr int kCanvasWidth = 800;
constexpr int kCanvasHeight = 400;
// The waterfall's plot area in canvas pixels: 550 px for the whole history, the present at the
// right edge.
constexpr double kPlotLeft = 100;
constexpr double kPlotTop = 50;
constexpr double kPlotWidth = 550;
constexpr double kPlotHeight = 300;
constexpr double kMarkerTop = 55;
constexpr double kMarkerBottom = 350;
constexpr double kBlendStep = 0.05;
constexpr double kVolumeStep = 0.2;
constexpr double kVolumeLimit = 2.0;
constexpr double kWheelPerBlendStep = 2400;  // 120 a notch -> 0.05
constexpr double kWheelPerVolumeStep = 600;  // 120 a notch -> 0.2
constexpr double kTimeShiftStepSeconds = 5;
// A press in the blend slider's trough steps at once; held past the usual delay before a
// repeat, it steps every 4 ms.
constexpr int kBlendTroughDelayMs = 300;
constexpr int kBlendTroughRepeatMs = 4;
constexpr double kRecordingMinuteSeconds = 60;
constexpr const char* kFontFamily = "DejaVu Sans";
constexpr const char* kNoRecordingPlaying = " no recording is playing ";
constexpr const char* kFirstSelectApi = "first select windows api";

// Widget properties that route wheel and pointer events to the interface's handlers.
constexpr const char* kWheelProperty = "hushWheel";
constexpr int kWheelBlend = 1;
constexpr int kWheelVolume = 2;
constexpr const char* kHoverProperty = "hushHover";

QFont uiFont(int size) {
    return QFont(kFontFamily, size);
}

// A configuration value as the text the interface variables hold.
std::string varText(const ConfigDict& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_null()) return "";
    return value.dump();
}

// A configuration value read as a whole number; text that is no number counts as 0.
long long configInt(const ConfigDict& value) {
    if (value.is_number()) return value.get<long long>();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        try {
            return std::stoll(value.get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

QString baseName(const std::string& path) {
    return QString::fromStdString(std::filesystem::path(path).filename().string());
}

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::ButtonText, colour);
    pal.setColor(QPalette::Text, colour);
    w->setPalette(pal);
}

void setBackground(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::Button, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Appends one line at the end of a read-only pane (writable only for the append).
void appendLine(QPlainTextEdit* pane, const QString& text) {
    pane->setReadOnly(false);
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text + "\n");
    pane->setReadOnly(true);
}

void scrollToEnd(QPlainTextEdit* pane) {
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
}

}  // namespace

// ==== construction ============================================================================

clientGui::clientGui(RunContext& args) : args(args) {
    // The toolkit needs its application object before the first window.
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "hushdesk";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        ownsApp_ = true;
    }
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    root = window;
    // A missing or unreadable icon file falls back to the installed icon, or to none.
    const QIcon icon = windowIcon("Radio.ico", QCoreApplication::applicationDirPath());
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
    // Task bars match the window to the menu entry by this name.
    QGuiApplication::setDesktopFileName(kAppIconName);
    window->setWindowIcon(icon);

    timeNow = epochSeconds;
    recStartTime = timeNow();
    showPopup = [this](const QString& text) {
        QMessageBox::information(this->root, "message", text);
    };
    chooseFile = [this]() {
        QWidget* parent = settingsWindow ? settingsWindow : this->root;
        return QFileDialog::getOpenFileName(parent, "Choose 8KHz, mono .wav recording", "/",
                                            "wav files (*.wav)");
    };
    udpToServer = [this](ServerHandler* server, const std::string& message) {
        if (this->args.internet) this->args.internet->sendUdpMessage(server, message);
    };
    messageToAllServers = [this](const std::string& message) {
        if (this->args.internet) this->args.internet->send_message_to_all_servers(message);
    };

    streamId_var = new InterfaceVar(this);
    filterPercent_var = new InterfaceVar(this);
    post_gain_var = new InterfaceVar(this);
    feed_var = new InterfaceVar(this);
    sendFile_var = new InterfaceVar(this);
    fileOffset_var = new InterfaceVar(this);
    inputType_var = new InterfaceVar(this);
    inputDevice_var = new InterfaceVar(this);
    outputDevice_var = new InterfaceVar(this);
    followLog_var = new InterfaceVar(this);
    saveDesc_var = new InterfaceVar(this);
    saveFeed_var = new InterfaceVar(this);
    saveTime_var = new InterfaceVar(this);
    playMyFeed_var = new InterfaceVar(this);
    selected_model = new InterfaceVar(this);
    maxBuffer_var = new InterfaceVar(this);
    bandpass_var = new InterfaceVar(this);
    mouseInvert_var = new InterfaceVar(this);
    username_var = new InterfaceVar(this);
    password_var = new InterfaceVar(this);

    streamId_var->set("");
    filterPercent_var->set(0.5);
    feed_var->set(args.FEED_ON_DIGIT);
    followLog_var->set("1");
    saveDesc_var->set(args.recording_name);
    saveFeed_var->set("0");
    saveTime_var->set(args.RECORDING_MINUTES);
    playMyFeed_var->set("1");
    maxBuffer_var->set(args.MAX_BUFFER_IN_MS);
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        bandpass_var->set(varText(args.confDict.value("bandpass_code", ConfigDict(0))));
        mouseInvert_var->set(varText(args.confDict.value("invert_mousewheel", ConfigDict(0))));
    }
    username_var->set(args.USERNAME);
    password_var->set(args.PASSWORD);

    qApp->installEventFilter(this);
}

clientGui::~clientGui() {
    if (qApp) qApp->removeEventFilter(this);
    for (auto& [id, timer] : pending_) delete timer;
    pending_.clear();
    delete root;
    root = nullptr;
}

bool clientGui::onGuiThread() const {
    return QThread::currentThread() == thread();
}

template <class... V>
void clientGui::log(const V&... values) {
    if (args.shared) args.shared->uLog(values...);
}

template <class... V>
void clientGui::logLocal(const V&... values) {
    if (args.shared) args.shared->uLog(LogOpts{.forServer = false}, values...);
}

void clientGui::saveConfig() {
    if (!args.shared) return;
    ConfigDict copy;
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        copy = args.confDict;
    }
    args.shared->save_config(copy);
}

void clientGui::sendToAllServers(const std::string& message) {
    if (messageToAllServers) messageToAllServers(message);
}

void clientGui::requestLogin(const std::string& message) {
    {
        std::lock_guard<std::mutex> guard(loginMessageLock);
        loginMessage = message;
    }
    triggerLogin = true;
}

// ==== filter model ============================================================================

void clientGui::handleNum(int num, bool guiTriggered, bool save_now) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { handleNum(num, guiTriggered, save_now); }, Qt::QueuedConnection);
        return;
    }
    const int models = args.internet ? static_cast<int>(modelCount())
                                     : (model_combobox ? model_combobox->count() : 0);
    if (num < 0 || models <= num) {
        log("handle num: error: no matching model");
        return;
    }
    if (model_combobox && num < model_combobox->count()) {
        const QSignalBlocker block(model_combobox);
        model_combobox->setCurrentIndex(num);
        selected_model->set(model_combobox->currentText());
    }
    long long configured;
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        configured = configInt(args.confDict.value("filter_num", ConfigDict(-1)));
    }
    if (configured != num + 1) {
        log("handle num: info: setting AI filter to #:", num + 1);
        sendToAllServers("model   " + std::to_string(num));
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
    if (!model_combobox) {
        pendingModels_ = descriptions;
        pendingModelIndex_ = showIndex;
        return;
    }
    const QSignalBlocker block(model_combobox);
    model_combobox->clear();
    for (const auto& d : descriptions) model_combobox->addItem(QString::fromStdString(d));
    if (showIndex >= 0 && showIndex < model_combobox->count()) {
        model_combobox->setCurrentIndex(showIndex);
        selected_model->set(model_combobox->currentText());
    } else {
        // No entry to show (a saved model below 1, a server without models, or one that
        // handleNum shows next): the list keeps showing the choice it showed.
        model_combobox->setCurrentIndex(-1);
        model_combobox->setPlaceholderText(selected_model->text());
    }
}

void clientGui::handleModelSelection() {
    if (stats_btn_widget) stats_btn_widget->setFocus();
    const QString current = model_combobox ? model_combobox->currentText() : QString();
    selected_model->set(current);
    if (!args.internet) return;
    const std::vector<std::string> descriptions = modelDescriptions();
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (QString::fromStdString(descriptions[i]) != current) continue;
        sendToAllServers("model   " + std::to_string(i));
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
    return filterPercent_slider ? filterPercent_slider->get() : 0.5;
}

double clientGui::currentVolume() const {
    if (args.soundcard) return args.soundcard->volume;
    return volSlider ? volSlider->get() : 0.0;
}

void clientGui::handleUpKey() {
    if (filterPercent_slider) filterPercent_slider->set(std::min(currentBlend() + kBlendStep, 1.0));
}

void clientGui::handleDownKey() {
    if (filterPercent_slider) filterPercent_slider->set(std::max(currentBlend() - kBlendStep, 0.0));
}

void clientGui::handleHomeKey() {
    if (filterPercent_slider) filterPercent_slider->set(1.0);
}

void clientGui::handleEndKey() {
    if (filterPercent_slider) filterPercent_slider->set(0.0);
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
    if (volSlider) volSlider->set(std::min(currentVolume() + kVolumeStep, kVolumeLimit));
}

void clientGui::handleMinusKey() {
    if (volSlider) volSlider->set(std::max(currentVolume() - kVolumeStep, -kVolumeLimit));
}

bool clientGui::wheelInverted() {
    std::lock_guard<std::mutex> guard(args.confDictLock);
    return configInt(args.confDict.value("invert_mousewheel", ConfigDict(0))) != 0;
}

void clientGui::on_mousewheel(int amount) {
    double delta = amount / kWheelPerBlendStep;
    if (wheelInverted()) delta = -delta;
    if (filterPercent_slider) filterPercent_slider->set(filterPercent_slider->get() + delta);
}

void clientGui::vol_mousewheel(int amount) {
    double delta = amount / kWheelPerVolumeStep;
    if (wheelInverted()) delta = -delta;
    if (volSlider) volSlider->set(currentVolume() + delta);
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
    sendToAllServers("bandpass" + code);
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
    if (live_btn_widget) live_btn_widget->setEnabled(active);
}

void clientGui::handleGraphButton() {
    if (!args.graph) return;
    if (args.graph->graphType == "orig") {
        args.graph->graphType = "filt";
        setSunken(graph_btn_widget, false);
    } else {
        args.graph->graphType = "orig";
        setSunken(graph_btn_widget, true);
    }
    args.graph->cmdWaterfallQ.put(args.graph->graphType);
}

void clientGui::handleMuteButton(bool guiTriggered) {
    if (!args.soundcard) return;
    if (guiTriggered) {
        if (!args.soundcard->mute) {
            args.soundcard->muteTime = timeNow();
            args.soundcard->mute = true;
            if (mute_btn_widget) setTextColour(mute_btn_widget, Qt::red);
            setSunken(mute_btn_widget, true);
        } else {
            args.soundcard->mute = false;
            if (mute_btn_widget) setTextColour(mute_btn_widget, Qt::black);
            setSunken(mute_btn_widget, false);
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
            if (bypass_btn_widget) setTextColour(bypass_btn_widget, Qt::red);
            setSunken(bypass_btn_widget, true);
        } else {
            args.soundcard->bypass = false;
            if (bypass_btn_widget) setTextColour(bypass_btn_widget, Qt::black);
            setSunken(bypass_btn_widget, false);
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

bool clientGui::handleKey(QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad's keys are other keys (its plus and minus are not bound).
    if (key->modifiers() & Qt::KeypadModifier) return false;
    switch (key->key()) {
        case Qt::Key_Up:
            handleUpKey();
            return true;
        case Qt::Key_Down:
            handleDownKey();
            return true;
        case Qt::Key_Left:
            handleLeftKey();
            return true;
        case Qt::Key_Right:
            handleRightKey();
            return true;
        case Qt::Key_Home:
            handleHomeKey();
            return true;
        case Qt::Key_End:
            handleEndKey();
            return true;
        default:
            break;
    }
    const QString text = key->text();
    if (text.size() != 1) return false;
    const QChar c = text.at(0);
    if (c == '+' || c == '=') return handlePlusKey(), true;
    if (c == '-') return handleMinusKey(), true;
    // Only the unshifted letters are bound.
    if (c == 'l') return handleLKey(), true;
    if (c == 'm') return handleMKey(), true;
    if (c == 'b') return handleBKey(), true;
    if (c == 'o') return handleOKey(), true;
    if (c == 'q') return handleQKey(), true;
    if (c >= '1' && c <= '9') {
        handleNum(c.digitValue() - 1);
        return true;
    }
    return false;
}

bool clientGui::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::Wheel && type != QEvent::Enter &&
        type != QEvent::Leave && type != QEvent::Close)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;

    if (type == QEvent::Close) {
        // The window manager's close request goes to each window's own closing handler.
        std::function<void()> handler;
        if (widget == root)
            handler = [this] { quitAfterWindowClosed(); };
        else if (widget == settingsWindow)
            handler = [this] { settingsWindowClosed(); };
        else if (widget == login_screen)
            handler = [this] { loginWindowClosed(); };
        else if (widget == report_screen)
            handler = [this] { reportWindowClosed(); };
        else if (widget == log_screen)
            handler = [this] { logWindowClosed(); };
        if (!handler) return false;
        event->ignore();
        handler();
        return true;
    }

    if (type == QEvent::KeyPress) {
        if (settingsWindow && widget->window() == settingsWindow &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            handleEscKey();
            return true;
        }
        if (login_screen && widget->window() == login_screen) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                handle_login_verify_event();
                return true;
            }
            return false;
        }
        if (!root || widget->window() != root) return false;
        // A text entry keeps its own keys (the drop-down list has none of its own typed text).
        if (qobject_cast<QLineEdit*>(widget)) return false;
        return handleKey(event);
    }
    if (type == QEvent::Wheel) {
        for (QWidget* w = widget; w; w = w->parentWidget()) {
            const int route = w->property(kWheelProperty).toInt();
            if (!route) continue;
            // Qt's angle delta is the toolkit's wheel amount: 120 a notch, positive away from
            // the user.
            const int amount = static_cast<QWheelEvent*>(event)->angleDelta().y();
            if (route == kWheelBlend)
                on_mousewheel(amount);
            else
                vol_mousewheel(amount);
            return true;
        }
        return false;
    }
    if (widget->property(kHoverProperty).toBool()) {
        if (type == QEvent::Enter)
            on_enter(widget);
        else
            on_leave(widget);
    }
    return false;
}

// ==== main window =============================================================================

QPushButton* clientGui::makeButton(QWidget* parent, const QString& text, bool checkable) {
    auto* button = new QPushButton(text, parent);
    button->setFont(uiFont(12));
    // Relief: a checkable button shows sunken while checked; the handlers set it explicitly.
    button->setCheckable(checkable);
    button->setAutoDefault(false);
    return button;
}

void clientGui::setSunken(QPushButton* button, bool sunken) {
    if (!button) return;
    button->setCheckable(true);
    button->setChecked(sunken);
}

void clientGui::bindHover(QWidget* w) {
    w->setProperty(kHoverProperty, true);
}

void clientGui::buildMainWindow() {
    root->setWindowTitle(QString::fromStdString(args.NAMEANDVER));

    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    auto* inputArea = new QWidget(root);
    rootLayout->addWidget(inputArea, 1, Qt::AlignLeft);
    auto* inputLayout = new QVBoxLayout(inputArea);
    inputLayout->setContentsMargins(0, 0, 0, 0);
    inputLayout->setSpacing(0);

    // top of the input area: the filter model choice
    auto* top = new QWidget(inputArea);
    inputLayout->addWidget(top, 0);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto* modelLabel = new QLabel("AI filter:", top);
    modelLabel->setFont(uiFont(14));
    topLayout->addWidget(modelLabel);
    model_combobox = new QComboBox(top);
    model_combobox->setFont(uiFont(14));
    model_combobox->setMinimumContentsLength(60);
    model_combobox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    topLayout->addWidget(model_combobox);
    topLayout->addStretch(1);
    model_combobox->setEditable(false);
    model_combobox->view()->setFont(uiFont(14));
    {
        // A choice kept across a model list change shows as any chosen entry does.
        QPalette pal = model_combobox->palette();
        pal.setColor(QPalette::PlaceholderText, pal.color(QPalette::ButtonText));
        model_combobox->setPalette(pal);
    }
    connect(model_combobox, &QComboBox::activated, this, [this](int) { handleModelSelection(); });
    if (!pendingModels_.empty()) {
        setModelList(pendingModels_, pendingModelIndex_);
        pendingModels_.clear();
    }

    auto* middle = new QWidget(inputArea);
    inputLayout->addWidget(middle, 1);
    auto* middleLayout = new QHBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);

    // left side: the blend slider between its two labels
    auto* left = new QWidget(middle);
    middleLayout->addWidget(left, 0);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* upper = new QLabel("filtered", left);
    upper->setFont(uiFont(12));
    leftLayout->addWidget(upper, 0, Qt::AlignHCenter);
    filterPercent_slider = new RealSlider(1.0, 0.0, 0.01, Qt::Vertical, 250, true, left);
    filterPercent_slider->slider()->setFixedWidth(30);
    filterPercent_slider->setValueFont(uiFont(10));
    filterPercent_slider->setCursor(Qt::PointingHandCursor);
    filterPercent_slider->setTroughRepeat(kBlendTroughDelayMs, kBlendTroughRepeatMs);
    filterPercent_slider->bindVariable(filterPercent_var);
    filterPercent_slider->setChangeHandler([this](double v) { handleFilterPercent(v); });
    filterPercent_slider->setProperty(kWheelProperty, kWheelBlend);
    bindHover(filterPercent_slider);
    leftLayout->addWidget(filterPercent_slider, 0, Qt::AlignHCenter);
    auto* lower = new QLabel("original", left);
    lower->setFont(uiFont(12));
    leftLayout->addWidget(lower, 0, Qt::AlignHCenter);
    leftLayout->addStretch(1);

    // right side: the waterfall and the bar of buttons under it
    auto* right = new QWidget(middle);
    middleLayout->addWidget(right, 1);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    canvas = new ImageCanvas(kCanvasWidth, kCanvasHeight, right);
    canvas->viewport()->setCursor(Qt::CrossCursor);
    canvas->setProperty(kWheelProperty, kWheelBlend);
    rightLayout->addWidget(canvas, 0, Qt::AlignTop | Qt::AlignLeft);

    auto* bar = new QWidget(right);
    rightLayout->addWidget(bar, 0, Qt::AlignLeft);
    rightLayout->addStretch(1);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addSpacing(75);
    stats_btn_widget = makeButton(bar, "info", true);
    connect(stats_btn_widget, &QPushButton::clicked, this, [this] { show_infoWindow(); });
    bindHover(stats_btn_widget);
    barLayout->addWidget(stats_btn_widget);
    graph_btn_widget = makeButton(bar, "graph", true);
    connect(graph_btn_widget, &QPushButton::clicked, this, [this] { handleGraphButton(); });
    bindHover(graph_btn_widget);
    barLayout->addWidget(graph_btn_widget);
    settings_btn_widget = makeButton(bar, "options", true);
    connect(settings_btn_widget, &QPushButton::clicked, this, [this] { loadSettingWindow(); });
    bindHover(settings_btn_widget);
    barLayout->addWidget(settings_btn_widget);

    auto* volumeFrame = new QWidget(bar);
    barLayout->addWidget(volumeFrame);
    auto* volumeLayout = new QHBoxLayout(volumeFrame);
    volumeLayout->setContentsMargins(0, 0, 0, 0);
    volume_label = new QLabel(" volume", volumeFrame);
    volume_label->setFont(uiFont(12));
    volume_label->setProperty(kWheelProperty, kWheelVolume);
    volumeLayout->addWidget(volume_label);
    volSlider = new RealSlider(-2.0, 2.0, 0.1, Qt::Horizontal, 150, true, volumeFrame);
    volSlider->setCursor(Qt::PointingHandCursor);
    volSlider->bindVariable(post_gain_var);
    volSlider->setChangeHandler([this](double v) { handleVolume(v); });
    volSlider->setProperty(kWheelProperty, kWheelVolume);
    bindHover(volSlider);
    volumeLayout->addWidget(volSlider);
    volumeLayout->addSpacing(5);

    mute_btn_widget = makeButton(bar, "mute", true);
    connect(mute_btn_widget, &QPushButton::clicked, this, [this] { handleMuteButton(); });
    live_btn_widget = makeButton(bar, "live", false);
    connect(live_btn_widget, &QPushButton::clicked, this, [this] { handleLiveButton(); });
    bypass_btn_widget = makeButton(bar, "bypass", true);
    connect(bypass_btn_widget, &QPushButton::clicked, this, [this] { handleBypassButton(); });
    for (QPushButton* b : {mute_btn_widget, live_btn_widget, bypass_btn_widget}) {
        bindHover(b);
        b->setProperty(kWheelProperty, kWheelVolume);
        barLayout->addWidget(b);
    }
    for (QPushButton* b : {stats_btn_widget, graph_btn_widget, settings_btn_widget, mute_btn_widget,
                           bypass_btn_widget})
        setSunken(b, false);

    // The status line keeps a fixed 150 x 20 box whatever its text.
    auto* statusFrame = new QWidget(bar);
    statusFrame->setFixedSize(150, 20);
    barLayout->addWidget(statusFrame);
    cbDrift_label = new QLabel("", statusFrame);
    cbDrift_label->setFont(uiFont(12));
    cbDrift_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    cbDrift_label->setGeometry(0, 0, 150, 20);

    img = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    image_on_canvas = canvas->canvasScene()->addPixmap(QPixmap::fromImage(img));
    image_on_canvas->setPos(0, 0);
    canvas->onLeftClick = [this](double x, double y) { buttonClickOnCanvas(x, y); };

    describeControls(*this);
    handleLiveButton(false);
    centerWindow(root);
    after_id = after(kFirstTimerPassMs, [this] { guiTimerFunction(); });
}

void clientGui::runGui() {
    buildMainWindow();
    root->show();
    QApplication::exec();
    std::cout << "finished gui mainloop..." << std::endl;
}

void clientGui::buttonClickOnCanvas(double x, double y) {
    if (kPlotLeft < x && x < kPlotLeft + kPlotWidth && kPlotTop < y && y < kPlotTop + kPlotHeight) {
        const double fraction = (kPlotWidth - (x - kPlotLeft)) / kPlotWidth;
        if (args.graph) args.graph->set_time_shift(fraction);
        if (live_btn_widget) live_btn_widget->setEnabled(true);
    } else {
        if (args.graph) args.graph->clear_time_shift();
        handleLiveButton(false);
    }
}

QRect clientGui::centeredGeometry(int screenWidth, int screenHeight, int width, int height,
                                  int xOffset, int yOffset) {
    const double x = screenWidth / 2.0 - width / 2.0 + xOffset;
    const double y = screenHeight / 2.0 - height / 2.0 - 50 + yOffset;
    return QRect(static_cast<int>(x), static_cast<int>(y), width, height);
}

void clientGui::centerWindow(QWidget* win, int xOffset, int yOffset) {
    if (!win) return;
    QScreen* screen = root && root->screen() ? root->screen() : QApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize(0, 0);
    win->ensurePolished();
    if (win->layout()) win->layout()->activate();
    const int width = std::max(win->width(), win->sizeHint().width());
    const int height = std::max(win->height(), win->sizeHint().height());
    const QRect centred =
        centeredGeometry(screenSize.width(), screenSize.height(), width, height, xOffset, yOffset);
    win->setGeometry(screen ? keepInside(centred, screen->availableGeometry()) : centred);
}

QRect clientGui::keepInside(const QRect& window, const QRect& available) {
    if (available.isEmpty() || available.contains(window)) return window;
    // The far edge first, then the near one, so the near edge wins for an oversized window.
    const int x =
        std::max(available.left(), std::min(window.x(), available.right() + 1 - window.width()));
    const int y =
        std::max(available.top(), std::min(window.y(), available.bottom() + 1 - window.height()));
    return QRect(x, y, window.width(), window.height());
}

int clientGui::after(int ms, std::function<void()> fn) {
    const int id = nextAfterId_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    pending_[id] = timer;
    connect(timer, &QTimer::timeout, this, [this, id, fn = std::move(fn)] {
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        it->second->deleteLater();
        pending_.erase(it);
        fn();
    });
    timer->start(ms);
    return id;
}

void clientGui::after_cancel(int id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    pending_.erase(it);
}

void clientGui::quitAfterWindowClosed() {
    std::cout << "closing gui scheduler..." << std::endl;
    while (!pending_.empty()) after_cancel(pending_.begin()->first);
    std::cout << "destroying main window..." << std::endl;
    if (login_screen) {
        login_screen->deleteLater();
        login_screen = nullptr;
    }
    if (root) {
        QWidget* window = root;
        root = nullptr;
        // Every widget goes with the window; late calls from other threads must find none.
        forgetWidgets();
        window->hide();
        window->deleteLater();
    }
    QApplication::quit();
}

void clientGui::forgetWidgets() {
    settingsWindowOpen = false;
    reportsWindowOpen = false;
    logWindowOpen = false;
    model_combobox = nullptr;
    filterPercent_slider = nullptr;
    canvas = nullptr;
    image_on_canvas = nullptr;
    line = nullptr;
    placedLineAt = 0;
    stats_btn_widget = graph_btn_widget = settings_btn_widget = nullptr;
    volume_label = nullptr;
    volSlider = nullptr;
    mute_btn_widget = live_btn_widget = bypass_btn_widget = nullptr;
    cbDrift_label = nullptr;
    forgetSettingsWidgets();
    login_screen = nullptr;
    login_message_label = nullptr;
    username_entry = password_entry = nullptr;
    login_btn_widget = nullptr;
    forgetReportWidgets();
    log_screen = nullptr;
    followLog_widget = nullptr;
    log_data = nullptr;
}

// ==== interface timer =========================================================================

void clientGui::guiTimerFunction() {
    // 1. Rescheduling comes first, so that a failing step ends only this pass.
    if (!(args.shared && args.shared->system_done()))
        after_id = after(kTimerPeriodMs, [this] { guiTimerFunction(); });
    try {
        timerPass();
    } catch (const std::exception& e) {
        std::cerr << "gui timer: error: " << e.what() << std::endl;
    }
}

void clientGui::timerPass() {
    audio_client* client = args.client;
    Soundcard* soundcard = args.soundcard;
    MultiServer_Internet* internet = args.internet;

    // 2. file label
    if (settingsWindowOpen && sendfile_label) {
        const std::string file = client ? engineSendFile() : std::string();
        sendfile_label->setText(file.empty() ? QString(kNoRecordingPlaying)
                                             : "playing: " + baseName(file));
    }

    // 3. pop-ups, one modal box at a time. The box runs its own event loop, in which the next
    // passes come due: they run every other step on schedule and leave the queue to this one.
    if (!popupOpen_) {
        popupOpen_ = true;
        std::string popup;
        while (popupQ.try_dequeue(popup)) {
            if (showPopup) showPopup(QString::fromStdString(popup));
            if (!root) break;  // the program was closed from within the box
        }
        popupOpen_ = false;
        if (!root) return;
    }

    // 4. login request
    if (triggerLogin) {
        log("gui timer: info: login triggered");
        triggerLogin = false;
        std::string message;
        {
            std::lock_guard<std::mutex> guard(loginMessageLock);
            message = loginMessage;
        }
        load_login(QString::fromStdString(message));
    }

    // 5., 6. user messages and log lines
    if (args.shared) {
        std::string line;
        while (args.shared->displayMessageQ.try_dequeue(line))
            displayMessage(QString::fromStdString(line));
        while (args.shared->logMessageQ.try_dequeue(line)) displayLog(QString::fromStdString(line));
    }

    // 7. connection report
    if (reportsWindowOpen && clientId_data) {
        const ConnectionReport r = connectionReport();
        if (r.online) {
            clientId_data->setText("ID: " + QString::fromStdString(r.clientId));
            setBackground(clientId_data, QColor("green"));
        } else {
            clientId_data->setText("No ID");
            setBackground(clientId_data, QColor("red"));
        }
        connected_data->setText(
            QString("Connected to %1 of %2 servers").arg(r.connectedCnt).arg(r.serverCnt));
        setBackground(connected_data, QColor(countColour(r.connectedCnt, r.serverCnt)));
        auth_data->setText(
            QString("Logged into %1 of %2 servers").arg(r.loggedInCnt).arg(r.serverCnt));
        setBackground(auth_data, QColor(countColour(r.loggedInCnt, r.serverCnt)));
        if (soundcard && soundcard->online) {
            soundcard_data->setText("Soundcard online");
            setBackground(soundcard_data, QColor("green"));
        } else {
            soundcard_data->setText("Soundcard offline");
            setBackground(soundcard_data, QColor("orange"));
        }
    }

    // 8. recording countdown
    if (client && client->saveFeed && !saveTime_var->get().empty()) {
        const double now = timeNow();
        if (now - recStartTime >= kRecordingMinuteSeconds) {
            recStartTime = now;
            long long minutes = 0;
            bool readable = true;
            try {
                std::size_t used = 0;
                const std::string text = saveTime_var->get();
                minutes = std::stoll(text, &used);
                readable = text.find_first_not_of(" \t", used) == std::string::npos;
            } catch (const std::exception&) {
                readable = false;
            }
            // Text that is no whole number leaves the recording to the check box.
            if (readable) {
                if (minutes > 0) {
                    minutes -= 1;
                    saveTime_var->set(static_cast<int>(minutes));
                }
                if (minutes <= 0) saveStop();
            }
        }
    }

    // 9. waterfall: only the newest image is converted
    if (args.graph) {
        std::optional<RgbImage> last;
        while (auto item = args.graph->fromWaterfallQ.get_nowait()) last = std::move(item);
        if (last && image_on_canvas) showImage(image_on_canvas, img, *last);

        // 10. statistics: reports are logged, the image shown only when it came last
        std::optional<StatsOutput> lastStats;
        while (auto item = args.graph->fromStatsQ.get_nowait()) {
            if (item->report) log(*item->report);
            lastStats = std::move(item);
        }
        if (lastStats && lastStats->image && reportsWindowOpen && statsImage_on_canvas)
            showImage(statsImage_on_canvas, img2, *lastStats->image);

        // 11. time-shift marker
        if (canvas) {
            if (args.graph->time_shift_active()) {
                const double x = args.graph->get_red_line_position();
                if (placedLineAt != 0 && line) {
                    delete line;
                    line = nullptr;
                }
                placedLineAt = x;
                QPen pen(QColor("green"));
                pen.setWidth(4);
                // 3 px drawn, 5 px blank; the pattern counts in pen widths. A flat cap keeps each
                // dash its length, and one line (not the two edges of a zero-width rectangle)
                // keeps the gaps open.
                pen.setDashPattern({3.0 / 4.0, 5.0 / 4.0});
                pen.setCapStyle(Qt::FlatCap);
                line = canvas->canvasScene()->addLine(x, kMarkerTop, x, kMarkerBottom, pen);
            } else if (placedLineAt != 0) {
                placedLineAt = 0;
                delete line;
                line = nullptr;
            }
        }
    }

    // 12. status line
    if (cbDrift_label) {
        if (client && client->standby) {
            cbDrift_label->setText(QString::fromStdString(engineStandbyText()));
            setTextColour(cbDrift_label, Qt::red);
        } else {
            cbDrift_label->setText(soundcard ? QString::fromStdString(soundcardDisplayTxt())
                                             : QString());
            setTextColour(cbDrift_label, Qt::black);
        }
    }

    // 13. maximum-buffer save
    bool save = false;
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        const ConfigDict current = args.confDict.value("max_buffer", ConfigDict());
        if (last_max_buffer != current) {
            last_max_buffer = current;
            save = true;
        }
    }
    if (save) saveConfig();

    // 14. clipping warning, red for one pass
    if (volSlider) {
        if (soundcard && soundcard->clipping_detected) {
            volSlider->setTroughColor("red");
            soundcard->clipping_detected = false;
        } else {
            volSlider->setTroughColor("gray");
        }
    }
    (void)internet;
}

const char* clientGui::countColour(int count, int total) {
    if (count == total) return "green";
    if (count == 0) return "red";
    return "orange";
}

void clientGui::showImage(QGraphicsPixmapItem* item, QImage& keep, const RgbImage& image) {
    const std::size_t needed = static_cast<std::size_t>(image.width) * image.height * 3;
    if (image.width <= 0 || image.height <= 0 || image.rgb.size() < needed)
        throw std::runtime_error("image of " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " with " +
                                 std::to_string(image.rgb.size()) + " bytes");
    // Expanded straight into the 32-bit layout the screen uses, so making the pixmap is a copy
    // rather than a second conversion pass.
    if (keep.width() != image.width || keep.height() != image.height ||
        keep.format() != QImage::Format_RGB32)
        keep = QImage(image.width, image.height, QImage::Format_RGB32);
    const std::uint8_t* src = image.rgb.data();
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(keep.scanLine(y));
        for (int x = 0; x < image.width; ++x, src += 3) row[x] = qRgb(src[0], src[1], src[2]);
    }
    item->setPixmap(QPixmap::fromImage(keep));
}

void clientGui::displayMessage(const QString& message) {
    if (reportsWindowOpen && messages_data) appendLine(messages_data, message);
    messageText += message + "\n";
}

void clientGui::displayLog(const QString& message) {
    if (logWindowOpen && log_data) {
        appendLine(log_data, message);
        if (followLog_var->get() == "1") scrollToEnd(log_data);
    }
    logText += message + "\n";
}

// ==== settings window =========================================================================

void clientGui::loadSettingWindow() {
    if (settingsWindowOpen) {
        settingsWindowClosed();
        setSunken(settings_btn_widget, false);
        return;
    }
    setSunken(settings_btn_widget, true);
    settingsWindow = new QWidget(root, Qt::Window);
    settingsWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    settingsWindow->setWindowTitle("Options - Hushline");
    auto* windowLayout = new QVBoxLayout(settingsWindow);
    auto* outer = new QWidget(settingsWindow);
    windowLayout->addWidget(outer, 1, Qt::AlignLeft | Qt::AlignTop);
    buildSettingsControls(outer);

    settingsWindowOpen = true;
    handleFeed(false);
    handleSaveFeed(false);
    handleStreamIdEntry(false);

    describeControls(*this);
    centerWindow(settingsWindow);
    settingsWindow->setWindowModality(Qt::ApplicationModal);
    settingsWindow->show();
    settingsWindow->activateWindow();
    settingsWindow->setFocus();
}

namespace {

QCheckBox* makeCheck(QWidget* parent, const QString& text, InterfaceVar* var) {
    auto* box = new QCheckBox(text, parent);
    box->setFont(uiFont(12));
    box->setChecked(var->get() == "1");
    QObject::connect(var, &InterfaceVar::changed, box, [box](const QString& v) {
        const QSignalBlocker block(box);
        box->setChecked(v == "1");
    });
    return box;
}

QLineEdit* makeEntry(QWidget* parent, InterfaceVar* var, int chars, const QFont& font) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(font);
    entry->setText(var->text());
    const QFontMetrics metrics(font);
    entry->setFixedWidth(metrics.horizontalAdvance(QString(chars, '0')) + 10);
    QObject::connect(var, &InterfaceVar::changed, entry, [entry](const QString& v) {
        if (entry->text() != v) entry->setText(v);
    });
    QObject::connect(entry, &QLineEdit::textEdited, var, [var](const QString& v) { var->set(v); });
    return entry;
}

QLabel* makeLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(12));
    return label;
}

QFrame* makeSeparator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The label for a configured device index, if the index is in the catalogue's map.
template <class Map>
std::optional<std::string> labelFor(const Map& byIndex, long long index) {
    for (const auto& [i, label] : byIndex)
        if (static_cast<long long>(i) == index) return label;
    return std::nullopt;
}

}  // namespace

void clientGui::buildSettingsControls(QWidget* outer) {
    auto* layout = new QVBoxLayout(outer);
    layout->setContentsMargins(4, 4, 4, 4);
    auto addRow = [&](QWidget* row) { layout->addWidget(row, 0, Qt::AlignLeft); };
    auto hrow = [&]() {
        auto* row = new QWidget(outer);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        addRow(row);
        return std::pair<QWidget*, QHBoxLayout*>(row, l);
    };

    long long t, configuredInput, configuredOutput;
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        t = configInt(args.confDict.value("input_type", ConfigDict(-1)));
        configuredInput = configInt(args.confDict.value("input_device", ConfigDict(-1)));
        configuredOutput = configInt(args.confDict.value("output_device", ConfigDict(-1)));
    }
    Soundcard* sc = args.soundcard;
    if (sc) {
        // A failing device query keeps the last catalogue; the window still opens.
        try {
            sc->build_index_dict(false);
        } catch (const std::exception& e) {
            log("settings: error: could not list the sound devices:", std::string(e.what()));
        }
    }
    const long long types = sc ? static_cast<long long>(sc->inputTypes.size()) : 0;
    const bool typeValid = 0 <= t && t < types;

    // row 1: send and listen check boxes beside the device menus
    auto [row1, row1Layout] = hrow();
    auto* leftColumn = new QWidget(row1);
    auto* leftLayout = new QVBoxLayout(leftColumn);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* rightColumn = new QWidget(row1);
    auto* rightLayout = new QVBoxLayout(rightColumn);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    row1Layout->addWidget(leftColumn);
    row1Layout->addWidget(rightColumn);

    feed_widget = makeCheck(leftColumn, "filter signal at the server from INPUT DEVICE:", feed_var);
    connect(feed_widget, &QCheckBox::clicked, this, [this](bool on) {
        feed_var->set(on ? "1" : "0");
        handleFeed();
    });
    bindHover(feed_widget);
    leftLayout->addWidget(feed_widget, 0, Qt::AlignTop | Qt::AlignLeft);

    inputDevDropbox = new OptionMenu(inputDevice_var, rightColumn);
    inputDevDropbox->setMinimumWidth(
        inputDevDropbox->fontMetrics().horizontalAdvance(QString(50, '0')));
    if (typeValid) {
        if (auto label = labelFor(sc->inputDevicesByTypeNumInputNum[t], configuredInput))
            inputDevice_var->set(*label);
        for (const auto& label : sc->inputDevicesByTypeNum[t])
            inputDevDropbox->addItem(QString::fromStdString(label),
                                     [this](const QString& l) { handleInputDevice(l); });
    } else {
        inputDevDropbox->addItem(kFirstSelectApi,
                                 [this](const QString& l) { handleInputDevice(l); });
    }
    rightLayout->addWidget(inputDevDropbox, 0, Qt::AlignTop);

    playMyFeed_widget =
        makeCheck(leftColumn, "listen to my signal on the OUTPUT DEVICE:", playMyFeed_var);
    connect(playMyFeed_widget, &QCheckBox::clicked, this, [this](bool on) {
        playMyFeed_var->set(on ? "1" : "0");
        handlePlayMyFeed();
    });
    bindHover(playMyFeed_widget);
    leftLayout->addWidget(playMyFeed_widget, 0, Qt::AlignBottom | Qt::AlignLeft);

    outputDevDropbox = new OptionMenu(outputDevice_var, rightColumn);
    outputDevDropbox->setMinimumWidth(inputDevDropbox->minimumWidth());
    if (typeValid) {
        if (auto label = labelFor(sc->outputDevicesByTypeNumOutputNum[t], configuredOutput))
            outputDevice_var->set(*label);
        for (const auto& label : sc->outputDevicesByTypeNum[t])
            outputDevDropbox->addItem(QString::fromStdString(label),
                                      [this](const QString& l) { handleOutputDevice(l); });
    } else {
        outputDevDropbox->addItem(kFirstSelectApi,
                                  [this](const QString& l) { handleOutputDevice(l); });
    }
    rightLayout->addWidget(outputDevDropbox, 0, Qt::AlignBottom);

    // row 2: another user's stream, the host interface and the activation
    auto [row2, row2Layout] = hrow();
    streamId_label = makeLabel(row2, "or listen to other signal by id:");
    row2Layout->addWidget(streamId_label);
    streamId_entry = makeEntry(row2, streamId_var, 6, QFont("calibre", 11, QFont::Bold));
    connect(streamId_entry, &QLineEdit::returnPressed, this, [this] { handleStreamIdEntry(); });
    bindHover(streamId_entry);
    row2Layout->addWidget(streamId_entry);
    streamId_label->setEnabled(false);
    streamId_entry->setEnabled(false);
    row2Layout->addSpacing(65);
    row2Layout->addWidget(makeLabel(row2, "windows api:"));
    inputTypeDropbox = new OptionMenu(inputType_var, row2);
    if (sc)
        for (const auto& name : sc->inputTypes)
            inputTypeDropbox->addItem(QString::fromStdString(name),
                                      [this](const QString& l) { handleInputType(l); });
    if (typeValid) inputType_var->set(sc->inputTypes[t]);
    row2Layout->addWidget(inputTypeDropbox);
    row2Layout->addSpacing(10);
    select_sound_btn_widget = makeButton(row2, "activate settings", false);
    connect(select_sound_btn_widget, &QPushButton::clicked, this,
            [this] { handleActivateSound(); });
    bindHover(select_sound_btn_widget);
    row2Layout->addWidget(select_sound_btn_widget);
    handleActivateSound(false);

    layout->addSpacing(10);
    layout->addWidget(makeSeparator(outer));
    layout->addSpacing(10);

    // rows 3 and 4: the recording
    auto [row3, row3Layout] = hrow();
    saveDesc_label = makeLabel(row3, "RECORDING description");
    row3Layout->addWidget(saveDesc_label);
    const QFont entryFont("calibre", 10, QFont::Normal);
    saveDesc_entry = makeEntry(row3, saveDesc_var, 60, entryFont);
    bindHover(saveDesc_entry);
    row3Layout->addWidget(saveDesc_entry);
    saveTime_label = makeLabel(row3, " minutes");
    row3Layout->addWidget(saveTime_label);
    saveTime_entry = makeEntry(row3, saveTime_var, 4, entryFont);
    bindHover(saveTime_entry);
    row3Layout->addWidget(saveTime_entry);

    auto [row4, row4Layout] = hrow();
    saveFeed_widget = makeCheck(row4,
                                "start a RECORDING and send it to the server - should be PURE "
                                "NOISE and 30 minutes for training",
                                saveFeed_var);
    connect(saveFeed_widget, &QCheckBox::clicked, this, [this](bool on) {
        saveFeed_var->set(on ? "1" : "0");
        handleSaveFeed();
    });
    bindHover(saveFeed_widget);
    row4Layout->addWidget(saveFeed_widget);

    layout->addSpacing(10);
    layout->addWidget(makeSeparator(outer));
    layout->addSpacing(10);

    // rows 5 to 7: wheel, buffer, band-pass
    auto [row5, row5Layout] = hrow();
    mouseInvert_widget =
        makeCheck(row5, "invert mousewheel control of original / filter slider", mouseInvert_var);
    connect(mouseInvert_widget, &QCheckBox::clicked, this, [this](bool on) {
        mouseInvert_var->set(on ? "1" : "0");
        handleMouseInvert();
    });
    bindHover(mouseInvert_widget);
    row5Layout->addWidget(mouseInvert_widget);

    auto [row6, row6Layout] = hrow();
    row6Layout->addWidget(makeLabel(row6, "max audio buffer (ms)"));
    row6Layout->addSpacing(71);
    bufferSlider = new RealSlider(50, 1000, 50, Qt::Horizontal, 150, true, row6);
    bufferSlider->setCursor(Qt::PointingHandCursor);
    bufferSlider->bindVariable(maxBuffer_var);
    bufferSlider->setChangeHandler([this](double v) { handleMaxBuffer(v); });
    bindHover(bufferSlider);
    row6Layout->addWidget(bufferSlider);
    row6Layout->addWidget(makeLabel(row6, "(default 200 ms)"));

    auto* radios = new QWidget(outer);
    auto* radiosLayout = new QVBoxLayout(radios);
    radiosLayout->setContentsMargins(0, 0, 0, 0);
    addRow(radios);
    static const char* const kBandpassTexts[] = {
        "No bandpass (default)", "post-filter cw bandpass 500Hz-750Hz",
        "post-filter cw bandpass 750Hz-1000Hz", "post-filter cw bandpass 1000Hz-1250Hz"};
    bandpass_widgets.clear();
    for (int code = 0; code < 4; ++code) {
        auto* radio = new QRadioButton(kBandpassTexts[code], radios);
        radio->setAutoExclusive(false);
        radio->setChecked(bandpass_var->get() == std::to_string(code));
        connect(radio, &QRadioButton::clicked, this, [this, code] {
            bandpass_var->set(code);
            handleBandpass();
        });
        connect(bandpass_var, &InterfaceVar::changed, radio,
                [radio, code](const QString& v) { radio->setChecked(v == QString::number(code)); });
        bindHover(radio);
        radiosLayout->addWidget(radio, 0, Qt::AlignLeft);
        bandpass_widgets.push_back(radio);
    }

    layout->addSpacing(10);
    layout->addWidget(makeSeparator(outer));
    layout->addSpacing(10);

    // row 8: feeding a recording
    auto [row8, row8Layout] = hrow();
    row8Layout->addWidget(makeLabel(row8, "play a recording: "));
    file_btn_widget = new QPushButton("choose the file", row8);
    file_btn_widget->setAutoDefault(false);
    connect(file_btn_widget, &QPushButton::clicked, this, [this] { handleSelectFile(); });
    row8Layout->addWidget(file_btn_widget);
    row8Layout->addSpacing(10);
    row8Layout->addWidget(makeLabel(row8, " file position"));
    slider3 = new RealSlider(0, 1, 0.01, Qt::Horizontal, 150, true, row8);
    slider3->bindVariable(fileOffset_var);
    slider3->setChangeHandler([this](double v) { handleFileOffset(v); });
    bindHover(slider3);
    row8Layout->addWidget(slider3);
    row8Layout->addSpacing(10);
    const std::string file = engineSendFile();
    sendfile_label =
        makeLabel(row8, file.empty() ? QString(kNoRecordingPlaying) : "playing: " + baseName(file));
    row8Layout->addWidget(sendfile_label);
}

void clientGui::forgetSettingsWidgets() {
    settingsWindow = nullptr;
    feed_widget = playMyFeed_widget = saveFeed_widget = mouseInvert_widget = nullptr;
    inputDevDropbox = outputDevDropbox = inputTypeDropbox = nullptr;
    streamId_label = saveDesc_label = saveTime_label = sendfile_label = nullptr;
    streamId_entry = saveDesc_entry = saveTime_entry = nullptr;
    select_sound_btn_widget = file_btn_widget = nullptr;
    bufferSlider = slider3 = nullptr;
    bandpass_widgets.clear();
}

void clientGui::settingsWindowClosed() {
    settingsWindowOpen = false;
    setSunken(settings_btn_widget, false);
    if (settingsWindow) {
        QWidget* w = settingsWindow;
        forgetSettingsWidgets();
        w->hide();
        w->deleteLater();
    }
}

void clientGui::handleInputType(const QString& line) {
    Soundcard* sc = args.soundcard;
    if (!sc) return;
    const std::string name = line.toStdString();
    long long k = -1;
    for (std::size_t i = 0; i < sc->inputTypes.size(); ++i)
        if (sc->inputTypes[i] == name) k = static_cast<long long>(i);
    long long configuredType, configuredInput, configuredOutput;
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        configuredType = configInt(args.confDict.value("input_type", ConfigDict(-1)));
        configuredInput = configInt(args.confDict.value("input_device", ConfigDict(-1)));
        configuredOutput = configInt(args.confDict.value("output_device", ConfigDict(-1)));
    }
    // The rebuilt menus only set their variable; the button keeps the state set below.
    auto fill = [&](InterfaceVar* var, OptionMenu* menu, const auto& byName, const auto& byTypeNum,
                    const auto& labelsByTypeNum, long long configured) {
        var->set("");
        if (menu) menu->clearItems();
        auto labels = byName.find(name);
        if (labels != byName.end() && menu)
            for (const auto& label : labels->second) menu->addItem(QString::fromStdString(label));
        if (k < 0) return;
        if (configuredType == k) {
            auto map = byTypeNum.find(static_cast<int>(k));
            if (map != byTypeNum.end())
                if (auto label = labelFor(map->second, configured)) var->set(*label);
        } else {
            auto list = labelsByTypeNum.find(static_cast<int>(k));
            if (list != labelsByTypeNum.end() && !list->second.empty())
                var->set(list->second.front());
        }
    };
    fill(inputDevice_var, inputDevDropbox, sc->inputDevicesByTypeName,
         sc->inputDevicesByTypeNumInputNum, sc->inputDevicesByTypeNum, configuredInput);
    fill(outputDevice_var, outputDevDropbox, sc->outputDevicesByTypeName,
         sc->outputDevicesByTypeNumOutputNum, sc->outputDevicesByTypeNum, configuredOutput);
    handleActivateSound(false);
}

void clientGui::handleInputDevice(const QString& /*line*/) {
    handleActivateSound(false);
}

void clientGui::handleOutputDevice(const QString& /*line*/) {
    handleActivateSound(false);
}

void clientGui::handleActivateSound(bool guiTriggered) {
    Soundcard* sc = args.soundcard;
    auto enable = [this](bool on) {
        if (select_sound_btn_widget) select_sound_btn_widget->setEnabled(on);
    };
    if (!sc) return enable(false);
    const std::string type = inputType_var->get();
    const std::string input = inputDevice_var->get();
    const std::string output = outputDevice_var->get();
    long long k = -1;
    for (std::size_t i = 0; i < sc->inputTypes.size(); ++i)
        if (sc->inputTypes[i] == type) k = static_cast<long long>(i);
    if (k < 0) return enable(false);
    auto inMap = sc->inputDevicesByTypeNameInputName.find(type);
    auto outMap = sc->outputDevicesByTypeNameOutputName.find(type);
    if (inMap == sc->inputDevicesByTypeNameInputName.end() ||
        outMap == sc->outputDevicesByTypeNameOutputName.end())
        return enable(false);
    auto in = inMap->second.find(input);
    auto out = outMap->second.find(output);
    if (in == inMap->second.end() || out == outMap->second.end()) return enable(false);
    const long long i = in->second;
    const long long o = out->second;
    if (guiTriggered)
        sc->bring_up_soundcard(static_cast<int>(k), static_cast<int>(i), static_cast<int>(o));
    bool same;
    {
        std::lock_guard<std::mutex> guard(args.confDictLock);
        same = configInt(args.confDict.value("input_type", ConfigDict(-1))) == k &&
               configInt(args.confDict.value("input_device", ConfigDict(-1))) == i &&
               configInt(args.confDict.value("output_device", ConfigDict(-1))) == o;
    }
    enable(!same);
}

// ==== login window ============================================================================

void clientGui::load_login(const QString& message) {
    if (!root) return;
    if (login_screen) {
        // One window at a time: a new request only refreshes its reason.
        login_message_label->setText(message);
        login_screen->raise();
        return;
    }
    login_screen = new QWidget(root, Qt::Window);
    login_screen->setAttribute(Qt::WA_DeleteOnClose, false);
    login_screen->setWindowTitle("Login");
    login_screen->resize(300, 220);
    auto* layout = new QVBoxLayout(login_screen);
    auto centred = [&](QWidget* w) { layout->addWidget(w, 0, Qt::AlignHCenter); };

    login_message_label = new QLabel(message, login_screen);
    setTextColour(login_message_label, QColor("red"));
    centred(login_message_label);
    centred(new QLabel("Please enter details below to login", login_screen));
    centred(new QLabel("", login_screen));
    centred(new QLabel("Username", login_screen));
    username_entry = makeEntry(login_screen, username_var, 20, login_screen->font());
    centred(username_entry);
    centred(new QLabel("", login_screen));
    centred(new QLabel("Password", login_screen));
    password_entry = makeEntry(login_screen, password_var, 20, login_screen->font());
    password_entry->setEchoMode(QLineEdit::Password);
    password_entry->setStyleSheet("lineedit-password-character: 42");  // "*"
    centred(password_entry);
    centred(new QLabel("", login_screen));
    login_btn_widget = new QPushButton("Login", login_screen);
    login_btn_widget->setAutoDefault(false);
    login_btn_widget->setFixedWidth(
        login_btn_widget->fontMetrics().horizontalAdvance("0000000000") + 12);
    connect(login_btn_widget, &QPushButton::clicked, this, [this] { handle_login_verify(); });
    centred(login_btn_widget);

    describeControls(*this);
    centerWindow(login_screen);
    login_screen->setWindowModality(Qt::ApplicationModal);
    login_screen->show();
    username_entry->setFocus();
    login_screen->activateWindow();
}

void clientGui::closeLoginScreen() {
    if (!login_screen) return;
    QWidget* w = login_screen;
    login_screen = nullptr;
    login_message_label = nullptr;
    username_entry = password_entry = nullptr;
    login_btn_widget = nullptr;
    w->hide();
    w->deleteLater();
}

void clientGui::handle_login_verify() {
    closeLoginScreen();
    if (args.internet) args.internet->send_login();
}

void clientGui::handle_login_verify_event() {
    handle_login_verify();
}

void clientGui::loginWindowClosed() {
    closeLoginScreen();
    if (args.client) args.client->done = true;
    quitAfterWindowClosed();
}

// ==== information and log windows =============================================================

void clientGui::show_infoWindow() {
    if (reportsWindowOpen) {
        reportWindowClosed();
        setSunken(stats_btn_widget, false);
        return;
    }
    setSunken(stats_btn_widget, true);
    report_screen = new QWidget(root, Qt::Window);
    report_screen->setAttribute(Qt::WA_DeleteOnClose, false);
    report_screen->setWindowTitle("Info - Hushline");
    report_screen->resize(800, 560);
    auto* layout = new QVBoxLayout(report_screen);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* topRow = new QWidget(report_screen);
    auto* topLayout = new QHBoxLayout(topRow);
    topLayout->setContentsMargins(0, 0, 0, 0);
    auto statusBox = [&](QFrame*& frame, QLabel*& label, const QString& text) {
        frame = new QFrame(topRow);
        frame->setFrameShape(QFrame::Box);
        frame->setFrameShadow(QFrame::Sunken);
        frame->setLineWidth(1);
        auto* l = new QHBoxLayout(frame);
        l->setContentsMargins(1, 1, 1, 1);
        label = new QLabel(text, frame);
        label->setFont(uiFont(14));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setTextColour(label, Qt::white);
        l->addWidget(label);
        topLayout->addSpacing(5);
        topLayout->addWidget(frame);
        topLayout->addSpacing(5);
    };
    statusBox(frameAroundClientId, clientId_data, "none");
    statusBox(frameAroundConnected, connected_data, "starting up..");
    statusBox(frameAroundAuth, auth_data, "starting up..");
    statusBox(frameAroundSoundcard, soundcard_data, "starting up..");
    topLayout->addStretch(1);
    layout->addWidget(topRow);

    layout->addSpacing(5);
    auto* messagesFrame = new QWidget(report_screen);
    auto* messagesLayout = new QHBoxLayout(messagesFrame);
    messagesLayout->setContentsMargins(0, 0, 0, 0);
    auto* leftColumn = new QWidget(messagesFrame);
    auto* leftLayout = new QVBoxLayout(leftColumn);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    messages_label = new QLabel("Messages:", leftColumn);
    leftLayout->addWidget(messages_label, 0, Qt::AlignRight | Qt::AlignTop);
    log_btn_widget = makeButton(leftColumn, "full log", true);
    setSunken(log_btn_widget, logWindowOpen);
    connect(log_btn_widget, &QPushButton::clicked, this, [this] { show_logWindow(); });
    bindHover(log_btn_widget);
    leftLayout->addWidget(log_btn_widget, 0, Qt::AlignRight | Qt::AlignBottom);
    messagesLayout->addWidget(leftColumn);
    messages_data = new QPlainTextEdit(messagesFrame);
    const QFontMetrics metrics(messages_data->font());
    messages_data->setMinimumWidth(metrics.horizontalAdvance(QString(75, '0')));
    messages_data->setFixedHeight(metrics.lineSpacing() * 6 + 10);
    messagesLayout->addWidget(messages_data, 1);
    layout->addWidget(messagesFrame);
    layout->addSpacing(5);
    messages_data->setPlainText(messageText);

    statsCanvas = new ImageCanvas(kCanvasWidth, kCanvasHeight, report_screen);
    layout->addStretch(1);
    layout->addWidget(statsCanvas, 0, Qt::AlignBottom);
    img2 = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
    img2.fill(Qt::white);
    statsImage_on_canvas = statsCanvas->canvasScene()->addPixmap(QPixmap::fromImage(img2));
    statsImage_on_canvas->setPos(0, 0);

    if (args.graph) args.graph->cmdStatsQ.put("on");
    describeControls(*this);
    centerWindow(report_screen, -100, 100);
    reportsWindowOpen = true;
    report_screen->show();
    report_screen->raise();
}

void clientGui::forgetReportWidgets() {
    report_screen = nullptr;
    statsCanvas = nullptr;
    statsImage_on_canvas = nullptr;
    frameAroundClientId = frameAroundConnected = frameAroundAuth = frameAroundSoundcard = nullptr;
    clientId_data = connected_data = auth_data = soundcard_data = nullptr;
    messages_label = nullptr;
    log_btn_widget = nullptr;
    messages_data = nullptr;
}

void clientGui::reportWindowClosed() {
    setSunken(stats_btn_widget, false);
    reportsWindowOpen = false;
    if (report_screen) {
        QWidget* w = report_screen;
        forgetReportWidgets();
        w->hide();
        w->deleteLater();
    }
    if (args.graph) args.graph->cmdStatsQ.put("off");
}

void clientGui::show_logWindow() {
    if (logWindowOpen) {
        logWindowClosed();
        setSunken(log_btn_widget, false);
        return;
    }
    setSunken(log_btn_widget, true);
    log_screen = new QWidget(root, Qt::Window);
    log_screen->setAttribute(Qt::WA_DeleteOnClose, false);
    log_screen->setWindowTitle("Full log - Hushline");
    auto* layout = new QVBoxLayout(log_screen);
    followLog_widget = makeCheck(log_screen, "follow the end of the log", followLog_var);
    connect(followLog_widget, &QCheckBox::clicked, this, [this](bool on) {
        followLog_var->set(on ? "1" : "0");
        handleFollowLog();
    });
    bindHover(followLog_widget);
    log_data = new QPlainTextEdit(log_screen);
    log_data->setMaximumBlockCount(static_cast<int>(logText.maxLines()));
    layout->addWidget(log_data, 1);
    layout->addWidget(followLog_widget, 0, Qt::AlignLeft);
    log_data->setPlainText(logText);
    log_data->setReadOnly(true);
    describeControls(*this);
    centerWindow(log_screen, 100, 100);
    logWindowOpen = true;
    log_screen->show();
    log_screen->raise();
    // Scrolling needs the laid-out pane.
    if (followLog_var->get() == "1") scrollToEnd(log_data);
}

void clientGui::logWindowClosed() {
    if (reportsWindowOpen) setSunken(log_btn_widget, false);
    logWindowOpen = false;
    if (log_screen) {
        QWidget* w = log_screen;
        log_screen = nullptr;
        followLog_widget = nullptr;
        log_data = nullptr;
        w->hide();
        w->deleteLater();
    }
}

void clientGui::handleFollowLog(bool /*guiTriggered*/) {
    if (followLog_var->get() == "1" && log_data) scrollToEnd(log_data);
}

// ==== recording and feed controls =============================================================

std::string clientGui::recordingName(const std::string& description) {
    const auto first = description.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return {};
    const auto last = description.find_last_not_of(" \t\n\r\f\v");
    std::string name = description.substr(first, last - first + 1);
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

void clientGui::handleFeed(bool guiTriggered) {
    audio_client* client = args.client;
    if (guiTriggered) {
        log("feed", feed_var->get());
        if (feed_var->get() == "1") {
            if (client) {
                client->feed = true;
                client->sendFile = std::string();
            }
            if (args.internet && args.internet->online) sendClearTwice();
            if (sendfile_label) sendfile_label->setText(kNoRecordingPlaying);
        } else if (client) {
            client->feed = false;
        }
    } else {
        feed_var->set(client && client->feed ? "1" : "0");
    }
    if (settingsWindowOpen && feed_widget) {
        const bool warn = playMyFeed_var->get() == "1" && feed_var->get() == "0";
        setTextColour(feed_widget, warn ? QColor("red") : QColor("black"));
    }
}

void clientGui::handleSaveFeed(bool guiTriggered, bool cmdLineTriggered) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { handleSaveFeed(guiTriggered, cmdLineTriggered); },
            Qt::QueuedConnection);
        return;
    }
    if (cmdLineTriggered) saveFeed_var->set("1");
    if (!guiTriggered) return;
    audio_client* client = args.client;
    if (saveFeed_var->get() == "1") {
        const std::string name = recordingName(saveDesc_var->get());
        ServerHandler* server = args.internet ? onlineServerNow() : nullptr;
        if (name.empty()) {
            saveFeed_var->set("0");
            const char* text = "you must enter a description to record";
            log(text);
            popupQ.enqueue(text);
        } else if (!server || !client) {
            // A recording needs the connection it goes to; without one nothing could stop it
            // cleanly later, so it does not start.
            saveFeed_var->set("0");
            const char* text = "no server is online: the recording was not started";
            log(text);
            popupQ.enqueue(text);
        } else {
            client->saveFeedServer = server;
            client->saveFeed = true;
            server->enqueueTcpMessage("savefeed" + name);
            log("recording started: " + name);
            recStartTime = timeNow();
        }
    } else {
        saveStop();
    }
    handleFeed(false);
}

void clientGui::saveStop() {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [this] { saveStop(); }, Qt::QueuedConnection);
        return;
    }
    saveFeed_var->set("0");
    audio_client* client = args.client;
    if (client) {
        ServerHandler* server = client->saveFeedServer;
        if (server) server->enqueueTcpMessage("savestop");
        client->saveFeed = false;
    }
    saveTime_var->set("");
    log("recording stopped");
    handleFeed(false);
}

void clientGui::handlePlayMyFeed(bool guiTriggered) {
    if (guiTriggered) {
        log("play my feed", playMyFeed_var->get());
        if (args.internet) {
            args.internet->playMyFeed = playMyFeed_var->get() == "1";
            args.internet->handle_read_selection();
        }
    }
    handleFeed(false);
    handleStreamIdEntry(false);
}

void clientGui::handleStreamIdEntry(bool guiTriggered) {
    const bool own = playMyFeed_var->get() == "1";
    if (streamId_label) streamId_label->setEnabled(!own);
    if (streamId_entry) streamId_entry->setEnabled(!own);
    if (guiTriggered && args.internet) args.internet->handle_read_selection();
}

void clientGui::handleSelectFile() {
    const QString chosen = chooseFile ? chooseFile() : QString();
    if (chosen.isEmpty()) return;
    const std::string file = chosen.toStdString();
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
        if (args.client) {
            // The engine keeps the loader and joins it before it goes; a newer choice replaces
            // a load still running.
            args.client->start_load_audio_file(file);
            args.client->feed = false;
        }
        feed_var->set("0");
        fileOffset_var->set(0);
        if (sendfile_label) sendfile_label->setText("playing: " + baseName(file));
        log("send file as feed", file);
    } else {
        log("sendfile error: file could not be found");
    }
    handleFeed(false);
}

void clientGui::handleFileOffset(double offset) {
    audio_client* client = args.client;
    if (!client || engineSendFile().empty()) return;
    client->sendFileChunk =
        static_cast<long long>(offset * static_cast<double>(client->sendFileMaxChunks));
}

void clientGui::handleSendFileUnused() {
    const std::string file =
        recordingName(sendFile_var->get()).empty()
            ? std::string()
            : QString::fromStdString(sendFile_var->get()).trimmed().toStdString();
    std::error_code ec;
    if (!file.empty() && std::filesystem::is_regular_file(file, ec)) {
        if (args.client) args.client->feed = false;
        feed_var->set("0");
        fileOffset_var->set(0);
        log("send file as feed", file);
    } else {
        log("sendfile error: file could not be found");
    }
    handleFeed(false);
}

void clientGui::handleMuteUnused(bool guiTriggered) {
    if (guiTriggered) handleMuteButton();
}

void clientGui::UNUSEDsyncState() {
    if (args.internet) args.internet->handle_read_selection();
}

// ==== what the interface reads of the engine and the network ==================================

clientGui::ConnectionReport clientGui::connectionReport() {
    ConnectionReport r;
    MultiServer_Internet* internet = args.internet;
    if (!internet) return r;
    ServerHandler* online = internet->onlineServer;
    if (internet->online && online) {
        r.online = true;
        r.clientId = online->clientId.get();
    }
    for (ServerHandler* server : internet->servers) {
        if (!server || server->server_removed) continue;
        ++r.serverCnt;
        if (!server->tcpOnline) continue;
        ++r.connectedCnt;
        if (!server->clientId.empty()) ++r.loggedInCnt;
    }
    return r;
}

std::string clientGui::engineSendFile() {
    return args.client ? args.client->sendFile.get() : "";
}

std::string clientGui::engineStandbyText() {
    return args.client ? args.client->standbyText.get() : "";
}

std::string clientGui::soundcardDisplayTxt() {
    return args.soundcard ? args.soundcard->displayTxt.load() : "";
}

ServerHandler* clientGui::onlineServerNow() {
    if (!args.internet || !args.internet->online) return nullptr;
    return args.internet->onlineServer;
}

void clientGui::sendClearTwice() {
    ServerHandler* server = onlineServerNow();
    if (!server) return;
    // Sent twice back to back: a datagram can be lost, and the server must drop the old audio.
    if (!udpToServer) return;
    udpToServer(server, "clear   ");
    udpToServer(server, "clear   ");
}

int clientGui::modelCount() {
    return static_cast<int>(modelDescriptions().size());
}

std::vector<std::string> clientGui::modelDescriptions() {
    std::vector<std::string> out;
    if (!args.internet) return out;
    for (const auto& entry : args.internet->modelDictSnapshot()) out.push_back(entry.second.first);
    return out;
}

// --- the engine's seam: the same calls the engine made before it stopped reaching in here ------

bool clientGui::settingsWindowIsOpen() const {
    return settingsWindowOpen.load();
}

void clientGui::showFileOffset(double position) {
    if (fileOffset_var != nullptr) fileOffset_var->set(position);
}

void clientGui::queuePopup(const std::string& text) {
    popupQ.enqueue(text);
}

void clientGui::stopRecording() {
    saveStop();
}

void clientGui::askForLogin(const std::string& message) {
    requestLogin(message);
}

void clientGui::setLoginMessage(const std::string& text) {
    std::lock_guard guard(loginMessageLock);
    loginMessage = text;
}

void clientGui::showModels(const std::vector<std::string>& descriptions, int showIndex,
                           int chooseIndex) {
    setModelList(descriptions, showIndex);
    if (chooseIndex >= 0) handleNum(chooseIndex, true, false);
}

void clientGui::startCommandLineRecording() {
    handleSaveFeed(true, true);
}

namespace {
std::string entryText(const InterfaceVar* var, const char* fallback = "") {
    return var != nullptr ? var->get() : std::string(fallback);
}
}  // namespace

std::string clientGui::username() const {
    return entryText(username_var);
}
std::string clientGui::password() const {
    return entryText(password_var);
}
std::string clientGui::streamIdEntry() const {
    return entryText(streamId_var);
}
std::string clientGui::bandpassChoice() const {
    return entryText(bandpass_var, "0");
}

}  // namespace hush
