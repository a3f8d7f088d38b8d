/*
 * Keeps the interface variables, the audio client's flags and the server in step for the feed and
 * the recording. Handlers called with guiTriggered true carry a variable's new value to the client
 * or server; called with false they at most update variables and controls. The recording and file
 * actions finish with handleFeed(false), which copies the client's feed flag back into the
 * variable and recolours the check box, so the flag must be right before that call. The client and
 * the settings window may be absent and are tested for before use.
 */
#include "core/ui/client_gui.h"

#include <filesystem>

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

// ==== recording and feed controls =============================================================

std::string clientGui::recordingName(const std::string& description) {
    // Trims both ends and turns inner spaces into underscores: "  pure noise 2 " gives
    // "pure_noise_2". A blank text gives an empty name, which the callers take as nothing entered.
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
            if (settings_screen) settings_screen->sendfileLabel()->setText(kNoRecordingPlaying);
        } else if (client) {
            client->feed = false;
        }
    } else {
        feed_var->set(client && client->feed ? "1" : "0");
    }
    if (settings_screen) {
        // Red marks the case where the user listens to their own signal while the live feed is
        // off.
        const bool warn = playMyFeed_var->get() == "1" && feed_var->get() == "0";
        setTextColour(settings_screen->feedCheck(), warn ? QColor("red") : QColor("black"));
    }
}

void clientGui::handleSaveFeed(bool guiTriggered, bool cmdLineTriggered) {
    // A call from another thread is queued to the interface thread and returns before anything has
    // happened.
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { handleSaveFeed(guiTriggered, cmdLineTriggered); },
            Qt::QueuedConnection);
        return;
    }
    // A command-line call that is not also guiTriggered ends after this, with the variable set and
    // no recording begun.
    if (cmdLineTriggered) saveFeed_var->set("1");
    if (!guiTriggered) return;
    audio_client* client = args.client;
    if (saveFeed_var->get() == "1") {
        const std::string name = recordingName(saveDesc_var->get());
        ServerHandler* server = args.internet ? engine.onlineServer() : nullptr;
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
            // The server is kept because saveStop sends its stop to this one, even if another is
            // online by then; it is stored before the flag goes on.
            client->saveFeedServer = server;
            client->saveFeed = true;
            server->enqueueTcpMessage(std::string(tcpcmd::saveFeed) + name);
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
    // Also reached from handleSaveFeed when the variable is already 0. The stop is sent only if a
    // recording has stored its server.
    saveFeed_var->set("0");
    audio_client* client = args.client;
    if (client) {
        ServerHandler* server = client->saveFeedServer;
        if (server) server->enqueueTcpMessage(tcpcmd::saveStop);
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
            // Set before the selection is read again, so the new choice can count. The later
            // handleStreamIdEntry(false) updates the entry without asking for a second selection.
            args.internet->playMyFeed = playMyFeed_var->get() == "1";
            args.internet->handle_read_selection();
        }
    }
    handleFeed(false);
    handleStreamIdEntry(false);
}

void clientGui::handleStreamIdEntry(bool guiTriggered) {
    const bool own = playMyFeed_var->get() == "1";
    if (settings_screen) {
        settings_screen->streamIdLabel()->setEnabled(!own);
        settings_screen->streamIdEntry()->setEnabled(!own);
    }
    if (guiTriggered && args.internet) args.internet->handle_read_selection();
}

void clientGui::handleSelectFile() {
    const QString chosen = chooseFile ? chooseFile() : QString();
    if (chosen.isEmpty()) return;
    const std::string file = chosen.toStdString();
    std::error_code ec;
    // The error_code form answers false on a file system error instead of throwing.
    if (std::filesystem::is_regular_file(file, ec)) {
        if (args.client) {
            // The engine keeps the loader and joins it before it goes; a newer choice replaces
            // a load still running.
            args.client->startLoadAudioFile(file);
            args.client->feed = false;
        }
        // Client flag and variable go off together: with the flag left on, the closing
        // handleFeed(false) would set the variable back to 1.
        feed_var->set("0");
        fileOffset_var->set(0);
        if (settings_screen)
            settings_screen->sendfileLabel()->setText("playing: " + baseName(file));
        log("send file as feed", file);
    } else {
        log("sendfile error: file could not be found");
    }
    handleFeed(false);
}

void clientGui::handleFileOffset(double offset) {
    audio_client* client = args.client;
    if (!client || engine.sendFile().empty()) return;
    // The offset is a fraction of the file: 0.25 of 400 chunks gives chunk 100, and a partial
    // chunk is dropped.
    client->sendFileChunk =
        static_cast<long long>(offset * static_cast<double>(client->sendFileMaxChunks));
}

void clientGui::handleSendFileUnused() {
    // recordingName serves here as the test for a blank entry; the path itself keeps its inner
    // spaces.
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

}  // namespace hush
