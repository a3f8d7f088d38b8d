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
#include "core/network/server_handler_host.h"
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

// One server's TCP control connection and its thread: connects and reconnects on a schedule,
// frames the control stream, sends from the outbound queue what the socket takes each cycle
// (never waiting on it), answers the login exchange and sends latency probes once logged in.
class ServerHandler {
  public:
    // Seconds of sleep while waiting for start-up, while removed and between connect attempts.
    static constexpr double kIdleCycleSeconds = 1.0;
    // Connect attempts come when connectRetryCount - 1 is a multiple of the step: 8 while the
    // count is at most 16, then 60 (attempts at 1, 9, 61, 121, 181, ...).
    static constexpr int kShortRetryStep = 8;
    static constexpr int kLongRetryStep = 60;
    static constexpr int kShortRetryLimit = 16;
    // A connection counts as established, and the schedule starts again from its first attempt,
    // once it has stayed up this long: a server that accepts and closes at once is retried on the
    // schedule instead of thousands of times a second.
    static constexpr double kStableConnectionSeconds = 10.0;
    // Readiness wait (for input, and for room to send while messages are queued).
    static constexpr double kIdleWaitSeconds = 0.1;
    // The outbound queue's bound. A recording is about 16 kB/s, so this is about a minute of it
    // on top of what the system's socket buffers hold; at the bound the newest message is
    // dropped and the connection is closed as stalled.
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;
    // A server that takes no byte for this long while messages wait has stopped reading: the
    // connection is closed and tried again on the schedule.
    static constexpr double kSendStallSeconds = 30.0;
    // Server texts kept whole: "message " and pop-up texts and login errors, and model
    // descriptions (shown in a list). Longer ones are cut at a character boundary.
    static constexpr std::size_t kMaxServerTextBytes = 4096;
    static constexpr std::size_t kMaxModelDescriptionBytes = 256;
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
    bool runCycle();
    void handle_tcp_input();
    // The part of handle_tcp_input after the receive: buffers the bytes, cuts and dispatches.
    void receiveBytes(std::string_view bytes);
    // One non-blocking send; a tail the socket did not take goes back to the queue's front.
    // True when the whole message went.
    bool send_tcp_now(std::string messageData);
    // Appends one message and the delimiter to the outbound queue; any thread. Text is UTF-8
    // already, so alreadyEncoded changes nothing about the bytes. A message that would take the
    // queue past kMaxQueuedBytes is dropped and the connection thread closes the connection.
    void enqueueTcpMessage(std::string_view message, bool alreadyEncoded = false);
    void close_socket(const std::string& disc_reason);
    void handle_inbound_probe(long long probeNo, double timeCreated);
    void sync_subscription_state();
    void process_tcp_input(const std::string& cmd, std::string_view line);
    // Step 9 of a cycle: sends a probe when logged in and the interval has passed.
    void sendProbeIfDue();
    // Waits for the connection thread to end (it ends by itself once the program shuts down).
    void joinThread();

    // Copies of fields read by other threads.
    ProbeStats probeStats() const;
    std::vector<std::string> queuedMessages() const;  // the outbound queue, front first
    std::size_t queuedBytes() const;

    // --- fields
    RunContext& args;
    const std::string hostname;
    const int port;
    LockedValue<std::string> ip;
    const std::string messageDelimeter;
    TcpSocket tcpSocket;
    std::atomic<bool> tcpOnline{false};
    // Why the last connection attempt failed ("" once connected); read by the status line.
    LockedValue<std::string> connectError;
    int connectRetryCount = 0;
    std::atomic<bool> server_removed{false};
    std::string tcpBuffer;
    std::size_t tcpBufferSearched = 0;  // how far tcpBuffer holds no delimiter start
    std::size_t tcpSocketReceiveSize = kReceiveSize;
    std::deque<std::string> tcpMessagesToServerList;
    mutable std::mutex tcpQueueLock;  // guards tcpMessagesToServerList and tcpQueuedBytes
    std::size_t tcpQueuedBytes = 0;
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
    void connectStep();
    // Sends queued messages until the queue is empty or the socket takes no more.
    void drainQueue();
    // Closes a connection whose server does not take what is queued for it (see
    // kMaxQueuedBytes, kSendStallSeconds).
    void closeStalled(const std::string& why);
    void log(LogOpts opts, const std::string& text);
    void log(const std::string& text) { log(LogOpts{}, text); }
    void handleLoginChallenge(std::string_view text);
    void handleSalt(std::string_view saltBytes);
    void handleClientId(std::string_view text);

    ServerHandlerServices& services_;
    ServerHandlerNetwork& network_;
    ServerHandlerInterface& ui_;
    std::thread thread_;
    std::atomic<bool> queueOverflow_{false};
    std::atomic<bool> droppedRecording_{false};  // a "savesig " was dropped at the bound
    double connectedAt_ = 0.0;
    double lastSendProgress_ = 0.0;  // the last time the queue was empty or the socket took bytes
};

}  // namespace hush
