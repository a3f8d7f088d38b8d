#include "core/ui/client_gui.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <chrono>

#include "core/shared/shared_functions.h"

namespace hush {

namespace {
double epochSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

clientGui::clientGui(RunContext& args) : args(args) {
    auto* window = new QWidget();
    window->setWindowIcon(QIcon("Radio.ico"));
    args.root = window;
    timeNow = epochSeconds;
    recStartTime = timeNow();
    showPopup = [this](const QString& text) {
        QMessageBox::information(this->args.root, "message", text);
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
    // TODO initial values
}

clientGui::~clientGui() = default;

bool clientGui::onGuiThread() const {
    return QThread::currentThread() == thread();
}

void clientGui::requestLogin(const std::string& message) {
    {
        std::lock_guard<std::mutex> guard(loginMessageLock);
        loginMessage = message;
    }
    triggerLogin = true;
}

void clientGui::handleNum(int num, bool guiTriggered, bool save_now) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { handleNum(num, guiTriggered, save_now); }, Qt::QueuedConnection);
        return;
    }
    // TODO
}

void clientGui::handleSaveFeed(bool guiTriggered, bool cmdLineTriggered) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { handleSaveFeed(guiTriggered, cmdLineTriggered); },
            Qt::QueuedConnection);
        return;
    }
    // TODO
}

void clientGui::saveStop() {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [this] { saveStop(); }, Qt::QueuedConnection);
        return;
    }
    // TODO
}

void clientGui::setModelList(const std::vector<std::string>& descriptions, int showIndex) {
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { setModelList(descriptions, showIndex); }, Qt::QueuedConnection);
        return;
    }
    // TODO
}

int clientGui::after(int /*ms*/, std::function<void()> /*fn*/) {
    return 0; /* TODO */
}
void clientGui::after_cancel(int /*id*/) { /* TODO */
}
bool clientGui::eventFilter(QObject* /*watched*/, QEvent* /*event*/) {
    return false; /* TODO */
}
std::string clientGui::recordingName(const std::string& /*description*/) {
    return {}; /* TODO */
}

void clientGui::handleUpKey() { /* TODO */
}
void clientGui::handleDownKey() { /* TODO */
}
void clientGui::handleHomeKey() { /* TODO */
}
void clientGui::handleEndKey() { /* TODO */
}
void clientGui::handleLeftKey() { /* TODO */
}
void clientGui::handleRightKey() { /* TODO */
}
void clientGui::handlePlusKey() { /* TODO */
}
void clientGui::handleMinusKey() { /* TODO */
}
void clientGui::handleLKey() { /* TODO */
}
void clientGui::handleMKey() { /* TODO */
}
void clientGui::handleBKey() { /* TODO */
}
void clientGui::handleOKey() { /* TODO */
}
void clientGui::handleQKey() { /* TODO */
}
void clientGui::handle1Key() { /* TODO */
}
void clientGui::handle2Key() { /* TODO */
}
void clientGui::handle3Key() { /* TODO */
}
void clientGui::handle4Key() { /* TODO */
}
void clientGui::handle5Key() { /* TODO */
}
void clientGui::handle6Key() { /* TODO */
}
void clientGui::handle7Key() { /* TODO */
}
void clientGui::handle8Key() { /* TODO */
}
void clientGui::handle9Key() { /* TODO */
}
void clientGui::handleEscKey() { /* TODO */
}
void clientGui::handleModelSelection() { /* TODO */
}
void clientGui::handleFilterPercent(double /*gain*/, bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleVolume(double /*volume*/) { /* TODO */
}
void clientGui::handleMaxBuffer(double /*buffer*/, bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleBandpass(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleMouseInvert(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleLiveButton(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleGraphButton() { /* TODO */
}
void clientGui::handleMuteButton(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleBypassButton(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::on_mousewheel(int /*amount*/) { /* TODO */
}
void clientGui::vol_mousewheel(int /*amount*/) { /* TODO */
}
void clientGui::on_enter(QWidget* /*e*/) { /* TODO */
}
void clientGui::on_leave(QWidget* /*e*/) { /* TODO */
}
void clientGui::buildMainWindow() { /* TODO */
}
void clientGui::runGui() { /* TODO */
}
void clientGui::buttonClickOnCanvas(double /*x*/, double /*y*/) { /* TODO */
}
void clientGui::centerWindow(QWidget* /*win*/, int /*xOffset*/, int /*yOffset*/) { /* TODO */
}
void clientGui::quitAfterWindowClosed() { /* TODO */
}
void clientGui::guiTimerFunction() { /* TODO */
}
void clientGui::displayMessage(const QString& /*message*/) { /* TODO */
}
void clientGui::displayLog(const QString& /*message*/) { /* TODO */
}
void clientGui::loadSettingWindow() { /* TODO */
}
void clientGui::settingsWindowClosed() { /* TODO */
}
void clientGui::handleInputType(const QString& /*line*/) { /* TODO */
}
void clientGui::handleInputDevice(const QString& /*line*/) { /* TODO */
}
void clientGui::handleOutputDevice(const QString& /*line*/) { /* TODO */
}
void clientGui::handleActivateSound(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::load_login(const QString& /*message*/) { /* TODO */
}
void clientGui::handle_login_verify() { /* TODO */
}
void clientGui::handle_login_verify_event() { /* TODO */
}
void clientGui::loginWindowClosed() { /* TODO */
}
void clientGui::show_infoWindow() { /* TODO */
}
void clientGui::reportWindowClosed() { /* TODO */
}
void clientGui::show_logWindow() { /* TODO */
}
void clientGui::logWindowClosed() { /* TODO */
}
void clientGui::handleFollowLog(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleFeed(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handlePlayMyFeed(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleStreamIdEntry(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::handleSelectFile() { /* TODO */
}
void clientGui::handleFileOffset(double /*offset*/) { /* TODO */
}
void clientGui::handleSendFileUnused() { /* TODO */
}
void clientGui::handleMuteUnused(bool /*guiTriggered*/) { /* TODO */
}
void clientGui::UNUSEDsyncState() { /* TODO */
}
bool clientGui::handleKey(QEvent* /*event*/) {
    return false; /* TODO */
}
void clientGui::sendToAllServers(const std::string& /*message*/) { /* TODO */
}
void clientGui::saveConfig() { /* TODO */
}

}  // namespace hush
