/*
 * Answers a server connection's requests by passing them on through the run context: logging, the
 * stop flag and messages to the shared services, matters that connections share to the network
 * manager, login entries and popups to the interface. The component pointers are tested again on
 * each call, so a connection can run while a component is absent, and one attached later serves
 * the next call. With the component absent, a command does nothing and a question gets a fixed
 * fallback answer.
 */
#include "core/wiring/run_context_server_host.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/network/multiserver_internet.h"
#include "core/shared/clock.h"
#include "core/shared/configuration.h"
#include "core/shared/interface_seam.h"
#include "core/shared/shared_functions.h"

namespace hush {

void RunContextServerHost::log(LogOpts opts, const std::string& text) {
    if (args_.shared) args_.shared->logLine(opts, text);
}

// Absent shared services read as "not done", so their absence is not taken for a request to stop.
bool RunContextServerHost::systemDone() {
    return args_.shared && args_.shared->system_done();
}

double RunContextServerHost::now() {
    return epochSeconds();
}

void RunContextServerHost::sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void RunContextServerHost::showMessage(const std::string& text) {
    if (args_.shared) args_.shared->displayMessageQ.enqueue(text);
}

std::string RunContextServerHost::savedHash() {
    return configGetString(args_, kHashKey, "");
}

// Name and hash go into one save call, so a new name is not handed over without its hash.
void RunContextServerHost::saveLogin(const std::string& username, const std::string& hash) {
    configSaveWith(args_, {{kUsernameKey, username}, {kHashKey, hash}});
}

void RunContextServerHost::sendProbe(ServerHandler& server, const std::string& message) {
    if (args_.internet) args_.internet->sendUdpMessage(&server, message, false, true);
}

// Copies the pointers into a new vector, which the caller can walk apart from the live list; the
// handlers themselves are neither copied nor owned.
std::vector<ServerHandler*> RunContextServerHost::servers() {
    if (!args_.internet) return {};
    return {args_.internet->servers.begin(), args_.internet->servers.end()};
}

// The one flag here that falls back to true when there is no network manager.
bool RunContextServerHost::playMyFeed() {
    return !args_.internet || args_.internet->playMyFeed.load();
}

bool RunContextServerHost::claimLoggingServer(ServerHandler& server) {
    return args_.internet && args_.internet->claimLoggingServer(server);
}

bool RunContextServerHost::isLoggingServer(ServerHandler& server) {
    return args_.internet && args_.internet->isLoggingServer(server);
}

bool RunContextServerHost::claimPasswordSave() {
    return args_.internet && args_.internet->claimPasswordSave();
}

// The map keeps the bare address, so the handler must outlive its entry.
void RunContextServerHost::mapClientId(const std::string& id, ServerHandler& server) {
    if (args_.internet) args_.internet->clientId_to_serverObject.set(id, &server);
}

void RunContextServerHost::setLastSelection(double when) {
    if (args_.internet) args_.internet->last_selection.store(when);
}

std::string RunContextServerHost::bandpassChoice() {
    return args_.ui ? args_.ui->bandpassChoice() : "0";
}

std::string RunContextServerHost::streamIdEntry() {
    return args_.ui ? args_.ui->streamIdEntry() : "";
}

std::string RunContextServerHost::username() {
    return args_.ui ? args_.ui->username() : "";
}

std::string RunContextServerHost::password() {
    return args_.ui ? args_.ui->password() : "";
}

void RunContextServerHost::setLoginMessage(const std::string& text) {
    if (args_.ui) args_.ui->setLoginMessage(text);
}

void RunContextServerHost::showPopup(const std::string& text) {
    if (args_.ui) args_.ui->queuePopup(text);
}

std::unique_ptr<ServerHandlerHost> makeRunContextServerHost(RunContext& args) {
    return std::make_unique<RunContextServerHost>(args);
}

}  // namespace hush
