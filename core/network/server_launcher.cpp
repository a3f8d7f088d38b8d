/*
 * Turns the text of a server list into running connections and keeps the two in step. A refresh
 * takes the text from the command line or from DNS, parses it, builds a connection for each host
 * it does not know yet and flags the connections whose host has left the list. They are flagged
 * and not freed, because the shared server list and the host map hold bare pointers to them, while
 * one vector owns them until destruction. Until serverHost is set, the default factory builds
 * nothing.
 */
#include "core/network/server_launcher.h"

#include <set>
#include <utility>

#include "core/network/server_handler.h"
#include "core/shared/clock.h"

namespace hush {

ServerLauncher::ServerLauncher(NetworkShared& net, const std::atomic<ServerHandler*>& onlineServer)
    : serverListHost(serverListHostSetting()),
      dnsServers(dnsServersSetting()),
      net_(net),
      onlineServer_(onlineServer) {
    // The whole command-line text is one element; refreshServerList parses it again on each call
    // and then sends no DNS query.
    if (!net.args.servers.empty()) commandLine_server_list.push_back(net.args.servers);
    serverFactory = [this](const std::string& host, int port) {
        // No host, no connection: the launcher skips the server.
        if (serverHost == nullptr) return std::unique_ptr<ServerHandler>();
        return std::make_unique<ServerHandler>(net_.args, host, port, *serverHost, true);
    };
}

ServerLauncher::~ServerLauncher() {
    // A connection thread walks the other connections (duplicate address check), so every
    // thread ends before the first connection is freed.
    for (auto& server : ownedServers_) server->joinThread();
}

bool ServerLauncher::refreshServerList(long counter) {
    std::string text;
    if (!commandLine_server_list.empty()) {
        text = commandLine_server_list.front();
    } else {
        net_.log("internet: server launcher: info: retrieving server list");
        TxtResult txt = queryFirstTxtRecord(serverListHost, dnsServers);
        if (!txt.text) {
            // A failed query returns before any connection is touched, so the servers of the last
            // good list keep running. With 600 cycles of one second, the next try is announced for
            // 599 seconds from now.
            net_.log("internet: server launcher: warning: could not get DNS");
            // The next query comes when the counter reaches the next refresh.
            const double nextTryAt = steadySeconds() + (kRefreshCycles - 1) * kLauncherCycleSeconds;
            serverListReading.update([&](ServerListReading& r) {
                r.failure = txt.error.empty() ? std::string("no answer") : txt.error;
                r.nextTryAt = nextTryAt;
            });
            return false;
        }
        text = std::move(*txt.text);
    }

    const ParsedServerList parsed = parseServerList(text);
    serverListReading.update([&](ServerListReading& r) {
        r.read = true;
        r.failure = parsed.entries.empty() ? std::string("the list names no usable server") : "";
    });
    for (const auto& p : parsed.problems) {
        if (p.noColon) {
            net_.log("internet: server launcher: no colon (host:port):", OutsideInput{p.text});
        } else {
            net_.log("internet: server launcher: invalid port:", OutsideInput{p.text});
        }
    }
    // A list without one usable entry ends the run through net_.done, even when earlier
    // connections exist. The result is still true, since the list itself was read.
    if (parsed.entries.empty()) {
        net_.log("internet: server launcher: fatal error: no servers to start");
        net_.done = true;
        return true;
    }

    ServerList& servers = net_.servers;
    std::set<std::string> listed;
    std::string refused;
    std::size_t refusedCount = 0;
    for (const auto& e : parsed.entries) {
        listed.insert(e.host);
        // The host name alone identifies a connection. For "a:2000,a:3000" the first entry builds
        // a connection on port 2000, and the second finds it in the map and adds nothing.
        auto it = hostname_to_serverObject.find(e.host);
        if (it != hostname_to_serverObject.end()) {
            it->second->server_removed = false;  // listed again: it reconnects, same port
            continue;
        }
        // Checked before the connection is built: a built one runs its thread until shutdown,
        // and freeing it would wait for that thread.
        if (servers.size() >= ServerList::kCapacity) {
            if (refusedCount++ > 0) refused += ',';
            refused += e.host;
            continue;
        }
        std::unique_ptr<ServerHandler> handler = serverFactory(e.host, e.port);
        // The host stays out of the map, so the next refresh tries it again.
        if (!handler) continue;
        servers.append(handler.get());  // only this thread appends: there is room
        hostname_to_serverObject[e.host] = handler.get();
        ownedServers_.push_back(std::move(handler));
    }
    if (refusedCount > 0) {
        net_.log("internet: server launcher: warning: too many servers, skipping", refusedCount,
                 "of them:", OutsideInput{refused});
    }

    int serverCount = 0;
    int connected = 0;
    int loggedIn = 0;
    // This walk comes after the new connections are appended, so they count too. The removed flag
    // makes the warning and the ID removal happen once per departure, not at each refresh.
    for (ServerHandler* s : servers) {
        if (listed.count(s->hostname) == 0 && !s->server_removed.load()) {
            s->server_removed = true;
            net_.clientId_to_serverObject.erase(s);  // its login ends with its connection
            net_.log("server launcher: warning: server no longer exists in dns:", s->hostname);
        }
        if (s->server_removed.load()) continue;
        ++serverCount;
        if (!s->tcpOnline.load()) continue;
        ++connected;
        if (!s->clientId.empty()) ++loggedIn;
    }
    // Cycle 0 writes no count line; the connections it has just built have had hardly any time to
    // come online.
    if (counter > 0) {
        ServerHandler* active = onlineServer_.load();
        net_.logWith(
            LogOpts{.forAllServers = true}, "server launcher: info: server count:", serverCount,
            "connected:", connected, "logged in:", loggedIn,
            "active server:", active != nullptr ? active->hostname : std::string("<none>"));
    }
    return true;
}

}  // namespace hush
