// The client's own server connection (driven cycle by cycle, real clock) logging in to the
// reference server process: the whole control exchange between the two independent sides.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/audio/audio_messages.h"
#include "core/network/server_handler.h"
#include "tests/support/fake_server_host.h"
#include "tests/support/server_process.h"
#include "tools/refserver/users.h"
#include "tools/refserver/wire.h"

namespace hush::refserver {
namespace {

using hush::testing::RealClockHost;

namespace fs = std::filesystem;

class ClientLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("refserver-login-" + randomChallenge().substr(0, 8));
        fs::create_directories(dir_);
        stored_ = bcryptHash("radio pw", 4);
        UserStore users;
        users.set("k1abc", stored_);
        std::string error;
        ASSERT_TRUE(users.save((dir_ / "users.json").string(), error));
        args_.STATUS = RunStatus::ready;
    }
    void TearDown() override {
        server_.stop();
        fs::remove_all(dir_);
    }
    void startServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> a{"--port",       "0",
                                   "--users",      (dir_ / "users.json").string(),
                                   "--record-dir", (dir_ / "rec").string()};
        a.insert(a.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server_.start(REFSERVER_PATH, a));
    }
    // Runs the connection's cycles until done() or the time is up.
    template <class F>
    bool cycleUntil(ServerHandler& s, double seconds, F done) {
        auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            s.runCycle();
            if (done()) return true;
        }
        return false;
    }

    fs::path dir_;
    std::string stored_;
    RunContext args_;
    RealClockHost host_;
    hush::testing::ServerProcess server_;
};

TEST_F(ClientLogin, PasswordLoginGetsIdModelsAndUtilAndSavesTheStoredHash) {
    startServer({"--message", "hello from the reference server"});
    host_.user = "k1abc";
    host_.pass = "radio pw";
    ServerHandler s(args_, "127.0.0.1", server_.port(), host_, false);
    ASSERT_TRUE(cycleUntil(s, 10, [&] { return !s.clientId.get().empty() && s.util.load() < 1; }));
    EXPECT_TRUE(isValidClientId(s.clientId.get()));
    EXPECT_DOUBLE_EQ(s.util.load(), 0.1);
    ASSERT_TRUE(cycleUntil(s, 5, [&] { return s.modelDict.get().size() == 3; }));
    ASSERT_EQ(host_.saves.size(), 1u);
    EXPECT_EQ(host_.saves[0].first, "k1abc");
    EXPECT_EQ(host_.saves[0].second, stored_);  // the saved hash is the password under our salt
    ASSERT_TRUE(cycleUntil(s, 3, [&] {
        std::lock_guard g(host_.lock);
        return !host_.messages.empty();
    }));
    EXPECT_NE(host_.messages[0].find("hello from the reference server"), std::string::npos);

    // a second connection logs in from the saved hash alone
    RealClockHost again;
    again.user = "k1abc";
    again.hash = stored_;
    ServerHandler s2(args_, "127.0.0.1", server_.port(), again, false);
    EXPECT_TRUE(cycleUntil(s2, 10, [&] { return !s2.clientId.get().empty(); }));
    EXPECT_NE(s2.clientId.get(), s.clientId.get());
}

TEST_F(ClientLogin, WrongPasswordAndRefusalRaiseTheErrorLogin) {
    startServer();
    host_.user = "k1abc";
    host_.pass = "not it";
    ServerHandler s(args_, "127.0.0.1", server_.port(), host_, false);
    ASSERT_TRUE(cycleUntil(s, 10, [&] { return s.triggerErrorLogin.load(); }));
    EXPECT_TRUE(s.clientId.get().empty());
    EXPECT_EQ(host_.get(host_.loginMessage), "invalid user name or password");

    ASSERT_EQ(server_.admin("set refuse-reason closed for maintenance"), "ok");
    ASSERT_EQ(server_.admin("set refuse on"), "ok");
    RealClockHost other;
    other.user = "k1abc";
    other.pass = "radio pw";
    ServerHandler s2(args_, "127.0.0.1", server_.port(), other, false);
    ASSERT_TRUE(cycleUntil(s2, 10, [&] { return s2.triggerErrorLogin.load(); }));
    EXPECT_EQ(other.get(other.loginMessage), "closed for maintenance");
}

TEST_F(ClientLogin, MalformedControlMessagesLeaveTheConnectionStanding) {
    startServer({"--malformed"});
    host_.user = "k1abc";
    host_.pass = "radio pw";
    ServerHandler s(args_, "127.0.0.1", server_.port(), host_, false);
    ASSERT_TRUE(cycleUntil(s, 10, [&] { return !s.clientId.get().empty(); }));
    // the malformed set follows the welcome; after it the connection still works
    ASSERT_EQ(server_.admin("set util 0.42"), "ok");
    EXPECT_TRUE(cycleUntil(s, 5, [&] { return s.util.load() == 0.42; }));
    EXPECT_TRUE(s.tcpOnline.load());
    EXPECT_EQ(s.modelDict.get().size(), 3u);
}

// The reference server stops reading its control connection while a recording streams to it: the
// connection keeps reading the server and sending probes, closes once its queue is full (the
// user's log says so; a recording then finds its server offline), waits out the schedule, and
// logs in again once the server reads again.
TEST_F(ClientLogin, ServerThatStopsReadingIsClosedAndLaterLoggedInAgain) {
    startServer();
    host_.user = "k1abc";
    host_.pass = "radio pw";
    ServerHandler s(args_, "127.0.0.1", server_.port(), host_, false);
    ASSERT_TRUE(cycleUntil(s, 10, [&] { return !s.clientId.get().empty(); }));
    s.enqueueTcpMessage("savefeedstalled server");
    ASSERT_EQ(server_.admin("set tcp-read off"), "ok");
    ASSERT_EQ(server_.admin("set util 0.37"), "ok");  // sent while it does not read

    const std::string frame = encodeSaveSig(hush::Frame{});
    auto probes = [&] {
        std::lock_guard g(host_.lock);
        return host_.probes.size();
    };
    const std::size_t probesBefore = probes();
    std::size_t mostQueued = 0;
    // far faster than a recording, so that the system's buffers fill within seconds
    const bool closed = cycleUntil(s, 60, [&] {
        for (int i = 0; i < 50; ++i) s.enqueueTcpMessage(frame, true);
        mostQueued = std::max(mostQueued, s.queuedBytes());
        return !s.tcpOnline.load();
    });
    ASSERT_TRUE(closed);
    EXPECT_LE(mostQueued, ServerHandler::kMaxQueuedBytes);
    EXPECT_EQ(s.reasonForDisconnect, "server handler: error: send queue full (1048576 bytes)");
    EXPECT_EQ(host_.countLogsContaining("127.0.0.1 : server handler: warning: send queue full"), 1);
    EXPECT_EQ(host_.countLogs("127.0.0.1 : server handler: warning: the recording to this server "
                              "failed"),
              1);
    EXPECT_DOUBLE_EQ(s.util.load(), 0.37);  // it went on reading the server
    EXPECT_GT(probes(), probesBefore);      // and probing it

    ASSERT_EQ(server_.admin("set tcp-read on"), "ok");
    EXPECT_TRUE(cycleUntil(s, 30, [&] { return !s.clientId.get().empty() && s.tcpOnline; }));
}

}  // namespace
}  // namespace hush::refserver
