#pragma once

#include <string>

#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "tests/support/fake_server_host.h"

namespace hush::testing {

// The real-clock host whose connections probe and map their client IDs through a real network
// manager, as the program's own host does: for connections that talk to a reference server.
class NetworkHost : public RealClockHost {
  public:
    MultiServer_Internet* net = nullptr;
    void sendProbe(ServerHandler& s, const std::string& message) override {
        net->sendUdpMessage(&s, message, false, true);
    }
    void mapClientId(const std::string& id, ServerHandler& s) override {
        net->clientId_to_serverObject.set(id, &s);
    }
};

}  // namespace hush::testing
