/*
 * Drives one server's TCP control connection from a loop of cycles: connect on a schedule, wait
 * for the socket, receive, send, check for a stall, probe. Received bytes collect in tcpBuffer,
 * are cut into messages and dispatched by command word. Outgoing messages may be queued by any
 * thread under tcpQueueLock, while only the cycle takes them out again. Login depends on order:
 * the challenge is stored, the salt turns it into an answer, and the client ID that follows starts
 * probing and the subscription. A new connection replaces the queue and resets buffer, ID and
 * counters before it counts as online.
 */
#include "core/network/server_handler.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <utility>

#include "core/network/login_crypto.h"
#include "core/network/server_list.h"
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
// Text received from a server is wrapped in OutsideInput so that overload resolution sends it
// through appendLogValue; passed as a bare string it would be appended unchanged.
void appendPart(std::string& out, OutsideInput v) {
    appendLogValue(out, v);
}

// Values are joined in argument order, and strings keep their own spaces and colons: joinLog("a",
// ": port:", 80) gives "a : port: 80".
template <class... Values>
std::string joinLog(const Values&... values) {
    std::string out;
    bool first = true;
    auto add = [&](const auto& v) {
        // The separator goes in front of every value but the first, so there is no trailing space;
        // an empty value still gets its separator.
        if (!first) out += ' ';
        first = false;
        appendPart(out, v);
    };
    (add(values), ...);
    return out;
}

// Both ends of the range are included, so the delay is 1 to 30 seconds. The generator is
// thread_local, so connection threads need no lock around it, and each thread seeds its own.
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
      services_(host),
      network_(host),
      ui_(host) {
    // Started in the body rather than the initialiser list, because the new thread uses members
    // declared after thread_, which must all be initialised by then.
    if (startThread) {
        thread_ = std::thread([this] {
            nameThisThread("conn " + hostname);
            thread_to_handle_server();
        });
    }
}

// Blocks until the loop has ended, which happens only after systemDone() turns true; destroying a
// std::thread that is still joinable would terminate the program.
ServerHandler::~ServerHandler() {
    joinThread();
}

// A thread cannot join itself, so a call from the connection thread does nothing. A second call
// finds the thread no longer joinable and returns as well.
void ServerHandler::joinThread() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ServerHandler::log(LogOpts opts, const std::string& text) {
    services_.log(opts, text);
}

void ServerHandler::thread_to_handle_server() {
    while (runCycle()) {
    }
}

// Returns true whenever the loop should go on, also after a failure; only shutdown gives false.
// The paths that have nothing to do sleep first, so the loop does not spin.
bool ServerHandler::runCycle() {
    if (services_.systemDone()) {
        std::cout << "Server thread finished." << std::endl;
        return false;
    }
    if (!args.ready()) {
        services_.sleepSeconds(kIdleCycleSeconds);
        return true;
    }
    if (!tcpOnline.load()) {
        // Checked before the counter is raised, so the time spent removed does not advance the
        // retry schedule.
        if (server_removed.load()) {
            services_.sleepSeconds(kIdleCycleSeconds);
            return true;
        }
        // The counter rises in waiting cycles too, so it roughly counts seconds. Count 9 gives 8 %
        // 8 = 0 and an attempt; count 17 already uses the step of 60, and 16 % 60 is not 0, so the
        // next attempt comes at 61.
        ++connectRetryCount;
        const int step = connectRetryCount <= kShortRetryLimit ? kShortRetryStep : kLongRetryStep;
        if ((connectRetryCount - 1) % step != 0) {
            services_.sleepSeconds(kIdleCycleSeconds);
            return true;
        }
        connectStep();
        // No sleep is needed here: the next cycle raises the count to one that is not an attempt
        // and sleeps there.
        if (!tcpOnline.load()) return true;  // a failed attempt: next cycle at once
    }
    // Reached only while online, so this is where a removal closes a live connection; the
    // following cycles then idle in the offline branch.
    if (server_removed.load()) {
        close_socket("server removed");
        connectRetryCount = 0;  // not the server's fault: back at once when listed again
        return true;
    }
    if (connectRetryCount != 0 && services_.now() - connectedAt_ >= kStableConnectionSeconds) {
        connectRetryCount = 0;
    }

    // Room to send is asked for only while something is queued. An idle socket is nearly always
    // writable, so asking every time would end the wait at once and keep the thread busy.
    const bool queued = queuedBytes() > 0;
    const TcpReadiness ready = tcpSocket.waitReadable(kIdleWaitSeconds, queued);
    if (ready.exceptional) {
        log(joinLog(hostname,
                    ": internet tcp recv: warning: exceptready tcp shutdown.  retrying "
                    "connection..."));
        close_socket("internet main loop: error: exception");
        return true;
    }
    if (ready.readable) handle_tcp_input();
    // tcpOnline is read again because handling the input may just have closed the connection.
    if (ready.writable && tcpOnline.load()) drainQueue();

    if (tcpOnline.load()) {
        const double now = services_.now();
        // exchange reads and clears the flag in one step, so an overflow reported by another
        // thread leads to one close.
        if (queueOverflow_.exchange(false)) {
            closeStalled("send queue full (" + std::to_string(kMaxQueuedBytes) + " bytes)");
        } else if (queuedBytes() == 0) {
            // An empty queue counts as progress, so the stall time starts with the waiting message
            // and not with the last send. If the queue was last seen empty at 100 s, a message
            // queued just after that can cause a close at 130 s at the earliest.
            lastSendProgress_ = now;
        } else if (now - lastSendProgress_ >= kSendStallSeconds) {
            closeStalled("server stopped reading for " +
                         std::to_string(static_cast<int>(now - lastSendProgress_)) + " s");
        }
    }

    sendProbeIfDue();
    return true;
}

