/*
 * Wraps one IPv4 stream descriptor. The state is fd_ alone, where -1 means closed. connectTo or
 * adopt fills it, waitReadable tells the caller when receive will not block, and send takes
 * whatever fits at once. System call failures come back as status values or text made from the
 * error number, and the descriptor is closed by whichever comes first of release, shutdownAndClose
 * or the destructor.
 */
#include "core/network/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace hush {

namespace {

// Slice of the connect wait between two looks at the cancel test.
constexpr int kConnectPollMs = 100;

// Callers hand over errno, or a saved copy, before any other call can overwrite it.
std::string errnoText(int err) {
    return std::string("[Errno ") + std::to_string(err) + "] " + std::strerror(err);
}

}  // namespace

TcpSocket::~TcpSocket() {
    release();
}

// Leaving -1 in the source keeps its destructor from closing the descriptor that now belongs to
// this object.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    // Without this test a self-move would close the descriptor in release() and then keep -1.
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// The result owns fd and closes it on destruction, so the caller must not close it as well.
TcpSocket TcpSocket::adopt(int fd) {
    TcpSocket s;
    s.fd_ = fd;
    return s;
}

void TcpSocket::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string TcpSocket::connectTo(const std::string& host, int port,
                                 const std::function<bool()>& cancelled) {
    release();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // getaddrinfo returns codes of its own instead of errno values, so the text has to come from
    // gai_strerror.
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return std::string("[Errno ") + std::to_string(rc) + "] " + ::gai_strerror(rc);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errnoText(errno);

    // A non-blocking connect, polled in slices, ends exactly when the system's own connect would,
    // and lets a shutdown interrupt it.
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int err = 0;
    if (::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            err = errno;
        } else {
            for (;;) {
                pollfd p{fd_, POLLOUT, 0};
                const int n = ::poll(&p, 1, kConnectPollMs);
                if (n < 0 && errno != EINTR) {
                    err = errno;
                    break;
                }
                if (n > 0) {
                    // Being writable only means that the attempt has ended; SO_ERROR tells how,
                    // with 0 for an established connection.
                    socklen_t len = sizeof(err);
                    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                    break;
                }
                // Reached when a slice ran out or a signal broke the wait, so a cancel is noticed
                // within about 100 ms. An empty function means the wait cannot be cancelled.
                if (cancelled && cancelled()) {
                    err = ECANCELED;
                    break;
                }
            }
        }
    }
    if (err != 0) {
        // The code was kept in err because close may change errno.
        release();
        return errnoText(err);
    }
    ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    return {};
}

std::string TcpSocket::peerAddress(std::string& error) const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = errnoText(errno);
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text))) {
        error = errnoText(errno);
        return {};
    }
    return text;
}

TcpReadiness TcpSocket::waitReadable(double timeoutSeconds, bool orWritable) const {
    TcpReadiness r;
    if (fd_ < 0) {
        // Nothing to wait on (a closed connection): pace the loop as the wait would.
        ::poll(nullptr, 0, static_cast<int>(timeoutSeconds * 1000));
        return r;
    }
    pollfd p{fd_, static_cast<short>(POLLIN | POLLPRI | (orWritable ? POLLOUT : 0)), 0};
    // Adding 0.5 rounds to the nearest millisecond: 0.0006 s becomes 1.1 and waits 1 ms instead of
    // 0.
    const int n = ::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000 + 0.5));
    // A timeout and a failed wait look alike to the caller: all three flags stay false.
    if (n <= 0) return r;
    // A reset or hang-up shows as readable; the receive then reports it.
    r.readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    r.writable = (p.revents & POLLOUT) != 0;
    r.exceptional = (p.revents & (POLLPRI | POLLNVAL)) != 0;
    return r;
}

TcpReceive TcpSocket::receive(std::size_t maxBytes) {
    TcpReceive r;
    if (fd_ < 0) {
        r.status = TcpReceive::Status::otherError;
        r.error = "socket is closed";
        return r;
    }
    // Sized for the largest read and cut to n afterwards. n = 0 leaves empty bytes with status ok,
    // which is how a closed peer shows, so maxBytes must be above 0.
    r.bytes.resize(maxBytes);
    ssize_t n;
    do {
        n = ::recv(fd_, r.bytes.data(), maxBytes, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        r.status = TcpReceive::Status::socketError;
        r.error = errnoText(errno);
        r.bytes.clear();
        return r;
    }
    r.bytes.resize(static_cast<std::size_t>(n));
    return r;
}

TcpSend TcpSocket::send(std::string_view bytes) {
    TcpSend r;
    if (fd_ < 0) {
        r.ok = false;
        r.error = errnoText(EBADF);
        return r;
    }
    ssize_t n;
    do {
        // The descriptor is in blocking mode after connectTo, so MSG_DONTWAIT is needed on the
        // call itself. MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a
        // SIGPIPE.
        n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return r;  // no room now: nothing taken
        r.ok = false;
        r.error = errnoText(errno);
        return r;
    }
    // This can be less than bytes.size(); the caller has to keep the remainder and offer it again.
    r.sent = static_cast<std::size_t>(n);
    return r;
}

std::string TcpSocket::shutdownAndClose() {
    std::string error;
    if (fd_ < 0) return errnoText(EBADF);
    // A failed shutdown does not prevent the close, and its text wins over a later close error.
    if (::shutdown(fd_, SHUT_RDWR) != 0) error = errnoText(errno);
    if (::close(fd_) != 0 && error.empty()) error = errnoText(errno);
    fd_ = -1;
    return error;
}

}  // namespace hush
