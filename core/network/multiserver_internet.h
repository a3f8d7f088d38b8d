#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/network/control_messages.h"
#include "core/network/selection.h"
#include "core/network/server_list.h"
#include "core/network/udp_fragment.h"
#include "core/network/udp_socket.h"
#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"

namespace hush {

class NetworkLinks;
class ServerHandler;
class ServerHandlerHost;

// The network manager: the one UDP socket shared by all servers, the server launcher that keeps a
// connection per listed server, and the selection loop that picks the server audio goes to and
// receives every datagram.
class MultiServer_Internet {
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

    // --- sending and receiving datagrams ------------------------------------------------------
    void sendUdpMessage(ServerHandler* serverObject, std::string_view message,
                        bool alreadyEncoded = false, bool isProbe = false);
    void new_send_udp_now(ServerHandler* serverObject, std::string_view messageData,
                          bool isProbe = false);
    void handle_possible_udp_input();
    // The part of the receiver after the socket: source check, reassembly, dispatch.
    void handle_udp_datagram(std::string_view datagram, const std::string& sourceIp,
                             int sourcePort);

    // --- threads ------------------------------------------------------------------------------
    void server_launcher();
    void servers_and_udp_thread();
    // One launcher cycle's list work (steps 3 to 6) for cycle number `counter`; false when the
    // list could not be read (DNS failure).
    bool refresh_server_list(long counter);
    // One selection-loop cycle without the receive.
    void selection_cycle();

    // --- operations used by the interface and the logging -------------------------------------
    void send_login();
    void send_message_to_all_servers(const std::string& message);
    void handle_read_selection();
    void handle_playing_streamId();
    void shutdown_internet();

    // The selected server's models as they are now (its later "model   " messages included),
    // copied whole; other threads read the models through this, not through `modelDict`.
    ModelDict modelDictSnapshot();

    // Opens the UDP socket (the constructor does this; public for tests that set the seams).
    void bindUdpSocket();

    // --- fields ---------------------------------------------------------------------------------
    RunContext& args;

    ServerList servers;
    std::map<std::string, ServerHandler*> hostname_to_serverObject;  // launcher thread only
    ClientIdMap clientId_to_serverObject;
    std::vector<std::string> commandLine_server_list;

    std::string messageDelimeter;
    UdpSocket udpSocket;
    int udp_src_port = -1;

    std::atomic<bool> done{false};
    std::atomic<bool> online{false};
    std::atomic<ServerHandler*> onlineServer{nullptr};
    std::atomic<ServerHandler*> lastBestServer{nullptr};
    std::atomic<ServerHandler*> loggingServer{nullptr};
    std::atomic<bool> loginPending{false};
    std::atomic<bool> passwordSaved{false};
    std::atomic<bool> triggerSwitch{false};

    // Written by the senders, read and cleared by the selection loop.
    std::string bad_host;
    std::mutex badHostLock;

    // Model number to (description, training lowpass), in the selected server's order.
    ModelDict modelDict;
    std::mutex modelDictLock;

    std::atomic<bool> playMyFeed{true};
    std::atomic<long> udpToMe{0};
    long max_lost_udpToMe = 50;
    std::atomic<std::int64_t> fragmentId{0};
    FragmentReassembler fragmentDict;  // selection-loop thread only

    // Selection loop timing, set when the loop starts; "switch  " moves last_selection.
    std::atomic<double> last_selection{0.0};
    double expire_seconds = 1800.0;

    // The server-list host and the resolver override, read from the environment at construction.
    std::string serverListHost;
    std::string dnsServers;

    // Where whole inbound messages other than probes go; the audio engine by default.
    std::function<void(const std::string& cmd, std::string_view line)> udpMessageSink;

    // The audio engine and the sound card; null while they are absent.
    NetworkLinks* links = nullptr;
    // What each connection the default serverFactory builds asks of the program.
    ServerHandlerHost* serverHost = nullptr;

    std::string getBadHost();
    void setBadHost(std::string host);

    // Seams for tests: how a listed server gets its connection, and the random source port.
    std::function<std::unique_ptr<ServerHandler>(const std::string& host, int port)> serverFactory;
    std::function<int()> randomPort;

    bool systemDone();

  private:
    template <class... Values>
    void logWith(LogOpts opts, const Values&... values);
    template <class... Values>
    void log(const Values&... values);
    void countStat(const char* name);
    void switchToServer(ServerHandler* best);
    bool isOwnStream(std::string_view line);

    std::vector<std::unique_ptr<ServerHandler>> ownedServers_;  // launcher thread only

    std::thread launcherThread_;
    std::thread selectionThread_;
    std::string recvBuffer_;
};

}  // namespace hush