// Each message is taken out under the lock but sent after its release. Other threads can queue
// meanwhile, and send_tcp_now can take the same non-recursive mutex to put a tail back.
void ServerHandler::drainQueue() {
    for (;;) {
        std::optional<std::string> next;
        {
            std::lock_guard guard(tcpQueueLock);
            if (tcpMessagesToServerList.empty()) return;
            next = std::move(tcpMessagesToServerList.front());
            tcpMessagesToServerList.pop_front();
            // The whole size is taken off here and send_tcp_now adds back what was not sent: for
            // 500 bytes of which 200 went, the count drops by 500 and rises by 300.
            tcpQueuedBytes -= next->size();
        }
        if (!send_tcp_now(std::move(*next)) || !tcpOnline.load()) return;
    }
}

void ServerHandler::closeStalled(const std::string& why) {
    std::size_t unsent;
    // A recording is affected if one of its messages was dropped at the bound or is still waiting
    // in the queue, so the flag and the queue are both consulted.
    bool recording = droppedRecording_.exchange(false);
    {
        // The figures are collected and the queue emptied in this block, and logging waits until
        // the lock is released: a log line can come back through enqueueTcpMessage, which takes
        // the same mutex.
        std::lock_guard guard(tcpQueueLock);
        unsent = tcpQueuedBytes;
        for (const auto& m : tcpMessagesToServerList) {
            recording = recording || m.starts_with(tcpcmd::saveSig);
        }
        tcpMessagesToServerList.clear();
        tcpQueuedBytes = 0;
    }
    // The user's log says why, and that a recording to this server lost frames; the recording
    // itself finds the connection down and reports itself failed.
    log(LogOpts{.forServer = false, .forUser = true},
        joinLog(hostname, ": server handler: warning: " + why + ", " + std::to_string(unsent) +
                              " bytes not sent - reconnecting"));
    if (recording) {
        log(LogOpts{.forServer = false, .forUser = true},
            joinLog(hostname, ": server handler: warning: the recording to this server failed"));
    }
    close_socket("server handler: error: " + why);
    // Tried again on the schedule (after eight idle cycles), not at once.
    connectRetryCount = 1;
}

