#include "core/network/multiserver_internet.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/network/network_links.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
#include "core/shared/repeated_lines.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/wiring/live_network_links.h"
#include "core/wiring/run_context_server_host.h"
#include "core/wiring/run_context_shared_sink.h"
#include "tests/network/test_server_fixture.h"
#include "tests/support/fake_server_host.h"
#include "tests/support/quiet_audio_peers.h"

namespace hush {
namespace {

// A server's UDP side on loopback.
struct Peer {
    UdpSocket socket;
    int port = 0;
    explicit Peer(const char* address = "127.0.0.1") {
        std::string error;
        EXPECT_TRUE(socket.bind(address, 0, 0.5, error)) << error;
        port = socket.localPort();
    }
    std::vector<std::string> receiveAll(double quietSeconds = 0.2) {
        UdpSocket quick;
        std::vector<std::string> out;
        char buf[65536];
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(quietSeconds + 0.5);
        while (std::chrono::steady_clock::now() < until) {
            auto r = socket.receive(buf, sizeof(buf));
            if (r.status != UdpSocket::RecvStatus::ok) break;
            out.emplace_back(buf, r.size);
        }
        return out;
    }
};

class MultiServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        shared.sink = &sink;
        args.shared = &shared;
        args.graph = &graph;
        host = makeRunContextServerHost(args);
    }

    std::unique_ptr<MultiServer_Internet> makeNet() {
        auto net = std::make_unique<MultiServer_Internet>(args, MultiServer_Internet::NoThreads{});
        net->launcher().serverFactory = [this](const std::string& h, int p) {
            return std::make_unique<ServerHandler>(args, h, p, *host, false);
        };
        net->links = &engine;
        return net;
    }

    // A logged-in connection to a peer, known to the manager.
    ServerHandler* addServer(MultiServer_Internet& net, const std::string& address, int port,
                             const std::string& clientId) {
        servers.push_back(std::make_unique<ServerHandler>(args, address, port, *host, false));
        ServerHandler* s = servers.back().get();
        s->ip.set(address);
        s->clientId.set(clientId);
        s->tcpOnline = true;
        net.servers.append(s);
        net.clientId_to_serverObject.set(clientId, s);
        return s;
    }

    // Log lines without their time stamps, drained.
    std::vector<std::string> logs() {
        std::vector<std::string> out;
        std::string line;
        while (shared.logMessageQ.try_dequeue(line)) {
            out.push_back(line.size() > 27 ? line.substr(27) : line);
        }
        return out;
    }

    int statCount(const std::string& name) {
        int n = 0;
        StatsSample s;
        while (graph.toStatsQ.take(s)) {
            if (s.nameText() == name) ++n;
        }
        return n;
    }

    RunContext args;
    shared_functions shared{args};
    RunContextSharedSink sink{args};
    testing::QuietGraph graph;
    std::unique_ptr<ServerHandlerHost> host;
    std::vector<std::unique_ptr<ServerHandler>> servers;
    std::vector<std::pair<std::string, std::string>> received;
    // The audio engine's end of the manager: records what reaches it.
    struct RecordingLinks : NetworkLinks {
        explicit RecordingLinks(std::vector<std::pair<std::string, std::string>>& to) : got(to) {}
        void deliverAudio(std::string_view cmd, std::string_view line, bool) override {
            got.emplace_back(std::string(cmd), std::string(line));
        }
        void setCurrentServer(ServerHandler*) override {}
        bool hasSoundcard() override { return false; }
        void setPlayingStreamId(std::string_view) override {}
        std::vector<std::pair<std::string, std::string>>& got;
    } engine{received};
};

TEST_F(MultiServerTest, SendsMessagesInChunksBehindTheHeader) {
    auto net = makeNet();
    Peer peer;
    ServerHandler* s = addServer(*net, "127.0.0.1", peer.port, "ABC");

    net->sendUdpMessage(s, std::string(2000, 'x'));
    auto got = peer.receiveAll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, 10), "ABC 1 0 2 ");
    EXPECT_EQ(got[0].size(), 10u + 1400u);
    EXPECT_EQ(got[1].substr(0, 10), "ABC 2 1 2 ");
    EXPECT_EQ(got[1].substr(10), std::string(600, 'x') + "-|!|-");

    net->sendUdpMessage(s, "feed    " + std::string(830, 'y'), true);
    got = peer.receiveAll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 10), "ABC 3 0 1 ");
    EXPECT_EQ(net->fragmentId.load(), 3);
}

