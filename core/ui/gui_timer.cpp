#include "core/ui/client_gui.h"

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>

#include <cstdint>
#include <iostream>
#include <optional>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/configuration.h"
#include "core/shared/graph_api.h"
#include "core/shared/history_files.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/image_canvas.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

namespace {

constexpr double kMarkerTop = 55;
constexpr double kMarkerBottom = 350;
constexpr double kRecordingMinuteSeconds = 60;

// The run's state without its changing details (count-downs, error words): the problems' keys,
// or what the client does while nothing blocks.
std::string statusState(const StatusFacts& facts) {
    if (facts.starting) return "starting";
    const std::vector<StatusProblem> problems = blockingProblems(facts);
    if (problems.empty())
        return facts.online ? "streaming " + facts.onlineHost + (facts.sending ? "" : " off")
                            : "choosing";
    std::string state;
    for (const StatusProblem& p : problems) state += p.key + "\n";
    return state;
}

}  // namespace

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
    showFileLabel();             // 2.
    if (!drainPopups()) return;  // 3. the program was closed from within a box
    openRequestedLogin();        // 4.
    drainMessagesAndLog();       // 5., 6.
    showRunStatus();
    showConnectionReport();  // 7.
    countRecordingDown();    // 8.
    if (args.graph) {
        showNewestWaterfall();   // 9.
        showNewestStatistics();  // 10.
        placeTimeShiftMarker();  // 11.
    }
    showStatusLine();        // 12.
    saveChangedMaxBuffer();  // 13.
    showClipping();          // 14.
    refreshDevicesAfterRecovery();
    showHistoryFileState();
}

void clientGui::showFileLabel() {
    if (!settings_screen) return;
    const std::string file = args.client ? engine.sendFile() : std::string();
    settings_screen->sendfileLabel()->setText(file.empty() ? QString(kNoRecordingPlaying)
                                                           : "playing: " + baseName(file));
}

// One modal box at a time. The box runs its own event loop, in which the next passes come due:
// they run every other step on schedule and only move new texts to the bounded backlog, which
// this one drains (a text beyond its cap goes to the log only).
bool clientGui::drainPopups() {
    takePopups();
    if (popupOpen_) return true;
    popupOpen_ = true;
    for (std::optional<std::string> box; (box = popups_.next()); takePopups()) {
        if (showPopup) showPopup(QString::fromStdString(*box));
        if (!root) break;  // the program was closed from within the box
    }
    popupOpen_ = false;
    return root != nullptr;
}

void clientGui::takePopups() {
    std::string text;
    while (popupQ.try_dequeue(text))
        if (popups_.add(text) == PopupBacklog::Added::leftOut)
            logLocal("gui timer: info: pop-up not shown:", text);
}

void clientGui::openRequestedLogin() {
    if (!triggerLogin) return;
    log("gui timer: info: login triggered");
    triggerLogin = false;
    std::string message;
    {
        std::lock_guard<std::mutex> guard(loginMessageLock);
        message = loginMessage;
    }
    load_login(QString::fromStdString(message));
}

void clientGui::drainMessagesAndLog() {
    if (!args.shared) return;
    std::string line;
    while (args.shared->displayMessageQ.try_dequeue(line)) {
        displayMessage(QString::fromStdString(line));
        statusTracker_.noteUserMessage(line);
    }
    while (args.shared->logMessageQ.try_dequeue(line)) displayLog(QString::fromStdString(line));
}

// The one-line status at the bottom of the main window; a blocking problem also goes to the
// messages once when it begins, and the log and the console hear of each change of state (not of
// a count-down).
void clientGui::showRunStatus() {
    if (!statusFacts) return;
    const StatusFacts facts = statusFacts();
    const StatusLineTracker::Update u = statusTracker_.update(facts);
    for (const std::string& problem : u.newProblems)
        displayMessage(QString::fromStdString(problem));
    if (mainWindow_) mainWindow_->setStatusLine(QString::fromStdString(u.line));
    if (const std::string state = statusState(facts); state != loggedStatus_) {
        loggedStatus_ = state;
        const std::string line = statusLine(facts);
        logLocal("status:", line);
        // The terminal a newcomer started the program from says it too, once per change.
        std::cout << "status: " << line << std::endl;
    }
}

void clientGui::showConnectionReport() {
    if (!report_screen) return;
    report_screen->showReport(engine.connectionReport(), args.soundcard && args.soundcard->online);
}