// Makes one attempt. On failure it stores the reason in connectError and leaves tcpOnline false;
// on success it clears what the previous connection left behind before going online.
void ServerHandler::connectStep() {
    log(joinLog(hostname, ": attempting to connect on port:", port));
    std::string error =
        tcpSocket.connectTo(hostname, port, [this] { return services_.systemDone(); });
    std::string peer;
    // Reading the peer address can fail as well and reports through the same string, so that
    // failure is handled like a refused connection.
    if (error.empty()) peer = tcpSocket.peerAddress(error);
    if (!error.empty()) {
        log(joinLog(hostname, ": server handler: error: cannot connect:", error));
        connectError.set(error);
        return;
    }
    connectError.set("");

    ip.set(peer);
    // A shared address is only logged; the connection is kept. The servers compared are those
    // whose ip was set by a successful connect, including ones that are offline now.
    for (ServerHandler* other : network_.servers()) {
        if (other && other != this && other->ip.get() == peer) {
            log(joinLog(hostname, ": server handler: error: duplicate IP numbers"));
        }
    }

    // The schedule starts again only once the connection has stayed up (kStableConnectionSeconds).
    connectedAt_ = lastSendProgress_ = services_.now();
    // An unfinished message from the old connection would otherwise be joined to the first bytes
    // of the new one. The search position belongs to the buffer and must be reset with it.
    tcpBuffer.clear();
    tcpBufferSearched = 0;
    // The new queue starts with "version " and "bandpass", so that they are the first two
    // messages of the connection even when other threads queue log lines meanwhile.
    {
        std::deque<std::string> fresh;
        // Built before the lock is taken and then swapped in. The guard is released before fresh
        // is destroyed, so the old messages are freed without holding up threads that want to
        // queue.
        fresh.push_back(
            encodeTcpMessage(std::string(tcpcmd::version) + args.VERSION, messageDelimeter));
        fresh.push_back(encodeTcpMessage(std::string(tcpcmd::bandpass) + ui_.bandpassChoice(),
                                         messageDelimeter));
        std::lock_guard guard(tcpQueueLock);
        tcpMessagesToServerList.swap(fresh);
        tcpQueuedBytes = 0;
        for (const auto& m : tcpMessagesToServerList) tcpQueuedBytes += m.size();
        queueOverflow_ = false;  // what overflowed was the old connection's queue
        droppedRecording_ = false;
    }
    // An empty ID means not logged in, so no probes go out until this connection has received its
    // own "id" message.
    clientId.set("");

    // Set only after queue, buffer and ID are reset, so a thread that sees the connection online
    // does not find the old one's state.
    tcpOnline.store(true);
    log(joinLog(hostname, ": connected to internet host:", hostname));
    if (!reasonForDisconnect.empty()) {
        log(joinLog(hostname, ": reason for disconnect: " + reasonForDisconnect));
        reasonForDisconnect.clear();
    }

    last_probe_time = services_.now();
    probe_interval = kFastProbeInterval;
    // The count restarts at zero, so the first probe of this connection carries number 1. All
    // counters change under one lock, so probeStats cannot return a mix of old and new figures.
    std::lock_guard guard(probeLock);
    lastProbeNo = probeCount = probeReceived = probeLoss = 0;
    probeLatency = probeMax = 0.0;
}

// Called once per cycle, so the real spacing also depends on the readiness wait: with the interval
// at 0.08 s and a wait of up to 0.1 s, quiet cycles send about ten probes a second.
void ServerHandler::sendProbeIfDue() {
    const std::string id = clientId.get();
    if (id.empty()) return;
    const double now = services_.now();
    if (now - last_probe_time < probe_interval) return;
    long long count;
    {
        // Held only for the increment, so the send does not keep readers of the counters waiting.
        std::lock_guard guard(probeLock);
        count = ++probeCount;
    }
    // The comparison is strict: probe 31 still follows after the fast interval, and the slow one
    // applies from probe 32. That matches the selection, which wants more than
    // kMinProbesForSelection probes.
    if (count > kFastProbes) probe_interval = kSlowProbeInterval;
    network_.sendProbe(*this, probeMessage(id, count, now));
    last_probe_time = services_.now();
}

// Does one receive per cycle, of at most tcpSocketReceiveSize bytes; whatever is left makes the
// socket readable again in the next cycle.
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
    // On a readable TCP socket, a receive of zero bytes means that the peer has closed its side.
    if (r.bytes.empty()) {
        close_socket("handle tcp input: warning: normal tcp shutdown ");
        return;
    }
    receiveBytes(r.bytes);
}

void ServerHandler::receiveBytes(std::string_view bytes) {
    tcpBuffer.append(bytes);
    // A message may arrive over several receives, so the incomplete rest stays in tcpBuffer, and
    // tcpBufferSearched spares the next call from searching it again.
    cutTcpMessages(
        tcpBuffer, messageDelimeter, tcpBufferSearched, [this](std::string_view message) {
            const TcpMessageParts parts = splitCommandWord(message);
            // Only the command word is checked here. The argument may be raw bytes, as with a
            // salt, so process_tcp_input checks it per command.
            if (!isValidUtf8(parts.cmd)) {
                log(joinLog(hostname,
                            ": process tcp: warning: command word is not text - skipped"));
                return;
            }
            process_tcp_input(std::string(parts.cmd), parts.line);
        });
    // Tested after cutting, so only the rest without a delimiter counts; a large batch of complete
    // messages does not trigger the close.
    if (tcpBuffer.size() > kMaxPendingBytes) {
        const std::size_t pending = tcpBuffer.size();
        tcpBuffer.clear();
        tcpBufferSearched = 0;
        close_socket("handle tcp input: error: exception: no delimiter in " +
                     std::to_string(pending) + " bytes");
    }
}

