#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>

#include "core/shared/fifo_queue.h"
#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"
#include "core/shared/status_line.h"
#include "core/shared/worker_queues.h"
#include "core/ui/engine_bridge.h"
#include "core/ui/info_window.h"
#include "core/ui/interface_var.h"
#include "core/ui/line_history.h"
#include "core/ui/log_window.h"
#include "core/ui/login_window.h"
#include "core/ui/main_window.h"
#include "core/ui/popup_backlog.h"
#include "core/ui/settings_window.h"

class QComboBox;
class QEvent;
class QKeyEvent;
class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;
class QFrame;
class QTimer;
class QWheelEvent;
class QWidget;

namespace hush {

class RealSlider;
class ImageCanvas;
class OptionMenu;
class ServerHandler;

// The user interface: interface state, the main window and its handlers, the interface timer and
// the secondary windows. Everything here runs on the interface thread, except the few entry
// points marked "any thread", which hand their work to the interface thread.
class clientGui : public QObject {
    Q_OBJECT
  public:
    // Builds the main window as root (content comes with runGui) and every interface variable.
    explicit clientGui(RunContext& args);
    ~clientGui() override;

    // ---- state -------------------------------------------------------------------------------
    RunContext& args;
    // The top-level window, built by the constructor; null once the program closes it.
    QWidget* root = nullptr;
    double recStartTime = 0;  // s since the epoch
    QString messageText;
    LineHistory logText;      // the newest lines only
    double placedLineAt = 0;  // canvas x of the time-shift marker; 0: none drawn
    QGraphicsLineItem* line = nullptr;
    // Login request from the network threads. Write loginMessage first (under loginMessageLock),
    // then set triggerLogin; requestLogin() does both.
    std::atomic<bool> triggerLogin{false};
    std::string loginMessage;
    std::mutex loginMessageLock;
    void requestLogin(const std::string& message);  // any thread
    // Pop-up texts from any thread; the interface timer shows them one box at a time.
    FifoQueue<std::string> popupQ;
    ConfigDict last_max_buffer = -1;
    int after_id = 0;  // handle of the next timer pass (see after())

    // ---- interface variables, in creation order ----------------------------------------------
    InterfaceVar* streamId_var;
    InterfaceVar* filterPercent_var;
    InterfaceVar* post_gain_var;
    InterfaceVar* feed_var;
    InterfaceVar* sendFile_var;
    InterfaceVar* fileOffset_var;  // the send loop sets it from its own thread: safe
    InterfaceVar* inputType_var;
    InterfaceVar* inputDevice_var;
    InterfaceVar* outputDevice_var;
    InterfaceVar* followLog_var;
    InterfaceVar* saveDesc_var;
    InterfaceVar* saveFeed_var;
    InterfaceVar* saveTime_var;
    InterfaceVar* playMyFeed_var;
    InterfaceVar* selected_model;
    InterfaceVar* maxBuffer_var;
    InterfaceVar* bandpass_var;
    InterfaceVar* mouseInvert_var;
    InterfaceVar* username_var;
    InterfaceVar* password_var;

    // What the interface reads of the engine and the network.
    EngineBridge engine{args};
    // What the engine asks of the interface (any thread); the run context's ui points here.
    GuiSeam seam{*this};

    // ---- the windows, each holding its widgets ----------------------------------------------
    // The root window; null once the program has deleted it.
    MainWindow* mainWindow() const { return mainWindow_; }
    // The secondary windows while they are open; each window clears its own when it closes.
    QPointer<SettingsWindow> settings_screen;
    // Whether settings_screen is open, for other threads (the send loop asks while the window is
    // built or closed): the window sets it as it opens and closes.
    std::atomic<bool> settingsShown{false};
    QPointer<LoginWindow> login_screen;
    QPointer<InfoWindow> report_screen;
    QPointer<LogWindow> log_screen;

    // ---- seams for tests: the clock, the modal pop-up and the file dialog --------------------
    std::function<double()> timeNow;                // s since the epoch
    std::function<void(const QString&)> showPopup;  // modal box titled "message"; popupBox
    std::function<QString()> chooseFile;            // "" when cancelled
    // The folder for the history's files, starting at the given one; "" when cancelled.
    std::function<QString(const QString&)> chooseFolder;
    // Messages to every connected server; by default the network manager's
    // send_message_to_all_servers.
    std::function<void(const std::string&)> messageToAllServers;
    // Datagrams to one server; by default the network manager's sendUdpMessage.
    std::function<void(ServerHandler*, const std::string&)> udpToServer;
    // What the status line reads of the run; the program hands in core/wiring's readStatusFacts.
    // With none, the status line reports nothing blocking.
    std::function<StatusFacts()> statusFacts;

    // ---- entry points safe from any thread ---------------------------------------------------
    void handleNum(int num, bool guiTriggered = true, bool save_now = true);
    void handleSaveFeed(bool guiTriggered = true, bool cmdLineTriggered = false);
    void saveStop();
    // The model list's choices (descriptions in model order); showIndex >= 0 shows that entry
    // without running the selection handler.
    void setModelList(const std::vector<std::string>& descriptions, int showIndex = -1);

    // ---- key handlers, called through the key table (each ignores its event) ---------------
    void handleUpKey();
    void handleDownKey();
    void handleHomeKey();
    void handleEndKey();
    void handleLeftKey();
    void handleRightKey();
    void handlePlusKey();
    void handleMinusKey();
    void handleLKey();
    void handleMKey();
    void handleBKey();
    void handleOKey();
    void handleQKey();
    void handleSKey();
    void handle1Key();
    void handle2Key();
    void handle3Key();
    void handle4Key();
    void handle5Key();
    void handle6Key();
    void handle7Key();
    void handle8Key();
    void handle9Key();
    void handleEscKey();

