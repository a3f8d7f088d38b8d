// The client's network manager and server connection (no threads, driven by the test) against the
// reference server process: probes, selection with its two clears, and frames coming back as
// "signal  " under their own numbers, holding the aligned original with the pass-through.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "core/audio/audio_messages.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "tests/support/network_host.h"
#include "tests/support/server_process.h"
#include "tools/refserver/users.h"

namespace hush::refserver {
namespace {

using hush::testing::NetworkHost;

namespace fs = std::filesystem;

TEST(ClientAudioPath, SelectedServerAnswersEveryFrameWithTheAlignedOriginal) {
    // The random suffix gives each run its own directory, so runs at the same time do not share a
    // user file or log.
    fs::path dir =
        fs::temp_directory_path() / ("refserver-audio-" + randomChallenge().substr(0, 8));
    fs::create_directories(dir);
    UserStore users;
    // Cost 4 is the lowest that bcrypt takes (2^4 = 16 rounds), which keeps the hashing short.
    users.set("k1abc", bcryptHash("radio pw", 4));
    std::string error;
    ASSERT_TRUE(users.save((dir / "users.json").string(), error));
    hush::testing::ServerProcess server;
    ASSERT_TRUE(server.start(
        REFSERVER_PATH, {"--port", "0", "--users", (dir / "users.json").string(), "--default-model",
                         "1", "--log", (dir / "log.jsonl").string()}));

    RunContext args;
    args.STATUS = RunStatus::ready;
    args.servers = "127.0.0.1:" + std::to_string(server.port());
    MultiServer_Internet net(args, MultiServer_Internet::NoThreads{});
    NetworkHost host;
    host.net = &net;
    host.user = "k1abc";
    host.pass = "radio pw";
    // Set before refreshServerList, so that the server it adds is a ServerHandler tied to this
    // test's host.
    net.launcher().serverFactory = [&](const std::string& h, int p) {
        return std::make_unique<ServerHandler>(args, h, p, host, false);
    };
    std::map<long long, std::string> signals;  // frame number -> audio bytes
    // Keyed by frame number, so a repeated reply overwrites its entry and the size counts distinct
    // frames. The audio is copied because the view does not own its bytes.
    net.udpMessageSink = [&](const std::string& cmd, std::string_view line) {
        if (cmd != "signal  ") return;
        hush::BytePattern pattern(hush::audioPatternText(hush::kFrameBytes));
        auto in = hush::matchAudio(pattern, line);
        if (in) signals[std::stoll(std::string(in->frameNoText))] = std::string(in->audio);
    };
    ASSERT_TRUE(net.launcher().refreshServerList(0));
    ASSERT_EQ(net.servers.size(), 1u);
    ServerHandler* s = net.servers.at(0);

    // One pass turns the connection, then the selection, then the UDP input, all on the test's
    // thread, so signals needs no lock. The deadline is checked only between passes; running out
    // of time returns false.
    auto runFor = [&](double seconds, auto done) {
        auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            s->runCycle();
            net.selectionCycle();
            net.handle_possible_udp_input();
            if (done()) return true;
        }
        return false;
    };
    // more than 30 probes with replies, then the selection makes it the online server
    ASSERT_TRUE(runFor(30, [&] { return net.online.load(); }));
    EXPECT_GT(s->probeStats().probeReceived, 0);

    std::vector<double> lastLookahead(240, 0.0);
    std::map<long long, hush::Frame> aligned;
    for (long long n = 1; n <= 5; ++n) {
        hush::Frame frame{};
        // The phase runs on across frames: sample 0 of frame 2 is sample 400 of the wave, so a
        // frame aligned at the wrong offset differs from the expected one.
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = 0.5 * std::sin(0.07 * double((n - 1) * 400 + static_cast<long long>(i)));
        // The same lookahead vector goes through all five calls in frame order, starting from
        // silence.
        hush::alignFrame(lastLookahead, frame, aligned[n]);
        net.sendUdpMessage(s, hush::encodeFeed(n, host.now(), frame), true);
    }
    ASSERT_TRUE(runFor(5, [&] { return signals.size() == 5; }));
    for (auto& [n, audio] : signals) {
        hush::Frame back{};
        hush::decodePcm16(audio, back);
        // The tolerance is two 16-bit steps, about 0.00006, for rounding in the conversions. A
        // reply under a number never sent would be compared with a new, silent entry of aligned.
        for (std::size_t i = 0; i < back.size(); ++i)
            ASSERT_NEAR(back[i], aligned[n][i], 2.0 / 32768) << n << " " << i;
    }

    // the server saw the two clears of the selection before the first frame
    std::ifstream in(dir / "log.jsonl");
    std::string log((std::istreambuf_iterator<char>(in)), {});
    auto firstFeed = log.find("\"cmd\":\"feed    \"");
    std::size_t clears = 0;
    // Stops at the first feed, so later clears are not counted; with no clear at all, find gives
    // npos and the loop does not run.
    for (auto at = log.find("\"cmd\":\"clear   \""); at < firstFeed;
         at = log.find("\"cmd\":\"clear   \"", at + 1))
        ++clears;
    EXPECT_EQ(clears, 2u);
    server.stop();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace hush::refserver