TEST_F(MultiServerTest, ReceivesReassemblesAndDispatches) {
    auto net = makeNet();
    Peer peer;
    ServerHandler* s = addServer(*net, "127.0.0.1", peer.port, "ABC");
    const int me = net->udpSocket.localPort();
    auto send = [&](const std::string& d) {
        ASSERT_TRUE(peer.socket.sendTo(d, "127.0.0.1", me));
        net->handle_possible_udp_input();
    };

    // two fragments in reverse order give one message; the first arrival is stored
    const std::string body = "signal  " + std::string(1500, 'z');
    const std::string whole = body + "-|!|-";
    send("XYZ 8 1 2 " + whole.substr(1400));
    EXPECT_TRUE(received.empty());
    send("XYZ 7 0 2 " + whole.substr(0, 1400));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "signal  ");
    EXPECT_EQ(received[0].second, std::string(1500, 'z'));

    // a two-digit count is not a fragment
    send("XYZ 9 0 10 clear   -|!|-");
    EXPECT_EQ(statCount("corrupt udp fragment"), 1);
    // neither are a count of 0 or an index at the count
    send("XYZ 10 0 0 clear   -|!|-");
    send("XYZ 11 2 2 clear   -|!|-");
    EXPECT_EQ(statCount("corrupt udp fragment"), 2);
    EXPECT_EQ(received.size(), 1u);

    // a message without the delimiter
    logs();
    send("XYZ 12 0 1 clear   ");
    auto lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "handle udp input: error: something wrong - not atomic");
    EXPECT_EQ(lines[1], "handle udp input: error: non atomic data: clear   ");

    // probes go to the connection that owns the client ID
    send("XYZ 13 0 1 probe   ABC 5 1700000000.25-|!|-");
    EXPECT_EQ(s->probeStats().probeReceived, 1);
    EXPECT_EQ(s->probeStats().lastProbeNo, 5);
    send("XYZ 14 0 1 probe   QQQ 6 1700000000.25-|!|-");  // nobody's ID: ignored
    send("XYZ 15 0 1 probe   ABC six-|!|-");
    EXPECT_EQ(statCount("corrupt udp packet"), 1);
    EXPECT_EQ(logs(),
              (std::vector<std::string>{"process udp input: probe: warning: corrupt udp packet",
                                        "process udp input: probe: line ABC six"}));
    EXPECT_EQ(s->probeStats().probeReceived, 1);
    EXPECT_EQ(received.size(), 1u);

    // a source port that no server uses: dropped without a sample or a line
    Peer stranger;
    ASSERT_TRUE(stranger.socket.sendTo("XYZ 16 0 1 clear   -|!|-", "127.0.0.1", me));
    net->handle_possible_udp_input();
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(statCount("corrupt udp fragment"), 0);
    EXPECT_TRUE(logs().empty());
}

