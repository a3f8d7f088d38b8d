#include "core/ui/client_gui.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGraphicsLineItem>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <iostream>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/clock.h"
#include "core/shared/graph_api.h"
#include "core/shared/protocol_words.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/accessible_names.h"
#include "core/ui/app_icon.h"
#include "core/ui/key_table.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

namespace {

// The waterfall's plot area in canvas pixels: 550 px for the whole history, the present at the
// right edge.
constexpr double kPlotLeft = 100;
constexpr double kPlotTop = 50;
constexpr double kPlotWidth = 550;
constexpr double kPlotHeight = 300;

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
        QWidget* parent = settings.settingsWindow ? settings.settingsWindow.data() : this->root;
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
        else if (widget == settings.settingsWindow)
            handler = [this] { settingsWindowClosed(); };
        else if (widget == login.login_screen)
            handler = [this] { loginWindowClosed(); };
        else if (widget == info.report_screen)
            handler = [this] { reportWindowClosed(); };
        else if (widget == logWindow.log_screen)
            handler = [this] { logWindowClosed(); };
        if (!handler) return false;
        event->ignore();
        handler();
        return true;
    }

    if (type == QEvent::KeyPress) {
        // Each window's keys, looked up in one table; a text entry on the main window keeps its
        // own keys (the drop-down list has none of its own typed text).
        QWidget* window = widget->window();
        KeyWindow where;
        if (settings.settingsWindow && window == settings.settingsWindow)
            where = KeyWindow::Settings;
        else if (login.login_screen && window == login.login_screen)
            where = KeyWindow::Login;
        else if (root && window == root && !qobject_cast<QLineEdit*>(widget))
            where = KeyWindow::Main;
        else
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const KeyHandler handler = keyHandlerFor(where, key->key(), key->text(), key->modifiers());
        if (!handler) return false;
        (this->*handler)();
        return true;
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
    const std::string clear(udpcmd::clear);
    udpToServer(server, clear);
    udpToServer(server, clear);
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

// ==== main window =============================================================================

void clientGui::buildMainWindow() {
    root->setWindowTitle(QString::fromStdString(args.NAMEANDVER));
    mainWindow.build(root);
    if (!pendingModels_.empty()) {
        setModelList(pendingModels_, pendingModelIndex_);
        pendingModels_.clear();
    }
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
        if (mainWindow.live_btn_widget) mainWindow.live_btn_widget->setEnabled(true);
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

void clientGui::quitAfterWindowClosed() {
    std::cout << "closing gui scheduler..." << std::endl;
    while (!pending_.empty()) after_cancel(pending_.begin()->first);
    std::cout << "destroying main window..." << std::endl;
    if (login.login_screen) {
        login.login_screen->deleteLater();
        login.login_screen.clear();
    }
    if (root) {
        QWidget* window = root;
        root = nullptr;
        // Every widget goes with the window, and the windows' pointers with their widgets: late
        // calls from other threads find none. The state that names no widget resets here.
        settingsWindowOpen = false;
        reportsWindowOpen = false;
        logWindowOpen = false;
        line = nullptr;
        placedLineAt = 0;
        window->hide();
        window->deleteLater();
    }
    QApplication::quit();
}

// ==== opening and closing the secondary windows ===============================================

void clientGui::loadSettingWindow() {
    if (settingsWindowOpen) {
        settingsWindowClosed();
        setSunken(mainWindow.settings_btn_widget, false);
        return;
    }
    setSunken(mainWindow.settings_btn_widget, true);
    settings.open();
}

void clientGui::settingsWindowClosed() {
    settingsWindowOpen = false;
    setSunken(mainWindow.settings_btn_widget, false);
    settings.close();
}

void clientGui::handleInputType(const QString& line) {
    settings.showDevicesOf(line);
}

void clientGui::handleInputDevice(const QString& /*line*/) {
    handleActivateSound(false);
}

void clientGui::handleOutputDevice(const QString& /*line*/) {
    handleActivateSound(false);
}

void clientGui::handleActivateSound(bool guiTriggered) {
    settings.activateSound(guiTriggered);
}

void clientGui::load_login(const QString& message) {
    login.open(message);
}

void clientGui::handle_login_verify() {
    login.close();
    if (args.internet) args.internet->send_login();
}

void clientGui::handle_login_verify_event() {
    handle_login_verify();
}

void clientGui::loginWindowClosed() {
    login.close();
    if (args.client) args.client->done = true;
    quitAfterWindowClosed();
}

void clientGui::show_infoWindow() {
    if (reportsWindowOpen) {
        reportWindowClosed();
        setSunken(mainWindow.stats_btn_widget, false);
        return;
    }
    setSunken(mainWindow.stats_btn_widget, true);
    info.open();
}

void clientGui::reportWindowClosed() {
    setSunken(mainWindow.stats_btn_widget, false);
    reportsWindowOpen = false;
    info.close();
    if (args.graph) args.graph->cmdStatsQ.put("off");
}

void clientGui::show_logWindow() {
    if (logWindowOpen) {
        logWindowClosed();
        setSunken(info.log_btn_widget, false);
        return;
    }
    setSunken(info.log_btn_widget, true);
    logWindow.open();
}

void clientGui::logWindowClosed() {
    if (reportsWindowOpen) setSunken(info.log_btn_widget, false);
    logWindowOpen = false;
    logWindow.close();
}

void clientGui::handleFollowLog(bool /*guiTriggered*/) {
    if (followLog_var->get() == "1" && logWindow.log_data) scrollToEnd(logWindow.log_data);
}

}  // namespace hush
