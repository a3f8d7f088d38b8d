#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/network/server_handler.h"
#include "core/shared/run_context.h"

namespace hush {

// The program's wiring of all three parts of ServerHandlerHost: uLog, system_done, save_config,
// the network manager, the interface and the real clock, all reached through the run context. It
// keeps no state of its own, so one serves every connection; what the connections share (the
// logging server, the one login save) is the network manager's to settle.
class RunContextServerHost final : public ServerHandlerHost {
  public:
    explicit RunContextServerHost(RunContext& args) : args_(args) {}

    void log(LogOpts opts, const std::string& text) override;
    bool systemDone() override;
    double now() override;
    void sleepSeconds(double seconds) override;
    void showMessage(const std::string& text) override;
    std::string savedHash() override;
    void saveLogin(const std::string& username, const std::string& hash) override;

    void sendProbe(ServerHandler& server, const std::string& message) override;
    std::vector<ServerHandler*> servers() override;
    bool playMyFeed() override;
    bool claimLoggingServer(ServerHandler& server) override;
    bool isLoggingServer(ServerHandler& server) override;
    bool claimPasswordSave() override;
    void mapClientId(const std::string& id, ServerHandler& server) override;
    void setLastSelection(double when) override;

    std::string bandpassChoice() override;
    std::string streamIdEntry() override;
    std::string username() override;
    std::string password() override;
    void setLoginMessage(const std::string& text) override;
    void showPopup(const std::string& text) override;

  private:
    RunContext& args_;
};

std::unique_ptr<ServerHandlerHost> makeRunContextServerHost(RunContext& args);

}  // namespace hush