// False covers both an error and a partial send, and either way drainQueue stops. After an error
// the connection is offline; after a partial send it stays online and the tail waits.
bool ServerHandler::send_tcp_now(std::string messageData) {
    const TcpSend r = tcpSocket.send(messageData);
    if (!r.ok) {
        log(joinLog(hostname, ": error: socket send error - reconnecting"));
        // The message is not put back: the next cycle takes the reconnect path, and connectStep
        // starts with a new queue.
        tcpOnline.store(false);
        return false;
    }
    // Even one byte counts as progress, so a slow server that keeps reading is not closed as
    // stalled.
    if (r.sent > 0) lastSendProgress_ = services_.now();
    if (r.sent == messageData.size()) return true;
    {
        // The tail must go to the front, because the server has already received the beginning of
        // this message; anything sent in between would corrupt the stream. The size limit is not
        // applied to it.
        std::lock_guard guard(tcpQueueLock);
        tcpQueuedBytes += messageData.size() - r.sent;
        if (r.sent == 0) {
            tcpMessagesToServerList.push_front(std::move(messageData));
        } else {
            tcpMessagesToServerList.push_front(messageData.substr(r.sent));
        }
    }
    // A full socket buffer that took nothing is no news: the message simply waits.
    if (r.sent > 0) log(joinLog(hostname, ": warning: send not complete - requeing remaining"));
    return false;
}

// Does not look at tcpOnline: a message queued while offline is accepted and then discarded when
// connectStep swaps in the new queue.
void ServerHandler::enqueueTcpMessage(std::string_view message, bool /*alreadyEncoded*/) {
    std::string encoded = encodeTcpMessage(message, messageDelimeter);
    std::lock_guard guard(tcpQueueLock);
    // No logging here: log lines themselves come through this queue.
    if (tcpQueuedBytes + encoded.size() > kMaxQueuedBytes) {
        // The calling thread only raises flags; the socket belongs to the connection thread, which
        // closes it in its next cycle. A message that fills the queue exactly to the bound is
        // still accepted.
        queueOverflow_ = true;
        if (message.starts_with(tcpcmd::saveSig)) droppedRecording_ = true;
        return;
    }
    // Counted before the move below, after which the size of encoded can no longer be relied on.
    tcpQueuedBytes += encoded.size();
    tcpMessagesToServerList.push_back(std::move(encoded));
}

// Leaves the queue and clientId as they are, since connectStep resets both. The reason is kept so
// that it can be logged again once the next connection is up.
void ServerHandler::close_socket(const std::string& disc_reason) {
    tcpOnline.store(false);
    log(joinLog(hostname, ": server handler: info: close TCP connection: " + disc_reason));
    reasonForDisconnect = disc_reason;
    // A peer that already reset the connection can make shutting down fail; the socket counts
    // as closed all the same.
    (void)tcpSocket.shutdownAndClose();
}

// probeLatency is a running sum, so an average needs a division by probeReceived: replies after
// 0.05 s and 0.07 s leave a sum of 0.12 and a maximum of 0.07.
void ServerHandler::handle_inbound_probe(long long probeNo, double timeCreated) {
    // Taken before the lock, so time spent waiting for it does not count as network latency.
    const double now = services_.now();
    std::lock_guard guard(probeLock);
    // Skips a repeat of the last answered number: replies 5, 5, 6 count as two.
    if (probeNo == lastProbeNo) return;
    const double elapsed = now - timeCreated;
    probeLatency += elapsed;
    probeReceived += 1;
    lastProbeNo = probeNo;
    if (elapsed > probeMax) probeMax = elapsed;
}

