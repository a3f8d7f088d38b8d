#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/network/control_messages.h"
#include "core/network/network_shared.h"
#include "core/network/server_launcher.h"
#include "core/network/server_selector.h"
#include "core/network/udp_channel.h"

namespace hush {

class NetworkLinks;
class ServerHandler;
class ServerHandlerHost;

// The network manager: a façade over its three parts, the UDP channel (the one socket shared by
// all servers), the server launcher (a connection per listed server) and the selector (the server
// audio goes to), with the two threads that drive them: the launcher's and the selection loop,
// which also receives every datagram. It also settles what the connections share: which one's
// messages are shown, who saves the login, and where log lines for the servers go.
class MultiServer_Internet : public NetworkShared {
  public:
    // Binds the UDP socket and starts the launcher and selection threads. `links` (the audio
    // engine and the sound card) and `serverHost` (what each connection asks of the program) are
    // the program's wiring, not owned; null reads as absent.
    MultiServer_Internet(RunContext& args, NetworkLinks* links, ServerHandlerHost* serverHost);

    // For tests: binds the socket (unless `bindSocket` is false) but starts no thread; the
    // links and the server host are set by the test.
    struct NoThreads {};
    MultiServer_Internet(RunContext& args, NoThreads, bool bindSocket = true);

    // Joins the two threads (they end through the shutdown test).
    ~MultiServer_Internet();
    MultiServer_Internet(const MultiServer_Internet&) = delete;
    MultiServer_Internet& operator=(const MultiServer_Internet&) = delete;

  private:
    // The parts come first: the names below refer to their fields.
    UdpChannel channel_;
    ServerSelector selector_;
    ServerLauncher launcher_;

  public:
    UdpChannel& channel() { return channel_; }
    ServerSelector& selector() { return selector_; }
    ServerLauncher& launcher() { return launcher_; }

    // --- sending and receiving datagrams (the UDP channel) -------------------------------------
    void sendUdpMessage(ServerHandler* serverObject, std::string_view message,
                        bool alreadyEncoded = false, bool isProbe = false) {
        channel_.sendUdpMessage(serverObject, message, alreadyEncoded, isProbe);
    }
    void new_send_udp_now(ServerHandler* serverObject, std::string_view messageData,
                          bool isProbe = false) {
        channel_.new_send_udp_now(serverObject, messageData, isProbe);
    }
    void handle_possible_udp_input() { channel_.handle_possible_udp_input(); }
    void handleUdpDatagram(std::string_view datagram, const std::string& sourceIp, int sourcePort) {
        channel_.handleUdpDatagram(datagram, sourceIp, sourcePort);
    }
    // Opens the UDP socket (the constructor does this; public for tests that set the seams).
    void bindUdpSocket() { channel_.bindUdpSocket(); }

    // --- threads ------------------------------------------------------------------------------
    void server_launcher();
    void servers_and_udp_thread();
    // One selection-loop cycle without the receive.
    void selectionCycle() { selector_.selectionCycle(); }

    // --- operations used by the interface and the logging -------------------------------------
    void send_login() { selector_.send_login(); }
    void send_message_to_all_servers(const std::string& message);
    void handle_read_selection();
    void handle_playing_streamId() { selector_.handle_playing_streamId(); }
    void shutdown_internet();
    ModelDict modelDictSnapshot() { return selector_.modelDictSnapshot(); }

    // --- what the connections and the logging share -------------------------------------------
    // Makes `server` the logging server when there is none yet; true when it is afterwards.
    bool claimLoggingServer(ServerHandler& server);
    bool isLoggingServer(ServerHandler& server) const;
    // True for the first caller of the run only.
    bool claimPasswordSave();
    // A log line for the servers: to every connected one, or else to the online server only.
    void sendLogToServers(const std::string& message, bool allServers);

    // --- the network manager's fields, held by its parts --------------------------------------
    std::map<std::string, ServerHandler*>& hostname_to_serverObject =
        launcher_.hostname_to_serverObject;
    std::vector<std::string>& commandLine_server_list = launcher_.commandLine_server_list;
    using ServerListReading = ServerLauncher::ServerListReading;
    LockedValue<ServerListReading>& serverListReading = launcher_.serverListReading;

    std::string& messageDelimeter = channel_.messageDelimeter;
    UdpSocket& udpSocket = channel_.udpSocket;
    int& udp_src_port = channel_.udp_src_port;
    std::atomic<long>& udpToMe = channel_.udpToMe;
    long& max_lost_udpToMe = channel_.max_lost_udpToMe;
    std::atomic<std::int64_t>& fragmentId = channel_.fragmentId;
    FragmentReassembler& fragmentDict = channel_.fragmentDict;
    std::function<void(const std::string& cmd, std::string_view line)>& udpMessageSink =
        channel_.udpMessageSink;

    std::atomic<bool>& online = selector_.online;
    std::atomic<ServerHandler*>& onlineServer = selector_.onlineServer;
    std::atomic<ServerHandler*>& lastBestServer = selector_.lastBestServer;
    std::atomic<bool>& loginPending = selector_.loginPending;
    std::atomic<bool>& triggerSwitch = selector_.triggerSwitch;
    std::string& bad_host = selector_.bad_host;
    ModelDict& modelDict = selector_.modelDict;
    std::mutex& modelDictLock = selector_.modelDictLock;
    std::atomic<double>& last_selection = selector_.last_selection;
    double& expire_seconds = selector_.expire_seconds;

    std::atomic<ServerHandler*> loggingServer{nullptr};
    std::atomic<bool> passwordSaved{false};

  private:
    std::thread launcherThread_;
    std::thread selectionThread_;
};

}  // namespace hush
