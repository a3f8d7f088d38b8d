#pragma once

// The end-to-end rig: a scratch folder, the virtual sound card, reference servers, the real
// hushdesk (offscreen), a test signal played into its input and recordings of its output.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/server_process.h"

namespace hush::e2e {

using testing::ChildProcess;

inline constexpr int kUserCost = 4;  // bcrypt cost of the rig's users: the exchange is the same

bool waitUntil(double timeoutS, const std::function<bool()>& done);

class Rig {
  public:
    Rig();
    ~Rig();

    const std::string& dir() const { return dir_; }
    std::string clientDir() const { return dir_ + "/client"; }

    // The virtual sound card in a folder of this rig's own; sets the audio environment that
    // every child process inherits. Empty on success, else the reason.
    std::string startSound();
    // Kills the sound server as a crash would (SIGKILL); startSound brings up a new one.
    bool killSoundServer();
    // Runs a shell command (pactl, say) against this rig's sound server; its exit status.
    int soundCommand(const std::string& command);
    bool addUser(const std::string& name, const std::string& password);

    // A reference server; its JSON log goes to dir/<name>.jsonl, recordings to dir/<name>-rec.
    std::unique_ptr<hush::testing::ServerProcess> startServer(const std::string& name,
                                                              const std::string& address, int port,
                                                              std::vector<std::string> extra = {});
    std::string serverLogPath(const std::string& name) const;
    std::vector<nlohmann::json> serverLog(const std::string& name) const;
    // Entries of the log whose field key equals value.
    std::vector<nlohmann::json> entries(const std::string& name, const std::string& key,
                                        const std::string& value) const;

    // The client's standard input holds `input`.
    bool startClient(const std::vector<std::string>& args, const std::string& input = "");
    bool stopClient(double graceS = 10.0) { return client_.stop(SIGTERM, graceS); }
    pid_t clientPid() const { return client_.pid(); }
    bool clientRunning() { return client_.running(); }
    std::string clientOutput() const;
    nlohmann::json clientConfig() const;

    // Plays the samples into the capture side, from now on (once).
    bool inject(const std::vector<std::int16_t>& samples);
    // Records the played output and, in step, the capture side, for seconds.
    bool record(double seconds, std::vector<std::int16_t>& played,
                std::vector<std::int16_t>& captured);

  private:
    std::string dir_;
    std::string vsoundDir_;
    bool soundStarted_ = false;
    ChildProcess client_;
    ChildProcess injector_;
};

}  // namespace hush::e2e