// The manager hands audio to the engine itself marked: a frame back from the server starts the
// stop-responding count again, and a "signal  " of the stream the online server gave this client
// is the client's own (the engine measures its latency).
TEST_F(MultiServerTest, AudioIsHandedOnWithTheCountResetAndItsOwnStreamMarked) {
    struct Links : NetworkLinks {
        void deliverAudio(std::string_view cmd, std::string_view line, bool ownStream) override {
            got.push_back({std::string(cmd), std::string(line), ownStream});
        }
        void setCurrentServer(ServerHandler*) override {}
        bool hasSoundcard() override { return false; }
        void setPlayingStreamId(std::string_view) override {}
        struct Got {
            std::string cmd, line;
            bool own;
        };
        std::vector<Got> got;
    } links;
    auto net = makeNet();
    net->links = &links;
    ServerHandler* s = addServer(*net, "127.0.0.1", 5000, "AB12");
    addServer(*net, "127.0.0.1", 5001, "CD34");

    struct Case {
        const char* cmd;
        const char* line;
        bool online;
        bool resets;
        bool own;
    };
    const Case cases[] = {
        {"signal  ", "AB12 1 1765000000.25 zz", true, true, true},
        {"signal  ", "CD34 1 1765000000.25 zz", true, true, false},
        {"signal  ", "AB123 1 1765000000.25 zz", true, true, false},
        {"signal  ", "AB12 1 1765000000.25 zz", false, true, false},
        {"2signals", "AB12 1 1765000000.25 zz", true, true, false},
        {"clear   ", "AB12", true, false, false},
    };
    long long id = 0;
    for (const Case& c : cases) {
        net->onlineServer = c.online ? s : nullptr;
        net->udpToMe = 7;
        net->handleUdpDatagram("XYZ " + std::to_string(++id) + " 0 1 " + c.cmd + c.line + "-|!|-",
                               "127.0.0.1", 5000);
        EXPECT_EQ(net->udpToMe.load(), c.resets ? 0 : 7) << c.cmd << c.line;
        ASSERT_EQ(links.got.size(), static_cast<std::size_t>(id));
        EXPECT_EQ(links.got.back().cmd, c.cmd);
        EXPECT_EQ(links.got.back().line, c.line);
        EXPECT_EQ(links.got.back().own, c.own) << c.cmd << c.line;
    }
}

// A flood of junk datagrams from the server's address: every one is a whole message without the
// delimiter, different each time. What it leaves in the log and sends back to the server as log
// lines stays small: each line carries a short prefix of the junk, and the flood is counted.
TEST_F(MultiServerTest, AFloodOfJunkDatagramsLogsLittle) {
    auto net = makeNet();
    Peer peer;
    ServerHandler* s = addServer(*net, "127.0.0.1", peer.port, "ABC");
    args.internet = net.get();
    net->onlineServer = s;
    net->online = true;
    args.STATUS = RunStatus::ready;
    const int me = net->udpSocket.localPort();
    logs();

    constexpr int kDatagrams = 300;
    constexpr std::size_t kJunkBytes = 30000;
    for (int i = 0; i < kDatagrams; ++i) {
        std::string junk(kJunkBytes, '\0');
        for (std::size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<char>(k * 31 + i);
        ASSERT_TRUE(
            peer.socket.sendTo("XYZ " + std::to_string(i + 1) + " 0 1 " + junk, "127.0.0.1", me));
        net->handle_possible_udp_input();
    }
    const auto lines = logs();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 2 * RepeatedLines::kBurst + 2);  // + a summary each if a second passed
    EXPECT_TRUE(lines[1].starts_with("handle udp input: error: non atomic data: \\x00\\x1f>]"))
        << lines[1].substr(0, 100);
    EXPECT_TRUE(lines[1].ends_with("… (30000 bytes)")) << lines[1].size();
    std::size_t longest = 0;
    for (const auto& l : lines) longest = std::max(longest, l.size());
    EXPECT_LE(longest, 400u);

    auto serverBytes = [&] {
        std::lock_guard g(s->tcpQueueLock);
        std::size_t n = 0;
        for (const auto& m : s->tcpMessagesToServerList) n += m.size();
        return n;
    };
    EXPECT_LE(serverBytes(), 20'000u)
        << "log traffic to the server for " << kDatagrams << " junk datagrams";

    // once the second is over, one line each says how many more there were: every datagram is
    // accounted for
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    shared.flushRepeatedLines();
    std::vector<std::string> all = lines;
    for (const auto& l : logs()) all.push_back(l);
    std::size_t accounted = 0;
    for (const auto& l : all) {
        const auto at = l.find(" … repeated ");
        accounted += at == std::string::npos
                         ? 1
                         : std::stoul(l.substr(at + std::string(" … repeated ").size()));
    }
    EXPECT_EQ(accounted, 2u * kDatagrams);
    args.STATUS = RunStatus::loading;
    args.internet = nullptr;
}

TEST_F(MultiServerTest, NoticesAServerThatStoppedResponding) {
    auto net = makeNet();
    Peer peer;
    ServerHandler* s = addServer(*net, "127.0.0.1", peer.port, "ABC");

    // offline: the 51st datagram without audio back fires; probes do not count
    for (int i = 0; i < 20; ++i) net->sendUdpMessage(s, "probe   x", false, true);
    for (int i = 0; i < 50; ++i) net->sendUdpMessage(s, "clear   ");
    EXPECT_FALSE(net->triggerSwitch.load());
    logs();
    net->sendUdpMessage(s, "clear   ");
    EXPECT_TRUE(net->triggerSwitch.load());
    EXPECT_EQ(net->udpToMe.load(), 0);
    EXPECT_TRUE(net->selector().getBadHost().empty());
    auto lines = logs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "send udp: server stopped responding for 5.0 seconds - triggering server selection");
    std::string shown;
    EXPECT_TRUE(shared.displayMessageQ.try_dequeue(shown));

    // online: the limit follows the probe maximum (here the floor of 100) and marks the host
    net->triggerSwitch = false;
    net->onlineServer = s;
    net->online = true;
    for (int i = 0; i < 100; ++i) net->sendUdpMessage(s, "clear   ");
    EXPECT_FALSE(net->triggerSwitch.load());
    net->sendUdpMessage(s, "clear   ");
    EXPECT_TRUE(net->triggerSwitch.load());
    EXPECT_EQ(net->selector().getBadHost(), "127.0.0.1");
    EXPECT_NE(logs().back().find("for 10.0 seconds"), std::string::npos);

    // listening to another stream: nothing is expected back
    net->playMyFeed = false;
    for (int i = 0; i < 300; ++i) net->sendUdpMessage(s, "clear   ");
    EXPECT_EQ(net->udpToMe.load(), 0);
}

