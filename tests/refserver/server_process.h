/*
 * Runs a server program with one pipe to its standard input and one from its standard output, so
 * that a test can send a line and wait for the reply. start has to succeed before admin is of use.
 * start and admin both read through readLine and its one buffer, so a line the server prints
 * unasked is taken as the next answer. Empty strings stand for a timeout, end of output or a
 * failed write.
 */
#pragma once

// Starts hushline-refserver as a child process for a test: admin lines go to its standard input,
// its "listening on" line tells the port. The destructor stops it and waits for it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hush::testing {

class ServerProcess {
  public:
    ServerProcess() = default;
    // The object owns the child and both descriptors; a copy's destructor would stop and close
    // them a second time.
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(); }

    // Runs `binary args...`; true once it has printed its listening line (within timeoutS).
    bool start(const std::string& binary, const std::vector<std::string>& args,
               double timeoutS = 10.0) {
        int in[2], out[2];
        // O_CLOEXEC keeps the pipes' original descriptors out of the child; the copies that dup2
        // makes on 0 and 1 lose the flag and stay open. Otherwise the child would hold the write
        // end of its own input and never see it end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> all{binary};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers are taken once all holds every string, since later growth could move them.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), environ);
        // The parent then closes its copies of the child's ends; while it held out[1], readLine
        // could not see the output end when the child exits.
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        adminFd_ = in[1];
        outFd_ = out[0];
        if (rc != 0) {
            // posix_spawn leaves the pid unspecified on failure, and stop must not signal a stray
            // one.
            pid_ = -1;
            return false;
        }
        std::string line = readLine(timeoutS);
        auto at = line.find("listening on ");
        if (at == std::string::npos) return false;
        auto colon = line.find(':', at);
        port_ = std::atoi(line.c_str() + colon + 1);
        return port_ > 0;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Sends one admin line and returns the server's one-line answer.
    std::string admin(const std::string& line, double timeoutS = 5.0) {
        std::string l = line + "\n";
        if (::write(adminFd_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return {};
        return readLine(timeoutS);
    }

    std::string readLine(double timeoutS) {
        // Fixed once, so output that trickles in without a line break cannot prolong the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutS);
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{outFd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buf[4096];
            ssize_t n = ::read(outFd_, buf, sizeof buf);
            if (n <= 0) return {};
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // SIGTERM, then SIGKILL if it has not ended within two seconds.
    void stop() {
        // kill with a pid of 0 or -1 would signal a whole group of processes.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // 200 rounds of 10 ms make the two seconds; with WNOHANG, waitpid returns the pid only
            // once the child has ended.
            for (int i = 0; i < 200; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        for (int* fd : {&adminFd_, &outFd_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

  private:
    pid_t pid_ = -1;
    int adminFd_ = -1;
    int outFd_ = -1;
    int port_ = 0;
    // Bytes read past the last returned line, kept for the next readLine.
    std::string buffer_;
};

}  // namespace hush::testing
