/*
 * Runs the server on one thread around poll(). start() loads the users and opens the log, stop
 * pipe and sockets, and must succeed before run(). Each turn of run() accepts clients, handles
 * admin lines, control connections and datagrams, then sends scheduled datagrams, checks timers
 * and frees closed sessions. sessions_ owns the sessions by descriptor, and byId_ points to the
 * logged-in ones. closeSession() only marks a session, and reapClosed() at the end of the turn
 * destroys it, so references stay valid in between.
 */
#include "tools/refserver/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace hush::refserver {

namespace {

constexpr int kListenBacklog = 16;
constexpr int kPollCapMs = 50;  // timers (faults, util) are looked at this often at least
constexpr int kPortTries = 50;  // attempts to find a number free for both TCP and UDP
constexpr std::size_t kReadSize = 4096;

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

RefServer::RefServer(ServerOptions options) : opt_(std::move(options)), faults_(opt_.faults) {
    std::uint64_t seed = opt_.seed;
    if (seed == 0) randomBytes(&seed, sizeof seed);
    rng_.seed(seed);
    decoySecret_ = randomChallenge();
}

RefServer::~RefServer() {
    for (auto& [fd, s] : sessions_) ::close(fd);
    for (int fd : {tcpFd_, udpFd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) ::close(fd);
}

bool RefServer::start(std::string& error) {
    if (!users_.load(opt_.usersPath, error)) return false;
    if (!opt_.logPath.empty() && !log_.open(opt_.logPath)) {
        error = opt_.logPath + ": " + std::strerror(errno);
        return false;
    }
    ::mkdir(opt_.recordDir.c_str(), 0755);
    if (::pipe(stopPipe_) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // A full pipe must not block stop(), which runs inside a signal handler.
    setNonBlocking(stopPipe_[1]);
    bool bound = false;
    // With port 0 the system picks a TCP number that may be taken for UDP, so the pair is tried up
    // to 50 times; a fixed port gets one attempt.
    for (int attempt = 0; attempt < (opt_.port == 0 ? kPortTries : 1) && !bound; ++attempt)
        bound = bindSockets(opt_.port, error);
    if (!bound) return false;
    startedAt_ = nowSeconds();
    adminOpen_ = opt_.adminStdin;
    if (adminOpen_) setNonBlocking(STDIN_FILENO);
    log_.write({{"event", "listening"},
                {"address", opt_.address},
                {"port", port_},
                {"users", users_.size()}});
    return true;
}

// Opens both sockets on one number and stores them only when both are bound, so a failed attempt
// closes what it opened and can be repeated.
bool RefServer::bindSockets(int port, std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, opt_.address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + opt_.address;
        return false;
    }
    int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(tcp, kListenBacklog) != 0) {
        error = "tcp " + opt_.address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(tcp);
        return false;
    }
    // Reads back the number the system chose for port 0, so that the UDP bind below asks for the
    // same one.
    socklen_t len = sizeof addr;
    ::getsockname(tcp, reinterpret_cast<sockaddr*>(&addr), &len);
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "udp " + opt_.address + ":" + std::to_string(ntohs(addr.sin_port)) + ": " +
                std::strerror(errno);
        ::close(tcp);
        ::close(udp);
        return false;
    }
    setNonBlocking(tcp);
    setNonBlocking(udp);
    tcpFd_ = tcp;
    udpFd_ = udp;
    port_ = ntohs(addr.sin_port);
    return true;
}

void RefServer::stop() {
    char c = 'x';
    // A write that fails on a full pipe can be ignored, since the unread bytes already wake run().
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
}