TEST_F(MultiServerTest, BindAttemptsAndTheFatalLine) {
    Peer busy("0.0.0.0");

    args.UDP_SRC_PORT = busy.port;  // a fixed port in use: one attempt
    auto fixed = std::make_unique<MultiServer_Internet>(args, MultiServer_Internet::NoThreads{});
    EXPECT_TRUE(fixed->done.load());
    auto lines = logs();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("audio client init: warning: exception [Errno 98]", 0), 0u);
    EXPECT_EQ(lines[1], "audio client init: warning: cannot bind to udp port: " +
                            std::to_string(busy.port) + "  - exiting...");
    EXPECT_EQ(lines[2],
              "audio client init: fatal: cannot bind to udp port: " + std::to_string(busy.port));

    args.UDP_SRC_PORT = -1;  // random ports, every one busy: five attempts
    auto random =
        std::make_unique<MultiServer_Internet>(args, MultiServer_Internet::NoThreads{}, false);
    random->channel().randomPort = [&] { return busy.port; };
    random->bindUdpSocket();
    EXPECT_TRUE(random->done.load());
    lines = logs();
    ASSERT_EQ(lines.size(), 16u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[3 * i], "internet: init: info: trying to bind udp source port: " +
                                    std::to_string(busy.port));
    }
    EXPECT_EQ(lines[15].rfind("audio client init: fatal:", 0), 0u);

    // a free random port binds at the first try
    auto good = std::make_unique<MultiServer_Internet>(args, MultiServer_Internet::NoThreads{});
    EXPECT_FALSE(good->done.load());
    EXPECT_GE(good->udp_src_port, 49152);
    EXPECT_EQ(good->udpSocket.localPort(), good->udp_src_port);
    lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "internet: init: info: UDP socket initialized on source port " +
                            std::to_string(good->udp_src_port));
}

