// The UDP side: reassembly, probes, feed -> signal, subscribers, and the datagram faults.

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>

#include "tools/refserver/server.h"

namespace hush::refserver {

namespace {

// Larger than the biggest UDP payload IPv4 can carry (65507 bytes), so recvfrom cannot cut a
// datagram short.
constexpr std::size_t kMaxDatagram = 65536;

// rms is a fraction of full scale, while peak stays in raw sample units.
struct Level {
    double rms = 0;
    int peak = 0;
    double zeroCrossHz = 0;  // a rough frequency for logs: zero crossings per second / 2
};

// Samples are widened before squaring and before abs, so -32768 gives a peak of 32768 instead of
// overflowing. A tone crosses zero twice per cycle, so half the crossings divided by the frame's
// duration gives its frequency: 8 crossings in 0.05 s would be 80 Hz. Zero counts as positive, so
// -1, 0, 5 is one crossing.
Level levelOf(const Frame16& f) {
    Level l;
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        sum += double(f[i]) * f[i];
        l.peak = std::max(l.peak, std::abs(int(f[i])));
        if (i > 0 && ((f[i - 1] < 0) != (f[i] < 0))) ++crossings;
    }
    l.rms = std::sqrt(sum / f.size()) / 32768.0;
    l.zeroCrossHz = crossings / 2.0 / (double(kFrameSamples) / kSampleRate);
    return l;
}

}  // namespace

// Takes one datagram off the socket and returns true even when it is rejected, so a bad sender
// does not look like an empty socket. The checks run from cheap to specific: fragment header, then
// session and address, then reassembly; only a complete message goes on to handleUdpMessage.
bool RefServer::readDatagram() {
    char buf[kMaxDatagram];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(udpFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return false;
    std::string_view datagram(buf, static_cast<std::size_t>(n));
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::string peer = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));

    auto fragment = parseFragment(datagram);
    if (!fragment) {
        ++counters_.corruptFragments;
        log_.write({{"proto", "udp"},
                    {"peer", peer},
                    {"event", "corrupt fragment"},
                    {"bytes", datagram.size()}});
        return true;
    }
    Session* s = sessionById(fragment->clientId);
    // Only a logged-in client, from the address of its own control connection, is heard.
    if (s == nullptr || s->peerIp != ip) {
        ++counters_.unknownSenders;
        log_.write({{"proto", "udp"},
                    {"peer", peer},
                    {"event", "unknown sender"},
                    {"client", fragment->clientId}});
        return true;
    }
    // Only the IP address was compared, so the port is learnt here and refreshed by each accepted
    // datagram. Until udpKnown is set, sendUdp has nowhere to send and drops its message.
    s->udpPeer = from;
    s->udpKnown = true;
    Reassembly r = s->reassembler.add(*fragment);
    // Other states, such as a message still waiting for fragments, need no action and fall
    // through.
    if (r.state == Reassembly::State::noDelimiter) {
        ++counters_.corruptMessages;
        log_.write({{"proto", "udp"},
                    {"peer", peer},
                    {"client", s->clientId},
                    {"event", "message without delimiter"}});
    } else if (r.state == Reassembly::State::complete) {
        handleUdpMessage(*s, r.message);
    }
    return true;
}

