#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/network/login_crypto.h"
#include "core/network/server_handler.h"
#include "tests/network/test_server_fixture.h"
#include "tests/support/fake_server_host.h"

namespace hush {
namespace {

using testing::FakeHost;
using testing::ScriptedPeer;

// One connection driven cycle by cycle against a scripted server on loopback.
class ServerConnection : public ::testing::Test {
  protected:
    ServerConnection() {
        args.STATUS = RunStatus::ready;
        host.bandpass = "2";
    }
    ~ServerConnection() override { host.done = true; }

    // Runs cycles until pred holds (at most maxCycles); true when it did.
    template <class Pred>
    bool cycleUntil(ServerHandler& s, Pred pred, int maxCycles = 50) {
        for (int i = 0; i < maxCycles; ++i) {
            if (pred()) return true;
            s.runCycle();
        }
        return pred();
    }
    bool connect(ServerHandler& s) {
        return cycleUntil(s, [&] { return s.tcpOnline.load(); }) && peer.accept();
    }
    // Connects, lets "version " and "bandpass" go out and reads them.
    bool connectAndGreet(ServerHandler& s) {
        if (!connect(s)) return false;
        cycleUntil(s, [&] { return s.queuedMessages().empty(); });
        const bool greeted = peer.received(2).size() == 2;
        peer.clearReceived();
        return greeted;
    }