int RefServer::run() {
    std::cout << "refserver: listening on " << opt_.address << ":" << port_ << " (tcp and udp)"
              << std::endl;
    while (!quit_) {
        // Rebuilt each turn. Slots 0 to 3 are the stop pipe, TCP, UDP and admin input; session i
        // of polled is slot 4 + i, so both lists must grow together.
        std::vector<pollfd> fds;
        fds.push_back({stopPipe_[0], POLLIN, 0});
        fds.push_back({tcpFd_, POLLIN, 0});
        fds.push_back({udpFd_, POLLIN, 0});
        // poll() skips a negative descriptor, which keeps the slot in place once the admin input
        // is closed.
        fds.push_back({adminOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
        std::vector<Session*> polled;
        for (auto& [fd, s] : sessions_) {
            // A stalled server ("tcp-read off") leaves what its clients send in the socket.
            short events = faults_.tcpReadStopped ? 0 : POLLIN;
            // Asked for only with data waiting, because a writable socket would otherwise end
            // every poll() at once.
            if (!s->outbuf.empty()) events |= POLLOUT;
            fds.push_back({fd, events, 0});
            polled.push_back(s.get());
        }
        int timeout = kPollCapMs;
        if (!scheduled_.empty()) {
            // Milliseconds until the earliest datagram is due, with 1 added below so the wake-up
            // is not too early: 12.4 ms gives 13, and one overdue by 5 ms gives 0.
            double wait = (scheduled_.top().due - nowSeconds()) * 1000.0;
            timeout = std::max(0, std::min(timeout, static_cast<int>(wait) + 1));
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            std::cerr << "refserver: poll: " << std::strerror(errno) << std::endl;
            return 1;
        }
        if (n > 0) {
            if (fds[0].revents != 0) break;
            if (fds[1].revents & POLLIN) acceptClient();
            if (fds[3].revents != 0) readAdmin();
            for (std::size_t i = 0; i < polled.size(); ++i) {
                const pollfd& p = fds[4 + i];
                Session& s = *polled[i];
                if (s.closing) continue;
                // poll() reports a hang-up even when no events are asked for. With reading stopped
                // nothing would consume it, and the loop would spin.
                if (faults_.tcpReadStopped && (p.revents & (POLLHUP | POLLERR))) {
                    closeSession(s, "connection lost while not reading");
                    continue;
                }
                // A hang-up also goes to readClient(), so the bytes received before it are handled
                // until recv() returns 0.
                if (p.revents & (POLLIN | POLLHUP | POLLERR)) readClient(s);
                if (!s.closing && (p.revents & POLLOUT)) flushClient(s);
            }
            // Control messages first, so a subscription or model sent before a frame applies to
            // it; then drain the datagrams, a bounded number so the control side stays served.
            if (fds[2].revents & POLLIN) {
                for (int i = 0; i < 64 && readDatagram(); ++i) {
                }
            }
        }
        flushScheduled();
        runTimers();
        // Last in the turn, when no pointer from polled is used any more.
        reapClosed();
    }
    for (auto& [fd, s] : sessions_) closeSession(*s, "server stopping");
    reapClosed();
    log_.write({{"event", "stopped"}});
    return 0;
}

void RefServer::acceptClient() {
    // Takes the waiting connections until accept4() fails, usually because none is left on the
    // non-blocking socket.
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(tcpFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto s = std::make_unique<Session>();
        s->fd = fd;
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        s->peerIp = ip;
        s->peerPort = ntohs(peer.sin_port);
        s->acceptedAt = nowSeconds();
        s->filter.setModel(opt_.defaultModel);
        log_.write({{"event", "connect"}, {"peer", s->peerIp + ":" + std::to_string(s->peerPort)}});
        sessions_[fd] = std::move(s);
    }
}

// Reads one block per turn; poll() reports the socket again while more is waiting, so a busy
// client does not hold up the others.
void RefServer::readClient(Session& s) {
    char buf[kReadSize];
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n == 0) {
        closeSession(s, "peer closed the connection");
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            closeSession(s, std::string("receive error: ") + std::strerror(errno));
        return;
    }
    s.inbuf.append(buf, static_cast<std::size_t>(n));
    for (const std::string& message : cutMessages(s.inbuf)) {
        // Handling a message can close the session, as the last allowed failed login does; the
        // remaining messages are then dropped.
        if (s.closing) return;
        handleTcpMessage(s, message);
    }
    // Checked after the complete messages are cut out, so the limit concerns a message whose
    // delimiter has not come.
    if (s.inbuf.size() > kMaxTcpBuffer) closeSession(s, "message too long");
}

// Sends until the buffer is empty or the socket is full. On EAGAIN the rest stays in outbuf, and
// run() then asks for POLLOUT.
void RefServer::flushClient(Session& s) {
    while (!s.outbuf.empty()) {
        ssize_t n = ::send(s.fd, s.outbuf.data(), s.outbuf.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                closeSession(s, std::string("send error: ") + std::strerror(errno));
            return;
        }
        s.outbuf.erase(0, static_cast<std::size_t>(n));
    }
}

// May be called again for the same session: only the first reason is logged. The entry stays in
// sessions_, so callers may close sessions while iterating over it.
void RefServer::closeSession(Session& s, const std::string& reason) {
    if (s.closing) return;
    // Set before the flush, because a send error there calls closeSession() again and this flag
    // ends the recursion.
    s.closing = true;
    flushClient(s);
    s.closing = true;
    ::shutdown(s.fd, SHUT_RDWR);
    if (s.recording.isOpen()) {
        log_.write({{"event", "recording closed"},
                    {"path", s.recording.path()},
                    {"samples", s.recording.samples()}});
        s.recording.close();
    }
    if (!s.clientId.empty()) byId_.erase(s.clientId);
    log_.write({{"event", "disconnect"},
                {"client", s.clientId},
                {"reason", reason},
                {"peer", s.peerIp + ":" + std::to_string(s.peerPort)}});
}

// Closes the descriptor and erases its entry together, so a number the system hands out again
// cannot meet an old session.
void RefServer::reapClosed() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second->closing) {
            ::close(it->first);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

Session* RefServer::sessionById(const std::string& clientId) {
    auto it = byId_.find(clientId);
    return it == byId_.end() ? nullptr : it->second;
}

// Compares stored times with the current settings, so a fault changed by an admin line also
// affects connections already open.
void RefServer::runTimers() {
    double now = nowSeconds();
    for (auto& [fd, sp] : sessions_) {
        Session& s = *sp;
        if (s.closing) continue;
        // Negative means never; 0 closes on the next pass. This applies before login as well.
        if (faults_.tcpCloseAfter >= 0 && now - s.acceptedAt >= faults_.tcpCloseAfter) {
            closeSession(s, "fault: close after " + std::to_string(faults_.tcpCloseAfter) + " s");
            continue;
        }
        if (s.clientId.empty()) continue;
        if (!s.switchSent && faults_.switchAfter >= 0 && now - s.loginAt >= faults_.switchAfter) {
            s.switchSent = true;
            sendTcp(s, "switch  ", "");
        }
        if (now - s.lastUtilAt >= kUtilInterval) {
            s.lastUtilAt = now;
            sendTcp(s, "util    ", std::to_string(faults_.util));
        }
    }
}

void RefServer::readAdmin() {
    char buf[1024];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) {
        adminOpen_ = false;  // nobody to talk to any more; go on serving
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) adminOpen_ = false;
        return;
    }
    adminBuf_.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    // Input may end in the middle of a line; the rest waits in adminBuf_ for the next read.
    while ((nl = adminBuf_.find('\n')) != std::string::npos) {
        std::string line = adminBuf_.substr(0, nl);
        adminBuf_.erase(0, nl + 1);
        handleAdmin(line);
    }
    // What is left here has no newline, so an endless line is dropped once it exceeds 65536 bytes.
    if (adminBuf_.size() > 65536) adminBuf_.clear();
}

