/*
 * Chooses which logged-in server the client uses and moves the client over to it. selectionCycle
 * is meant to be called repeatedly: it asks for a login when no connection has one, notices when
 * the active server drops out, and scores the servers once a choice is due. When the best one
 * differs from the last choice, switchToServer publishes its models and makes it current. The
 * atomics and the two locks let other threads read the choice, and send_login ends the wait that a
 * login request starts.
 */
#include "core/network/server_selector.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/network/network_links.h"
#include "core/network/selection.h"
#include "core/network/server_handler.h"
#include "core/network/udp_channel.h"
#include "core/shared/clock.h"
#include "core/shared/configuration.h"
#include "core/shared/interface_seam.h"

namespace hush {

namespace {

// Copies a connection's figures for scoring; the probe counters are read together.
ServerStats statsOf(const ServerHandler& s) {
    ServerStats st;
    st.hostname = s.hostname;
    st.tcpOnline = s.tcpOnline.load();
    st.clientId = s.clientId.get();
    st.util = s.util.load();
    const ProbeStats p = s.probeStats();
    st.probeCount = p.probeCount;
    st.probeReceived = p.probeReceived;
    st.lastProbeNo = p.lastProbeNo;
    st.probeLatency = p.probeLatency;
    st.probeMax = p.probeMax;
    return st;
}

}  // namespace

ServerSelector::ServerSelector(NetworkShared& net, UdpChannel& channel)
    : expire_seconds(net.args.time_between_switches), net_(net), channel_(channel) {}

void ServerSelector::startTimer() {
    last_selection = epochSeconds();
    expire_seconds = net_.args.time_between_switches;
}

void ServerSelector::selectionCycle() {
    RunContext& args = net_.args;
    // Scores refer to servers by their index in this copy. A server appended during the cycle
    // waits for the next one.
    const std::vector<ServerHandler*> snap = net_.servers.snapshot();

    bool loggedIn = false;
    bool measured = false;
    for (ServerHandler* s : snap) {
        if (!s->tcpOnline.load() || s->clientId.empty()) continue;
        loggedIn = true;
        const ProbeStats p = s->probeStats();
        // One server with enough probes and at least one answer is enough to allow a selection;
        // the scoring below still receives every server.
        if (p.probeCount > kMinProbesForSelection && p.probeReceived > 0) measured = true;
    }

    // loginPending keeps later cycles from asking again while the user is still typing; send_login
    // clears it. The first server with a raised flag ends the search, so one cycle asks at most
    // once.
    if (!loggedIn && !loginPending.load()) {
        for (ServerHandler* s : snap) {
            if (!s->tcpOnline.load()) continue;
            if (s->triggerLogin.load()) {
                loginPending = true;
                if (args.ui != nullptr) args.ui->askForLogin("");
                break;
            }
            if (s->triggerErrorLogin.load()) {
                loginPending = true;
                if (args.ui != nullptr) args.ui->askForLogin(s->error.get());
                configSaveWith(args, {{kHashKey, ""}});
                break;
            }
        }
    }

    ServerHandler* current = onlineServer.load();
    if (online.load() && current != nullptr &&
        (!current->tcpOnline.load() || current->clientId.empty())) {
        net_.log("servers and udp: online server is now offline");
        online = false;
        // Forgetting the last choice lets the same server be chosen again after it returns.
        // Otherwise the comparison at the end would see no change, and online would stay false.
        lastBestServer = nullptr;
    }

    const double now = epochSeconds();
    // With no active server a selection is due at once; otherwise it takes a switch request or
    // more than expire_seconds since the last selection.
    const bool due =
        !online.load() || triggerSwitch.load() || now - last_selection.load() > expire_seconds;
    // A switch request that arrives too early is not lost: triggerSwitch is cleared only after
    // this test, and before the scoring, so a request made during the scoring counts for the next
    // cycle.
    if (!(measured && loggedIn && due)) return;

    triggerSwitch = false;
    last_selection = now;
    expire_seconds = args.time_between_switches;

    std::vector<ServerStats> stats;
    stats.reserve(snap.size());
    for (ServerHandler* s : snap) stats.push_back(statsOf(*s));
    const std::string badHost = getBadHost();
    const SelectionResult result = scoreServers(stats, badHost);
    if (result.badHostUsed) {
        std::lock_guard<std::mutex> lock(badHostLock);
        // bad_host is cleared only if it still holds the value that was scored, so a host set by
        // setBadHost in the meantime stays for the next selection.
        if (bad_host == badHost) bad_host.clear();
    }
    for (const ServerScore& sc : result.scored) {
        ServerHandler* s = snap[sc.index];
        {
            std::lock_guard<std::mutex> lock(s->probeLock);
            s->probeLoss = sc.probeLoss;
        }
        net_.log(sc.line);
    }
    // A negative best means that no server was chosen, and the current one stays.
    if (result.best >= 0 && snap[result.best] != lastBestServer.load()) {
        switchToServer(snap[result.best]);
    }
}

void ServerSelector::switchToServer(ServerHandler* best) {
    RunContext& args = net_.args;
    lastBestServer = best;
    net_.logWith(LogOpts{.forUser = true}, "Active server:", best->hostname);

    const ModelDict models = best->modelDict.get();
    {
        std::lock_guard<std::mutex> lock(modelDictLock);
        modelDict = models;
    }
    // A saved model beyond the whole numbers an index can be is no model of the list either.
    const int filterNum = static_cast<int>(
        std::clamp<long long>(configGetInt(args, kFilterNumKey, 0), std::numeric_limits<int>::min(),
                              std::numeric_limits<int>::max()));
    const ModelRestore restore = restoreSavedModel(static_cast<int>(models.size()), filterNum);
    if (args.ui != nullptr) {
        std::vector<std::string> descriptions;
        descriptions.reserve(models.size());
        for (const auto& m : models) descriptions.push_back(m.second.first);
        args.ui->showModels(descriptions, restore.showIndex, restore.handleNumIndex);
    }

    // UDP can lose a datagram, so the second copy gives the server another chance to receive the
    // command.
    channel_.sendUdpMessage(best, udpcmd::clear);
    channel_.sendUdpMessage(best, udpcmd::clear);

    // The pointer is stored before online, so a thread that sees online turn true also finds the
    // server. Both come before handle_playing_streamId, which reads them.
    onlineServer = best;
    online = true;
    channel_.udpToMe = 0;
    if (net_.links != nullptr) net_.links->setCurrentServer(best);

    handle_playing_streamId();

    if (!args.recording_name.empty()) {
        // The name is cleared first, so a later switch to another server does not start the
        // recording again.
        args.recording_name.clear();
        if (args.ui != nullptr) args.ui->startCommandLineRecording();
    }
}

void ServerSelector::send_login() {
    const std::string name = net_.args.ui != nullptr ? net_.args.ui->username() : std::string();
    // The flags are cleared on all connections, offline ones included, before loginPending drops.
    // In the other order, selectionCycle could see an old flag and ask the user again.
    for (ServerHandler* s : net_.servers) {
        s->triggerLogin = false;
        s->triggerErrorLogin = false;
        if (s->tcpOnline.load()) s->enqueueTcpMessage("loginame" + name);
    }
    loginPending = false;
}

void ServerSelector::handle_playing_streamId() {
    NetworkLinks* links = net_.links;
    if (links == nullptr || !links->hasSoundcard()) return;
    std::string entry;
    if (net_.args.ui != nullptr) {
        entry = toUpperAscii(trimWhitespace(net_.args.ui->streamIdEntry()));
    }
    // With my feed on, the client ID of the active server is played and the user's entry is
    // ignored; without an active server the playing ID is left as it was.
    if (net_.playMyFeed.load()) {
        ServerHandler* current = onlineServer.load();
        if (online.load() && current != nullptr) {
            links->setPlayingStreamId(current->clientId.get());
        }
    } else {
        links->setPlayingStreamId(entry);
    }
}

ModelDict ServerSelector::modelDictSnapshot() {
    // The selected server's later "model   " messages show through: refresh the copy from it.
    if (ServerHandler* s = lastBestServer.load()) {
        // The connection's copy is taken before modelDictLock, so the two locks are not held
        // together. With no chosen server, the last stored copy is returned.
        ModelDict current = s->modelDict.get();
        std::lock_guard<std::mutex> lock(modelDictLock);
        modelDict = current;
        return current;
    }
    std::lock_guard<std::mutex> lock(modelDictLock);
    return modelDict;
}

std::string ServerSelector::getBadHost() {
    std::lock_guard<std::mutex> lock(badHostLock);
    return bad_host;
}

void ServerSelector::setBadHost(std::string host) {
    std::lock_guard<std::mutex> lock(badHostLock);
    bad_host = std::move(host);
}

}  // namespace hush