    RunContext args;
    FakeHost host;
    ScriptedPeer peer;
};

TEST_F(ServerConnection, VersionAndBandpassComeFirstAndOldQueueIsDropped) {
    ServerHandler s(args, "127.0.0.1", peer.port, host, false);
    host.routeLogsTo = &s;            // log lines go to this connection, as for the online server
    s.enqueueTcpMessage("savestop");  // queued while down
    ASSERT_TRUE(connect(s));
    EXPECT_EQ(s.ip.get(), "127.0.0.1");
    cycleUntil(s, [&] { return s.queuedMessages().empty(); });
    const auto got = peer.received(3);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "version " + args.VERSION);
    EXPECT_EQ(got[1], "bandpass2");
    EXPECT_EQ(got[2], "log     127.0.0.1 : connected to internet host: 127.0.0.1");
    for (const auto& m : got) EXPECT_NE(m, "savestop");
    EXPECT_EQ(
        host.countLogs("127.0.0.1 : attempting to connect on port: " + std::to_string(peer.port)),
        1);
}

TEST_F(ServerConnection, StreamIsCutIntoMessagesAcrossReceives) {
    ServerHandler s(args, "127.0.0.1", peer.port, host, false);
    ASSERT_TRUE(connect(s));
    peer.send("popup   one-|!|-popup   tw");
    cycleUntil(s, [&] { return !host.popups.empty(); });
    EXPECT_EQ(host.popups, std::vector<std::string>{"one"});
    EXPECT_EQ(s.tcpBuffer, "popup   tw");

    peer.send("o-|!|--|!|-util    0.25-|!|-popup   three-|!|-model   2");
    cycleUntil(s, [&] { return host.popups.size() >= 3; });
    EXPECT_EQ(host.popups, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_DOUBLE_EQ(s.util.load(), 0.25);
    EXPECT_EQ(s.tcpBuffer, "model   2");

    // at most 1024 bytes per receive
    peer.send(std::string(3000, 'x'));
    const std::size_t before = s.tcpBuffer.size();
    cycleUntil(s, [&] { return s.tcpBuffer.size() > before; });
    EXPECT_EQ(s.tcpBuffer.size(), before + 1024);
}

TEST_F(ServerConnection, PeerCloseIsReportedOnceAfterTheReconnect) {
    ServerHandler s(args, "127.0.0.1", peer.port, host, false);
    ASSERT_TRUE(connectAndGreet(s));
    host.clock = host.clock + ServerHandler::kStableConnectionSeconds;  // an established connection
    s.runCycle();
    peer.closeConnection();
    ASSERT_TRUE(cycleUntil(s, [&] { return !s.tcpOnline.load(); }));
    const std::string reason = "handle tcp input: warning: normal tcp shutdown ";
    EXPECT_EQ(host.countLogs("127.0.0.1 : server handler: info: close TCP connection: " + reason),
              1);
    EXPECT_EQ(s.reasonForDisconnect, reason);

    s.enqueueTcpMessage("savestop");  // queued while down: gone after the reconnect
    const int sleepsBefore = host.sleeps;
    ASSERT_TRUE(connect(s));
    EXPECT_EQ(host.sleeps, sleepsBefore);  // the first new attempt comes at once
    cycleUntil(
        s, [&] { return s.queuedMessages().empty(); }, 10);
    const auto got = peer.received(2);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "version " + args.VERSION);
    EXPECT_EQ(got[1], "bandpass2");
    for (const auto& m : got) EXPECT_NE(m, "savestop");
    for (int i = 0; i < 5; ++i) s.runCycle();
    EXPECT_EQ(host.countLogs("127.0.0.1 : reason for disconnect: " + reason), 1);
    EXPECT_TRUE(s.reasonForDisconnect.empty());
    EXPECT_TRUE(s.tcpOnline.load());
}

TEST_F(ServerConnection, UnreachableServerIsTriedOnTheSchedule) {
    ServerHandler s(args, "127.0.0.1", testing::refusedPort(), host, false);
    std::vector<int> attemptsAt;  // idle seconds slept before each attempt
    for (int cycle = 0; cycle < 250 && attemptsAt.size() < 6; ++cycle) {
        const std::size_t logsBefore = host.logs.size();
        s.runCycle();
        for (std::size_t i = logsBefore; i < host.logs.size(); ++i) {
            if (host.logs[i].find("attempting to connect") != std::string::npos)
                attemptsAt.push_back(host.sleeps);
        }
    }
    EXPECT_EQ(attemptsAt, (std::vector<int>{0, 7, 58, 117, 176, 235}));
    EXPECT_EQ(host.countLogsContaining(": server handler: error: cannot connect: "), 6);
    EXPECT_FALSE(s.tcpOnline.load());
}

// A server that accepts and closes at once is retried on the schedule of one that refuses, not
// again at once (which was about 2000 connections a second).
TEST_F(ServerConnection, ServerThatClosesAtOnceIsTriedOnTheSchedule) {
    ServerHandler s(args, "127.0.0.1", peer.port, host, false);
    std::vector<int> attemptsAt;  // idle seconds slept before each attempt
    for (int cycle = 0; cycle < 250 && attemptsAt.size() < 4; ++cycle) {
        const std::size_t logsBefore = host.logs.size();
        s.runCycle();
        for (std::size_t i = logsBefore; i < host.logs.size(); ++i) {
            if (host.logs[i].find("attempting to connect") != std::string::npos)
                attemptsAt.push_back(host.sleeps);
        }
        if (s.tcpOnline.load() && peer.accept()) peer.closeConnection();
    }
    EXPECT_EQ(attemptsAt, (std::vector<int>{0, 7, 58, 117}));
}

TEST_F(ServerConnection, RemovedServerClosesAndComesBackAtOnce) {
    ServerHandler s(args, "127.0.0.1", peer.port, host, false);
    ASSERT_TRUE(connect(s));
    s.server_removed = true;
    s.runCycle();
    EXPECT_FALSE(s.tcpOnline.load());
    EXPECT_EQ(host.countLogs("127.0.0.1 : server handler: info: close TCP connection: server "
                             "removed"),
              1);
    const int sleeps = host.sleeps;
    s.runCycle();
    s.runCycle();
    EXPECT_EQ(host.sleeps, sleeps + 2);  // idles while removed
    s.server_removed = false;
    s.runCycle();
    EXPECT_TRUE(s.tcpOnline.load());
}

TEST_F(ServerConnection, ExceptionalConditionClosesTheConnection) {
    ServerHandler s(args, "127.0.0.1", peer.port, host, false);
    ASSERT_TRUE(connect(s));
    ::send(peer.connection(), "!", 1, MSG_OOB);
    ASSERT_TRUE(cycleUntil(s, [&] { return !s.tcpOnline.load(); }));
    EXPECT_EQ(s.reasonForDisconnect, "internet main loop: error: exception");
    EXPECT_EQ(host.countLogs("127.0.0.1 : internet tcp recv: warning: exceptready tcp shutdown.  "
                             "retrying connection..."),
              1);
}

TEST_F(ServerConnection, SameAddressUnderTwoNamesIsLoggedAsDuplicate) {
    ServerHandler a(args, "127.0.0.1", peer.port, host, false);
    ServerHandler b(args, "localhost", peer.port, host, false);
    host.serverList = {&a, &b};
    ASSERT_TRUE(connect(a));
    ASSERT_TRUE(connect(b));
    EXPECT_TRUE(a.tcpOnline && b.tcpOnline);
    EXPECT_EQ(host.countLogs("localhost : server handler: error: duplicate IP numbers"), 1);
    EXPECT_EQ(host.countLogsContaining("duplicate IP numbers"), 1);
}

TEST_F(ServerConnection, FullLoginExchangeThenProbes) {
    const std::string salt = "$2b$04$abcdefghijklmnopqrstuu";
    const std::string stored = *bcryptHash("hunter2", salt);  // what the server keeps
    host.user = "K1ABC";
    host.pass = "hunter2";
    ServerHandler s(args, "127.0.0.1", peer.port, host, false);
    ASSERT_TRUE(connectAndGreet(s));

    peer.sendMessage("htua4   c0ffee");
    cycleUntil(s, [&] { return !s.challenge.empty() && s.queuedMessages().empty(); });
    EXPECT_EQ(peer.received(1), std::vector<std::string>{"loginameK1ABC"});
    peer.clearReceived();

    peer.sendMessage("tlas    " + salt);
    cycleUntil(s, [&] { return !s.saltedPwHash.empty() && s.queuedMessages().empty(); });
    const auto answer = peer.received(1);
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(answer[0].substr(0, 8), "htua2   ");
    EXPECT_TRUE(bcryptMatches(sha256Hex("c0ffee" + stored), answer[0].substr(8)));
    peer.clearReceived();

    EXPECT_TRUE(host.probes.empty());  // nothing before the client ID
    peer.sendMessage("id      AB12");
    cycleUntil(s, [&] { return !s.clientId.empty(); });
    host.clock = host.clock + 0.1;
    cycleUntil(
        s, [&] { return !host.probes.empty(); }, 5);
    EXPECT_EQ(peer.received(2), (std::vector<std::string>{"readstop", "readfiltAB12"}));
    ASSERT_EQ(host.saves.size(), 1u);
    EXPECT_EQ(host.saves[0].second, stored);
    ASSERT_EQ(host.probes.size(), 1u);
    EXPECT_EQ(host.probes[0].second.rfind("probe   AB12 1 ", 0), 0u);
}

TEST_F(ServerConnection, ThreadRunsTheCyclesAndEndsOnShutdown) {
    host.pass = "x";
    auto s = std::make_unique<ServerHandler>(args, "127.0.0.1", peer.port, host, true);
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.received(2), (std::vector<std::string>{"version " + args.VERSION, "bandpass2"}));
    peer.sendMessage("popup   hi");
    auto popups = [&] {
        std::lock_guard g(host.lock);
        return host.popups;
    };
    for (int i = 0; i < 100 && popups().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    host.done = true;
    s.reset();  // joins: the thread ended by itself
    EXPECT_EQ(popups(), std::vector<std::string>{"hi"});
}

TEST(ServerSend, PartialSendPutsTheTailFirst) {
    RunContext args;
    FakeHost host;
    ServerHandler s(args, "alpha", 5000, host, false);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);  // so that a full buffer gives a short send
    s.tcpSocket = TcpSocket::adopt(fds[0]);
    s.tcpOnline = true;
    s.enqueueTcpMessage("behind");
    const std::string big(4 << 20, 'z');
    s.send_tcp_now(big);
    const auto q = s.queuedMessages();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_LT(q[0].size(), big.size());
    EXPECT_GT(q[0].size(), 0u);
    EXPECT_EQ(q[1], "behind-|!|-");
    EXPECT_EQ(host.countLogs("alpha : warning: send not complete - requeing remaining"), 1);
    EXPECT_TRUE(s.tcpOnline.load());