    // ---- control handlers --------------------------------------------------------------------
    void handleModelSelection();
    void handleFilterPercent(double gain, bool guiTriggered = true);
    void handleVolume(double volume);
    void handleMaxBuffer(double buffer, bool guiTriggered = true);
    void handleBandpass(bool guiTriggered = true);
    void handleMouseInvert(bool guiTriggered = true);
    void handleLiveButton(bool guiTriggered = true);
    void handleGraphButton();
    void handleMuteButton(bool guiTriggered = true);
    void handleBypassButton(bool guiTriggered = true);
    // The "save" button and the S key: the received history to a new file (the history's
    // files report the result in the message area).
    void handleSaveButton();
    void on_mousewheel(int amount);
    void vol_mousewheel(int amount);
    void on_enter(QWidget* e);
    void on_leave(QWidget* e);

    // ---- main window -------------------------------------------------------------------------
    // Builds the window without running the event loop (tests); runGui = buildMainWindow + loop.
    void buildMainWindow();
    void runGui();
    void buttonClickOnCanvas(double x, double y);
    void centerWindow(QWidget* win, int xOffset = 0, int yOffset = 0);
    void quitAfterWindowClosed();
    // The modal pop-up box titled "message"; q in it quits as q in the main window does.
    void popupBox(const QString& text);
    // Cancellable delayed calls on the interface thread.
    int after(int ms, std::function<void()> fn);
    void afterCancel(int id);
    std::size_t pendingAfterCalls() const { return pending_.size(); }

    // ---- interface timer ---------------------------------------------------------------------
    void guiTimerFunction();
    void displayMessage(const QString& message);
    void displayLog(const QString& message);

    // ---- settings window ---------------------------------------------------------------------
    void loadSettingWindow();
    void settingsWindowClosed();
    void handleInputType(const QString& line);
    void handleInputDevice(const QString& line);
    void handleOutputDevice(const QString& line);
    void handleActivateSound(bool guiTriggered = true);

    // ---- login window ------------------------------------------------------------------------
    void load_login(const QString& message);
    void handle_login_verify();
    void handle_login_verify_event();
    void loginWindowClosed();

    // ---- information and log windows ---------------------------------------------------------
    void show_infoWindow();
    void reportWindowClosed();
    void show_logWindow();
    void logWindowClosed();
    void handleFollowLog(bool guiTriggered = true);

    // ---- recording and feed controls ---------------------------------------------------------
    void handleFeed(bool guiTriggered = true);
    void handlePlayMyFeed(bool guiTriggered = true);
    void handleStreamIdEntry(bool guiTriggered = true);
    void handleSelectFile();
    void handleFileOffset(double offset);
    void handleSendFileUnused();
    void handleMuteUnused(bool guiTriggered = true);
    void UNUSEDsyncState();

    // Where centerWindow puts a window of width x height on a screen (pure arithmetic).
    static QRect centeredGeometry(int screenWidth, int screenHeight, int width, int height,
                                  int xOffset, int yOffset);
    // That geometry moved into the screen's available area: unchanged where it fits; a window
    // larger than the area keeps its top-left corner (the blend slider, the title bar) inside.
    static QRect keepInside(const QRect& window, const QRect& available);
    // Background colour of a report count: all, none or some of the servers.
    static const char* countColour(int count, int total);

    // The recording name for a description: trimmed, each space an underscore ("" if none left).
    static std::string recordingName(const std::string& description);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setDefaultSeams();
    void makeVariables();
    bool routeClose(QWidget* widget, QEvent* event);
    bool routeKey(QWidget* widget, QKeyEvent* key);
    bool routeWheel(QWidget* widget, QWheelEvent* wheel);

    bool onGuiThread() const;
    void sendToAllServers(const std::string& message);
    void saveConfig();
    template <class... V>
    void log(const V&... values);
    template <class... V>
    void logLocal(const V&... values);  // not sent to the servers

    // One interface timer pass, and its steps in their order.
    void timerPass();
    void showFileLabel();
    bool drainPopups();  // false when the program was closed from within a box
    void takePopups();   // moves new texts from popupQ into the bounded backlog
    void openRequestedLogin();
    void drainMessagesAndLog();
    void showRunStatus();
    void showConnectionReport();
    void countRecordingDown();
    void showNewestWaterfall();
    void showNewestStatistics();
    void placeTimeShiftMarker();
    void showStatusLine();
    void saveChangedMaxBuffer();
    void showClipping();
    void showHistoryFileState();
    void refreshDevicesAfterRecovery();

    double currentBlend() const;
    double currentVolume() const;
    bool wheelInverted();

    // Sent twice back to back to the online server: a datagram can be lost.
    void sendClearTwice();

    QPointer<MainWindow> mainWindow_;
    std::vector<std::string> pendingModels_;
    int pendingModelIndex_ = -1;
    std::map<int, QTimer*> pending_;
    int nextAfterId_ = 1;
    bool cardWasOnline_ = false;  // the sound card's state at the last timer pass
    bool popupOpen_ = false;      // a timer pass shows a pop-up box and waits for it
    PopupBacklog popups_;         // the texts that wait for their box, bounded
    StatusLineTracker statusTracker_;
    std::string loggedStatus_;  // the state the log last heard of, see showRunStatus
    bool ownsApp_ = false;
};

template <class... V>
void clientGui::log(const V&... values) {
    if (args.shared) args.shared->uLog(values...);
}

template <class... V>
void clientGui::logLocal(const V&... values) {
    if (args.shared) args.shared->uLog(LogOpts{.forServer = false}, values...);
}

}  // namespace hush