TEST_F(MultiServerTest, LauncherAppliesTheList) {
    struct Case {
        std::string list;
        std::vector<std::pair<std::string, int>> servers;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"alpha:5000, beta:6000", {{"alpha", 5000}, {"beta", 6000}}, {}},
        {"a:80,b:65536,c:x,d:1024,e:65535",
         {{"d", 1024}, {"e", 65535}},
         {"internet: server launcher: invalid port: 80",
          "internet: server launcher: invalid port: 65536",
          "internet: server launcher: invalid port: x"}},
        {"solo,x:1:2,y:5000,",
         {{"y", 5000}},
         {"internet: server launcher: no colon (host:port): solo",
          "internet: server launcher: no colon (host:port): x:1:2",
          "internet: server launcher: no colon (host:port): "}},
        {"alpha:5000,alpha:7000", {{"alpha", 5000}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        args.servers = c.list;
        auto net = makeNet();
        logs();
        EXPECT_TRUE(net->launcher().refreshServerList(0));
        std::vector<std::pair<std::string, int>> got;
        for (ServerHandler* s : net->servers) got.emplace_back(s->hostname, s->port);
        EXPECT_EQ(got, c.servers);
        EXPECT_EQ(logs(), c.lines);  // no count line at the first refresh
        EXPECT_FALSE(net->done.load());
    }

    args.servers = "nothing:80";
    auto net = makeNet();
    logs();
    EXPECT_TRUE(net->launcher().refreshServerList(0));
    EXPECT_TRUE(net->done.load());
    EXPECT_EQ(logs().back(), "internet: server launcher: fatal error: no servers to start");
}

// A built connection runs its thread until shutdown, so an entry past the list's capacity must not
// be built at all (freeing it waited for that thread: the launcher never read the list again).
TEST_F(MultiServerTest, LauncherBuildsNoConnectionPastTheListsCapacity) {
    std::string list;
    for (std::size_t i = 0; i < ServerList::kCapacity + 3; ++i)
        list += "s" + std::to_string(i) + ":5000,";
    list.pop_back();
    args.servers = list;
    auto net = makeNet();
    int built = 0;
    net->launcher().serverFactory = [&](const std::string& h, int p) {
        ++built;
        return std::make_unique<ServerHandler>(args, h, p, *host, false);
    };
    logs();
    ASSERT_TRUE(net->launcher().refreshServerList(0));
    EXPECT_EQ(built, static_cast<int>(ServerList::kCapacity));
    EXPECT_EQ(net->servers.size(), ServerList::kCapacity);
    EXPECT_EQ(logs(), std::vector<std::string>{"internet: server launcher: warning: too many "
                                               "servers, skipping 3 of them: s1024,s1025,s1026"});
    ASSERT_TRUE(net->launcher().refreshServerList(600));  // the next reading builds none either
    EXPECT_EQ(built, static_cast<int>(ServerList::kCapacity));
}

TEST_F(MultiServerTest, LauncherRemovesAndReturnsServers) {
    args.servers = "alpha:5000,beta:6000";
    auto net = makeNet();
    ASSERT_TRUE(net->launcher().refreshServerList(0));
    ServerHandler* alpha = net->servers.at(0);
    ServerHandler* beta = net->servers.at(1);
    beta->tcpOnline = true;
    beta->clientId.set("BBB");
    logs();

    net->commandLine_server_list = {"beta:6000"};
    net->launcher().refreshServerList(600);
    net->launcher().refreshServerList(1200);
    EXPECT_TRUE(alpha->server_removed.load());
    EXPECT_EQ(logs(), (std::vector<std::string>{
                          "server launcher: warning: server no longer exists in dns: alpha",
                          "server launcher: info: server count: 1 connected: 1 logged in: 1 "
                          "active server: <none>",
                          "server launcher: info: server count: 1 connected: 1 logged in: 1 "
                          "active server: <none>"}));

    net->onlineServer = beta;
    net->commandLine_server_list = {"beta:6000,alpha:9999"};
    net->launcher().refreshServerList(1800);
    EXPECT_FALSE(alpha->server_removed.load());
    EXPECT_EQ(alpha->port, 5000);
    EXPECT_EQ(net->servers.size(), 2u);
    EXPECT_EQ(logs(), (std::vector<std::string>{
                          "server launcher: info: server count: 2 connected: 1 logged in: 1 "
                          "active server: beta"}));
}

// dnsmasq on a free loopback port serving one TXT record.
class LocalDns {
  public:
    explicit LocalDns(const std::string& records) {
        UdpSocket probe;
        std::string error;
        probe.bind("127.0.0.1", 0, 0.1, error);
        port = probe.localPort();
        probe.close();
        char dir[] = "/tmp/hushdnsXXXXXX";
        dirPath = mkdtemp(dir);
        confPath = dirPath + "/dnsmasq.conf";
        std::ofstream(confPath) << records;
        pid = fork();
        if (pid == 0) {
            const std::string portArg = "--port=" + std::to_string(port);
            const std::string confArg = "--conf-file=" + confPath;
            execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                   "--bind-interfaces", "--listen-address=127.0.0.1", "--local=/test.invalid/",
                   "--user=root", "--pid-file=", portArg.c_str(), confArg.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once dnsmasq holds the port (a fixed pause was too short on a loaded machine).
        for (int i = 0; i < 200; ++i) {
            UdpSocket taken;
            std::string bindError;
            if (!taken.bind("127.0.0.1", port, 0.1, bindError)) break;
            taken.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~LocalDns() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::remove(confPath.c_str());
        rmdir(dirPath.c_str());
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(port); }

    int port = 0;
    pid_t pid = -1;
    std::string dirPath;
    std::string confPath;
};

TEST_F(MultiServerTest, ReadsTheListFromTheFirstTxtRecord) {
    LocalDns dns(
        "txt-record=servers.test.invalid,\"alpha:5000, beta:6000\"\n"
        "txt-record=empty.test.invalid,\"\"\n"
        // dnsmasq answers a name's records in the reverse order of its configuration
        "txt-record=two.test.invalid,\"delta:8000\"\n"
        "txt-record=two.test.invalid,\"gamma:7000\"\n"
        "txt-record=split.test.invalid,\"alpha:5000, \",\"beta:6000\"\n");

    auto direct = queryFirstTxtRecord("servers.test.invalid", dns.server());
    ASSERT_TRUE(direct.text) << direct.error;
    EXPECT_EQ(*direct.text, "alpha:5000, beta:6000");
    EXPECT_FALSE(queryFirstTxtRecord("missing.test.invalid", dns.server()).text);

    auto net = makeNet();
    net->launcher().serverListHost = "servers.test.invalid";
    net->launcher().dnsServers = dns.server();
    logs();
    ASSERT_TRUE(net->launcher().refreshServerList(0));
    ASSERT_EQ(net->servers.size(), 2u);
    EXPECT_EQ(net->servers.at(1)->hostname, "beta");
    EXPECT_EQ(net->servers.at(1)->port, 6000);
    EXPECT_EQ(logs(),
              std::vector<std::string>{"internet: server launcher: info: retrieving server list"});

    // a failed query keeps the servers and reports the failure
    net->launcher().serverListHost = "missing.test.invalid";
    EXPECT_FALSE(net->launcher().refreshServerList(600));
    EXPECT_EQ(logs().back(), "internet: server launcher: warning: could not get DNS");
    EXPECT_EQ(net->servers.size(), 2u);

    // Of two records only the first counts; the strings of one record are joined.
    net->launcher().serverListHost = "two.test.invalid";
    ASSERT_TRUE(net->launcher().refreshServerList(1800));
    EXPECT_TRUE(net->hostname_to_serverObject.contains("gamma"));
    EXPECT_FALSE(net->hostname_to_serverObject.contains("delta"));
    EXPECT_EQ(queryFirstTxtRecord("two.test.invalid", dns.server()).text, "gamma:7000");
    EXPECT_EQ(queryFirstTxtRecord("split.test.invalid", dns.server()).text,
              "alpha:5000, beta:6000");

    // an empty record is an empty list: fatal
    net->launcher().serverListHost = "empty.test.invalid";
    EXPECT_TRUE(net->launcher().refreshServerList(1200));
    EXPECT_TRUE(net->done.load());
}

// Probe figures that make a connection eligible.
void measured(ServerHandler* s, double avg, long long sent, long long received, double util) {
    std::lock_guard<std::mutex> lock(s->probeLock);
    s->probeCount = sent;
    s->probeReceived = received;
    s->lastProbeNo = sent;
    s->probeLatency = avg * static_cast<double>(received);
    s->probeMax = avg;
    s->util = util;
}

TEST_F(MultiServerTest, SelectionSwitchesOnceAndSendsClear) {
    auto net = makeNet();
    Peer pa;
    Peer pb("127.0.0.2");
    ServerHandler* a = addServer(*net, "127.0.0.1", pa.port, "AAA");
    ServerHandler* b = addServer(*net, "127.0.0.2", pb.port, "BBB");
    b->modelDict.set({{0, {"first", "4000"}}, {1, {"second", "3000"}}});
    args.recording_name = "at start";

    // 30 probes are not enough to choose
    measured(a, 0.09, 30, 30, 0.2);
    measured(b, 0.05, 30, 30, 0.2);
    net->selectionCycle();
    EXPECT_FALSE(net->online.load());

    measured(a, 0.09, 31, 31, 0.2);
    measured(b, 0.05, 31, 31, 0.2);
    logs();
    net->selectionCycle();
    EXPECT_TRUE(net->online.load());
    EXPECT_EQ(net->onlineServer.load(), b);
    EXPECT_EQ(net->lastBestServer.load(), b);
    EXPECT_EQ(net->modelDictSnapshot().size(), 2u);
    b->modelDict.update([](ModelDict& m) { upsertModel(m, 2, "third", "2000"); });
    EXPECT_EQ(net->modelDictSnapshot().size(), 3u);  // later models show through
    EXPECT_TRUE(args.recording_name.empty());
    auto lines = logs();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("server: 127.0.0.1  latency avg/max: 0.090/0.090 -", 0), 0u);
    EXPECT_EQ(lines[1].rfind("server: 127.0.0.2  latency avg/max: 0.050/0.050 -1.0", 0), 0u);
    EXPECT_EQ(lines[2], "Active server: 127.0.0.2");
    auto clears = pb.receiveAll();
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0].substr(3), " 1 0 1 clear   -|!|-");
    EXPECT_EQ(clears[1].substr(3), " 2 0 1 clear   -|!|-");

    // a forced selection that picks the same server only logs and restarts the timer
    net->triggerSwitch = true;
    net->selectionCycle();
    EXPECT_FALSE(net->triggerSwitch.load());
    EXPECT_EQ(logs().size(), 2u);
    EXPECT_TRUE(pb.receiveAll(0.1).empty());

    // bad_host on the online server moves the client to the other one
    net->selector().setBadHost("127.0.0.2");
    net->triggerSwitch = true;
    net->selectionCycle();
    EXPECT_EQ(net->onlineServer.load(), a);
    EXPECT_TRUE(net->selector().getBadHost().empty());
    EXPECT_EQ(pa.receiveAll().size(), 2u);

    // the online server loses its login
    a->clientId.set("");
    logs();
    net->selectionCycle();
    EXPECT_EQ(logs().front(), "servers and udp: online server is now offline");
    // ... and the next cycle selects the remaining one at once
    EXPECT_EQ(net->onlineServer.load(), b);
    EXPECT_TRUE(net->online.load());
}

