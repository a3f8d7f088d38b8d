#pragma once

// A child process for the end-to-end rig: started in a given folder with its output in a file,
// stopped by its own pid only (SIGTERM, then SIGKILL after a grace period).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hush::e2e {

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Standard output (and error, unless errorFile is given) go to outputFile; standard input
    // comes from inputFile, else from /dev/null.
    bool start(const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& outputFile, const std::string& errorFile = "",
               const std::string& inputFile = "") {
        stop();
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            if (!errorFile.empty()) {
                int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (err >= 0) ::dup2(err, 2);
            }
            int input = ::open(inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY);
            if (input >= 0) ::dup2(input, 0);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return true;
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitStatus_ = status;
            return false;
        }
        return true;
    }

    // Returns true if the process ended within graceS of the signal.
    bool stop(int signal = SIGTERM, double graceS = 8.0) {
        if (!running()) return true;
        ::kill(pid_, signal);
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(graceS * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            if (!running()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &exitStatus_, 0);
        pid_ = -1;
        return false;
    }

    pid_t pid() const { return pid_; }
    int exitStatus() const { return exitStatus_; }

  private:
    pid_t pid_ = -1;
    int exitStatus_ = 0;
};

}  // namespace hush::e2e
