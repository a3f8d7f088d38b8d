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
#include "core/shared/configuration.h"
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
    auto* window = new MainWindow(*this);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    root = window;
    mainWindow_ = window;
    // A missing or unreadable icon file falls back to the installed icon, or to none.
    const QIcon icon = windowIcon("Radio.ico", QCoreApplication::applicationDirPath());
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
    // Task bars match the window to the menu entry by this name.
    QGuiApplication::setDesktopFileName(kAppIconName);
    window->setWindowIcon(icon);

    timeNow = epochSeconds;
    recStartTime = timeNow();
    setDefaultSeams();
    makeVariables();
    qApp->installEventFilter(this);
}

void clientGui::setDefaultSeams() {
    showPopup = [this](const QString& text) { popupBox(text); };
    chooseFile = [this]() {
        QWidget* parent = settings_screen ? settings_screen.data() : this->root;
        return QFileDialog::getOpenFileName(parent, "Choose 8KHz, mono .wav recording", "/",
                                            "wav files (*.wav)");
    };
    chooseFolder = [this](const QString& start) {
        QWidget* parent = settings_screen ? settings_screen.data() : this->root;
        return QFileDialog::getExistingDirectory(parent, "Folder for saved audio", start);
    };
    udpToServer = [this](ServerHandler* server, const std::string& message) {
        if (this->args.internet) this->args.internet->sendUdpMessage(server, message);
    };
    messageToAllServers = [this](const std::string& message) {
        if (this->args.internet) this->args.internet->send_message_to_all_servers(message);
    };
}

// Every interface variable, in creation order, with its starting value.
void clientGui::makeVariables() {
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
    // A choice missing from the file starts at 0, its default.
    const auto storedOrZero = [this](const char* key) {
        const ConfigDict value = configGetValue(args, key);
        return varText(value.is_null() ? ConfigDict(0) : value);
    };
    bandpass_var->set(storedOrZero(kBandpassCodeKey));
    mouseInvert_var->set(storedOrZero(kInvertMousewheelKey));
    username_var->set(args.USERNAME);
    password_var->set(args.PASSWORD);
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
    // Through the ordered save with no further change: a save of a copy taken here could reach
    // the file after a newer one from another thread and undo it.
    configSaveWith(args, [](ConfigDict&) {});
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
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    switch (event->type()) {
        case QEvent::Close:
            return routeClose(widget, event);
        case QEvent::KeyPress:
            return routeKey(widget, static_cast<QKeyEvent*>(event));
        case QEvent::Wheel:
            return routeWheel(widget, static_cast<QWheelEvent*>(event));
        case QEvent::Enter:
        case QEvent::Leave:
            if (widget->property(kHoverProperty).toBool()) {
                if (event->type() == QEvent::Enter)
                    on_enter(widget);
                else
                    on_leave(widget);
            }
            return false;
        default:
            return false;
    }
}

// The window manager's close request goes to each window's own closing handler.
bool clientGui::routeClose(QWidget* widget, QEvent* event) {
    std::function<void()> handler;
    if (widget == root) handler = [this] { quitAfterWindowClosed(); };
    if (!handler) return false;
    event->ignore();
    handler();
    return true;
}

// Each window's keys, looked up in one table; a text entry on the main window keeps its own
// keys (the drop-down list has none of its own typed text).
bool clientGui::routeKey(QWidget* widget, QKeyEvent* key) {
    QWidget* window = widget->window();
    KeyWindow where;
    if (settings_screen && window == settings_screen)
        where = KeyWindow::Settings;
    else if (login_screen && window == login_screen)
        where = KeyWindow::Login;
    else if (root && window == root && !qobject_cast<QLineEdit*>(widget))
        where = KeyWindow::Main;
    else
        return false;
    const KeyHandler handler = keyHandlerFor(where, key->key(), key->text(), key->modifiers());
    if (!handler) return false;
    (this->*handler)();
    return true;
}

bool clientGui::routeWheel(QWidget* widget, QWheelEvent* wheel) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        const int route = w->property(kWheelProperty).toInt();
        if (!route) continue;
        // Qt's angle delta is the toolkit's wheel amount: 120 a notch, positive away from the
        // user.
        const int amount = wheel->angleDelta().y();
        if (route == kWheelBlend)
            on_mousewheel(amount);
        else
            vol_mousewheel(amount);
        return true;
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

