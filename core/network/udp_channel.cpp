/*
 * Carries the datagrams of all servers over one UDP socket. Outgoing messages get the delimiter,
 * are cut into numbered fragments and sent; incoming datagrams pass a source check, reassembly and
 * the split into command and body, then go to the probe's connection or to udpMessageSink. The two
 * directions meet in udpToMe: sending raises it, returning audio clears it, and passing the limit
 * asks the selector for a switch. bindUdpSocket has to succeed before anything can be received;
 * without a socket the receive step only sleeps.
 */
#include "core/network/udp_channel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "core/network/control_messages.h"
#include "core/network/network_links.h"
#include "core/network/server_handler.h"
#include "core/network/server_selector.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"

namespace hush {

namespace {

// The UDP socket listens on every interface; a receive waits at most this long, which paces the
// selection loop.
constexpr const char* kBindAddress = "0.0.0.0";
constexpr double kUdpRecvTimeout = 0.1;
constexpr int kRandomPortAttempts = 5;
// 49152 to 65535 is the dynamic port range, which has no registered services.
constexpr int kLowestRandomPort = 49152;
constexpr int kHighestRandomPort = 65535;
// Stop-responding limit while online: 10 x min(max(5 x probeMax, 10), 20) datagrams.
constexpr double kProbeMaxFactor = 5.0;
constexpr double kMinResponseWindow = 10.0;
constexpr double kMaxResponseWindow = 20.0;
constexpr double kDatagramsPerWindowUnit = 10.0;

}  // namespace

UdpChannel::UdpChannel(NetworkShared& net, ServerSelector& selector)
    : messageDelimeter(net.args.MESSAGE_DELIMETER),
      udp_src_port(net.args.UDP_SRC_PORT),
      net_(net),
      selector_(selector) {
    // Sized once, up front: each receive writes into this buffer, and the view passed on to
    // handleUdpDatagram points into it until the next receive.
    recvBuffer_.resize(kMaxDatagramSize);
    // The default sink captures this, so it must not be called after the channel is gone.
    // Replacing it diverts every whole message except probes.
    udpMessageSink = [this](const std::string& cmd, std::string_view line) {
        deliverToEngine(cmd, line);
    };
    // One generator per thread, seeded on first use, so calls from different threads share no
    // generator state.
    randomPort = [] {
        static thread_local std::mt19937 gen{std::random_device{}()};
        return std::uniform_int_distribution<int>(kLowestRandomPort, kHighestRandomPort)(gen);
    };
}

// Counts one event in the statistics queue; without a graph the event is dropped.
void UdpChannel::countStat(const char* name) {
    if (net_.args.graph != nullptr) {
        net_.args.graph->toStatsQ.put(StatsSample::make("count", name, 1));
    }
}

void UdpChannel::bindUdpSocket() {
    // A configured port of -1 asks for a random one and allows five tries. A fixed port gets a
    // single try, since repeating the same number would not choose another port.
    const bool randomize = net_.args.UDP_SRC_PORT == -1;
    const int attempts = randomize ? kRandomPortAttempts : 1;
    udp_src_port = net_.args.UDP_SRC_PORT;
    for (int i = 0; i < attempts; ++i) {
        if (randomize) {
            udp_src_port = randomPort();
            net_.log("internet: init: info: trying to bind udp source port:", udp_src_port);
        }
        std::string error;
        if (udpSocket.bind(kBindAddress, udp_src_port, kUdpRecvTimeout, error)) {
            net_.log("internet: init: info: UDP socket initialized on source port", udp_src_port);
            return;
        }
        net_.log("audio client init: warning: exception", error);
        net_.log("audio client init: warning: cannot bind to udp port:", udp_src_port,
                 " - exiting...");
    }
    net_.log("audio client init: fatal: cannot bind to udp port:", udp_src_port);
    // Failure is reported through this flag and not through a return value, so callers have to
    // look at done afterwards.
    net_.done = true;
}

// --- sending -------------------------------------------------------------------------------

void UdpChannel::sendUdpMessage(ServerHandler* serverObject, std::string_view message,
                                bool /*alreadyEncoded*/, bool isProbe) {
    // Text is held as UTF-8 already, so encoded or not, the bytes are the same.
    thread_local std::string data;
    // The buffer is kept per thread so that its capacity is reused from message to message. The
    // delimiter goes on before the cut into fragments, so it is sent once per message and not once
    // per datagram.
    data.assign(message);
    data += messageDelimeter;
    new_send_udp_now(serverObject, data, isProbe);
}

// Expects data that already ends with the delimiter, as sendUdpMessage prepares it. Empty data
// sends nothing, and so does a null server.
void UdpChannel::new_send_udp_now(ServerHandler* serverObject, std::string_view messageData,
                                  bool isProbe) {
    if (serverObject == nullptr) return;
    // Read once, so that all fragments of this message carry the same id even if the connection's
    // id changes meanwhile.
    const std::string clientId = serverObject->clientId.get();
    // Must be computed before the loop, which shortens messageData as it goes.
    const int count = static_cast<int>(fragmentCount(messageData.size()));
    thread_local std::string datagram;
    int index = 0;
    while (!messageData.empty()) {
        // fetch_add returns the old value, so the first fragment sent gets id 1. The counter is
        // shared by all servers.
        const std::int64_t id = fragmentId.fetch_add(1) + 1;
        const std::string_view chunk = messageData.substr(0, kUdpChunkSize);
        messageData.remove_prefix(chunk.size());
        datagram = makeFragmentHeader(clientId, id, index, count);
        ++index;
        datagram.append(chunk);
        // A failed send is not counted as unanswered and does not stop the remaining fragments;
        // its id stays used.
        if (!udpSocket.sendTo(datagram, serverObject->hostname, serverObject->port)) continue;

        // Counts datagrams, not messages, and only while the user's own feed is expected back;
        // probes do not call for audio in return.
        if (net_.playMyFeed.load() && !isProbe) udpToMe.fetch_add(1);
        const bool isOnline = selector_.online.load();
        ServerHandler* current = selector_.onlineServer.load();
        double limit = static_cast<double>(max_lost_udpToMe);
        if (isOnline && current != nullptr) {
            // With probeMax 3 the window is 15 and the limit 150 datagrams; with probeMax 1 the
            // product 5 is raised to 10, giving 100; with probeMax 6 the product 30 is capped at
            // 20, giving 200. Without an online server the limit stays at max_lost_udpToMe, 50 by
            // default, which the log shows as 5 seconds.
            const double window = std::min(
                std::max(kProbeMaxFactor * current->probeStats().probeMax, kMinResponseWindow),
                kMaxResponseWindow);
            limit = kDatagramsPerWindowUnit * window;
        }
        if (static_cast<double>(udpToMe.load()) > limit) {
            net_.logWith(LogOpts{.forUser = true},
                         "send udp: server stopped responding for " +
                             formatRound1(limit / kDatagramsPerWindowUnit) +
                             " seconds - triggering server selection");
            // The host is stored before the trigger is raised, so a selection that sees the
            // trigger can already find it. Offline there is no server to mark.
            if (isOnline && current != nullptr) selector_.setBadHost(current->hostname);
            selector_.triggerSwitch = true;
            // Starting again from 0 keeps the following datagrams from asking for a switch each
            // time; another full limit has to pass first.
            udpToMe = 0;
        }
    }
}

// --- receiving -----------------------------------------------------------------------------

void UdpChannel::handle_possible_udp_input() {
    if (!udpSocket.isOpen()) {
        // No socket was bound: the program is shutting down; keep the loop's pace.
        std::this_thread::sleep_for(std::chrono::duration<double>(kUdpRecvTimeout));
        return;
    }
    const auto r = udpSocket.receive(recvBuffer_.data(), recvBuffer_.size());
    switch (r.status) {
        case UdpSocket::RecvStatus::timeout:
            // Silence for the length of the timeout is the normal idle case, so nothing is logged.
            return;
        case UdpSocket::RecvStatus::socketError:
            net_.logWith(LogOpts{.forServer = false},
                         "handle udp input: error: socket error - retrying connection");
            // The socket stays open after an error, and the next cycle simply receives on it
            // again.
            return;
        case UdpSocket::RecvStatus::otherError:
            net_.logWith(LogOpts{.forServer = false},
                         "handle udp input: error: exception:", r.error);
            net_.logWith(LogOpts{.forServer = false},
                         "handle udp input: error: recv error - retrying connection");
            return;
        case UdpSocket::RecvStatus::ok:
            break;
    }
    if (r.size == 0) return;
    handleUdpDatagram(std::string_view(recvBuffer_.data(), r.size), r.sourceIp, r.sourcePort);
}

void UdpChannel::handleUdpDatagram(std::string_view datagram, const std::string& sourceIp,
                                   int sourcePort) {
    if (datagram.empty()) return;

    // Both port and address must match one of the known servers. The port is compared first
    // because it is a plain number; the address is read through update().
    bool known = false;
    for (ServerHandler* s : net_.servers) {
        if (s->port != sourcePort) continue;
        s->ip.update([&](std::string& ip) { known = ip == sourceIp; });
        if (known) break;
    }
    // Dropped before parsing, so datagrams from other sources never reach the reassembly buffer or
    // the statistics.
    if (!known) return;

    const auto fragment = parseFragmentHeader(datagram);
    if (!fragment) {
        countStat("corrupt udp fragment");
        return;
    }
    // add() writes this only when it returns complete; the views made by splitMessage below stay
    // usable because the string is not changed again during this call.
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
        net_.logWith(LogOpts{.forUser = false},
                     "handle udp input: error: something wrong - not atomic");
        net_.logWith(LogOpts{.forUser = false},
                     "handle udp input: error: non atomic data:", OutsideInput{message});
        return;
    }
    if (m.status == SplitMessage::Status::badText) {
        net_.logWith(LogOpts{.forServer = false},
                     "********** **** ***internet: handle udp input: signal: error.  exception:",
                     "the command word is not UTF-8 text");
        net_.logWith(LogOpts{.forServer = false},
                     "internet: handle udp input: signal: entire message", OutsideInput{m.entire});
        net_.logWith(LogOpts{.forServer = false}, "internet: handle udp input: signal: len message",
                     m.entire.size());
        countStat("corrupt udp fragment");
        return;
    }

