#include "core/network/multiserver_internet.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <set>

#include "core/network/network_links.h"
#include "core/network/server_handler.h"
#include "core/shared/clock.h"
#include "core/shared/graph_api.h"
#include "core/shared/interface_seam.h"
#include "core/shared/thread_name.h"

namespace hush {

namespace {

// The UDP socket listens on every interface; a receive waits at most this long, which paces the
// selection loop.
constexpr const char* kBindAddress = "0.0.0.0";
constexpr double kUdpRecvTimeout = 0.1;
constexpr int kRandomPortAttempts = 5;
constexpr int kLowestRandomPort = 49152;
constexpr int kHighestRandomPort = 65535;
// The launcher cycles once a second and re-reads the list every 600 cycles (ten minutes).
constexpr long kRefreshCycles = 600;
constexpr double kLauncherCycleSeconds = 1.0;
// Stop-responding limit while online: 10 x min(max(5 x probeMax, 10), 20) datagrams.
constexpr double kProbeMaxFactor = 5.0;
constexpr double kMinResponseWindow = 10.0;
constexpr double kMaxResponseWindow = 20.0;
constexpr double kDatagramsPerWindowUnit = 10.0;

std::string oneDecimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.1f", v);
    return buf;
}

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

template <class... Values>
void MultiServer_Internet::logWith(LogOpts opts, const Values&... values) {
    if (args.shared != nullptr) args.shared->uLog(opts, values...);
}

template <class... Values>
void MultiServer_Internet::log(const Values&... values) {
    logWith(LogOpts{}, values...);
}

void MultiServer_Internet::countStat(const char* name) {
    if (args.graph != nullptr) args.graph->toStatsQ.put(StatsSample::make("count", name, 1));
}

bool MultiServer_Internet::systemDone() {
    if (args.shared != nullptr) return args.shared->system_done();
    return done.load();
}

// --- construction --------------------------------------------------------------------------

MultiServer_Internet::MultiServer_Internet(RunContext& a, NetworkLinks* links_,
                                           ServerHandlerHost* serverHost_)
    : MultiServer_Internet(a, NoThreads{}, true) {
    links = links_;
    serverHost = serverHost_;
    launcherThread_ = std::thread([this] {
        nameThisThread("launcher");
        server_launcher();
    });
    selectionThread_ = std::thread([this] {
        nameThisThread("selection");
        servers_and_udp_thread();
    });
}

MultiServer_Internet::MultiServer_Internet(RunContext& a, NoThreads, bool bindSocket)
    : args(a), messageDelimeter(a.MESSAGE_DELIMETER), udp_src_port(a.UDP_SRC_PORT) {
    if (!a.servers.empty()) commandLine_server_list.push_back(a.servers);
    expire_seconds = a.time_between_switches;
    serverListHost = serverListHostSetting();
    dnsServers = dnsServersSetting();
    recvBuffer_.resize(kMaxDatagramSize);
    serverFactory = [this](const std::string& host, int port) {
        // No host, no connection: the launcher skips the server.
        if (serverHost == nullptr) return std::unique_ptr<ServerHandler>();
        return std::make_unique<ServerHandler>(args, host, port, *serverHost, true);
    };
    randomPort = [] {
        static thread_local std::mt19937 gen{std::random_device{}()};
        return std::uniform_int_distribution<int>(kLowestRandomPort, kHighestRandomPort)(gen);
    };
    if (bindSocket) bindUdpSocket();
}

MultiServer_Internet::~MultiServer_Internet() {
    if (launcherThread_.joinable()) launcherThread_.join();
    if (selectionThread_.joinable()) selectionThread_.join();
    // A connection thread walks the other connections (duplicate address check), so every
    // thread ends before the first connection is freed.
    for (auto& server : ownedServers_) server->join_thread();
}

void MultiServer_Internet::bindUdpSocket() {
    const bool randomize = args.UDP_SRC_PORT == -1;
    const int attempts = randomize ? kRandomPortAttempts : 1;
    udp_src_port = args.UDP_SRC_PORT;
    for (int i = 0; i < attempts; ++i) {
        if (randomize) {
            udp_src_port = randomPort();
            log("internet: init: info: trying to bind udp source port:", udp_src_port);
        }
        std::string error;
        if (udpSocket.bind(kBindAddress, udp_src_port, kUdpRecvTimeout, error)) {
            log("internet: init: info: UDP socket initialized on source port", udp_src_port);
            return;
        }
        log("audio client init: warning: exception", error);
        log("audio client init: warning: cannot bind to udp port:", udp_src_port, " - exiting...");
    }
    log("audio client init: fatal: cannot bind to udp port:", udp_src_port);
    done = true;
}

// --- sending -------------------------------------------------------------------------------

void MultiServer_Internet::sendUdpMessage(ServerHandler* serverObject, std::string_view message,
                                          bool /*alreadyEncoded*/, bool isProbe) {
    // Text is held as UTF-8 already, so encoded or not, the bytes are the same.
    thread_local std::string data;
    data.assign(message);
    data += messageDelimeter;
    new_send_udp_now(serverObject, data, isProbe);
}

void MultiServer_Internet::new_send_udp_now(ServerHandler* serverObject,
                                            std::string_view messageData, bool isProbe) {
    if (serverObject == nullptr) return;
    const std::string clientId = serverObject->clientId.get();
    const int count = static_cast<int>(fragmentCount(messageData.size()));
    thread_local std::string datagram;
    int index = 0;
    while (!messageData.empty()) {
        const std::int64_t id = fragmentId.fetch_add(1) + 1;
        const std::string_view chunk = messageData.substr(0, kUdpChunkSize);
        messageData.remove_prefix(chunk.size());
        datagram = makeFragmentHeader(clientId, id, index, count);
        ++index;
        datagram.append(chunk);
        if (!udpSocket.sendTo(datagram, serverObject->hostname, serverObject->port)) continue;

        if (playMyFeed.load() && !isProbe) udpToMe.fetch_add(1);
        const bool isOnline = online.load();
        ServerHandler* current = onlineServer.load();
        double limit = static_cast<double>(max_lost_udpToMe);
        if (isOnline && current != nullptr) {
            const double window = std::min(
                std::max(kProbeMaxFactor * current->probeStats().probeMax, kMinResponseWindow),
                kMaxResponseWindow);
            limit = kDatagramsPerWindowUnit * window;
        }
        if (static_cast<double>(udpToMe.load()) > limit) {
            logWith(LogOpts{.forUser = true}, "send udp: server stopped responding for " +
                                                  oneDecimal(limit / kDatagramsPerWindowUnit) +
                                                  " seconds - triggering server selection");
            if (isOnline && current != nullptr) setBadHost(current->hostname);
            triggerSwitch = true;
            udpToMe = 0;
        }
    }
}

// --- receiving -----------------------------------------------------------------------------

void MultiServer_Internet::handle_possible_udp_input() {
    if (!udpSocket.isOpen()) {
        // No socket was bound: the program is shutting down; keep the loop's pace.
        std::this_thread::sleep_for(std::chrono::duration<double>(kUdpRecvTimeout));
        return;
    }
    const auto r = udpSocket.receive(recvBuffer_.data(), recvBuffer_.size());
    switch (r.status) {
        case UdpSocket::RecvStatus::timeout:
            return;
        case UdpSocket::RecvStatus::socketError:
            logWith(LogOpts{.forServer = false},
                    "handle udp input: error: socket error - retrying connection");
            return;
        case UdpSocket::RecvStatus::otherError:
            logWith(LogOpts{.forServer = false}, "handle udp input: error: exception:", r.error);
            logWith(LogOpts{.forServer = false},
                    "handle udp input: error: recv error - retrying connection");
            return;
        case UdpSocket::RecvStatus::ok:
            break;
    }
    if (r.size == 0) return;
    handle_udp_datagram(std::string_view(recvBuffer_.data(), r.size), r.sourceIp, r.sourcePort);
}

void MultiServer_Internet::handle_udp_datagram(std::string_view datagram,
                                               const std::string& sourceIp, int sourcePort) {
    if (datagram.empty()) return;

    bool known = false;
    for (ServerHandler* s : servers) {
        if (s->port != sourcePort) continue;
        s->ip.update([&](std::string& ip) { known = ip == sourceIp; });
        if (known) break;
    }
    if (!known) return;

    const auto fragment = parseFragmentHeader(datagram);
    if (!fragment) {
        countStat("corrupt udp fragment");
        return;
    }
    thread_local std::string message;
    switch (fragmentDict.add(*fragment, message)) {
        case FragmentReassembler::Result::invalid:
            countStat("corrupt udp fragment");
            return;
        case FragmentReassembler::Result::stored:
            return;
        case FragmentReassembler::Result::complete:
            break;
    }

    const SplitMessage m = splitMessage(message);
    if (m.status == SplitMessage::Status::noDelimiter) {
        logWith(LogOpts{.forUser = false}, "handle udp input: error: something wrong - not atomic");
        logWith(LogOpts{.forUser = false},
                "handle udp input: error: non atomic data:", OutsideInput{message});
        return;
    }
    if (m.status == SplitMessage::Status::badText) {
        logWith(LogOpts{.forServer = false},
                "********** **** ***internet: handle udp input: signal: error.  exception:",
                "the command word is not UTF-8 text");
        logWith(LogOpts{.forServer = false}, "internet: handle udp input: signal: entire message",
                OutsideInput{m.entire});
        logWith(LogOpts{.forServer = false}, "internet: handle udp input: signal: len message",
                m.entire.size());
        countStat("corrupt udp fragment");
        return;
    }

    if (m.cmd == udpcmd::probe) {
        const auto probe = parseProbeReply(m.line);
        if (!probe) {
            log("process udp input: probe: warning: corrupt udp packet");
            log("process udp input: probe: line", OutsideInput{m.line});
            countStat("corrupt udp packet");
            return;
        }
        if (ServerHandler* s = clientId_to_serverObject.find(probe->clientId)) {
            s->handle_inbound_probe(probe->probeNo, probe->timeCreated);
        }
        return;
    }

    thread_local std::string cmd;
    cmd.assign(m.cmd);
    if (udpMessageSink) {
        udpMessageSink(cmd, m.line);
    } else if (links != nullptr) {
        // Audio back from the server: the stop-responding count starts again here, before the
        // engine takes the frame.
        const bool audio = m.cmd == udpcmd::signal || m.cmd == udpcmd::twoSignals;
        if (audio) udpToMe = 0;
        links->deliverAudio(cmd, m.line, m.cmd == udpcmd::signal && isOwnStream(m.line));
    }
}

bool MultiServer_Internet::isOwnStream(std::string_view line) {
    // The body starts with the stream's code; the engine sends to the online server.
    ServerHandler* current = onlineServer.load();
    return current != nullptr && current->clientId.get() == line.substr(0, line.find(' '));
}

// --- server launcher -----------------------------------------------------------------------

void MultiServer_Internet::server_launcher() {
    long counter = -1;
    while (true) {
        if (systemDone()) {
            std::cout << "server launcher thread finished" << std::endl;
            return;
        }
        ++counter;
        if (counter % kRefreshCycles == 0 && !refresh_server_list(counter)) {
            continue;  // DNS failed: the next cycle begins at once
        }
        // One sleep per cycle: shutdown waits for the connections' own one-second idle cycles
        // anyway, and shorter slices only woke this thread ten times a second.
        std::this_thread::sleep_for(std::chrono::duration<double>(kLauncherCycleSeconds));
    }
}

bool MultiServer_Internet::refresh_server_list(long counter) {
    std::string text;
    if (!commandLine_server_list.empty()) {
        text = commandLine_server_list.front();
    } else {
        log("internet: server launcher: info: retrieving server list");
        TxtResult txt = queryFirstTxtRecord(serverListHost, dnsServers);
        if (!txt.text) {
            log("internet: server launcher: warning: could not get DNS");
            return false;
        }
        text = std::move(*txt.text);
    }

    const ParsedServerList parsed = parseServerList(text);
    for (const auto& p : parsed.problems) {
        if (p.noColon) {
            log("internet: server launcher: no colon (host:port):", OutsideInput{p.text});
        } else {
            log("internet: server launcher: invalid port:", OutsideInput{p.text});
        }
    }
    if (parsed.entries.empty()) {
        log("internet: server launcher: fatal error: no servers to start");
        done = true;
        return true;
    }

    std::set<std::string> listed;
    for (const auto& e : parsed.entries) {
        listed.insert(e.host);
        auto it = hostname_to_serverObject.find(e.host);
        if (it != hostname_to_serverObject.end()) {
            it->second->server_removed = false;  // listed again: it reconnects, same port
            continue;
        }
        std::unique_ptr<ServerHandler> handler = serverFactory(e.host, e.port);
        if (!handler) continue;
        if (!servers.append(handler.get())) {
            log("internet: server launcher: warning: too many servers, skipping:", e.host);
            continue;
        }
        hostname_to_serverObject[e.host] = handler.get();
        ownedServers_.push_back(std::move(handler));
    }

    int serverCount = 0;
    int connected = 0;
    int loggedIn = 0;
    for (ServerHandler* s : servers) {
        if (listed.count(s->hostname) == 0 && !s->server_removed.load()) {
            s->server_removed = true;
            log("server launcher: warning: server no longer exists in dns:", s->hostname);
        }
        if (s->server_removed.load()) continue;
        ++serverCount;
        if (!s->tcpOnline.load()) continue;
        ++connected;
        if (!s->clientId.empty()) ++loggedIn;
    }
    if (counter > 0) {
        ServerHandler* active = onlineServer.load();
        logWith(LogOpts{.forAllServers = true}, "server launcher: info: server count:", serverCount,
                "connected:", connected, "logged in:", loggedIn,
                "active server:", active != nullptr ? active->hostname : std::string("<none>"));
    }
    return true;
}

// --- selection loop ------------------------------------------------------------------------

void MultiServer_Internet::servers_and_udp_thread() {
    last_selection = epochSeconds();
    expire_seconds = args.time_between_switches;
    while (!systemDone()) {
        selection_cycle();
        handle_possible_udp_input();
        // This loop runs every 0.1 s or faster for the whole run: it ends the counts of repeated
        // log lines, such as a flood of junk datagrams, that nothing else logs after.
        if (args.shared != nullptr) args.shared->flushRepeatedLines();
    }
    std::cout << "Multi-client internet thread finished" << std::endl;
}

void MultiServer_Internet::selection_cycle() {
    const std::vector<ServerHandler*> snap = servers.snapshot();

    bool loggedIn = false;
    bool measured = false;
    for (ServerHandler* s : snap) {
        if (!s->tcpOnline.load() || s->clientId.empty()) continue;
        loggedIn = true;
        const ProbeStats p = s->probeStats();
        if (p.probeCount > kMinProbesForSelection && p.probeReceived > 0) measured = true;
    }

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
                ConfigDict copy;
                {
                    std::lock_guard<std::mutex> lock(args.confDictLock);
                    args.confDict["hash"] = "";
                    copy = args.confDict;
                }
                if (args.shared != nullptr) args.shared->save_config(copy);
                break;
            }
        }
    }

    ServerHandler* current = onlineServer.load();
    if (online.load() && current != nullptr &&
        (!current->tcpOnline.load() || current->clientId.empty())) {
        log("servers and udp: online server is now offline");
        online = false;
        lastBestServer = nullptr;
    }

    const double now = epochSeconds();
    const bool due =
        !online.load() || triggerSwitch.load() || now - last_selection.load() > expire_seconds;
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
        if (bad_host == badHost) bad_host.clear();
    }
    for (const ServerScore& sc : result.scored) {
        ServerHandler* s = snap[sc.index];
        {
            std::lock_guard<std::mutex> lock(s->probeLock);
            s->probeLoss = sc.probeLoss;
        }
        log(sc.line);
    }
    if (result.best >= 0 && snap[result.best] != lastBestServer.load()) {
        switchToServer(snap[result.best]);
    }
}

