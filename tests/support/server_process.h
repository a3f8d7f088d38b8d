#pragma once

// Starts hushline-refserver as a child process for a test: admin lines go to its standard input,
// its "listening on" line tells the port. The destructor stops it and waits for it.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace hush::testing {

class ServerProcess {
  public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    // Runs `binary args...`; true once it has printed its listening line (within timeoutS).
    bool start(const std::string& binary, const std::vector<std::string>& args,
               double timeoutS = 10.0);

    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }

    // Sends one admin line and returns the server's one-line answer.
    std::string admin(const std::string& line, double timeoutS = 5.0);
    std::string readLine(double timeoutS) { return process_.readLine(timeoutS); }

    // SIGTERM, then SIGKILL if it has not ended within two seconds.
    void stop() { process_.stop(SIGTERM, 2.0); }

  private:
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace hush::testing
