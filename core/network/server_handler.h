#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/network/control_messages.h"
#include "core/network/selection.h"
#include "core/network/tcp_socket.h"
#include "core/shared/locked_value.h"
#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"

namespace hush {

class ServerHandler;

// The probe counters, read together by the selection loop.
struct ProbeStats {
    long long probeCount = 0;
    long long probeReceived = 0;
    long long lastProbeNo = 0;
    long long probeLoss = 0;
    double probeLatency = 0.0;
    double probeMax = 0.0;
};

// Everything one connection asks of the rest of the program. The program's own wiring reaches
// the real components through the run context; a unit test puts in a fake to drive one connection
// alone, with its own clock.
class ServerHandlerHost {
  public:
    virtual ~ServerHandlerHost() = default;

    // --- shared services
    virtual void log(LogOpts opts, const std::string& text) = 0;
    virtual bool systemDone() = 0;
    virtual double now() = 0;  // seconds since the epoch
    virtual void sleepSeconds(double seconds) = 0;
    virtual void showMessage(const std::string& text) = 0;  // the message area (displayMessageQ)
    virtual std::string savedHash() = 0;                    // configuration "hash"
    // Stores the user name and hash in the configuration and writes it.
    virtual void saveLogin(const std::string& username, const std::string& hash) = 0;

    // --- network manager
    virtual void sendProbe(ServerHandler& server, const std::string& message) = 0;
    virtual std::vector<ServerHandler*> servers() = 0;
    virtual bool playMyFeed() = 0;
    // Makes server the logging server when there is none yet (atomically); true when server is
    // the logging server afterwards.
    virtual bool claimLoggingServer(ServerHandler& server) = 0;
    virtual bool isLoggingServer(ServerHandler& server) = 0;
    // True for the first caller of the run only (atomic test-and-set of passwordSaved).
    virtual bool claimPasswordSave() = 0;
    virtual void mapClientId(const std::string& clientId, ServerHandler& server) = 0;
    virtual void setLastSelection(double when) = 0;

    // --- interface
    virtual std::string bandpassChoice() = 0;  // decimal text of the bandpass choice
    virtual std::string streamIdEntry() = 0;
    virtual std::string username() = 0;
    virtual std::string password() = 0;
    virtual void setLoginMessage(const std::string& text) = 0;
    virtual void showPopup(const std::string& text) = 0;
};

// One server's TCP control connection and its thread: connects and reconnects on a schedule,
// frames the control stream, drains the outbound queue one message per cycle, answers the login
// exchange and sends latency probes once logged in.
class ServerHandler {
  public:
    // Seconds of sleep while waiting for start-up, while removed and between connect attempts.
    static constexpr double kIdleCycleSeconds = 1.0;
    // Connect attempts come when connectRetryCount - 1 is a multiple of the step: 8 while the
    // count is at most 16, then 60 (attempts at 1, 9, 61, 121, 181, ...).
    static constexpr int kShortRetryStep = 8;
    static constexpr int kLongRetryStep = 60;
    static constexpr int kShortRetryLimit = 16;
    // Readiness wait while messages are queued, and while the queue is empty.
    static constexpr double kBusyWaitSeconds = 0.001;
    static constexpr double kIdleWaitSeconds = 0.1;
    // Probe cadence: fast until the selection loop has the probes it needs to score this server,
    // then slow.
    static constexpr double kFastProbeInterval = 0.08;
    static constexpr double kSlowProbeInterval = 1.0;
    static constexpr long long kFastProbes = kMinProbesForSelection;
    static constexpr std::size_t kReceiveSize = 1024;
    // A server that never sends a delimiter must not make the buffer grow without end; its
    // control messages are short texts.
    static constexpr std::size_t kMaxPendingBytes = 1 << 20;
    // A salt's cost sets the hashing time (doubling per step, cost 12 about 0.2 s); a server
    // asking for more than this would stall the connection thread for minutes or days.
    static constexpr int kMaxServerSaltCost = 16;
    // A "switch  " spreads the clients of one server over this many seconds.
    static constexpr int kSwitchSpreadSeconds = 30;

    // Builds the connection with the given host (not owned; the program's is the wiring's
    // RunContextServerHost); the thread only when startThread, as the network manager does.
    ServerHandler(RunContext& args, std::string hostname, int port, ServerHandlerHost& host,
                  bool startThread);
    ~ServerHandler();
    ServerHandler(const ServerHandler&) = delete;
    ServerHandler& operator=(const ServerHandler&) = delete;

    // --- operations
    void thread_to_handle_server();
    // One cycle of the connection thread; false once the program shuts down.
    bool run_cycle();
    void handle_tcp_input();
    // The part of handle_tcp_input after the receive: buffers the bytes, cuts and dispatches.
    void receive_bytes(std::string_view bytes);
    void send_tcp_now(std::string messageData);
    // Appends one message and the delimiter to the outbound queue; any thread. Text is UTF-8
    // already, so alreadyEncoded changes nothing about the bytes.
    void enqueueTcpMessage(std::string_view message, bool alreadyEncoded = false);
    void close_socket(const std::string& disc_reason);
    void handle_inbound_probe(long long probeNo, double timeCreated);
    void sync_subscription_state();
    void process_tcp_input(const std::string& cmd, std::string_view line);
    // Step 9 of a cycle: sends a probe when logged in and the interval has passed.
    void send_probe_if_due();
    // Waits for the connection thread to end (it ends by itself once the program shuts down).
    void join_thread();

    // Copies of fields read by other threads.
    ProbeStats probeStats() const;
    std::vector<std::string> queuedMessages() const;  // the outbound queue, front first

    // --- fields
    RunContext& args;
    const std::string hostname;
    const int port;
    LockedValue<std::string> ip;
    const std::string messageDelimeter;
    TcpSocket tcpSocket;
    std::atomic<bool> tcpOnline{false};
    int connectRetryCount = 0;
    std::atomic<bool> server_removed{false};
    std::string tcpBuffer;
    std::size_t tcpSocketReceiveSize = kReceiveSize;
    std::deque<std::string> tcpMessagesToServerList;
    mutable std::mutex tcpQueueLock;  // guards tcpMessagesToServerList
    std::string reasonForDisconnect;
    double last_probe_time = 0.0;
    double probe_interval = kFastProbeInterval;

    // Probe counters: written by this thread and the selection loop, guarded by probeLock.
    mutable std::mutex probeLock;
    long long probeCount = 0;
    long long probeReceived = 0;
    long long lastProbeNo = 0;
    double probeLatency = 0.0;
    double probeMax = 0.0;
    long long probeLoss = 0;

    LockedValue<std::string> clientId;  // non-empty means logged in
    std::atomic<double> util{1.0};
    LockedValue<ModelDict> modelDict;
    std::atomic<bool> triggerLogin{false};
    std::atomic<bool> triggerErrorLogin{false};

    // Login exchange: challenge and saltedPwHash stay on this thread; error is read by the
    // selection loop.
    std::string challenge;
    std::string saltedPwHash;
    LockedValue<std::string> error;

  private:
    void connect_step();
    void log(LogOpts opts, const std::string& text);
    void log(const std::string& text) { log(LogOpts{}, text); }
    void handle_login_challenge(std::string_view text);
    void handle_salt(std::string_view saltBytes);
    void handle_client_id(std::string_view text);

    ServerHandlerHost& host_;
    std::thread thread_;
};

}  // namespace hush
