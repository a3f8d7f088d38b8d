#include "core/ui/client_gui.h"

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>

#include <cstdint>
#include <iostream>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

namespace {

constexpr double kMarkerTop = 55;
constexpr double kMarkerBottom = 350;
constexpr double kRecordingMinuteSeconds = 60;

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
    audio_client* client = args.client;
    Soundcard* soundcard = args.soundcard;
    MultiServer_Internet* internet = args.internet;

    // 2. file label
    if (settingsWindowOpen && settings.sendfile_label) {
        const std::string file = client ? engineSendFile() : std::string();
        settings.sendfile_label->setText(file.empty() ? QString(kNoRecordingPlaying)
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
    if (reportsWindowOpen && info.clientId_data) {
        const ConnectionReport r = connectionReport();
        if (r.online) {
            info.clientId_data->setText("ID: " + QString::fromStdString(r.clientId));
            setBackground(info.clientId_data, QColor("green"));
        } else {
            info.clientId_data->setText("No ID");
            setBackground(info.clientId_data, QColor("red"));
        }
        info.connected_data->setText(
            QString("Connected to %1 of %2 servers").arg(r.connectedCnt).arg(r.serverCnt));
        setBackground(info.connected_data, QColor(countColour(r.connectedCnt, r.serverCnt)));
        info.auth_data->setText(
            QString("Logged into %1 of %2 servers").arg(r.loggedInCnt).arg(r.serverCnt));
        setBackground(info.auth_data, QColor(countColour(r.loggedInCnt, r.serverCnt)));
        if (soundcard && soundcard->online) {
            info.soundcard_data->setText("Soundcard online");
            setBackground(info.soundcard_data, QColor("green"));
        } else {
            info.soundcard_data->setText("Soundcard offline");
            setBackground(info.soundcard_data, QColor("orange"));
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
        if (last && mainWindow.canvas && mainWindow.image_on_canvas)
            showImage(mainWindow.image_on_canvas, mainWindow.img, *last);

        // 10. statistics: reports are logged, the image shown only when it came last
        std::optional<StatsOutput> lastStats;
        while (auto item = args.graph->fromStatsQ.get_nowait()) {
            if (item->report) log(*item->report);
            lastStats = std::move(item);
        }
        // The image items live in their canvases' scenes: no canvas, no item.
        if (lastStats && lastStats->image && reportsWindowOpen && info.statsCanvas &&
            info.statsImage_on_canvas)
            showImage(info.statsImage_on_canvas, info.img2, *lastStats->image);

        // 11. time-shift marker
        if (mainWindow.canvas) {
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
                line =
                    mainWindow.canvas->canvasScene()->addLine(x, kMarkerTop, x, kMarkerBottom, pen);
            } else if (placedLineAt != 0) {
                placedLineAt = 0;
                delete line;
                line = nullptr;
            }
        }
    }

    // 12. status line
    if (mainWindow.cbDrift_label) {
        if (client && client->standby) {
            mainWindow.cbDrift_label->setText(QString::fromStdString(engineStandbyText()));
            setTextColour(mainWindow.cbDrift_label, Qt::red);
        } else {
            mainWindow.cbDrift_label->setText(
                soundcard ? QString::fromStdString(soundcardDisplayTxt()) : QString());
            setTextColour(mainWindow.cbDrift_label, Qt::black);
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
    if (mainWindow.volSlider) {
        if (soundcard && soundcard->clipping_detected) {
            mainWindow.volSlider->setTroughColor("red");
            soundcard->clipping_detected = false;
        } else {
            mainWindow.volSlider->setTroughColor("gray");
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
    if (reportsWindowOpen && info.messages_data) appendLine(info.messages_data, message);
    messageText += message + "\n";
}

void clientGui::displayLog(const QString& message) {
    if (logWindowOpen && logWindow.log_data) {
        appendLine(logWindow.log_data, message);
        if (followLog_var->get() == "1") scrollToEnd(logWindow.log_data);
    }
    logText += message + "\n";
}
}  // namespace hush
