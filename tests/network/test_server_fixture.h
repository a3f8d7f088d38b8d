#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/network/server_handler.h"
#include "core/network/tcp_stream.h"

namespace hush::testing {

// A stand-in for the rest of the program around one or two connections: records what the
// connection logs, shows and saves, and keeps a clock that only moves when the test (or a sleep)
// moves it.
class FakeHost : public ServerHandlerHost {
  public:
    void log(LogOpts opts, const std::string& text) override {
        ServerHandler* route = nullptr;
        {
            std::lock_guard g(lock);
            logs.push_back(text);
            logOpts.push_back(opts);
            route = routeLogsTo;
        }
        // As uLog does for the online server.
        if (route && opts.forServer) route->enqueueTcpMessage("log     " + text);
    }
    bool systemDone() override { return done.load(); }
    double now() override { return clock.load(); }
    void sleepSeconds(double seconds) override {
        ++sleeps;
        clock.store(clock.load() + seconds);
    }
    void showMessage(const std::string& text) override {
        std::lock_guard g(lock);
        messages.push_back(text);
    }
    std::string savedHash() override {
        std::lock_guard g(lock);
        return hash;
    }
    void saveLogin(const std::string& user, const std::string& h) override {
        std::lock_guard g(lock);
        saves.emplace_back(user, h);
    }
    void sendProbe(ServerHandler&, const std::string& message) override {
        std::lock_guard g(lock);
        probes.emplace_back(clock.load(), message);
    }
    std::vector<ServerHandler*> servers() override {
        std::lock_guard g(lock);
        return serverList;
    }
    bool playMyFeed() override { return myFeed.load(); }
    bool claimLoggingServer(ServerHandler& s) override {
        ServerHandler* current = nullptr;
        return loggingServer.compare_exchange_strong(current, &s) || current == &s;
    }
    bool isLoggingServer(ServerHandler& s) override { return loggingServer.load() == &s; }
    bool claimPasswordSave() override { return !passwordSaved.exchange(true); }
    void mapClientId(const std::string& id, ServerHandler& s) override {
        std::lock_guard g(lock);
        clientIds[id] = &s;
    }
    void setLastSelection(double when) override { lastSelection.store(when); }
    std::string bandpassChoice() override { return get(bandpass); }
    std::string streamIdEntry() override { return get(streamId); }
    std::string username() override { return get(user); }
    std::string password() override { return get(pass); }
    void setLoginMessage(const std::string& text) override {
        std::lock_guard g(lock);
        loginMessage = text;
    }
    void showPopup(const std::string& text) override {
        std::lock_guard g(lock);
        popups.push_back(text);
    }

    std::string get(const std::string& field) {
        std::lock_guard g(lock);
        return field;
    }
    int countLogs(const std::string& text) {
        std::lock_guard g(lock);
        int n = 0;
        for (const auto& l : logs) n += l == text;
        return n;
    }
    int countLogsContaining(const std::string& part) {
        std::lock_guard g(lock);
        int n = 0;
        for (const auto& l : logs) n += l.find(part) != std::string::npos;
        return n;
    }

    std::mutex lock;
    std::vector<std::string> logs;
    std::vector<LogOpts> logOpts;
    std::vector<std::string> messages, popups;
    std::vector<std::pair<std::string, std::string>> saves;
    std::vector<std::pair<double, std::string>> probes;
    std::vector<ServerHandler*> serverList;
    std::map<std::string, ServerHandler*> clientIds;
    std::string hash, bandpass = "0", streamId, user, pass, loginMessage;
    ServerHandler* routeLogsTo = nullptr;
    std::atomic<bool> done{false}, myFeed{true}, passwordSaved{false};
    std::atomic<ServerHandler*> loggingServer{nullptr};
    std::atomic<double> clock{1000.0}, lastSelection{0.0};
    std::atomic<int> sleeps{0};
};

// A scripted server on a loopback port: accepts the client's connection, records every message
// it receives and sends what the test tells it to.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(const char* address = "127.0.0.1") {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listenFd_, 8);
        socklen_t len = sizeof(a);
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~ScriptedPeer() {
        closeConnection();
        ::close(listenFd_);
    }

    // Takes the next pending connection (the client's connect completes without it).
    bool accept(int timeoutMs = 2000) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        closeConnection();
        conn_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        buffer_.clear();
        return conn_ >= 0;
    }
    void send(const std::string& bytes) { ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void sendMessage(const std::string& message) { send(message + "-|!|-"); }
    void closeConnection() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }
    int connection() const { return conn_; }

    // Messages received so far (waits up to timeoutMs for at least `atLeast` in total).
    std::vector<std::string> received(std::size_t atLeast = 0, int timeoutMs = 1000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd p{conn_, POLLIN, 0};
            const int wait = messages_.size() >= atLeast ? 0 : 20;
            if (conn_ >= 0 && ::poll(&p, 1, wait) > 0) {
                char buf[4096];
                const ssize_t n = ::recv(conn_, buf, sizeof(buf), 0);
                if (n > 0) {
                    buffer_.append(buf, static_cast<std::size_t>(n));
                    cutTcpMessages(buffer_, "-|!|-",
                                   [&](std::string_view m) { messages_.emplace_back(m); });
                    continue;
                }
            }
            if (messages_.size() >= atLeast || std::chrono::steady_clock::now() > deadline) break;
        }
        return messages_;
    }
    void clearReceived() { messages_.clear(); }

    int port = 0;

  private:
    int listenFd_ = -1;
    int conn_ = -1;
    std::string buffer_;
    std::vector<std::string> messages_;
};

// A loopback port nobody listens on: connecting to it is refused at once.
inline int refusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace hush::testing
