#include "core/network/multiserver_internet.h"

#include <chrono>
#include <iostream>

#include "core/network/server_handler.h"
#include "core/shared/thread_name.h"

namespace hush {

MultiServer_Internet::MultiServer_Internet(RunContext& a, NetworkLinks* links_,
                                           ServerHandlerHost* serverHost_)
    : MultiServer_Internet(a, NoThreads{}, true) {
    links = links_;
    launcher_.serverHost = serverHost_;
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
    : NetworkShared(a),
      channel_(*this, selector_),
      selector_(*this, channel_),
      launcher_(*this, selector_.onlineServer) {
    if (bindSocket) bindUdpSocket();
}

MultiServer_Internet::~MultiServer_Internet() {
    // The threads go first; the launcher then waits for the connections' threads as it ends.
    if (launcherThread_.joinable()) launcherThread_.join();
    if (selectionThread_.joinable()) selectionThread_.join();
}

// --- threads -------------------------------------------------------------------------------

void MultiServer_Internet::server_launcher() {
    long counter = -1;
    while (true) {
        if (systemDone()) {
            std::cout << "server launcher thread finished" << std::endl;
            return;
        }
        ++counter;
        if (counter % kRefreshCycles == 0 && !launcher_.refreshServerList(counter)) {
            continue;  // DNS failed: the next cycle begins at once
        }
        // One sleep per cycle: shutdown waits for the connections' own one-second idle cycles
        // anyway, and shorter slices only woke this thread ten times a second.
        std::this_thread::sleep_for(std::chrono::duration<double>(kLauncherCycleSeconds));
    }
}

void MultiServer_Internet::servers_and_udp_thread() {
    selector_.startTimer();
    while (!systemDone()) {
        selector_.selectionCycle();
        channel_.handle_possible_udp_input();
        // This loop runs every 0.1 s or faster for the whole run: it ends the counts of repeated
        // log lines, such as a flood of junk datagrams, that nothing else logs after.
        if (args.shared != nullptr) args.shared->flushRepeatedLines();
    }
    std::cout << "Multi-client internet thread finished" << std::endl;
}

// --- operations for the interface ----------------------------------------------------------

void MultiServer_Internet::send_message_to_all_servers(const std::string& message) {
    for (ServerHandler* s : servers) {
        if (s->tcpOnline.load()) s->enqueueTcpMessage(message);
    }
}

void MultiServer_Internet::handle_read_selection() {
    for (ServerHandler* s : servers) s->sync_subscription_state();
    selector_.handle_playing_streamId();
}

void MultiServer_Internet::shutdown_internet() {
    // The threads end through the shutdown test and the socket stays open until exit.
}

// --- what the connections and the logging share --------------------------------------------

bool MultiServer_Internet::claimLoggingServer(ServerHandler& server) {
    ServerHandler* current = nullptr;
    if (loggingServer.compare_exchange_strong(current, &server)) return true;
    return current == &server;
}

bool MultiServer_Internet::isLoggingServer(ServerHandler& server) const {
    return loggingServer.load() == &server;
}

bool MultiServer_Internet::claimPasswordSave() {
    return !passwordSaved.exchange(true);
}

void MultiServer_Internet::sendLogToServers(const std::string& message, bool allServers) {
    if (allServers) {
        send_message_to_all_servers(message);
    } else if (online.load(std::memory_order_acquire)) {
        // Server objects live for the whole run, so a pointer read here stays valid.
        if (ServerHandler* server = onlineServer.load(std::memory_order_acquire)) {
            server->enqueueTcpMessage(message);
        }
    }
}

}  // namespace hush