TEST_F(MultiServerTest, SendLoginQueuesOnConnectedServersOnly) {
    auto net = makeNet();
    ServerHandler* up = addServer(*net, "127.0.0.1", 5000, "AAA");
    ServerHandler* down = addServer(*net, "127.0.0.2", 5000, "BBB");
    down->tcpOnline = false;
    for (ServerHandler* s : {up, down}) {
        s->triggerLogin = true;
        s->triggerErrorLogin = true;
    }
    net->loginPending = true;
    net->send_login();
    EXPECT_EQ(up->queuedMessages(), std::vector<std::string>{"loginame-|!|-"});
    EXPECT_TRUE(down->queuedMessages().empty());
    for (ServerHandler* s : {up, down}) {
        EXPECT_FALSE(s->triggerLogin.load());
        EXPECT_FALSE(s->triggerErrorLogin.load());
    }
    EXPECT_FALSE(net->loginPending.load());

    net->send_message_to_all_servers("bandpass2");
    EXPECT_EQ(up->queuedMessages().back(), "bandpass2-|!|-");
    EXPECT_TRUE(down->queuedMessages().empty());
}

// Through the wiring's sink, the manager's done flag ends the shared shutdown test once the
// system is ready.
TEST_F(MultiServerTest, ItsDoneFlagEndsTheSharedShutdownTest) {
    auto net = makeNet();
    args.internet = net.get();
    net->done = true;
    EXPECT_FALSE(shared.system_done());
    args.STATUS = RunStatus::ready;
    EXPECT_TRUE(shared.system_done());
    net->done = false;
    EXPECT_FALSE(shared.system_done());
    args.STATUS = RunStatus::loading;
    args.internet = nullptr;
}

