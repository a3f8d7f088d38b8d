#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/network/network_shared.h"
#include "core/shared/locked_value.h"

namespace hush {

// The launcher cycles once a second and re-reads the list every 600 cycles (ten minutes).
constexpr long kRefreshCycles = 600;
constexpr double kLauncherCycleSeconds = 1.0;

class ServerHandler;
class ServerHandlerHost;

// Keeps one connection per listed server: reads the server list (the command line's, or the
// first DNS TXT record of the server-list host), starts a connection for every new server, marks
// the servers that left the list removed and brings back those listed again. Owns every
// connection it built for the whole run.
class ServerLauncher {
  public:
    // `onlineServer` is the selected server, named in the server-count line.
    ServerLauncher(NetworkShared& net, const std::atomic<ServerHandler*>& onlineServer);
    // Waits for the connection threads before the first connection is freed.
    ~ServerLauncher();

    // One launcher cycle's list work (steps 3 to 6) for cycle number `counter`; false when the
    // list could not be read (DNS failure).
    bool refreshServerList(long counter);

    std::map<std::string, ServerHandler*> hostname_to_serverObject;  // launcher thread only
    std::vector<std::string> commandLine_server_list;

    // The server-list host and the resolver override, read from the environment at construction.
    std::string serverListHost;
    std::string dnsServers;

    // The last reading of the server list, for the status line: whether a list was ever read,
    // and while the last reading failed, why and when the launcher asks again (steadySeconds).
    struct ServerListReading {
        bool read = false;
        std::string failure;
        double nextTryAt = 0.0;
    };
    LockedValue<ServerListReading> serverListReading;

    // What each connection the default serverFactory builds asks of the program.
    ServerHandlerHost* serverHost = nullptr;
    // Seam for tests: how a listed server gets its connection.
    std::function<std::unique_ptr<ServerHandler>(const std::string& host, int port)> serverFactory;

  private:
    NetworkShared& net_;
    const std::atomic<ServerHandler*>& onlineServer_;
    std::vector<std::unique_ptr<ServerHandler>> ownedServers_;  // launcher thread only
};

}  // namespace hush
