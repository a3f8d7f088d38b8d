#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/network/network_shared.h"
#include "core/network/udp_fragment.h"
#include "core/network/udp_socket.h"

namespace hush {

class ServerHandler;
class ServerSelector;

// The one UDP socket shared by all servers: binds it, sends each message in fragments behind their
// header (and notices an online server that stopped answering), and receives: the source check,
// reassembly, the cut at the delimiter and the dispatch to a probe's connection or, for every other
// message, to `udpMessageSink`.
class UdpChannel {
  public:
    UdpChannel(NetworkShared& net, ServerSelector& selector);

    // Opens the socket on the run context's port, or on one of a few random ones; sets the
    // network's `done` when none can be bound.
    void bindUdpSocket();

    void sendUdpMessage(ServerHandler* serverObject, std::string_view message,
                        bool alreadyEncoded = false, bool isProbe = false);
    void new_send_udp_now(ServerHandler* serverObject, std::string_view messageData,
                          bool isProbe = false);
    void handle_possible_udp_input();
    // The part of the receiver after the socket: source check, reassembly, dispatch.
    void handleUdpDatagram(std::string_view datagram, const std::string& sourceIp, int sourcePort);

    std::string messageDelimeter;
    UdpSocket udpSocket;
    int udp_src_port = -1;
    std::atomic<long> udpToMe{0};
    long max_lost_udpToMe = 50;
    std::atomic<std::int64_t> fragmentId{0};
    FragmentReassembler fragmentDict;  // selection-loop thread only

    // The one way out for whole inbound messages other than probes: by default the audio engine
    // (through the links), with the frames of the client's own stream marked.
    std::function<void(const std::string& cmd, std::string_view line)> udpMessageSink;
    // Seam for tests: the random source port.
    std::function<int()> randomPort;

  private:
    void countStat(const char* name);
    void deliverToEngine(const std::string& cmd, std::string_view line);
    bool isOwnStream(std::string_view line);

    NetworkShared& net_;
    ServerSelector& selector_;
    std::string recvBuffer_;
};

}  // namespace hush