TEST_F(MultiServerTest, ThreadsStartAndEndWithTheDoneFlag) {
    // No shared services: the shutdown test is the manager's own flag. The list query goes to a
    // closed local port and fails at once.
    args.shared = nullptr;
    Peer closed;
    const std::string dns = "127.0.0.1:" + std::to_string(closed.port);
    closed.socket.close();
    setenv(kDnsServersEnv, dns.c_str(), 1);
    setenv(kServerListHostEnv, "nothing.test.invalid", 1);
    ::testing::internal::CaptureStdout();
    {
        MultiServer_Internet net(args, nullptr, host.get());
        EXPECT_FALSE(net.done.load());
        EXPECT_EQ(net.launcher().serverListHost, "nothing.test.invalid");
        EXPECT_EQ(net.launcher().dnsServers, dns);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(net.servers.empty());
        net.done = true;
    }  // joins both threads
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("server launcher thread finished\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Multi-client internet thread finished\n"), std::string::npos) << out;
    unsetenv(kDnsServersEnv);
    unsetenv(kServerListHostEnv);
}

// A connection thread walks the other connections while it connects (duplicate address check),
// so the manager may free none of them while any connection thread still runs.
TEST_F(MultiServerTest, FreesNoConnectionWhileAConnectionThreadRuns) {
    // Holds the walk until shutdown has begun and the manager is being destroyed.
    struct SlowListHost : testing::FakeHost {
        std::vector<ServerHandler*> servers() override {
            while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return FakeHost::servers();
        }
    } slow;
    testing::ScriptedPeer peer;
    args.servers = "idle.test:5000,127.0.0.1:" + std::to_string(peer.port);
    auto net = makeNet();
    // Only the listed second server runs a thread: it connects, then walks the list.
    net->launcher().serverFactory = [&](const std::string& h, int p) {
        return std::make_unique<ServerHandler>(args, h, p, slow, h == "127.0.0.1");
    };
    ASSERT_TRUE(net->launcher().refreshServerList(0));
    {
        std::lock_guard g(slow.lock);
        slow.serverList = net->servers.snapshot();
    }
    ASSERT_EQ(slow.serverList.size(), 2u);
    args.STATUS.store(RunStatus::ready);
    const bool accepted = peer.accept();
    slow.done = true;
    net.reset();  // the idle connection comes first in the list and would be freed first
    ASSERT_TRUE(accepted);
    EXPECT_EQ(slow.countLogsContaining(": connected to internet host:"), 1);
}

TEST_F(MultiServerTest, PlayingStreamIdFollowsTheOnlineServer) {
    Soundcard card(Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 400, 0.05);
    args.soundcard = &card;
    LiveNetworkLinks links(args);
    auto net = makeNet();
    net->links = &links;
    ServerHandler* s = addServer(*net, "127.0.0.1", 5000, "AB12");
    card.playingStreamId = "-1";

    net->handle_playing_streamId();  // own feed, not online: unchanged
    EXPECT_EQ(card.playingStreamId.load(), "-1");

    net->onlineServer = s;
    net->online = true;
    net->handle_playing_streamId();
    EXPECT_EQ(card.playingStreamId.load(), "AB12");

    net->playMyFeed = false;  // another stream, entry empty
    net->handle_playing_streamId();
    EXPECT_EQ(card.playingStreamId.load(), "");
    args.soundcard = nullptr;
}

}  // namespace
}  // namespace hush
