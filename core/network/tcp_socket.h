#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace hush {

// What one readiness wait saw on the control socket.
struct TcpReadiness {
    bool readable = false;
    bool writable = false;
    bool exceptional = false;
};

// Result of one receive: bytes (empty when the peer closed), or a failure with its text.
struct TcpReceive {
    enum class Status { ok, socketError, otherError } status = Status::ok;
    std::string bytes;
    std::string error;
};

// Result of one send: bytes accepted, or a failure with its text.
struct TcpSend {
    bool ok = true;
    std::size_t sent = 0;
    std::string error;
};

// One IPv4 stream socket. Owns its descriptor: assigning a new socket releases the old one.
// Connecting waits for the system's own outcome, a receive blocks (callers wait for readiness
// first); a send never blocks.
class TcpSocket {
  public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;

    // Resolves host (IPv4) and connects. The wait is the system's own, but it is cut short when
    // cancelled() turns true, so that a shutdown is not held up by a dead peer. Returns "" on
    // success, otherwise the error text.
    std::string connectTo(const std::string& host, int port,
                          const std::function<bool()>& cancelled = {});

    // Dotted IPv4 address of the peer, or "" with error set.
    std::string peerAddress(std::string& error) const;

    // Waits until the socket is readable (or, with orWritable, has room to send) or has an
    // exceptional condition, at most timeoutSeconds.
    TcpReadiness waitReadable(double timeoutSeconds, bool orWritable = false) const;

    TcpReceive receive(std::size_t maxBytes);
    // One send call that never waits: it takes what the socket's buffer has room for (0 bytes
    // when it is full), so that a peer that stops reading cannot hold up the connection thread.
    TcpSend send(std::string_view bytes);

    // Shuts down both directions and closes; returns "" or the first error text. The descriptor is
    // released in every case.
    std::string shutdownAndClose();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Wraps an already connected descriptor (tests use one end of a socket pair).
    static TcpSocket adopt(int fd);

  private:
    void release();
    int fd_ = -1;
};

}  // namespace hush
