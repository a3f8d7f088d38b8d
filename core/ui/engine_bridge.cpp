/*
 * Carries values and requests across the border between the interface and the engine. In one
 * direction it copies state out of the network manager, the audio client and the sound card,
 * testing the pointer in the run context first, so that an absent component reads as empty or
 * offline. In the other it turns an engine call into a queue entry, a guarded write or a call of a
 * clientGui method.
 */
#include "core/ui/engine_bridge.h"

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/client_gui.h"
#include "core/ui/interface_var.h"

namespace hush {

// The counts are nested: a server marked removed counts nowhere, and only a connected one can
// count as logged in. With four entries, one removed, two of the others connected and one of those
// holding a client id, the report says 3, 2 and 1.
EngineBridge::ConnectionReport EngineBridge::connectionReport() const {
    ConnectionReport r;
    MultiServer_Internet* internet = args_.internet;
    if (!internet) return r;
    ServerHandler* online = internet->onlineServer;
    // The flag and the pointer must both hold; otherwise the id stays empty, even if a server is
    // still set.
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

std::string EngineBridge::sendFile() const {
    return args_.client ? args_.client->sendFile.get() : "";
}

std::string EngineBridge::standbyText() const {
    return args_.client ? args_.client->standbyText.get() : "";
}

std::string EngineBridge::soundcardText() const {
    return args_.soundcard ? args_.soundcard->displayTxt.load() : "";
}

ServerHandler* EngineBridge::onlineServer() const {
    if (!args_.internet || !args_.internet->online) return nullptr;
    return args_.internet->onlineServer;
}

std::vector<std::string> EngineBridge::modelDescriptions() const {
    std::vector<std::string> out;
    if (!args_.internet) return out;
    // A description's position here serves as its model number: handleNum checks its range against
    // the size, and handleModelSelection sends the index.
    for (const auto& entry : args_.internet->modelDictSnapshot()) out.push_back(entry.second.first);
    return out;
}

// ==== the engine's calls into the interface ===================================================

bool GuiSeam::settingsWindowIsOpen() const {
    return gui_.settingsShown.load();
}

void GuiSeam::showFileOffset(double position) {
    if (gui_.fileOffset_var != nullptr) gui_.fileOffset_var->set(position);
}

void GuiSeam::queuePopup(const std::string& text) {
    gui_.popupQ.enqueue(text);
}

void GuiSeam::stopRecording() {
    gui_.saveStop();
}

void GuiSeam::askForLogin(const std::string& message) {
    gui_.requestLogin(message);
}

// Replaces the text only. It leaves triggerLogin alone, so unlike askForLogin it requests no login
// window.
void GuiSeam::setLoginMessage(const std::string& text) {
    std::lock_guard guard(gui_.loginMessageLock);
    gui_.loginMessage = text;
}

void GuiSeam::showModels(const std::vector<std::string>& descriptions, int showIndex,
                         int chooseIndex) {
    // The list must be filled before an entry is chosen. From another thread both calls are queued
    // to the same object, which keeps them in this order. A negative chooseIndex only fills the
    // list; a choice is made with save_now false, so the saved model number stays.
    gui_.setModelList(descriptions, showIndex);
    if (chooseIndex >= 0) gui_.handleNum(chooseIndex, true, false);
}

void GuiSeam::startCommandLineRecording() {
    gui_.handleSaveFeed(true, true);
}

namespace {
// The fallback stands in for a missing variable only; an entry the user left empty comes back
// empty.
std::string entryText(const InterfaceVar* var, const char* fallback = "") {
    return var != nullptr ? var->get() : std::string(fallback);
}
}  // namespace

std::string GuiSeam::username() const {
    return entryText(gui_.username_var);
}
std::string GuiSeam::password() const {
    return entryText(gui_.password_var);
}
std::string GuiSeam::streamIdEntry() const {
    return entryText(gui_.streamId_var);
}
std::string GuiSeam::bandpassChoice() const {
    return entryText(gui_.bandpass_var, "0");
}

}  // namespace hush