void clientGui::afterCancel(int id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    pending_.erase(it);
}

// ==== what the interface reads of the engine and the network ==================================

void clientGui::sendClearTwice() {
    ServerHandler* server = engine.onlineServer();
    if (!server) return;
    // Sent twice back to back: a datagram can be lost, and the server must drop the old audio.
    if (!udpToServer) return;
    const std::string clear(udpcmd::clear);
    udpToServer(server, clear);
    udpToServer(server, clear);
}

// ==== main window =============================================================================

void clientGui::buildMainWindow() {
    mainWindow_->build();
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
        if (mainWindow_) mainWindow_->setLiveEnabled(true);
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

namespace {

// Keys typed in a modal pop-up box reach neither the main window nor its key table: this catches
// q in the box, so a server that keeps sending pop-ups cannot keep the user from quitting.
class QuitKeyInBox : public QObject {
  public:
    QuitKeyInBox(QWidget* box, std::function<void()> quit) : box_(box), quit_(std::move(quit)) {
        qApp->installEventFilter(this);
    }
    ~QuitKeyInBox() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (!widget || widget->window() != box_ || key->key() != Qt::Key_Q ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        quit_();
        return true;
    }

  private:
    QWidget* box_;
    std::function<void()> quit_;
};

}  // namespace

void clientGui::popupBox(const QString& text) {
    bool quit = false;
    {
        QMessageBox box(QMessageBox::Information, "message", text, QMessageBox::Ok, root);
        QuitKeyInBox quitKey(&box, [&box, &quit] {
            quit = true;
            box.done(QMessageBox::Ok);
        });
        box.exec();
    }
    // Only once the box is gone: the main window, its parent, goes with the quit.
    if (quit) handleQKey();
}

void clientGui::quitAfterWindowClosed() {
    std::cout << "closing gui scheduler..." << std::endl;
    while (!pending_.empty()) afterCancel(pending_.begin()->first);
    std::cout << "destroying main window..." << std::endl;
    closeWindow(login_screen);
    if (root) {
        QWidget* window = root;
        root = nullptr;
        // Every widget goes with the window, and the windows' pointers with their widgets: late
        // calls from other threads find none. The state that names no widget resets here.
        if (settings_screen) settings_screen->close();
        closeWindow(report_screen);
        closeWindow(log_screen);
        line = nullptr;
        placedLineAt = 0;
        window->hide();
        window->deleteLater();
    }
    QApplication::quit();
}

// ==== opening and closing the secondary windows ===============================================

void clientGui::loadSettingWindow() {
    SettingsWindow::toggle(*this);
}

void clientGui::settingsWindowClosed() {
    if (settings_screen) settings_screen->close();
}

void clientGui::handleInputType(const QString& line) {
    if (settings_screen) settings_screen->showDevicesOf(line);
}

void clientGui::handleInputDevice(const QString& /*line*/) {
    handleActivateSound(false);
}

void clientGui::handleOutputDevice(const QString& /*line*/) {
    handleActivateSound(false);
}

void clientGui::handleActivateSound(bool guiTriggered) {
    if (settings_screen) settings_screen->activateSound(guiTriggered);
}

void clientGui::load_login(const QString& message) {
    LoginWindow::open(*this, message);
}

void clientGui::handle_login_verify() {
    if (login_screen) login_screen->submit();
}

void clientGui::handle_login_verify_event() {
    handle_login_verify();
}

void clientGui::loginWindowClosed() {
    if (login_screen) login_screen->close();
}

void clientGui::show_infoWindow() {
    InfoWindow::toggle(*this);
}

void clientGui::reportWindowClosed() {
    if (report_screen) report_screen->close();
}

void clientGui::show_logWindow() {
    LogWindow::toggle(*this);
}

void clientGui::logWindowClosed() {
    if (log_screen) log_screen->close();
}

void clientGui::handleFollowLog(bool /*guiTriggered*/) {
    if (log_screen) log_screen->followLog();
}

}  // namespace hush