void clientGui::countRecordingDown() {
    audio_client* client = args.client;
    if (!client || !client->saveFeed || saveTime_var->get().empty()) return;
    const double now = timeNow();
    if (now - recStartTime < kRecordingMinuteSeconds) return;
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
    if (!readable) return;
    if (minutes > 0) {
        minutes -= 1;
        saveTime_var->set(static_cast<int>(minutes));
    }
    if (minutes <= 0) saveStop();
}

// Only the newest image is converted.
void clientGui::showNewestWaterfall() {
    std::optional<RgbImage> last;
    while (auto item = args.graph->fromWaterfallQ.getNowait()) last = std::move(item);
    if (last && mainWindow_) mainWindow_->showWaterfall(*last);
}

// Reports are logged, the image shown only when it came last.
void clientGui::showNewestStatistics() {
    std::optional<StatsOutput> lastStats;
    while (auto item = args.graph->fromStatsQ.getNowait()) {
        if (item->report) log(*item->report);
        lastStats = std::move(item);
    }
    // The image items live in their canvases' scenes: no canvas, no item.
    if (lastStats && lastStats->image && report_screen)
        report_screen->showStatistics(*lastStats->image);
}

void clientGui::placeTimeShiftMarker() {
    ImageCanvas* canvas = mainWindow_ ? mainWindow_->canvas() : nullptr;
    if (!canvas) return;
    if (!args.graph->time_shift_active()) {
        if (placedLineAt == 0) return;
        placedLineAt = 0;
        delete line;
        line = nullptr;
        return;
    }
    const double x = args.graph->get_red_line_position();
    if (placedLineAt != 0 && line) {
        delete line;
        line = nullptr;
    }
    placedLineAt = x;
    QPen pen(QColor("green"));
    pen.setWidth(4);
    // 3 px drawn, 5 px blank; the pattern counts in pen widths. A flat cap keeps each dash its
    // length, and one line (not the two edges of a zero-width rectangle) keeps the gaps open.
    pen.setDashPattern({3.0 / 4.0, 5.0 / 4.0});
    pen.setCapStyle(Qt::FlatCap);
    line = canvas->canvasScene()->addLine(x, kMarkerTop, x, kMarkerBottom, pen);
}

void clientGui::showStatusLine() {
    if (!mainWindow_ || !mainWindow_->cbDriftLabel()) return;
    if (args.client && args.client->standby)
        mainWindow_->setDriftStatus(QString::fromStdString(engine.standbyText()), Qt::red);
    else
        mainWindow_->setDriftStatus(
            args.soundcard ? QString::fromStdString(engine.soundcardText()) : QString(), Qt::black);
}

void clientGui::saveChangedMaxBuffer() {
    ConfigDict current = configGetValue(args, kMaxBufferKey);
    if (last_max_buffer == current) return;
    last_max_buffer = std::move(current);
    saveConfig();
}

// Red for one pass.
void clientGui::showClipping() {
    if (!mainWindow_ || !mainWindow_->volumeSlider()) return;
    Soundcard* soundcard = args.soundcard;
    const bool clipping = soundcard && soundcard->clipping_detected;
    mainWindow_->showClipping(clipping);
    if (clipping) soundcard->clipping_detected = false;
}

// The "save" button is grey while a save runs; "rec" shows while the squelch recorder writes.
void clientGui::showHistoryFileState() {
    HistoryFilesApi* files = args.historyFiles;
    if (mainWindow_)
        mainWindow_->showHistoryFileState(files && !files->saveRunning(),
                                          files && files->autoRecording());
}

// A stream that comes back may come back on a restarted audio library, which numbers its devices
// anew: an open settings window re-reads the catalogue then, so its lists and the numbers behind
// them are the library's current ones.
void clientGui::refreshDevicesAfterRecovery() {
    const bool online = args.soundcard && args.soundcard->online;
    const bool recovered = online && !cardWasOnline_;
    cardWasOnline_ = online;
    if (recovered && settings_screen) settings_screen->refreshDevices();
}

const char* clientGui::countColour(int count, int total) {
    if (count == total) return "green";
    if (count == 0) return "red";
    return "orange";
}

void clientGui::displayMessage(const QString& message) {
    if (report_screen) report_screen->appendMessage(message);
    messageText += message + "\n";
}

void clientGui::displayLog(const QString& message) {
    if (log_screen) log_screen->appendLog(message);
    logText += message + "\n";
}
}  // namespace hush