void RefServer::handleUdpMessage(Session& s, const std::string& message) {
    Message m = splitMessage(message);
    nlohmann::json e{{"proto", "udp"}, {"client", s.clientId}, {"cmd", m.cmd}};
    // Command words are padded with spaces to eight characters, and the padding is part of the
    // comparison.
    if (m.cmd == "feed    ") {
        auto feed = parseFeed(m.body);
        if (!feed) {
            ++counters_.corruptMessages;
            e["event"] = "corrupt feed";
            e["bytes"] = m.body.size();
            log_.write(std::move(e));
            return;
        }
        Level l = levelOf(feed->samples);
        e["frame"] = std::stoull(feed->frameNo);
        e["sent"] = feed->sendTime;
        e["rms"] = std::round(l.rms * 1e5) / 1e5;
        e["peak"] = l.peak;
        e["hz"] = l.zeroCrossHz;
        // Logged before handleFeed, so the feed's entry comes ahead of any fault entries its
        // answers cause.
        log_.write(std::move(e));
        handleFeed(s, *feed);
    } else if (m.cmd == "probe   ") {
        e["text"] = m.body;
        log_.write(std::move(e));
        if (!isValidProbe(m.body)) {
            ++counters_.corruptMessages;
            return;
        }
        ++counters_.probes;
        // The probe's text goes back unchanged, through the same faults as audio.
        sendUdp(s, "probe   " + m.body);
    } else if (m.cmd == "clear   ") {
        log_.write(std::move(e));
        ++counters_.clears;
        s.filter.clear();
    } else {
        e["bytes"] = m.body.size();
        log_.write(std::move(e));
    }
}

// The filter runs once per feed and its two outputs are reused: the sender gets the filtered
// frame, each subscriber both the filtered and the original one. The counters count messages
// handed to sendUdp, including those it then drops.
void RefServer::handleFeed(Session& s, const FeedBody& feed) {
    ++counters_.feeds;
    Frame16 filtered{}, original{};
    s.filter.process(feed.samples, filtered, original);
    sendUdp(s, buildSignal(s.clientId, feed.frameNo, feed.sendTime, filtered));
    ++counters_.signals;
    for (auto& [fd, other] : sessions_) {
        // Skips the sender itself, sessions being closed and those without a client id, which have
        // not logged in.
        if (other.get() == &s || other->closing || other->clientId.empty()) continue;
        if (!other->subscriptions.count(s.clientId)) continue;
        sendUdp(*other,
                buildTwoSignals(s.clientId, feed.frameNo, feed.sendTime, filtered, original));
        ++counters_.twoSignals;
    }
}

// A negative udpStopAfter means no time limit. With 5, answers stop 5 s after startedAt_; with 0
// they stop at once.
bool RefServer::udpAnswering() const {
    if (faults_.udpStopped) return false;
    return faults_.udpStopAfter < 0 || nowSeconds() - startedAt_ < faults_.udpStopAfter;
}

// The result is at least 0 and below 1, so a rate of 1 always strikes.
double RefServer::chance() {
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
}

// Splits a message into datagrams and applies the faults to each in a fixed order: loss, delay,
// reordering, duplication. A lost datagram skips the rest. Each draw advances the shared
// generator, so changing the order changes which datagrams are hit.
void RefServer::sendUdp(Session& s, const std::string& message) {
    if (!s.udpKnown || !udpAnswering()) {
        ++counters_.datagramsDropped;
        return;
    }
    double now = nowSeconds();
    for (std::string& dg : buildDatagrams(s.clientId, fragmentId_, message)) {
        // Logged one by one, so a test can hold the client's loss counts against them.
        if (faults_.lossRate > 0 && chance() < faults_.lossRate) {
            ++counters_.datagramsDropped;
            log_.write({{"event", "fault: datagram dropped"}, {"client", s.clientId}});
            continue;
        }
        // With delayMs 20 and jitterMs 10 the delay falls between 20 and 30 ms. The draw is made
        // even when jitterMs is 0.
        double delayMs = faults_.delayMs + faults_.jitterMs * chance();
        if (faults_.reorderRate > 0 && chance() < faults_.reorderRate) {
            // The extra hold lets datagrams sent later overtake this one.
            delayMs += kReorderHoldMs;
            log_.write({{"event", "fault: datagram held back"}, {"client", s.clientId}});
        }
        int copies = faults_.duplicateRate > 0 && chance() < faults_.duplicateRate ? 2 : 1;
        if (copies == 2)
            log_.write({{"event", "fault: datagram duplicated"}, {"client", s.clientId}});
        for (int c = 0; c < copies; ++c) {
            if (delayMs <= 0) {
                ::sendto(udpFd_, dg.data(), dg.size(), 0,
                         reinterpret_cast<const sockaddr*>(&s.udpPeer), sizeof s.udpPeer);
            } else {
                // The address and bytes are stored with the entry, so a later change of the
                // session's port does not redirect it. Both copies of a duplicate share a due
                // time; the sequence number tells them apart.
                scheduled_.push({now + delayMs / 1000.0, ++scheduleSeq_, s.udpPeer, dg});
            }
        }
    }
    // Corrupt and junk datagrams are extra, at most one of each per message, and go out directly
    // without loss or delay.
    if (faults_.corruptRate > 0 && chance() < faults_.corruptRate) sendCorrupt(s);
    if (faults_.junkBytes >= 1) sendJunk(s);
}