void RefServer::reply(const std::string& text) {
    std::cout << text << std::endl;
}

// Gives one reply line per command, so a test can wait for it; blank lines and "#" lines get none.
void RefServer::handleAdmin(const std::string& line) {
    auto cmd = parseAdminLine(line);
    if (!cmd) return;
    log_.write({{"event", "admin"}, {"line", line}});
    auto forEachLoggedIn = [&](auto fn) {
        for (auto& [fd, s] : sessions_)
            if (!s->closing && !s->clientId.empty()) fn(*s);
    };
    const std::string& v = cmd->verb;
    if (v == "set") {
        auto space = cmd->rest.find(' ');
        std::string error;
        std::string name = cmd->rest.substr(0, space);
        // Without a second blank the value is empty: numbers and switches reject it, while
        // "refuse-reason" takes it as an empty text.
        std::string value = space == std::string::npos ? "" : cmd->rest.substr(space + 1);
        if (!setFault(faults_, name, value, error)) return reply("error: " + error);
        if (name == "util")
            forEachLoggedIn(
                [&](Session& s) { sendTcp(s, "util    ", std::to_string(faults_.util)); });
        reply("ok");
    } else if (v == "close") {
        for (auto& [fd, s] : sessions_) closeSession(*s, "admin: close");
        reply("ok");
    } else if (v == "switch") {
        forEachLoggedIn([&](Session& s) { sendTcp(s, "switch  ", ""); });
        reply("ok");
    } else if (v == "message" || v == "popup" || v == "1popup") {
        // Pads the verb to a full command word: "popup" gets three blanks, "1popup" two.
        std::string word = v + std::string(kCommandLength - v.size(), ' ');
        forEachLoggedIn([&](Session& s) { sendTcp(s, word, cmd->rest); });
        reply("ok");
    } else if (v == "model") {
        // overrides every client's choice, so a test can change the filter under a running client
        int n = std::atoi(cmd->rest.c_str());
        if (cmd->rest.empty() || n < 0 ||
            n >= static_cast<int>(modelCatalogue(opt_.silenceModel).size()))
            return reply("error: no such model: " + cmd->rest);
        for (auto& [fd, s] : sessions_) s->filter.setModel(n);
        reply("ok");
    } else if (v == "malformed") {
        forEachLoggedIn([&](Session& s) { sendMalformed(s); });
        reply("ok");
    } else if (v == "corrupt") {
        int count = cmd->rest.empty() ? 1 : std::atoi(cmd->rest.c_str());
        forEachLoggedIn([&](Session& s) {
            for (int i = 0; i < count && i < 1000; ++i) sendCorrupt(s);
        });
        reply("ok");
    } else if (v == "status") {
        nlohmann::json j;
        j["port"] = port_;
        j["clients"] = nlohmann::json::array();
        for (auto& [fd, s] : sessions_)
            j["clients"].push_back({{"id", s->clientId},
                                    {"user", s->username},
                                    {"model", s->filter.model()},
                                    {"udp", s->udpKnown},
                                    {"recording", s->recording.path()}});
        j["feeds"] = counters_.feeds;
        j["signals"] = counters_.signals;
        j["probes"] = counters_.probes;
        j["logins_ok"] = counters_.loginsOk;
        j["logins_failed"] = counters_.loginsFailed;
        j["corrupt_fragments"] = counters_.corruptFragments;
        // Replacement keeps dump() from throwing on text that is not valid UTF-8.
        reply(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if (v == "quit") {
        // The current turn still finishes, then run() closes the sessions.
        quit_ = true;
        reply("ok");
    } else {
        reply("error: unknown command: " + v);
    }
}

}  // namespace hush::refserver
