#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace hush {

// The one IPv4 datagram socket of the client: bound on all interfaces, a receive waits at most
// the given time-out. Sends and receives may run on different threads at once.
class UdpSocket {
  public:
    enum class RecvStatus { ok, timeout, socketError, otherError };

    struct RecvResult {
        RecvStatus status = RecvStatus::timeout;
        std::size_t size = 0;
        std::string sourceIp;
        int sourcePort = 0;
        std::string error;
    };

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // Opens and binds to (address, port) with the receive time-out; on failure returns false,
    // leaves the socket closed and puts the reason in `error`.
    bool bind(const std::string& address, int port, double recvTimeoutSeconds, std::string& error);

    bool isOpen() const { return fd_ >= 0; }
    int localPort() const;

    // Sends one datagram to (host, port); the host is a dotted address or a name. False on any
    // failure.
    bool sendTo(std::string_view data, const std::string& host, int port) const;

    // Waits up to the time-out for one datagram into `buffer`.
    RecvResult receive(char* buffer, std::size_t capacity) const;

    void close();

    // How long a resolved host name is reused before it is looked up again.
    static constexpr double kResolveCacheSeconds = 60.0;

  private:
    struct Resolved {
        std::uint32_t addr = 0;  // network order
        double when = 0.0;
    };
    bool resolve(const std::string& host, std::uint32_t& addr) const;

    int fd_ = -1;
    mutable std::mutex resolveLock_;
    mutable std::map<std::string, Resolved> resolved_;
};

}  // namespace hush