// The stop always goes first and at most one filter follows, so the new subscription replaces the
// old one. With no ID to use, only the stop is sent.
void ServerHandler::sync_subscription_state() {
    enqueueTcpMessage(tcpcmd::readStop);
    const std::string entered = toUpperAscii(trimWhitespace(ui_.streamIdEntry()));
    if (network_.playMyFeed()) {
        // In this mode a missing client ID sends no filter, and the entered stream ID is not used
        // in its place.
        const std::string own = clientId.get();
        if (!own.empty()) enqueueTcpMessage(std::string(tcpcmd::readFilt) + own);
    } else if (!entered.empty()) {
        enqueueTcpMessage(std::string(tcpcmd::readFilt) + entered);
    }
}

ProbeStats ServerHandler::probeStats() const {
    std::lock_guard guard(probeLock);
    // The values are matched by position to the fields of ProbeStats, whose order differs from the
    // declarations in ServerHandler; swapping two counters of the same type would still compile.
    return {probeCount, probeReceived, lastProbeNo, probeLoss, probeLatency, probeMax};
}

std::size_t ServerHandler::queuedBytes() const {
    std::lock_guard guard(tcpQueueLock);
    return tcpQueuedBytes;
}

// Returns copies, so the caller can read them after the lock is released while the connection
// thread goes on sending.
std::vector<std::string> ServerHandler::queuedMessages() const {
    std::lock_guard guard(tcpQueueLock);
    return {tcpMessagesToServerList.begin(), tcpMessagesToServerList.end()};
}

void ServerHandler::process_tcp_input(const std::string& cmd, std::string_view line) {
    // Nothing a server sends may end the connection thread.
    try {
        // Unknown commands are dropped without a log line, before their argument is examined.
        const bool known = cmd == tcpcmd::message || cmd == tcpcmd::popup ||
                           cmd == tcpcmd::popup1 || cmd == tcpcmd::util ||
                           cmd == tcpcmd::switchServer || cmd == tcpcmd::id ||
                           cmd == tcpcmd::challenge || cmd == tcpcmd::salt ||
                           cmd == tcpcmd::loginError || cmd == tcpcmd::model;
        if (!known) return;
        if (cmd == tcpcmd::switchServer) {
            // Dates the last selection back so that the switching interval ends after the random
            // delay. With now = 1000, an interval of 600 and a delay of 12, it stores 412, and 412
            // + 600 = 1012.
            network_.setLastSelection(services_.now() - args.time_between_switches +
                                      randomSwitchDelay());
            log(joinLog(hostname, ": process tcp: info: server switch triggered by server"));
            return;
        }
        // Handled ahead of the UTF-8 check because a salt is passed on as raw bytes, not as text.
        if (cmd == tcpcmd::salt) {
            handleSalt(line);
            return;
        }
        if (!isValidUtf8(line)) {
            log(joinLog(hostname,
                        ": process tcp: warning: argument is not UTF-8 text - skipped:", cmd));
            return;
        }
        // What is kept or shown is cut to a bound; log lines carry the usual short prefix.
        const std::string text(line);
        const std::string shown(cutUtf8(line, kMaxServerTextBytes));
        if (cmd == tcpcmd::message) {
            if (network_.claimLoggingServer(*this)) {
                log(LogOpts{.forServer = false, .forUser = false},
                    joinLog(hostname, ": info: ", OutsideInput{text}));
                services_.showMessage(" " + shown);
            }
        } else if (cmd == tcpcmd::popup) {
            ui_.showPopup(shown);
        } else if (cmd == tcpcmd::popup1) {
            // Unlike "message", this only asks whether the connection is the logging server and
            // does not try to claim that role.
            if (network_.isLoggingServer(*this)) ui_.showPopup(shown);
        } else if (cmd == tcpcmd::util) {
            // A value that cannot be parsed leaves the previous one in place. util starts at 1.0,
            // which eligible() treats as full, so a server needs to report a lower figure before
            // it can be chosen.
            if (const auto value = parseUtil(text)) {
                util.store(*value);
            } else {
                log(joinLog(hostname, ": process tcp: warning: utilisation is not a number:",
                            OutsideInput{text}));
            }
        } else if (cmd == tcpcmd::id) {
            handleClientId(text);
        } else if (cmd == tcpcmd::challenge) {
            handleLoginChallenge(text);
        } else if (cmd == tcpcmd::loginError) {
            // The text is stored before triggerErrorLogin is raised below, so a thread that reacts
            // to the flag finds the message already there.
            error.set(shown);
            log(joinLog(hostname,
                        ": process tcp: warning: received login error:", OutsideInput{text}));
            ui_.setLoginMessage(shown);
            triggerErrorLogin.store(true);
        } else if (cmd == tcpcmd::model) {
            // Model numbers arrive counted from 0 and are logged counted from 1, so number 0
            // appears as "# 1"; modelDict keeps the number as received.
            auto m = parseModelMessage(text);
            if (!m) {
                log(joinLog(hostname,
                            ": process tcp: warning: model without a number:", OutsideInput{text}));
                return;
            }
            log(LogOpts{.forServer = false}, joinLog(hostname, ": AI filter #", m->number + 1,
                                                     "description:", OutsideInput{m->description},
                                                     "training lowpass in Hz:", m->lowpass));
            m->description = std::string(cutUtf8(m->description, kMaxModelDescriptionBytes));
            modelDict.update([&](ModelDict& models) {
                upsertModel(models, m->number, m->description, m->lowpass);
            });
        }
    } catch (const std::exception& e) {
        // Only the current message is lost; the connection stays up and the next message is
        // processed normally.
        log(joinLog(hostname, ": process tcp: error: exception:", std::string(e.what())));
    }
}

