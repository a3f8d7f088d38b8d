#include "core/network/server_handler.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <utility>

#include "core/network/login_crypto.h"
#include "core/network/tcp_stream.h"
#include "core/network/udp_fragment.h"
#include "core/shared/thread_name.h"

namespace hush {

namespace {

// Joins log values with single spaces, as uLog does; whole numbers print plain.
void appendPart(std::string& out, const std::string& v) {
    out += v;
}
void appendPart(std::string& out, const char* v) {
    out += v;
}
void appendPart(std::string& out, int v) {
    out += std::to_string(v);
}
void appendPart(std::string& out, OutsideInput v) {
    appendLogValue(out, v);
}

template <class... Values>
std::string joinLog(const Values&... values) {
    std::string out;
    bool first = true;
    auto add = [&](const auto& v) {
        if (!first) out += ' ';
        first = false;
        appendPart(out, v);
    };
    (add(values), ...);
    return out;
}

int randomSwitchDelay() {
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> dist(1, ServerHandler::kSwitchSpreadSeconds);
    return dist(gen);
}

}  // namespace

ServerHandler::ServerHandler(RunContext& args_, std::string hostname_, int port_,
                             ServerHandlerHost& host, bool startThread)
    : args(args_),
      hostname(std::move(hostname_)),
      port(port_),
      messageDelimeter(args_.MESSAGE_DELIMETER),
      host_(host) {
    if (startThread) {
        thread_ = std::thread([this] {
            nameThisThread("conn " + hostname);
            thread_to_handle_server();
        });
    }
}

ServerHandler::~ServerHandler() {
    join_thread();
}

void ServerHandler::join_thread() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ServerHandler::log(LogOpts opts, const std::string& text) {
    host_.log(opts, text);
}

void ServerHandler::thread_to_handle_server() {
    while (run_cycle()) {
    }
}

bool ServerHandler::run_cycle() {
    if (host_.systemDone()) {
        std::cout << "Server thread finished." << std::endl;
        return false;
    }
    if (!args.ready()) {
        host_.sleepSeconds(kIdleCycleSeconds);
        return true;
    }
    if (!tcpOnline.load()) {
        if (server_removed.load()) {
            host_.sleepSeconds(kIdleCycleSeconds);
            return true;
        }
        ++connectRetryCount;
        const int step = connectRetryCount <= kShortRetryLimit ? kShortRetryStep : kLongRetryStep;
        if ((connectRetryCount - 1) % step != 0) {
            host_.sleepSeconds(kIdleCycleSeconds);
            return true;
        }
        connect_step();
        if (!tcpOnline.load()) return true;  // a failed attempt: next cycle at once
    }
    if (server_removed.load()) {
        close_socket("server removed");
        return true;
    }

    bool queued;
    {
        std::lock_guard guard(tcpQueueLock);
        queued = !tcpMessagesToServerList.empty();
    }
    const TcpReadiness ready = tcpSocket.waitReadable(queued ? kBusyWaitSeconds : kIdleWaitSeconds);
    if (ready.exceptional) {
        log(joinLog(hostname,
                    ": internet tcp recv: warning: exceptready tcp shutdown.  retrying "
                    "connection..."));
        close_socket("internet main loop: error: exception");
        return true;
    }
    if (ready.readable) handle_tcp_input();

    std::optional<std::string> next;
    {
        std::lock_guard guard(tcpQueueLock);
        if (!tcpMessagesToServerList.empty()) {
            next = std::move(tcpMessagesToServerList.front());
            tcpMessagesToServerList.pop_front();
        }
    }
    if (next) send_tcp_now(std::move(*next));

    send_probe_if_due();
    return true;
}

void ServerHandler::connect_step() {
    log(joinLog(hostname, ": attempting to connect on port:", port));
    std::string error = tcpSocket.connectTo(hostname, port, [this] { return host_.systemDone(); });
    std::string peer;
    if (error.empty()) peer = tcpSocket.peerAddress(error);
    if (!error.empty()) {
        log(joinLog(hostname, ": server handler: error: cannot connect:", error));
        return;
    }

    ip.set(peer);
    for (ServerHandler* other : host_.servers()) {
        if (other && other != this && other->ip.get() == peer) {
            log(joinLog(hostname, ": server handler: error: duplicate IP numbers"));
        }
    }

    connectRetryCount = 0;
    tcpBuffer.clear();
    // The new queue starts with "version " and "bandpass", so that they are the first two
    // messages of the connection even when other threads queue log lines meanwhile.
    {
        std::deque<std::string> fresh;
        fresh.push_back(
            encodeTcpMessage(std::string(tcpcmd::version) + args.VERSION, messageDelimeter));
        fresh.push_back(encodeTcpMessage(std::string(tcpcmd::bandpass) + host_.bandpassChoice(),
                                         messageDelimeter));
        std::lock_guard guard(tcpQueueLock);
        tcpMessagesToServerList.swap(fresh);
    }
    clientId.set("");

    tcpOnline.store(true);
    log(joinLog(hostname, ": connected to internet host:", hostname));
    if (!reasonForDisconnect.empty()) {
        log(joinLog(hostname, ": reason for disconnect: " + reasonForDisconnect));
        reasonForDisconnect.clear();
    }

    last_probe_time = host_.now();
    probe_interval = kFastProbeInterval;
    std::lock_guard guard(probeLock);
    lastProbeNo = probeCount = probeReceived = probeLoss = 0;
    probeLatency = probeMax = 0.0;
}

void ServerHandler::send_probe_if_due() {
    const std::string id = clientId.get();
    if (id.empty()) return;
    const double now = host_.now();
    if (now - last_probe_time < probe_interval) return;
    long long count;
    {
        std::lock_guard guard(probeLock);
        count = ++probeCount;
    }
    if (count > kFastProbes) probe_interval = kSlowProbeInterval;
    host_.sendProbe(*this, probeMessage(id, count, now));
    last_probe_time = host_.now();
}

void ServerHandler::handle_tcp_input() {
    TcpReceive r = tcpSocket.receive(tcpSocketReceiveSize);
    if (r.status == TcpReceive::Status::socketError) {
        close_socket("handle tcp input: error: socket error: " + r.error);
        return;
    }
    if (r.status == TcpReceive::Status::otherError) {
        close_socket("handle tcp input: error: exception: " + r.error);
        return;
    }
    if (r.bytes.empty()) {
        close_socket("handle tcp input: warning: normal tcp shutdown ");
        return;
    }
    receive_bytes(r.bytes);
}

void ServerHandler::receive_bytes(std::string_view bytes) {
    tcpBuffer.append(bytes);
    cutTcpMessages(tcpBuffer, messageDelimeter, [this](std::string_view message) {
        const TcpMessageParts parts = splitCommandWord(message);
        if (!isValidUtf8(parts.cmd)) {
            log(joinLog(hostname, ": process tcp: warning: command word is not text - skipped"));
            return;
        }
        process_tcp_input(std::string(parts.cmd), parts.line);
    });
    if (tcpBuffer.size() > kMaxPendingBytes) {
        const std::size_t pending = tcpBuffer.size();
        tcpBuffer.clear();
        close_socket("handle tcp input: error: exception: no delimiter in " +
                     std::to_string(pending) + " bytes");
    }
}

void ServerHandler::send_tcp_now(std::string messageData) {
    const TcpSend r = tcpSocket.send(messageData, [this] { return host_.systemDone(); });
    if (!r.ok) {
        log(joinLog(hostname, ": error: socket send error - reconnecting"));
        tcpOnline.store(false);
        return;
    }
    if (r.sent < messageData.size()) {
        {
            std::lock_guard guard(tcpQueueLock);
            tcpMessagesToServerList.push_front(messageData.substr(r.sent));
        }
        log(joinLog(hostname, ": warning: send not complete - requeing remaining"));
    }
}

void ServerHandler::enqueueTcpMessage(std::string_view message, bool /*alreadyEncoded*/) {
    std::string encoded = encodeTcpMessage(message, messageDelimeter);
    std::lock_guard guard(tcpQueueLock);
    tcpMessagesToServerList.push_back(std::move(encoded));
}

void ServerHandler::close_socket(const std::string& disc_reason) {
    tcpOnline.store(false);
    log(joinLog(hostname, ": server handler: info: close TCP connection: " + disc_reason));
    reasonForDisconnect = disc_reason;
    // A peer that already reset the connection can make shutting down fail; the socket counts
    // as closed all the same.
    (void)tcpSocket.shutdownAndClose();
}

void ServerHandler::handle_inbound_probe(long long probeNo, double timeCreated) {
    const double now = host_.now();
    std::lock_guard guard(probeLock);
    if (probeNo == lastProbeNo) return;
    const double elapsed = now - timeCreated;
    probeLatency += elapsed;
    probeReceived += 1;
    lastProbeNo = probeNo;
    if (elapsed > probeMax) probeMax = elapsed;
}

void ServerHandler::sync_subscription_state() {
    enqueueTcpMessage(tcpcmd::readStop);
    const std::string entered = toUpperAscii(trimWhitespace(host_.streamIdEntry()));
    if (host_.playMyFeed()) {
        const std::string own = clientId.get();
        if (!own.empty()) enqueueTcpMessage(std::string(tcpcmd::readFilt) + own);
    } else if (!entered.empty()) {
        enqueueTcpMessage(std::string(tcpcmd::readFilt) + entered);
    }
}

ProbeStats ServerHandler::probeStats() const {
    std::lock_guard guard(probeLock);
    return {probeCount, probeReceived, lastProbeNo, probeLoss, probeLatency, probeMax};
}

std::vector<std::string> ServerHandler::queuedMessages() const {
    std::lock_guard guard(tcpQueueLock);
    return {tcpMessagesToServerList.begin(), tcpMessagesToServerList.end()};
}

void ServerHandler::process_tcp_input(const std::string& cmd, std::string_view line) {
    // Nothing a server sends may end the connection thread.
    try {
        const bool known = cmd == tcpcmd::message || cmd == tcpcmd::popup ||
                           cmd == tcpcmd::popup1 || cmd == tcpcmd::util ||
                           cmd == tcpcmd::switchServer || cmd == tcpcmd::id ||
                           cmd == tcpcmd::challenge || cmd == tcpcmd::salt ||
                           cmd == tcpcmd::loginError || cmd == tcpcmd::model;
        if (!known) return;
        if (cmd == tcpcmd::switchServer) {
            host_.setLastSelection(host_.now() - args.time_between_switches + randomSwitchDelay());
            log(joinLog(hostname, ": process tcp: info: server switch triggered by server"));
            return;
        }
        if (cmd == tcpcmd::salt) {
            handle_salt(line);
            return;
        }
        if (!isValidUtf8(line)) {
            log(joinLog(hostname,
                        ": process tcp: warning: argument is not UTF-8 text - skipped:", cmd));
            return;
        }
        const std::string text(line);
        if (cmd == tcpcmd::message) {
            if (host_.claimLoggingServer(*this)) {
                log(LogOpts{.forServer = false, .forUser = false},
                    joinLog(hostname, ": info: ", text));
                host_.showMessage(" " + text);
            }
        } else if (cmd == tcpcmd::popup) {
            host_.showPopup(text);
        } else if (cmd == tcpcmd::popup1) {
            if (host_.isLoggingServer(*this)) host_.showPopup(text);
        } else if (cmd == tcpcmd::util) {
            if (const auto value = parseUtil(text)) {
                util.store(*value);
            } else {
                log(joinLog(hostname, ": process tcp: warning: utilisation is not a number:",
                            OutsideInput{text}));
            }
        } else if (cmd == tcpcmd::id) {
            handle_client_id(text);
        } else if (cmd == tcpcmd::challenge) {
            handle_login_challenge(text);
        } else if (cmd == tcpcmd::loginError) {
            error.set(text);
            log(joinLog(hostname, ": process tcp: warning: received login error:", text));
            host_.setLoginMessage(text);
            triggerErrorLogin.store(true);
        } else if (cmd == tcpcmd::model) {
            const auto m = parseModelMessage(text);
            if (!m) {
                log(joinLog(hostname,
                            ": process tcp: warning: model without a number:", OutsideInput{text}));
                return;
            }
            log(LogOpts{.forServer = false},
                joinLog(hostname, ": AI filter #", m->number + 1, "description:", m->description,
                        "training lowpass in Hz:", m->lowpass));
            modelDict.update([&](ModelDict& models) {
                upsertModel(models, m->number, m->description, m->lowpass);
            });
        }
    } catch (const std::exception& e) {
        log(joinLog(hostname, ": process tcp: error: exception:", std::string(e.what())));
    }
}

void ServerHandler::handle_client_id(std::string_view text) {
    const std::string id(text);
    clientId.set(id);
    host_.mapClientId(id, *this);
    const std::string user = host_.username();
    log(joinLog(hostname, ": process tcp: info: user authenticated:", user));
    if (host_.claimPasswordSave()) host_.saveLogin(user, saltedPwHash);
    sync_subscription_state();
}

void ServerHandler::handle_login_challenge(std::string_view text) {
    challenge = std::string(text);
    const std::string user = host_.username();
    const bool haveSecret = !host_.savedHash().empty() || !trimWhitespace(host_.password()).empty();
    if (!user.empty() && haveSecret) {
        enqueueTcpMessage(std::string(tcpcmd::loginName) + user);
    } else {
        triggerLogin.store(true);
    }
}

void ServerHandler::handle_salt(std::string_view saltBytes) {
    const std::string saved = host_.savedHash();
    if (saved.empty()) {
        const auto cost = bcryptCost(saltBytes);
        if (cost && *cost > kMaxServerSaltCost) {
            log(joinLog(hostname, ": process tcp: warning: server salt cost too high:",
                        std::to_string(*cost)));
            return;
        }
        const auto hashed = bcryptHash(trimWhitespace(host_.password()), saltBytes);
        if (!hashed) {
            log(joinLog(hostname, ": process tcp: warning: server sent an invalid salt"));
            return;
        }
        saltedPwHash = *hashed;
    } else {
        saltedPwHash = saved;
    }
    const auto answer = loginAnswer(challenge, saltedPwHash);
    if (!answer) {
        log(joinLog(hostname, ": process tcp: error: cannot compute the login answer"));
        return;
    }
    enqueueTcpMessage(std::string(tcpcmd::loginAnswer) + *answer, true);
}

}  // namespace hush