void MultiServer_Internet::switchToServer(ServerHandler* best) {
    lastBestServer = best;
    logWith(LogOpts{.forUser = true}, "Active server:", best->hostname);

    const ModelDict models = best->modelDict.get();
    {
        std::lock_guard<std::mutex> lock(modelDictLock);
        modelDict = models;
    }
    int filterNum = 0;
    {
        std::lock_guard<std::mutex> lock(args.confDictLock);
        const auto it = args.confDict.find("filter_num");
        if (it != args.confDict.end() && it->is_number_integer()) filterNum = it->get<int>();
    }
    const ModelRestore restore = restoreSavedModel(static_cast<int>(models.size()), filterNum);
    if (args.ui != nullptr) {
        std::vector<std::string> descriptions;
        descriptions.reserve(models.size());
        for (const auto& m : models) descriptions.push_back(m.second.first);
        args.ui->showModels(descriptions, restore.showIndex, restore.handleNumIndex);
    }

    sendUdpMessage(best, udpcmd::clear);
    sendUdpMessage(best, udpcmd::clear);

    onlineServer = best;
    online = true;
    udpToMe = 0;
    if (links != nullptr) links->setCurrentServer(best);

    handle_playing_streamId();

    if (!args.recording_name.empty()) {
        args.recording_name.clear();
        if (args.ui != nullptr) args.ui->startCommandLineRecording();
    }
}