    if (m.cmd == udpcmd::probe) {
        const auto probe = parseProbeReply(m.line);
        if (!probe) {
            net_.log("process udp input: probe: warning: corrupt udp packet");
            net_.log("process udp input: probe: line", OutsideInput{m.line});
            countStat("corrupt udp packet");
            return;
        }
        // The reply names its connection by client id. A reply for an id that is no longer
        // registered is ignored.
        if (ServerHandler* s = net_.clientId_to_serverObject.find(probe->clientId)) {
            s->handle_inbound_probe(probe->probeNo, probe->timeCreated);
        }
        // Returning here means that probe replies do not reset udpToMe: a server that answers
        // probes but sends no audio still reaches the limit.
        return;
    }

    // Audio back from the server: the stop-responding count starts again here, before the
    // message goes on.
    if (m.cmd == udpcmd::signal || m.cmd == udpcmd::twoSignals) udpToMe = 0;
    // The sink takes a std::string, so the command is copied into a per-thread string that keeps
    // its capacity.
    thread_local std::string cmd;
    cmd.assign(m.cmd);
    if (udpMessageSink) udpMessageSink(cmd, m.line);
}

void UdpChannel::deliverToEngine(const std::string& cmd, std::string_view line) {
    if (net_.links == nullptr) return;
    // Only a signal message can be marked as the client's own; any other command is delivered with
    // false.
    net_.links->deliverAudio(cmd, line, cmd == udpcmd::signal && isOwnStream(line));
}

bool UdpChannel::isOwnStream(std::string_view line) {
    // The body starts with the stream's code; the engine sends to the online server.
    ServerHandler* current = selector_.onlineServer.load();
    // For a body starting "AB1 " the code compared is "AB1". Without a space, find gives npos and
    // the whole body is compared. With no online server nothing counts as own.
    return current != nullptr && current->clientId.get() == line.substr(0, line.find(' '));
}

}  // namespace hush
