/*
 * Gathers the engine's state into one plain value for the status line. The fields are read one
 * after another with no common lock, so the result can mix neighbouring moments.
 */
#include "core/wiring/run_context_status.h"

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/clock.h"
#include "core/soundcard/soundcard.h"

namespace hush {

StatusFacts readStatusFacts(RunContext& args) {
    StatusFacts f;
    f.starting = !args.ready();

    if (Soundcard* card = args.soundcard) {
        f.soundOnline = card->online.load();
        f.soundOfflineReason = card->offlineReason.get();
        f.soundRetrying = card->retrying.load();
    }

    MultiServer_Internet* net = args.internet;
    // Without a network manager the result still carries the start-up and sound facts.
    if (net == nullptr) return f;
    f.networkDone = net->done.load();
    f.serversFromCommandLine = !net->commandLine_server_list.empty();
    f.serverListHost = net->launcher().serverListHost;
    // Copied once, so the flag, the failure and the retry time belong to the same reading.
    const MultiServer_Internet::ServerListReading reading = net->serverListReading.get();
    f.serverListRead = reading.read;
    f.serverListFailure = reading.failure;
    // Turns a steady-clock time into seconds left: 130 read at 125 gives 5, and a time already
    // past gives a negative number.
    if (!reading.failure.empty() && reading.nextTryAt > 0)
        f.serverListNextTryIn = reading.nextTryAt - steadySeconds();
    for (ServerHandler* s : net->servers) {
        if (s == nullptr || s->server_removed.load()) continue;
        StatusFacts::Server server;
        server.host = s->hostname;
        server.port = s->port;
        server.connected = s->tcpOnline.load();
        // An ID left over on a dropped connection does not count as logged in.
        server.loggedIn = server.connected && !s->clientId.empty();
        server.connectError = s->connectError.get();
        server.loginRefused = s->triggerErrorLogin.load();
        if (server.loginRefused) server.loginError = s->error.get();
        f.servers.push_back(std::move(server));
    }
    f.loginPending = net->loginPending.load();
    f.online = net->online.load();
    // Loaded once, so the pointer tested is the pointer used.
    if (ServerHandler* on = net->onlineServer.load()) f.onlineHost = on->hostname;
    if (audio_client* client = args.client) f.sending = client->feed.load();
    return f;
}

}  // namespace hush
