#pragma once

// The network tests' scripted server; the host their connections talk to is shared with the
// other programs (tests/support/fake_server_host.h).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/network/tcp_stream.h"
#include "tests/support/fake_server_host.h"

namespace hush::testing {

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