// Nothing delayed leaves until this is called. The time is read once, so the loop covers only what
// was due on entry.
void RefServer::flushScheduled() {
    double now = nowSeconds();
    while (!scheduled_.empty() && scheduled_.top().due <= now) {
        // A reference into the queue, valid only until the pop, so the send must come first.
        const Scheduled& d = scheduled_.top();
        ::sendto(udpFd_, d.datagram.data(), d.datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
        scheduled_.pop();
    }
}

void RefServer::sendJunk(Session& s) {
    if (!s.udpKnown) return;
    // The header is well formed, fragment 0 of 1 under a fresh id, so the junk passes as a
    // complete message and cannot mix with a real one.
    std::string dg = s.clientId + " " + std::to_string(++fragmentId_) + " 0 1 ";
    const auto n = static_cast<std::size_t>(faults_.junkBytes);
    const auto seed = static_cast<unsigned>(fragmentId_);
    // The cast keeps the low byte: with seed 7 the bytes start 7, 38, 69. The seed makes the
    // content differ between consecutive ids.
    for (std::size_t k = 0; k < n; ++k) dg += static_cast<char>(k * 31 + seed);
    ::sendto(udpFd_, dg.data(), dg.size(), 0, reinterpret_cast<const sockaddr*>(&s.udpPeer),
             sizeof s.udpPeer);
}

void RefServer::sendCorrupt(Session& s) {
    if (!s.udpKnown) return;
    std::string dg;
    const std::string head = s.clientId + " " + std::to_string(++fragmentId_) + " ";
    // Successive calls go through the six kinds in turn, so a test can meet all of them without
    // relying on chance; the seventh call starts again with the first.
    switch (corruptKind_++ % 6) {
        case 0:  // a signal one byte short
            // The delimiter is present, so the message survives reassembly and the damage shows
            // only when the body is parsed.
            dg = head + "0 1 signal  " + s.clientId + " 1 1700000000.5 " + std::string(799, 'x') +
                 std::string(kDelimiter);
            break;
        case 1:  // a two-digit fragment count
            dg = head + "0 12 " + "garbage";
            break;
        case 2:  // a message without the delimiter
            dg = head + "0 1 signal  truncated";
            break;
        case 3:  // a header that is not one
            dg = "lower 1 0 1 payload";
            break;
        case 4:  // a command word that is not UTF-8
            // Eight bytes fill the whole command word, and 0xff and 0xfe never occur in valid
            // UTF-8.
            dg = head + "0 1 " + std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", 8) + "body" +
                 std::string(kDelimiter);
            break;
        default:  // a fragment whose siblings never come
            // Fragment 0 of 3 under an id that is not used again, so a receiver has to give up on
            // it at some point.
            dg = head + "0 3 " + std::string(100, 'y');
            break;
    }
    ::sendto(udpFd_, dg.data(), dg.size(), 0, reinterpret_cast<const sockaddr*>(&s.udpPeer),
             sizeof s.udpPeer);
}

}  // namespace hush::refserver
