// The reference server as a process, spoken to over real loopback sockets the way the client
// speaks to it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/server_process.h"
#include "tools/refserver/users.h"
#include "tools/refserver/wire.h"

namespace hush::refserver {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The lowest cost bcrypt accepts, which keeps the many hashes in these tests quick.
constexpr int kCost = 4;

Clock::time_point deadlineIn(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A minimal peer: one control connection and one UDP socket.
class Peer {
  public:
    explicit Peer(int port) : port_(port) {
        tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = addr(port);
        // A failed connect is only recorded here, so a test that depends on the connection should
        // check connected() before it goes on.
        connected_ = ::connect(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Binding to port 0 lets the kernel pick a free port, which then stays this peer's source
        // address for all its datagrams. The server's answers can therefore find their way back to
        // this socket.
        sockaddr_in local = addr(0);
        ::bind(udp_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~Peer() {
        ::close(tcp_);
        ::close(udp_);
    }
    bool connected() const { return connected_; }

    void send(const std::string& cmd, const std::string& body) {
        // The delimiter is what ends a message on the TCP stream, so the body must not contain it.
        std::string m = cmd + body + std::string(kDelimiter);
        // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
        // SIGPIPE that would end the test program. A partial send also counts as a failure.
        ASSERT_EQ(::send(tcp_, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
    }

    // Waits for the next control message with this command word; other words are kept in seen.
    std::optional<std::string> await(const std::string& cmd, double timeoutS = 5.0) {
        auto deadline = deadlineIn(timeoutS);
        for (;;) {
            // Messages already received are searched before the socket is read, because one read
            // can bring several. Taking the first match and erasing it means that repeated calls
            // with the same word return successive messages in arrival order.
            for (std::size_t i = 0; i < pending_.size(); ++i) {
                Message m = splitMessage(pending_[i]);
                if (m.cmd == cmd) {
                    pending_.erase(pending_.begin() + static_cast<long>(i));
                    return m.body;
                }
            }
            if (!readTcp(deadline)) return std::nullopt;
        }
    }

    // True when the server has closed the control connection before the deadline.
    bool closedWithin(double timeoutS) {
        auto deadline = deadlineIn(timeoutS);
        // A false result from readTcp can mean a timeout as well as a close, so eof_ decides.
        // Messages that arrive in the meantime are kept in pending_ and do not end the wait.
        while (Clock::now() < deadline)
            if (!readTcp(deadline) && eof_) return true;
        return eof_;
    }

    // Plays the client's side of the login and returns an empty string on success or a short
    // reason on failure. On success clientId is set, which sendUdp needs for its fragment headers.
    std::string login(const std::string& name, const std::string& password) {
        send("version ", "test");
        send("bandpass", "1");
        auto challenge = await("htua4   ");
        if (!challenge) return "no challenge";
        send("loginame", name);
        auto salt = await("tlas    ");
        if (!salt) return "no salt";
        // The salt sent by the server lets the client rebuild the stored bcrypt hash from the
        // password. The answer then mixes that hash with the challenge, so neither the password
        // nor the stored hash is sent.
        std::string salted = bcryptWithSetting(password, *salt);
        send("htua2   ", bcryptHash(sha256Hex(*challenge + salted), kCost));
        // Each pass searches everything received so far and then makes one read with its own
        // five-second limit. The loop ends after 100 reads even if unrelated messages keep coming.
        for (std::size_t i = 0; i < 100; ++i) {
            auto deadline = Clock::now() + std::chrono::seconds(5);
            // Nothing is erased in this search, so the messages sent around the ID remain for
            // later await calls. The ID message stays too, and a second login on the same Peer
            // would find the old one first.
            for (std::size_t k = 0; k < pending_.size(); ++k) {
                Message m = splitMessage(pending_[k]);
                if (m.cmd == "id      ") {
                    clientId = m.body;
                    return "";
                }
                if (m.cmd == "htuaerr ") return "refused: " + m.body;
            }
            if (!readTcp(deadline)) return "no answer";
        }
        return "no answer";
    }

    void sendUdp(const std::string& message) {
        // buildDatagrams advances fragmentId_ by the number of fragments, so each datagram of this
        // peer gets a new ID and the server does not join pieces of different messages.
        for (auto& dg : buildDatagrams(clientId, fragmentId_, message)) {
            sockaddr_in a = addr(port_);
            ::sendto(udp_, dg.data(), dg.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }

    // The next complete UDP message from the server, or nullopt.
    std::optional<std::string> receiveUdp(double timeoutS = 2.0) {
        auto deadline = deadlineIn(timeoutS);
        for (;;) {
            // The time left is worked out again on every pass, so ignored datagrams and incomplete
            // messages cannot extend the wait. Less than one millisecond rounds down to zero and
            // counts as a timeout.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{udp_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            // Large enough for any UDP datagram, so recvfrom never cuts one short.
            char buf[65536];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0 || ntohs(from.sin_port) != port_) continue;  // only the server's own port
            auto f = parseFragment(std::string_view(buf, static_cast<std::size_t>(n)));
            if (!f) continue;
            // A message in several fragments needs several passes. The reassembler is a member, so
            // fragments gathered before a timeout still count in the next call.
            Reassembly r = reassembler_.add(*f);
            if (r.state == Reassembly::State::complete) return r.message;
        }
    }

    // Complete control messages not yet taken by await, in order of arrival.
    std::vector<std::string> pending_;
    std::string clientId;

  private:
    static sockaddr_in addr(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        return a;
    }
    // Makes at most one read and files the complete messages it yields. It returns false on
    // timeout, close or error, and only the last two set eof_.
    bool readTcp(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{tcp_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(tcp_, buf, sizeof buf, 0);
        // Zero bytes mean an orderly close and a negative result an error such as a reset. Both
        // count as the connection being gone.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
        // cutMessages removes what it returns and leaves an unfinished message in buffer_, where
        // the next read completes it.
        for (auto& m : cutMessages(buffer_)) pending_.push_back(m);
        return true;
    }

    int port_;
    int tcp_ = -1, udp_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buffer_;
    std::uint64_t fragmentId_ = 0;
    Reassembler reassembler_;
};

// A 700 Hz tone whose phase runs on across frames, so that any two consecutive frames form one
// continuous signal.
Frame16 tone(std::size_t frameIndex) {
    Frame16 f{};
    for (std::size_t i = 0; i < kFrameSamples; ++i)
        f[i] = static_cast<std::int16_t>(
            8000 * std::sin(2 * M_PI * 700.0 * double(frameIndex * kFrameSamples + i) / 8000.0));
    return f;
}

// The sample bytes follow the last space in binary form and may contain zeros, so the message must
// be handled by length and not as a C string.
std::string feedMessage(std::size_t frameNo, const std::string& time, const Frame16& f) {
    return "feed    " + std::to_string(frameNo) + " " + time + " " +
           encodeSamples(f.data(), f.size());
}

class RefServerProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random suffix gives each test its own folder, so tests running at the same time do
        // not share users, logs or recordings.
        dir_ = fs::temp_directory_path() / ("refserver-test-" + randomChallenge().substr(0, 8));
        fs::create_directories(dir_);
        users_ = (dir_ / "users.json").string();
        UserStore store;
        store.set("alice", bcryptHash("secret pw", kCost));
        std::string error;
        ASSERT_TRUE(store.save(users_, error)) << error;
    }
    void TearDown() override {
        // The server is stopped before its folder goes, so it cannot write logs or recordings into
        // a directory that is being removed.
        server_.stop();
        fs::remove_all(dir_);
    }
    void startServer(std::vector<std::string> extra = {}) {
        // Port 0 asks for a free port, and tests read the real one from server_.port(). Model 1 is
        // the pass-through, which makes the returned samples predictable to the bit.
        std::vector<std::string> args{"--port",          "0",
                                      "--users",         users_,
                                      "--log",           (dir_ / "log.jsonl").string(),
                                      "--record-dir",    (dir_ / "rec").string(),
                                      "--default-model", "1",
                                      "--seed",          "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server_.start(REFSERVER_PATH, args));
    }
    // The server logs each message once it has handled it: a barrier between TCP and UDP.
    bool waitForLog(const std::string& needle, double timeoutS = 3.0) {
        auto deadline = deadlineIn(timeoutS);
        while (Clock::now() < deadline) {
            if (logText().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string logText() {
        // The file is opened again on each call, so waitForLog sees lines the server has added
        // since the last look.
        std::ifstream in(dir_ / "log.jsonl");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    fs::path dir_;
    std::string users_;
    hush::testing::ServerProcess server_;
};

TEST_F(RefServerProcess, LoginThenModelsProbesAndFilteredFrames) {
    startServer({"--message", "welcome"});
    Peer peer(server_.port());
    ASSERT_TRUE(peer.connected());
    ASSERT_EQ(peer.login("alice", "secret pw"), "");
    EXPECT_TRUE(isValidClientId(peer.clientId)) << peer.clientId;
    // These messages may already have arrived during login and be waiting in pending_. The three
    // model lines are checked in order, since each await takes the earliest one left.
    EXPECT_EQ(peer.await("util    "), "0.100000");
    EXPECT_EQ(peer.await("model   "), "04000Noise suppressor");
    EXPECT_EQ(peer.await("model   "), "14000Pass-through");
    EXPECT_EQ(peer.await("model   "), "21500CW band-pass");
    EXPECT_EQ(peer.await("message "), "welcome");

    std::string probe = peer.clientId + " 3 1734230000.125";
    peer.sendUdp("probe   " + probe);
    EXPECT_EQ(peer.receiveUdp(), "probe   " + probe);

    // pass-through: frame N comes back as the input delayed by the lookahead
    peer.sendUdp("clear   ");
    peer.sendUdp("clear   ");
    for (std::size_t n = 1; n <= 3; ++n) {
        std::string time = "1734230000." + std::to_string(n);
        peer.sendUdp(feedMessage(n, time, tone(n - 1)));
        auto answer = peer.receiveUdp();
        ASSERT_TRUE(answer) << n;
        std::string head = "signal  " + peer.clientId + " " + std::to_string(n) + " " + time + " ";
        // The answer must repeat the frame number and time text unchanged, which is how a client
        // matches it to the frame it sent.
        ASSERT_EQ(answer->substr(0, head.size()), head);
        Frame16 got = decodeFrame(answer->substr(head.size()));
        Frame16 prev = n > 1 ? tone(n - 2) : Frame16{};
        Frame16 now = tone(n - 1);
        for (std::size_t i = 0; i < kFrameSamples; ++i) {
            // Of each answer, the first 240 samples are the tail of the previous frame, from index
            // 160 on, and the other 160 are the start of the current one. For n = 1 the previous
            // frame is all zeros.
            std::int16_t want = i < 240 ? prev[160 + i] : now[i - 240];
            ASSERT_EQ(got[i], want) << n << " " << i;
        }
    }
    std::string log = logText();
    // The peer field follows the command directly, so the log entry for the user name has no body
    // between them.
    EXPECT_NE(log.find("\"cmd\":\"loginame\",\"peer\""), std::string::npos);
    EXPECT_NE(log.find("\"frame\":3"), std::string::npos);
    EXPECT_EQ(log.find("secret pw"), std::string::npos);
}

TEST_F(RefServerProcess, WrongPasswordUnknownUserAndRefusalAreLoginErrors) {
    startServer();
    {
        // The inner block closes this peer's sockets before the next login attempt starts.
        Peer peer(server_.port());
        EXPECT_EQ(peer.login("alice", "wrong"), "refused: invalid user name or password");
    }
    {
        Peer peer(server_.port());
        // An unknown name gets the same text as a wrong password, so the reply does not reveal
        // which names exist.
        EXPECT_EQ(peer.login("mallory", "anything"), "refused: invalid user name or password");
    }
    EXPECT_EQ(server_.admin("set refuse on"), "ok");
    EXPECT_EQ(server_.admin("set refuse-reason account suspended"), "ok");
    Peer peer(server_.port());
    // The password is correct here, so the refusal can only come from the switch set through the
    // admin channel.
    EXPECT_EQ(peer.login("alice", "secret pw"), "refused: account suspended");
    EXPECT_EQ(server_.admin("set nonsense 1").substr(0, 6), "error:");
}

TEST_F(RefServerProcess, SubscriberGetsTwoSignalsAndRecordingLandsAsWav) {
    startServer();
    Peer talker(server_.port()), listener(server_.port());
    ASSERT_EQ(talker.login("alice", "secret pw"), "");
    ASSERT_EQ(listener.login("alice", "secret pw"), "");
    ASSERT_NE(talker.clientId, listener.clientId);
    listener.sendUdp("probe   " + listener.clientId + " 1 1734230000.5");  // makes its port known
    ASSERT_TRUE(listener.receiveUdp());
    listener.send("readstop", "");
    listener.send("readfilt", talker.clientId);
    talker.send("savefeed", "my test run");
    // TCP and UDP have no order between them. Without these waits the feed could be handled before
    // the subscription or the recording is in place.
    ASSERT_TRUE(waitForLog("\"cmd\":\"readfilt\""));
    ASSERT_TRUE(waitForLog("\"cmd\":\"savefeed\""));
    talker.sendUdp("probe   " + talker.clientId + " 1 1734230000.5");
    ASSERT_TRUE(talker.receiveUdp());

    Frame16 frame = tone(0);
    talker.sendUdp(feedMessage(9, "1734230009.5", frame));
    ASSERT_TRUE(talker.receiveUdp());
    auto two = listener.receiveUdp();
    ASSERT_TRUE(two) << logText();
    // The command word "2signals" already fills its eight characters, so the client ID follows
    // without a space.
    std::string head = "2signals" + talker.clientId + " 9 1734230009.5 ";
    ASSERT_EQ(two->substr(0, head.size()), head);
    // Two signals of 400 samples at two bytes each make 1600 bytes.
    EXPECT_EQ(two->size(), head.size() + 1600);

    for (int i = 0; i < 3; ++i) talker.send("savesig ", "1 " + encodeSamples(frame.data(), 400));
    talker.send("savestop", "");
    auto wav = dir_ / "rec" / "my_test_run.wav";
    // Nothing is sent back when the recording is done, so the file is polled for up to about two
    // seconds. Three blocks of 800 bytes plus the 44-byte header give the size awaited.
    for (int i = 0; i < 100 && !(fs::exists(wav) && fs::file_size(wav) == 44 + 2400); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(wav));
    EXPECT_EQ(fs::file_size(wav), 44u + 2400u);
}

TEST_F(RefServerProcess, FaultSwitchesStopUdpAndCloseConnections) {
    startServer({"--tcp-close-after", "1.5", "--malformed"});
    Peer peer(server_.port());
    ASSERT_EQ(peer.login("alice", "secret pw"), "");
    EXPECT_TRUE(peer.await("bogus   "));  // the malformed set came after the welcome
    std::string probe = "probe   " + peer.clientId + " 1 1734230000.5";
    peer.sendUdp(probe);
    EXPECT_TRUE(peer.receiveUdp());
    EXPECT_EQ(server_.admin("set udp off"), "ok");
    peer.sendUdp(probe);
    // The same probe is answered before and after, so this silence comes from the switch. The
    // short timeout matters because the wait always runs to its end when the test passes.
    EXPECT_FALSE(peer.receiveUdp(0.5));
    EXPECT_EQ(server_.admin("set udp on"), "ok");
    peer.sendUdp(probe);
    EXPECT_TRUE(peer.receiveUdp());
    // garbage never gets an answer and never stops the server
    peer.sendUdp("feed    1 2 short");
    EXPECT_TRUE(peer.closedWithin(3.0));
    // An answer from the admin channel at this point shows that the process has outlived both the
    // bad feed and the closed connection.
    EXPECT_NE(server_.admin("status").find("\"corrupt_fragments\""), std::string::npos);
}

}  // namespace
}  // namespace hush::refserver