void ServerHandler::handleClientId(std::string_view text) {
    // Probe replies and streams are matched by ID: one that cannot be an ID (1 to 4 bytes) would
    // log in a connection that is never selected.
    if (ClientIdMap::pack(text) == 0) {
        log(joinLog(hostname, ": process tcp: warning: invalid client ID:", OutsideInput{text}));
        return;
    }
    const std::string id(text);
    // Must be set before sync_subscription_state below, which reads it to subscribe to the user's
    // own feed.
    clientId.set(id);
    network_.mapClientId(id, *this);
    const std::string user = ui_.username();
    log(joinLog(hostname, ": process tcp: info: user authenticated:", user));
    // Saving waits until the server has sent an ID, so a hash that did not lead to a login is not
    // stored. saltedPwHash is the value handleSalt used for the answer.
    if (network_.claimPasswordSave()) services_.saveLogin(user, saltedPwHash);
    sync_subscription_state();
}

void ServerHandler::handleLoginChallenge(std::string_view text) {
    // Kept for handleSalt, which combines it with the password hash when the salt arrives.
    challenge = std::string(text);
    const std::string user = ui_.username();
    // A saved hash or a typed password will do; a password of nothing but whitespace counts as
    // missing. Without a user name or a secret no login name is sent, and triggerLogin is raised
    // instead.
    const bool haveSecret =
        !services_.savedHash().empty() || !trimWhitespace(ui_.password()).empty();
    if (!user.empty() && haveSecret) {
        enqueueTcpMessage(std::string(tcpcmd::loginName) + user);
    } else {
        triggerLogin.store(true);
    }
}

// Finishes the exchange begun by handleLoginChallenge. A saved hash is used as it stands and the
// salt is then ignored; otherwise the typed password is hashed with the salt.
void ServerHandler::handleSalt(std::string_view saltBytes) {
    const std::string saved = services_.savedHash();
    if (saved.empty()) {
        // The cost must be read before hashing, since the hashing is what takes the time. From
        // about 0.2 s at cost 12, four doublings make about 3.2 s at 16, the highest accepted. An
        // unreadable cost passes on to bcryptHash, whose failure is handled below.
        const auto cost = bcryptCost(saltBytes);
        if (cost && *cost > kMaxServerSaltCost) {
            log(joinLog(hostname, ": process tcp: warning: server salt cost too high:",
                        std::to_string(*cost)));
            return;
        }
        // Trimmed in the same way as in handleLoginChallenge, so the password that passed the
        // check there is the one hashed here.
        const auto hashed = bcryptHash(trimWhitespace(ui_.password()), saltBytes);
        if (!hashed) {
            log(joinLog(hostname, ": process tcp: warning: server sent an invalid salt"));
            return;
        }
        saltedPwHash = *hashed;
    } else {
        saltedPwHash = saved;
    }
    // Computed from the stored challenge and the hash, so a new connection with a new challenge
    // needs a new answer even when the hash is the saved one.
    const auto answer = loginAnswer(challenge, saltedPwHash);
    if (!answer) {
        log(joinLog(hostname, ": process tcp: error: cannot compute the login answer"));
        return;
    }
    enqueueTcpMessage(std::string(tcpcmd::loginAnswer) + *answer, true);
}

}  // namespace hush
