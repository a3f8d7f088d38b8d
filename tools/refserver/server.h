#pragma once

// The reference server: one TCP control port and the UDP port of the same number, on one address,
// served by one thread around poll(). It speaks the server side of the client's login, control
// and audio exchanges and can be told to misbehave in controlled ways.

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/refserver/faults.h"
#include "tools/refserver/message_log.h"
#include "tools/refserver/models.h"
#include "tools/refserver/users.h"
#include "tools/refserver/wav_file.h"
#include "tools/refserver/wire.h"

namespace hush::refserver {

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 5000;  // 0: any free number that is free for both TCP and UDP
    std::string usersPath = "refserver-users.json";
    std::string logPath;  // JSON lines; empty: no log
    std::string recordDir = "recordings";
    int defaultModel = 0;
    bool silenceModel = false;
    std::string message;  // sent after login when not empty
    std::string popup;
    bool adminStdin = true;
    unsigned seed = 0;  // fault randomness; 0: from the system
    Faults faults;
};

inline constexpr int kMaxLoginFailures = 5;      // per connection, then it is closed
inline constexpr double kUtilInterval = 10.0;    // s between "util    " reports
inline constexpr double kReorderHoldMs = 120.0;  // a reordered datagram waits this much longer
inline constexpr std::size_t kMaxUsernameLength = 64;

struct Session {
    int fd = -1;
    std::string peerIp;
    int peerPort = 0;
    double acceptedAt = 0;
    std::string inbuf;
    std::string outbuf;
    std::string version;
    std::string challenge;
    std::string username;
    std::string salt;
    std::string storedHash;  // empty for an unknown name
    int loginFailures = 0;
    std::string clientId;  // non-empty once logged in
    double loginAt = 0;
    double lastUtilAt = 0;
    bool switchSent = false;
    int bandpass = 0;
    StreamFilter filter;
    std::set<std::string> subscriptions;
    bool udpKnown = false;
    sockaddr_in udpPeer{};
    Reassembler reassembler;
    WavWriter recording;
    bool closing = false;
};

struct Counters {
    std::uint64_t feeds = 0, signals = 0, twoSignals = 0, probes = 0, clears = 0;
    std::uint64_t corruptFragments = 0, corruptMessages = 0, unknownSenders = 0;
    std::uint64_t loginsOk = 0, loginsFailed = 0, tcpMessages = 0, datagramsDropped = 0;
};

class RefServer {
  public:
    explicit RefServer(ServerOptions options);
    ~RefServer();
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;

    // Loads the users and binds both sockets; false with an error text on failure.
    bool start(std::string& error);
    int port() const { return port_; }
    // Serves until stop() or a "quit" admin line. Returns the exit status.
    int run();
    // Safe from a signal handler.
    void stop();

  private:
    // sockets and loop (server.cpp)
    bool bindSockets(int port, std::string& error);
    void acceptClient();
    void readClient(Session& s);
    void flushClient(Session& s);
    void closeSession(Session& s, const std::string& reason);
    void reapClosed();
    void runTimers();
    void readAdmin();
    void handleAdmin(const std::string& line);
    void reply(const std::string& text);
    Session* sessionById(const std::string& clientId);

    // control connection (control.cpp)
    void sendTcp(Session& s, std::string_view cmd, std::string_view body);
    void handleTcpMessage(Session& s, const std::string& message);
    void handleLoginName(Session& s, const std::string& name);
    void handleLoginAnswer(Session& s, const std::string& answer);
    void welcome(Session& s);
    void sendMalformed(Session& s);
    void handleRecording(Session& s, const std::string& cmd, const std::string& body);
    void logTcp(const Session& s, const std::string& cmd, const std::string& body);

    // audio path (audio_path.cpp)
    bool readDatagram();  // false when nothing was waiting
    void handleUdpMessage(Session& s, const std::string& message);
    void handleFeed(Session& s, const FeedBody& feed);
    void sendUdp(Session& s, const std::string& message);
    void sendCorrupt(Session& s);
    void sendJunk(Session& s);
    void flushScheduled();
    bool udpAnswering() const;
    double chance();

    struct Scheduled {
        double due;
        std::uint64_t seq;
        sockaddr_in to;
        std::string datagram;
        bool operator>(const Scheduled& o) const {
            return due != o.due ? due > o.due : seq > o.seq;
        }
    };

    ServerOptions opt_;
    Faults& faults_;
    UserStore users_;
    std::string decoySecret_;
    MessageLog log_;
    Counters counters_;
    int port_ = 0;
    int tcpFd_ = -1;
    int udpFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    bool adminOpen_ = false;
    std::string adminBuf_;
    bool quit_ = false;
    double startedAt_ = 0;
    std::map<int, std::unique_ptr<Session>> sessions_;
    std::map<std::string, Session*> byId_;
    std::uint64_t fragmentId_ = 0;
    std::uint64_t scheduleSeq_ = 0;
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> scheduled_;
    std::mt19937_64 rng_;
    int corruptKind_ = 0;
};

}  // namespace hush::refserver
