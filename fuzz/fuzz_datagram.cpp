// Arbitrary datagrams from a known server through the source check, reassembly, the delimiter
// cut and the dispatch (probes to the connection, everything else to a sink).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/shared_functions.h"
#include "core/wiring/run_context_server_host.h"

namespace {

struct World {
    hush::RunContext args;
    hush::shared_functions shared{args};
    std::unique_ptr<hush::ServerHandlerHost> host;
    std::unique_ptr<hush::ServerHandler> server;
    std::unique_ptr<hush::MultiServer_Internet> net;
    std::size_t dispatched = 0;

    World() {
        args.shared = &shared;
        host = hush::makeRunContextServerHost(args);
        server = std::make_unique<hush::ServerHandler>(args, "127.0.0.1", 5000, *host, false);
        server->ip.set("127.0.0.1");
        server->clientId.set("ABC");
        net = std::make_unique<hush::MultiServer_Internet>(
            args, hush::MultiServer_Internet::NoThreads{}, false);
        net->servers.append(server.get());
        net->clientId_to_serverObject.set("ABC", server.get());
        net->udpMessageSink = [this](const std::string& cmd, std::string_view line) {
            dispatched += cmd.size() + line.size();
        };
    }
};

}  // namespace

// The input is a run of datagrams, each behind one length byte, so that one input can hold the
// fragments of a message in any order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    world.net->fragmentDict.fragmentDict.clear();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t len =
            std::min<std::size_t>(static_cast<unsigned char>(rest[0]) * 8u, rest.size() - 1);
        rest.remove_prefix(1);
        world.net->handleUdpDatagram(rest.substr(0, len), "127.0.0.1", 5000);
        rest.remove_prefix(len);
    }
    std::string line;
    while (world.shared.logMessageQ.try_dequeue(line)) {
    }
    while (world.shared.displayMessageQ.try_dequeue(line)) {
    }
    return 0;
}
