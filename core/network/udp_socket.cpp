/*
 * Owns one IPv4 UDP descriptor, where fd_ is -1 while closed. Setting up the descriptor and its
 * options comes first, and bind stores it in fd_ once every step has succeeded; sendTo, receive
 * and localPort test fd_ before using it. sendTo gets its address from resolve, which keeps
 * looked-up names in a map guarded by resolveLock_. Failures come back as return values or a
 * status, not as exceptions of this code's own.
 */
#include "core/network/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <cmath>
#include <ctime>

namespace hush {

namespace {

// Measures cache ages on the monotonic clock, so a change of the system time neither expires an
// entry early nor keeps it too long.
double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

UdpSocket::~UdpSocket() {
    close();
}

// Takes over the descriptor and leaves the source closed, so its destructor does not close the
// socket a second time. The name cache is not moved: the new object starts with an empty one and
// its own mutex.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second call harmless; the system may already have given the old
    // number to another file.
    fd_ = -1;
}

bool UdpSocket::bind(const std::string& address, int port, double recvTimeoutSeconds,
                     std::string& error) {
    // An earlier socket is given up first, so binding again works, but a failure then leaves the
    // object closed rather than on its old port.
    close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The range is tested here because the cast above wraps: 70000 would become port 4464.
    // inet_pton takes dotted addresses and no names. Port 0 passes and lets the system choose one,
    // which localPort then reports.
    if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "invalid address or port";
        ::close(fd);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        error = std::string("[Errno ") + std::to_string(errno) + "] " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // A blocking socket with a receive time-out: a receive waits at most that long.
    timeval tv{};
    // Whole seconds and the remainder go into separate fields: 1.5 gives 1 s and 500000 us. A
    // time-out of 0 means no limit to SO_RCVTIMEO, so receive would block until a datagram comes.
    tv.tv_sec = static_cast<time_t>(recvTimeoutSeconds);
    tv.tv_usec = static_cast<suseconds_t>(
        std::lround((recvTimeoutSeconds - static_cast<double>(tv.tv_sec)) * 1e6));
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

int UdpSocket::localPort() const {
    if (fd_ < 0) return -1;
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// Audio goes out every 50 ms: a host name is resolved once a minute, not once a datagram.
bool UdpSocket::resolve(const std::string& host, std::uint32_t& addr) const {
    // A dotted address needs neither the lock nor the cache.
    in_addr direct{};
    if (inet_pton(AF_INET, host.c_str(), &direct) == 1) {
        addr = direct.s_addr;
        return true;
    }
    const double now = monotonicSeconds();
    {
        // The lock ends with this block because getaddrinfo can block for seconds, and other
        // senders must still reach the cache meanwhile. Two threads may therefore look up the same
        // name at once; the later one overwrites the entry.
        std::lock_guard<std::mutex> lock(resolveLock_);
        auto it = resolved_.find(host);
        if (it != resolved_.end() && now - it->second.when < kResolveCacheSeconds) {
            addr = it->second.addr;
            return true;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    // A failed lookup is not remembered, so the next send of that name asks again.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
    addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    std::lock_guard<std::mutex> lock(resolveLock_);
    // The entry carries the time from before the lookup, so a lookup of 5 s leaves 55 s of reuse.
    resolved_[host] = Resolved{addr, now};
    return true;
}

bool UdpSocket::sendTo(std::string_view data, const std::string& host, int port) const {
    if (fd_ < 0 || port < 0 || port > 65535) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::uint32_t a = 0;
    if (!resolve(host, a)) return false;
    addr.sin_addr.s_addr = a;
    ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return n == static_cast<ssize_t>(data.size());
}

UdpSocket::RecvResult UdpSocket::receive(char* buffer, std::size_t capacity) const {
    RecvResult r;
    if (fd_ < 0) {
        r.status = RecvStatus::socketError;
        r.error = "socket closed";
        return r;
    }
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = ::recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Zero is not an error here: an empty datagram is valid and returns ok with size 0. A datagram
    // longer than the capacity is cut to it without any sign, so the buffer must fit the largest
    // one expected.
    if (n < 0) {
        // Saved at once, since later library calls may change errno.
        const int e = errno;
        // An interrupting signal counts as a time-out too: nothing arrived, and the caller can
        // simply call again.
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
            r.status = RecvStatus::timeout;
        } else if (e == EBADF || e == ENOTSOCK || e == ECONNREFUSED || e == ECONNRESET ||
                   e == ENETUNREACH || e == EHOSTUNREACH || e == ENOTCONN) {
            r.status = RecvStatus::socketError;
            r.error = std::strerror(e);
        } else {
            r.status = RecvStatus::otherError;
            r.error = std::strerror(e);
        }
        return r;
    }
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
    r.status = RecvStatus::ok;
    r.size = static_cast<std::size_t>(n);
    r.sourceIp = ip;
    r.sourcePort = ntohs(from.sin_port);
    return r;
}

}  // namespace hush