    // a failed send drops the message and marks the connection for reconnecting
    ::close(fds[1]);
    s.send_tcp_now("lost");
    EXPECT_FALSE(s.tcpOnline.load());
    EXPECT_EQ(host.countLogs("alpha : error: socket send error - reconnecting"), 1);
    // closing a connection the peer already dropped is survived
    s.close_socket("x");
    s.close_socket("y");
    EXPECT_EQ(s.reasonForDisconnect, "y");
    host.done = true;
}

// A server that stops reading its control connection while a recording goes to it: the connection
// thread never waits in a send, keeps reading the server, holds at most kMaxQueuedBytes, and closes
// the connection (the user's log says why) once the server took nothing for kSendStallSeconds or
// the queue is full. One second of the fake clock passes per cycle.
TEST_F(ServerConnection, ServerThatStopsReadingIsClosedWithTheQueueBounded) {
    struct Case {
        const char* name;
        std::size_t bytesPerSecond;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"recording", 16000, "server stopped reading for 30 s"},
        {"flood", 200000, "send queue full (1048576 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        ScriptedPeer p;
        ServerHandler s(args, "127.0.0.1", p.port, h, false);
        // On the old code the send blocked until shutdown: end it, so that the test fails
        // instead of hanging.
        std::thread watchdog([&] {
            for (int i = 0; i < 600 && !h.done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            h.done = true;
        });
        s.runCycle();
        ASSERT_TRUE(s.tcpOnline.load() && p.accept());
        const std::string frame = "savesig 1 " + std::string(790, 'a');
        std::size_t mostQueued = 0;
        bool utilSent = false;
        bool utilRead = false;
        for (int second = 0; second < 2000 && s.tcpOnline.load() && !h.done; ++second) {
            for (std::size_t b = 0; b < c.bytesPerSecond; b += frame.size() + 5)
                s.enqueueTcpMessage(frame);
            s.runCycle();
            h.clock = h.clock + 1.0;
            std::size_t queued = 0;
            for (const auto& m : s.queuedMessages()) queued += m.size();
            mostQueued = std::max(mostQueued, queued);
            utilRead = utilRead || s.util.load() == 0.3;
            if (queued > 0 && !utilSent) {  // the socket is full; the server still talks
                p.sendMessage("util    0.3");
                utilSent = true;
            }
        }
        const bool stoppedByWatchdog = h.done.exchange(true);
        watchdog.join();
        EXPECT_FALSE(stoppedByWatchdog);
        EXPECT_FALSE(s.tcpOnline.load());
        EXPECT_EQ(s.reasonForDisconnect, "server handler: error: " + c.reason);
        EXPECT_LE(mostQueued, ServerHandler::kMaxQueuedBytes);
        EXPECT_TRUE(s.queuedMessages().empty());
        EXPECT_TRUE(utilRead);
        EXPECT_EQ(h.countLogsContaining("127.0.0.1 : server handler: warning: " + c.reason), 1);
        EXPECT_EQ(h.countLogs("127.0.0.1 : server handler: warning: the recording to this server "
                              "failed"),
                  1);
        // tried again on the schedule, not at once
        s.runCycle();
        EXPECT_FALSE(s.tcpOnline.load());
    }
}

TEST(ServerSend, FullSocketTakesNothingAndTheMessageWaits) {
    RunContext args;
    FakeHost host;
    ServerHandler s(args, "alpha", 5000, host, false);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // fill the peer's side until nothing more fits; the socket itself stays blocking
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const std::string chunk(65536, 'z');
    while (::send(fds[0], chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    ::fcntl(fds[0], F_SETFL, 0);
    s.tcpSocket = TcpSocket::adopt(fds[0]);
    s.tcpOnline = true;
    std::thread stopper([&] {  // the old blocking send ended only with the shutdown
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        host.done = true;
    });
    EXPECT_FALSE(s.send_tcp_now("savestop-|!|-"));
    EXPECT_FALSE(host.done.load());  // returned at once
    stopper.join();
    EXPECT_TRUE(s.tcpOnline.load());
    EXPECT_EQ(s.queuedMessages(), std::vector<std::string>{"savestop-|!|-"});
    EXPECT_EQ(s.queuedBytes(), 13u);
    EXPECT_TRUE(host.logs.empty());
    ::close(fds[1]);
}

}  // namespace
}  // namespace hush