// --- operations for the interface ----------------------------------------------------------

void MultiServer_Internet::send_login() {
    const std::string name = args.ui != nullptr ? args.ui->username() : std::string();
    for (ServerHandler* s : servers) {
        s->triggerLogin = false;
        s->triggerErrorLogin = false;
        if (s->tcpOnline.load()) s->enqueueTcpMessage("loginame" + name);
    }
    loginPending = false;
}

void MultiServer_Internet::send_message_to_all_servers(const std::string& message) {
    for (ServerHandler* s : servers) {
        if (s->tcpOnline.load()) s->enqueueTcpMessage(message);
    }
}

void MultiServer_Internet::handle_read_selection() {
    for (ServerHandler* s : servers) s->sync_subscription_state();
    handle_playing_streamId();
}

void MultiServer_Internet::handle_playing_streamId() {
    if (links == nullptr || !links->hasSoundcard()) return;
    std::string entry;
    if (args.ui != nullptr) entry = toUpperAscii(trimWhitespace(args.ui->streamIdEntry()));
    if (playMyFeed.load()) {
        ServerHandler* current = onlineServer.load();
        if (online.load() && current != nullptr) {
            links->setPlayingStreamId(current->clientId.get());
        }
    } else {
        links->setPlayingStreamId(entry);
    }
}

void MultiServer_Internet::shutdown_internet() {
    // The threads end through the shutdown test and the socket stays open until exit.
}

ModelDict MultiServer_Internet::modelDictSnapshot() {
    // The selected server's later "model   " messages show through: refresh the copy from it.
    if (ServerHandler* s = lastBestServer.load()) {
        ModelDict current = s->modelDict.get();
        std::lock_guard<std::mutex> lock(modelDictLock);
        modelDict = current;
        return current;
    }
    std::lock_guard<std::mutex> lock(modelDictLock);
    return modelDict;
}

std::string MultiServer_Internet::getBadHost() {
    std::lock_guard<std::mutex> lock(badHostLock);
    return bad_host;
}

void MultiServer_Internet::setBadHost(std::string host) {
    std::lock_guard<std::mutex> lock(badHostLock);
    bad_host = std::move(host);
}

}  // namespace hush
