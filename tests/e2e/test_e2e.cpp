// The whole client against reference servers on loopback and the virtual sound card.

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/shared/sanitizers.h"
#include "tests/e2e/audio_analysis.h"
#include "tests/e2e/e2e_rig.h"
#include "tests/support/run_command.h"

namespace hush::e2e {
namespace {

namespace fs = std::filesystem;

constexpr double kToneHz = 600.0;
constexpr double kToneAmplitude = 0.4;
constexpr double kStreamTimeoutS = 30;  // start-up, login, 31 probes, selection
const std::string kUser = "e2euser";
const std::string kPassword = "e2e pass word";
#ifdef HUSH_TSAN
// The instrumented client runs several times slower, and its playout then holds more: seen at
// 350-690 ms under the fault path. That run is for races; the normal build holds the bound.
constexpr double kSanitizerDelayAllowanceMs = 300;
#else
constexpr double kSanitizerDelayAllowanceMs = 0;
#endif
// Largest capture-to-playout delay under the fault path: about 225 ms without faults, plus the
// datagrams' 150 ms at most, plus the 200 ms extra buffer the playout may add, and a margin.
constexpr double kMaxFaultDelayMs = 650 + kSanitizerDelayAllowanceMs;

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error = rig_.startSound();
        ASSERT_EQ(error, "");
        ASSERT_TRUE(rig_.addUser(kUser, kPassword));
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "client output:\n" << rig_.clientOutput().substr(0, 20000);
    }

    std::vector<std::string> clientArgs(const std::string& servers, bool withPassword = true) {
        std::vector<std::string> a{"--servers", servers, "--username", kUser};
        if (withPassword) a.insert(a.end(), {"--password", kPassword});
        return a;
    }
    std::size_t count(const std::string& server, const std::string& key, const std::string& v) {
        return rig_.entries(server, key, v).size();
    }
    bool streaming(const std::string& server, std::size_t atLeast = 1) {
        return count(server, "cmd", "feed    ") >= atLeast;
    }
    void injectTone(double seconds = 120) {
        ASSERT_TRUE(rig_.inject(burstTone(kToneHz, kToneAmplitude, seconds, 100)));
    }
    // The client's log lines the server received that hold text.
    std::size_t logLines(const std::string& server, const std::string& text) {
        std::size_t n = 0;
        for (const auto& m : rig_.entries(server, "cmd", "log     "))
            n += m.value("text", "").find(text) != std::string::npos;
        return n;
    }

    Rig rig_;
};

// What plays against what was captured, over a few recordings: a drop-out of the audio device
// (a late callback on a loaded machine) can only lower the level heard or the match, so the best
// recording is the one that shows what the client does.
struct MeasuredPlayout {
    double correlation = -1;
    double delayMs = 0;
    double ratio = 0;  // tone level played / tone level captured
};

// The playout's "Debug: lost packet" and "Debug: out of order packet" lines, as the server
// received them: the frames missing from the gaps, and the frames that came too late.
struct PlayoutLossCounts {
    std::size_t lostFrames = 0;
    std::size_t outOfOrder = 0;
};

PlayoutLossCounts playoutLossCounts(const std::vector<nlohmann::json>& logMessages) {
    PlayoutLossCounts c;
    for (const auto& m : logMessages) {
        const std::string text = m.value("text", "");
        if (text.find("Debug: out of order packet: frame no:") != std::string::npos) {
            ++c.outOfOrder;
            continue;
        }
        const auto at = text.find("Debug: lost packet: frame no:");
        if (at == std::string::npos) continue;
        long frameNo = 0, lastFrame = 0;
        std::istringstream in(text.substr(at + 29));
        std::string label;
        in >> frameNo >> label >> label >> label >> lastFrame;  // label: "last frame no:"
        if (frameNo > lastFrame + 1) c.lostFrames += std::size_t(frameNo - lastFrame - 1);
    }
    return c;
}

MeasuredPlayout measurePlayout(Rig& rig) {
    MeasuredPlayout best;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<std::int16_t> played, captured;
        if (!rig.record(5.0, played, captured) || captured.size() <= 3u * kRate) continue;
        Alignment a = alignRecordings(captured, played, 3 * kRate);
        std::size_t n = captured.size() - kRate;
        double inLevel = toneLevel(captured, 0, n, kToneHz);
        if (inLevel < 0.05) continue;
        double ratio = toneLevel(played, static_cast<std::size_t>(a.lag), n, kToneHz) / inLevel;
        best.correlation = std::max(best.correlation, a.correlation);
        if (ratio > best.ratio) {
            best.ratio = ratio;
            best.delayMs = 1000.0 * double(a.lag) / kRate;
        }
        if (best.correlation > 0.9 && attempt >= 1) break;
    }
    return best;
}

TEST_F(EndToEnd, LoginSavesHashOwnerOnlyAndSecondStartLogsInFromIt) {
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    std::string servers = "127.0.0.1:" + std::to_string(server->port());
    ASSERT_TRUE(rig_.startClient(clientArgs(servers)));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return count("a", "event", "login") >= 1; }));
    ASSERT_TRUE(waitUntil(5, [&] {
        auto cfg = rig_.clientConfig();
        return cfg.value("hash", "") != "";
    }));
    auto cfg = rig_.clientConfig();
    EXPECT_EQ(cfg.value("username", ""), kUser);
    std::string hash = cfg.value("hash", "");
    EXPECT_EQ(hash.substr(0, 4), "$2b$");
    EXPECT_EQ(hash.find(kPassword), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((rig_.clientDir() + "/hushline.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(rig_.stopClient());
    const std::string firstOutput = rig_.clientOutput();
    ASSERT_NE(firstOutput.find("loading config"), std::string::npos) << "the console is captured";

    // second start: no password, the saved hash logs in
    ASSERT_TRUE(rig_.startClient(clientArgs(servers, false)));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return count("a", "event", "login") >= 2; }));
    EXPECT_EQ(count("a", "event", "login refused"), 0u);
    ASSERT_TRUE(rig_.stopClient());

    // Neither secret in anything the client emitted (console and log lines of both runs) nor in
    // any message the server received. The hash's salt-and-digest part is what must not leak.
    const std::string digest = hash.substr(7);
    ASSERT_GE(digest.size(), 40u);
    std::vector<std::pair<std::string, std::string>> emitted{{"client run 1", firstOutput},
                                                             {"client run 2", rig_.clientOutput()}};
    for (auto& e : rig_.serverLog("a")) emitted.emplace_back("server received", e.dump());
    for (const auto& [where, text] : emitted) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << "password in " << where;
        EXPECT_EQ(text.find(digest), std::string::npos) << "saved hash in " << where;
    }
}

// The password's safe forms log in: one line on standard input with "--password -", and the
// environment variable without --password. Each start has no saved hash to fall back on.
TEST_F(EndToEnd, LogsInWithThePasswordFromStandardInputOrTheEnvironment) {
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    const std::string servers = "127.0.0.1:" + std::to_string(server->port());
    for (const bool fromInput : {true, false}) {
        SCOPED_TRACE(fromInput ? "standard input" : "environment");
        fs::remove(rig_.clientDir() + "/hushline.cfg");
        auto args = clientArgs(servers, false);
        if (fromInput) {
            args.insert(args.end(), {"--password", "-"});
            ASSERT_TRUE(rig_.startClient(args, kPassword + "\n"));
        } else {
            ::setenv("HUSHLINE_PASSWORD", kPassword.c_str(), 1);
            const bool started = rig_.startClient(args);
            ::unsetenv("HUSHLINE_PASSWORD");
            ASSERT_TRUE(started);
        }
        const std::size_t logins = fromInput ? 1 : 2;
        EXPECT_TRUE(
            waitUntil(kStreamTimeoutS, [&] { return count("a", "event", "login") >= logins; }));
        EXPECT_EQ(count("a", "event", "login refused"), 0u);
        ASSERT_TRUE(rig_.stopClient());
    }
}

TEST_F(EndToEnd, SelectedServerGetsClearsProbesAndToneAndPlayoutIsTheBlend) {
    auto server =
        rig_.startServer("a", "127.0.0.1", 0, {"--default-model", "1", "--silence-model"});
    ASSERT_TRUE(server);
    injectTone();
    // model 2 of the list (counted from 1) is the pass-through
    auto args = clientArgs("127.0.0.1:" + std::to_string(server->port()));
    args.insert(args.end(), {"--filter_num", "2"});
    ASSERT_TRUE(rig_.startClient(args));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a", 60); }));

    // selection: two clears before the first frame, probes before that
    auto log = rig_.serverLog("a");
    int clearsBeforeFeed = 0, probes = 0;
    for (auto& e : log) {
        std::string cmd = e.value("cmd", "");
        if (cmd == "feed    ") break;
        clearsBeforeFeed += cmd == "clear   ";
        probes += cmd == "probe   ";
    }
    EXPECT_EQ(clearsBeforeFeed, 2);
    EXPECT_GT(probes, 30);
    bool toneSeen = false;
    for (auto& e : rig_.entries("a", "cmd", "feed    "))
        toneSeen |= e.value("rms", 0.0) > 0.1 && std::abs(e.value("hz", 0.0) - kToneHz) < 60;
    EXPECT_TRUE(toneSeen) << "no feed frame carried the injected tone";

    // pass-through at the default blend: what plays is the captured audio, delayed
    MeasuredPlayout pass = measurePlayout(rig_);
    std::cout << "capture-to-playout delay: " << pass.delayMs << " ms, correlation "
              << pass.correlation << std::endl;
    RecordProperty("capture_to_playout_ms", std::to_string(pass.delayMs));
    EXPECT_GT(pass.correlation, 0.8);
    ASSERT_GT(pass.ratio, 0.01) << "nothing audible at the output";

    // filtered = silence: the blend at 0.5 leaves half of the original
    EXPECT_EQ(server->admin("model 3"), "ok");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    MeasuredPlayout half = measurePlayout(rig_);
    EXPECT_NEAR(half.ratio / pass.ratio, 0.5, 0.06);
}

TEST_F(EndToEnd, SwitchesWhenOnlineServerStopsAnsweringAndRestartedServerReconnects) {
    auto first = rig_.startServer("one", "127.0.0.1", 0);
    ASSERT_TRUE(first);
    int port = first->port();
    auto second = rig_.startServer("two", "127.0.0.2", port);
    ASSERT_TRUE(second);
    injectTone();
    std::string servers =
        "127.0.0.1:" + std::to_string(port) + ",127.0.0.2:" + std::to_string(port);
    ASSERT_TRUE(rig_.startClient(clientArgs(servers)));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("one") || streaming("two"); }));
    bool oneOnline = streaming("one");
    std::string onName = oneOnline ? "one" : "two", offName = oneOnline ? "two" : "one";
    auto& on = oneOnline ? first : second;
    std::size_t otherBefore = count(offName, "cmd", "feed    ");

    ASSERT_EQ(on->admin("set udp off"), "ok");
    auto t0 = std::chrono::steady_clock::now();
    // the limit is 10 to 20 s of frames without an answer, then a selection
    ASSERT_TRUE(
        waitUntil(30, [&] { return count(offName, "cmd", "feed    ") > otherBefore + 20; }));
    double switchS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "switched after " << switchS << " s" << std::endl;
    EXPECT_LT(switchS, 25.0);

    // the silent server is restarted on its own address and port; the client comes back to it
    std::string address = oneOnline ? "127.0.0.1" : "127.0.0.2";
    on->stop();
    auto restarted = rig_.startServer(onName + "-restarted", address, port);
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(waitUntil(20, [&] { return count(onName + "-restarted", "event", "login") >= 1; }));
}

TEST_F(EndToEnd, ReconnectsAndStreamsAgainAfterServerClosesConnection) {
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    injectTone();
    ASSERT_TRUE(rig_.startClient(clientArgs("127.0.0.1:" + std::to_string(server->port()))));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a"); }));
    ASSERT_EQ(server->admin("close"), "ok");
    ASSERT_TRUE(waitUntil(2, [&] { return count("a", "event", "disconnect") >= 1; }));
    std::size_t feeds = count("a", "cmd", "feed    ");
    EXPECT_TRUE(waitUntil(15, [&] { return count("a", "event", "login") >= 2; }));
    EXPECT_TRUE(waitUntil(15, [&] { return count("a", "cmd", "feed    ") > feeds + 20; }));
}

TEST_F(EndToEnd, RefusedLoginIsLoggedAndClearsTheSavedHash) {
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    std::string servers = "127.0.0.1:" + std::to_string(server->port());
    ASSERT_TRUE(rig_.startClient(clientArgs(servers)));
    ASSERT_TRUE(
        waitUntil(kStreamTimeoutS, [&] { return rig_.clientConfig().value("hash", "") != ""; }));
    // The console's status line (the status bar's text) names the server streamed to, and later
    // the refusal with the server's reason.
    const auto consoleHas = [&](const std::string& text) {
        return waitUntil(kStreamTimeoutS,
                         [&] { return rig_.clientOutput().find(text) != std::string::npos; });
    };
    EXPECT_TRUE(consoleHas("status: streaming to 127.0.0.1")) << rig_.clientOutput();
    ASSERT_TRUE(rig_.stopClient());

    ASSERT_EQ(server->admin("set refuse-reason account suspended"), "ok");
    ASSERT_EQ(server->admin("set refuse on"), "ok");
    ASSERT_TRUE(rig_.startClient(clientArgs(servers, false)));
    // the refusal reaches the client, which forgets the saved hash
    EXPECT_TRUE(
        waitUntil(kStreamTimeoutS, [&] { return count("a", "event", "login refused") >= 1; }));
    EXPECT_TRUE(waitUntil(10, [&] { return rig_.clientConfig().value("hash", "x") == ""; }));
    EXPECT_EQ(count("a", "event", "login refused"), 1u);
    EXPECT_TRUE(consoleHas("status: login refused by 127.0.0.1: account suspended"))
        << rig_.clientOutput();
}

TEST_F(EndToEnd, RecordingAskedOnCommandLineLandsAsWavHoldingTheInput) {
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    injectTone();
    auto args = clientArgs("127.0.0.1:" + std::to_string(server->port()));
    args.insert(args.end(), {"--recording_name", " e2e take ", "--recording_minutes", "1"});
    ASSERT_TRUE(rig_.startClient(args));
    ASSERT_TRUE(
        waitUntil(kStreamTimeoutS, [&] { return count("a", "event", "recording opened") >= 1; }));
    auto opened = rig_.entries("a", "event", "recording opened");
    std::string path = opened[0].value("path", "");
    EXPECT_EQ(fs::path(path).filename(), "e2e_take.wav");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    auto samples = readWav(path);
    ASSERT_GT(samples.size(), 3u * kRate);
    EXPECT_GT(toneLevel(samples, kRate, 2 * kRate, kToneHz), 0.1);
}

// The squelch recorder in the real program: 5 s silence, 3 s tone, 6 s silence, 3 s tone, 6 s
// silence at -35 dB, hang 2 s, pre-roll 1 s give two files, each 1 + 3 + 2 s, the first second
// quiet; stopping the client leaves no third file and no half-written one.
TEST_F(EndToEnd, AutoRecordWritesOneFilePerSignalWithPrerollAndHang) {
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    auto args = clientArgs("127.0.0.1:" + std::to_string(server->port()));
    args.insert(args.end(), {"--auto-record-db", "-35", "--auto-record-hang", "2",
                             "--auto-record-preroll", "1"});
    ASSERT_TRUE(rig_.startClient(args));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a", 20); }));
    std::vector<std::int16_t> tone(3 * kRate);  // steady, not in bursts
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(std::lround(
            kToneAmplitude * 32767 * std::sin(2 * std::numbers::pi * kToneHz * i / kRate)));
    std::vector<std::int16_t> signal(5 * kRate, 0);
    signal.insert(signal.end(), tone.begin(), tone.end());
    signal.insert(signal.end(), 6 * kRate, 0);
    signal.insert(signal.end(), tone.begin(), tone.end());
    signal.insert(signal.end(), 6 * kRate, 0);
    ASSERT_TRUE(rig_.inject(signal));
    std::this_thread::sleep_for(std::chrono::seconds(25));
    ASSERT_TRUE(rig_.stopClient());
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(rig_.clientDir())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("hushline-", 0) == 0 || name.rfind(".hushline", 0) == 0)
            files.push_back(e.path());
    }
    ASSERT_EQ(files.size(), 2u) << rig_.clientOutput().substr(0, 4000);
    for (const auto& f : files) {
        EXPECT_EQ(f.filename().string().rfind("hushline-auto-", 0), 0u) << f;
        const auto samples = readWav(f.string());
        EXPECT_NEAR(static_cast<double>(samples.size()) / kRate, 6.0, 0.3) << f;
        if (samples.size() < 3u * kRate) continue;
        EXPECT_LT(toneLevel(samples, 0, kRate * 8 / 10, kToneHz), 0.02) << f;
        EXPECT_GT(toneLevel(samples, kRate * 12 / 10, kRate * 2, kToneHz), 0.05) << f;
    }
}

// Quitting while a squelch recording runs ends the file properly: a WAV whose header holds its
// real length, holding the signal up to the quit.
TEST_F(EndToEnd, QuitDuringAnAutoRecordingLeavesAValidFile) {
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    auto args = clientArgs("127.0.0.1:" + std::to_string(server->port()));
    args.insert(args.end(), {"--auto-record-db", "-35", "--save-channels", "both"});
    ASSERT_TRUE(rig_.startClient(args));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a", 20); }));
    injectTone();
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ASSERT_TRUE(rig_.stopClient());
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(rig_.clientDir())) {
        const std::string name = e.path().filename().string();
        if (name.find("hushline-") != std::string::npos) files.push_back(e.path());
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("hushline-auto-", 0), 0u);
    // 44 bytes of header, then 4 bytes a frame (two 16-bit channels) as the header says.
    std::ifstream in(files[0], std::ios::binary);
    char header[44];
    ASSERT_TRUE(in.read(header, sizeof(header)));
    std::uint32_t dataBytes = 0;
    std::uint16_t channels = 0;
    std::memcpy(&channels, header + 22, 2);
    std::memcpy(&dataBytes, header + 40, 4);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(fs::file_size(files[0]), 44u + dataBytes);
    EXPECT_GT(dataBytes / 4.0 / kRate, 3.0);
}

// --- saving the history with the S key --------------------------------------------------------

// The client on a virtual X display, so that keys reach its main window as a user's would.
class SaveKeyEndToEnd : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        display_ = ":" + std::to_string(170 + getpid() % 50);
        ASSERT_TRUE(xvfb_.start(
            {"/usr/bin/Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, [] {
                testing::ChildOptions o;
                o.outputFile = "/dev/null";
                return o;
            }()));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        server_ =
            rig_.startServer("a", "127.0.0.1", 0, {"--default-model", "1", "--silence-model"});
        ASSERT_TRUE(server_);
    }
    void TearDown() override {
        rig_.stopClient();
        xvfb_.stop(SIGTERM, 10.0);
        EndToEnd::TearDown();
    }

    // Starts the client on the display with the pass-through model; the time its stream began.
    void startOnDisplay(std::vector<std::string> extra, double& streamStart) {
        auto args = clientArgs("127.0.0.1:" + std::to_string(server_->port()));
        args.insert(args.end(), {"--filter_num", "2"});
        args.insert(args.end(), extra.begin(), extra.end());
        // The rig's children inherit the environment as it is when they start.
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const bool started = rig_.startClient(args);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(started);
        ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a"); }));
        streamStart = now();
    }
    // Keys typed into the main window (xdotool's key names), after giving it the focus.
    bool type(const std::string& keys) {
        const auto r = hush::testing::runCommand(
            "DISPLAY=" + display_ +
            " /usr/bin/xdotool search --sync --name 'Hushline client' windowfocus --sync key " +
            keys + " 2>&1");
        return r.status == 0;
    }
    // The next saved history file (not an automatic recording) beside those in known.
    fs::path waitForSave(std::vector<fs::path>& known) {
        fs::path found;
        waitUntil(10, [&] {
            for (const auto& e : fs::directory_iterator(rig_.clientDir())) {
                const std::string name = e.path().filename().string();
                if (name.rfind("hushline-", 0) != 0 || name.rfind("hushline-auto-", 0) == 0 ||
                    e.path().extension() != ".wav")
                    continue;
                if (std::find(known.begin(), known.end(), e.path()) == known.end())
                    found = e.path();
            }
            return !found.empty();
        });
        if (!found.empty()) known.push_back(found);
        return found;
    }
    // Seconds of audio the server has sent back so far: what reached the client's history.
    double secondsReturned() {
        const std::string status = server_->admin("status");
        const auto at = status.find("\"signals\":");
        if (at == std::string::npos) return -1;
        constexpr double kFrameSeconds = 0.05;  // each reply carries one 50 ms frame
        return std::atof(status.c_str() + at + 10) * kFrameSeconds;
    }
    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // A steady tone (not in bursts) for the whole run.
    void injectSteadyTone() {
        std::vector<std::int16_t> tone(180 * kRate);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(std::lround(
                kToneAmplitude * 32767 * std::sin(2 * std::numbers::pi * kToneHz * i / kRate)));
        ASSERT_TRUE(rig_.inject(tone));
    }
    double seconds(const std::vector<std::int16_t>& s) const {
        return static_cast<double>(s.size()) / kRate;
    }

    std::string display_;
    testing::ChildProcess xvfb_;
    std::unique_ptr<hush::testing::ServerProcess> server_;
};

// S live saves everything received so far; S after Left (a replay 5 s back) saves those 5 s. The
// file holds the tone as heard: the whole tone while the filter passes it, half of it once the
// filter gives silence (the blend at 0.5).
TEST_F(SaveKeyEndToEnd, TheSKeySavesTheHistoryAsHeardLiveAndFromTheReplayPoint) {
    injectSteadyTone();
    double streamStart = 0;
    ASSERT_NO_FATAL_FAILURE(startOnDisplay({}, streamStart));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_EQ(server_->admin("model 3"), "ok");  // the filtered audio is silence from here
    std::this_thread::sleep_for(std::chrono::seconds(7));
    // The history holds what came back, which is less than the time streamed whenever the sound
    // stream was reopened meanwhile (nothing is captured then): so the save is held against the
    // server's count, read just before and just after the key.
    const double pressed = now();
    const double returnedBefore = secondsReturned();
    ASSERT_TRUE(type("s"));
    const double returnedAfter = secondsReturned();
    std::vector<fs::path> known;
    const fs::path live = waitForSave(known);
    ASSERT_FALSE(live.empty()) << "no saved file after S";
    const auto heard = readWav(live.string());
    std::cout << "live save: " << seconds(heard) << " s for " << pressed - streamStart
              << " s streamed, " << returnedBefore << " to " << returnedAfter
              << " s returned around the key" << std::endl;
    EXPECT_GE(seconds(heard), returnedBefore - 0.5);
    EXPECT_LE(seconds(heard), returnedAfter + 0.5);
    ASSERT_GT(seconds(heard), 8.0);
    const double whole = toneLevel(heard, 1 * kRate, 2 * kRate, kToneHz);
    const double half = toneLevel(heard, heard.size() - 3 * kRate, 2 * kRate, kToneHz);
    std::cout << "tone " << whole << " then " << half << std::endl;
    EXPECT_NEAR(whole, kToneAmplitude, 0.1);
    EXPECT_NEAR(half / whole, 0.5, 0.06);

    ASSERT_TRUE(type("Left s"));
    const fs::path replay = waitForSave(known);
    ASSERT_FALSE(replay.empty()) << "no saved file after Left and S";
    const auto replayed = readWav(replay.string());
    std::cout << "replay save: " << seconds(replayed) << " s" << std::endl;
    EXPECT_NEAR(seconds(replayed), 5.0, 0.5);
    EXPECT_NEAR(toneLevel(replayed, kRate, 3 * kRate, kToneHz) / whole, 0.5, 0.06);
}

// With both channels the file holds the original left and the filtered audio right.
TEST_F(SaveKeyEndToEnd, BothChannelsHoldTheOriginalLeftAndTheFilteredRight) {
    injectSteadyTone();
    double streamStart = 0;
    ASSERT_NO_FATAL_FAILURE(startOnDisplay({"--save-channels", "both"}, streamStart));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_EQ(server_->admin("model 3"), "ok");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double returned = secondsReturned();
    ASSERT_TRUE(type("s"));
    std::vector<fs::path> known;
    const fs::path saved = waitForSave(known);
    ASSERT_FALSE(saved.empty()) << "no saved file after S";
    // The data chunk read as one channel holds the two interleaved.
    const auto frames = readWav(saved.string());
    std::vector<std::int16_t> left, right;
    for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
        left.push_back(frames[i]);
        right.push_back(frames[i + 1]);
    }
    EXPECT_GE(seconds(left), returned - 0.5);
    ASSERT_GT(seconds(left), 6.0);
    const std::size_t early = kRate, late = left.size() - 3 * kRate, n = 2 * kRate;
    std::cout << "both channels: early " << toneLevel(left, early, n, kToneHz) << " / "
              << toneLevel(right, early, n, kToneHz) << ", late "
              << toneLevel(left, late, n, kToneHz) << " / " << toneLevel(right, late, n, kToneHz)
              << std::endl;
    // the pass-through: the same on both sides; the silence model: the original left only
    EXPECT_NEAR(toneLevel(left, early, n, kToneHz), kToneAmplitude, 0.1);
    EXPECT_NEAR(toneLevel(right, early, n, kToneHz), toneLevel(left, early, n, kToneHz), 0.03);
    EXPECT_NEAR(toneLevel(left, late, n, kToneHz), toneLevel(left, early, n, kToneHz), 0.03);
    EXPECT_LT(toneLevel(right, late, n, kToneHz), 0.01);
}

// --- faults ----------------------------------------------------------------------------------

// A poor path: 5 % loss, reordering, duplication and 100 ms +- 50 ms of delay on every datagram
// the server sends. The client keeps streaming and playing the input in order.
TEST_F(EndToEnd, KeepsStreamingThroughLossReorderDuplicationAndJitter) {
    auto server =
        rig_.startServer("a", "127.0.0.1", 0,
                         {"--seed", "11", "--loss", "0.05", "--reorder", "0.05", "--duplicate",
                          "0.05", "--delay-ms", "50", "--jitter-ms", "100"});
    ASSERT_TRUE(server);
    injectTone();
    auto a = clientArgs("127.0.0.1:" + std::to_string(server->port()));
    a.push_back("--debug_loss");  // the playout's loss counts reach the server as log lines
    ASSERT_TRUE(rig_.startClient(a));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a", 20); }));
    const std::size_t feeds = count("a", "cmd", "feed    ");
    // What plays is still the input in order, a bounded time later: the playout buffer does not
    // grow with the jitter.
    std::vector<std::int16_t> played, captured;
    ASSERT_TRUE(rig_.record(6.0, played, captured));
    ASSERT_GT(captured.size(), 4u * kRate);
    const Alignment al = alignRecordings(captured, played, 4 * kRate);
    const double delayMs = 1000.0 * double(al.lag) / kRate;
    std::cout << "under faults: capture-to-playout delay " << delayMs << " ms, correlation "
              << al.correlation << std::endl;
    EXPECT_GT(al.correlation, 0.5);
    EXPECT_LT(delayMs, kMaxFaultDelayMs);
    EXPECT_TRUE(waitUntil(10, [&] { return count("a", "cmd", "feed    ") > feeds + 100; }))
        << "the client keeps streaming";
    EXPECT_TRUE(rig_.clientRunning());

    // The gaps and late arrivals the playout counted, against the faults the server made.
    const PlayoutLossCounts counted = playoutLossCounts(rig_.entries("a", "cmd", "log     "));
    const std::size_t dropped = count("a", "event", "fault: datagram dropped");
    const std::size_t heldBack = count("a", "event", "fault: datagram held back");
    const std::size_t duplicated = count("a", "event", "fault: datagram duplicated");
    std::cout << "under faults: server dropped " << dropped << ", held back " << heldBack
              << ", duplicated " << duplicated << "; playout counted " << counted.lostFrames
              << " lost, " << counted.outOfOrder << " out of order" << std::endl;
    EXPECT_GT(counted.lostFrames, 0u);
    EXPECT_GT(counted.outOfOrder, 0u);
    // A frame is lost when its datagram is dropped, or dropped late by the playout after being
    // held back; it arrives out of order when held back or sent twice. A loaded machine can make
    // a few more frames late, hence the allowance of one frame in twenty.
    const std::size_t lateAllowance = count("a", "cmd", "feed    ") / 20;
    EXPECT_LE(counted.lostFrames, dropped + heldBack + lateAllowance);
    EXPECT_LE(counted.outOfOrder, heldBack + duplicated);
}

// Malformed and non-UTF-8 control messages after login, and a corrupt datagram after most
// answers: each is dropped and the stream goes on.
TEST_F(EndToEnd, DropsMalformedControlMessagesAndCorruptDatagramsAndKeepsStreaming) {
    auto server =
        rig_.startServer("a", "127.0.0.1", 0, {"--seed", "5", "--malformed", "--corrupt", "0.5"});
    ASSERT_TRUE(server);
    injectTone();
    ASSERT_TRUE(rig_.startClient(clientArgs("127.0.0.1:" + std::to_string(server->port()))));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a", 20); }));
    EXPECT_GE(count("a", "event", "sent malformed control messages"), 1u);
    const std::size_t feeds = count("a", "cmd", "feed    ");
    EXPECT_TRUE(waitUntil(15, [&] { return count("a", "cmd", "feed    ") > feeds + 100; }));
    EXPECT_TRUE(rig_.clientRunning());
    EXPECT_EQ(count("a", "event", "disconnect"), 0u) << "bad input does not cost the connection";
}

// Every server gone: the client stays up and comes back when one returns on the same port.
TEST_F(EndToEnd, StaysUpWithEveryServerGoneAndReturnsWithIt) {
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    const int port = server->port();
    injectTone();
    ASSERT_TRUE(rig_.startClient(clientArgs("127.0.0.1:" + std::to_string(port))));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a"); }));
    server.reset();  // stops the process
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(rig_.clientRunning()) << "no server is no reason to exit";
    auto again = rig_.startServer("a-back", "127.0.0.1", port);
    ASSERT_TRUE(again);
    EXPECT_TRUE(waitUntil(kStreamTimeoutS, [&] { return count("a-back", "event", "login") >= 1; }));
    EXPECT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a-back", 20); }));
}

// --- the sound device vanishes and comes back ------------------------------------------------

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The sound server dies while the client streams and comes back 5 s later: the client notices,
// says so, stops sending, and streams and plays the blend again once the server is back.
TEST_F(EndToEnd, StreamComesBackAfterTheSoundServerIsKilledAndRestarted) {
    auto server =
        rig_.startServer("a", "127.0.0.1", 0, {"--default-model", "1", "--silence-model"});
    ASSERT_TRUE(server);
    injectTone();
    auto args = clientArgs("127.0.0.1:" + std::to_string(server->port()));
    args.insert(args.end(), {"--filter_num", "2"});  // the pass-through: the blend is the input
    ASSERT_TRUE(rig_.startClient(args));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a", 40); }));

    ASSERT_TRUE(rig_.killSoundServer());
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil(5, [&] { return logLines("a", "soundcard: stream lost: ") >= 1; }));
    const double noticedS = secondsSince(killedAt);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t feedsWhileLost = count("a", "cmd", "feed    ");
    std::this_thread::sleep_for(std::chrono::duration<double>(5.0 - secondsSince(killedAt)));
    EXPECT_LE(count("a", "cmd", "feed    "), feedsWhileLost + 1)
        << "nothing captured, nothing sent";

    const auto backAt = std::chrono::steady_clock::now();
    ASSERT_EQ(rig_.startSound(), "");
    injectTone();  // the old player went with the old server
    ASSERT_TRUE(waitUntil(15 - secondsSince(backAt), [&] {
        return count("a", "cmd", "feed    ") > feedsWhileLost + 20;
    })) << "frames resume within 15 s of the sound server's return";
    const double resumedS = secondsSince(backAt);
    std::cout << "sound server killed: loss noticed after " << noticedS << " s; frames again "
              << resumedS << " s after the restart began" << std::endl;
    RecordProperty("sound_server_loss_noticed_s", std::to_string(noticedS));
    RecordProperty("sound_server_recovery_s", std::to_string(resumedS));

    const MeasuredPlayout played = measurePlayout(rig_);
    EXPECT_GT(played.correlation, 0.8) << "the played audio is the blend again";
    EXPECT_GT(played.ratio, 0.3);
    EXPECT_EQ(logLines("a", "soundcard: stream lost: "), 1u);
    EXPECT_LE(logLines("a", "soundcard: retry failed"), 1u) << "one line for all failed retries";
    EXPECT_EQ(logLines("a", "soundcard: stream recovered after "), 1u);
}

// A client started while no sound server runs comes up offline and picks the server up when it
// appears.
TEST_F(EndToEnd, SoundServerStartedAfterTheClientIsPickedUp) {
    ASSERT_TRUE(rig_.killSoundServer());
    auto server = rig_.startServer("a", "127.0.0.1", 0);
    ASSERT_TRUE(server);
    ASSERT_TRUE(rig_.startClient(clientArgs("127.0.0.1:" + std::to_string(server->port()))));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return count("a", "event", "login") >= 1; }));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(count("a", "cmd", "feed    "), 0u) << "no sound card, nothing to send";

    const auto startedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(rig_.startSound(), "");
    injectTone();
    ASSERT_TRUE(waitUntil(15 - secondsSince(startedAt), [&] { return streaming("a", 20); }));
    const double pickedUpS = secondsSince(startedAt);
    std::cout << "sound server started late: frames " << pickedUpS << " s after its start began"
              << std::endl;
    RecordProperty("sound_server_late_start_s", std::to_string(pickedUpS));
    EXPECT_EQ(logLines("a", "soundcard: stream recovered after "), 1u);
    EXPECT_TRUE(rig_.clientConfig().contains("output_device")) << "the devices in use are saved";
}

// The output sink disappears and comes back: the client keeps running and plays into the new
// sink (the sound server may move the stream or the client may reopen it).
TEST_F(EndToEnd, PlaysIntoTheOutputSinkAgainAfterItIsRemovedAndReAdded) {
    auto server =
        rig_.startServer("a", "127.0.0.1", 0, {"--default-model", "1", "--silence-model"});
    ASSERT_TRUE(server);
    injectTone();
    auto args = clientArgs("127.0.0.1:" + std::to_string(server->port()));
    args.insert(args.end(), {"--filter_num", "2"});
    ASSERT_TRUE(rig_.startClient(args));
    ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming("a", 40); }));

    ASSERT_EQ(rig_.soundCommand("pactl unload-module $(pactl list short modules | "
                                "awk '/sink_name=hush_out/ {print $1}')"),
              0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(rig_.soundCommand("pactl load-module module-null-sink sink_name=hush_out rate=8000 "
                                "channels=1 format=s16le && pactl set-default-sink hush_out"),
              0);
    const auto backAt = std::chrono::steady_clock::now();
    // The sound server moves every stream to the new default sink, the test's player too: give
    // the capture side a player of its own again.
    injectTone();
    const std::size_t feeds = count("a", "cmd", "feed    ");
    ASSERT_TRUE(waitUntil(15, [&] { return count("a", "cmd", "feed    ") > feeds + 20; }));
    const double streamingS = secondsSince(backAt);
    EXPECT_TRUE(rig_.clientRunning());
    const MeasuredPlayout played = measurePlayout(rig_);
    std::cout << "output sink re-added: 20 more frames sent " << streamingS
              << " s later; played against captured: correlation " << played.correlation
              << "; stream lost lines: " << logLines("a", "soundcard: stream lost: ") << std::endl;
    EXPECT_GT(played.correlation, 0.8) << "the re-added sink plays the blend";
}

// A stop request ends the client within 5 s while its sound card is lost, and while a retry of
// the bring-up is under way (the audio library's noise on the console shows it).
TEST_F(EndToEnd, StopEndsTheClientQuicklyWhileTheSoundCardIsLostOrRetried) {
    for (const bool duringRetry : {false, true}) {
        SCOPED_TRACE(duringRetry ? "during a retry" : "card lost");
        const std::string name = duringRetry ? "retry" : "lost";
        auto server = rig_.startServer(name, "127.0.0.1", 0);
        ASSERT_TRUE(server);
        ASSERT_EQ(rig_.startSound(), "");
        ASSERT_TRUE(rig_.startClient(clientArgs("127.0.0.1:" + std::to_string(server->port()))));
        ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming(name); }));
        ASSERT_TRUE(rig_.killSoundServer());
        ASSERT_TRUE(waitUntil(5, [&] { return logLines(name, "soundcard: stream lost: ") > 0; }));
        if (duringRetry) {
            // Once the dying stream's own complaints are out, the console is quiet until a
            // retry: each one makes the audio library report the devices it cannot open.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const std::size_t quiet = rig_.clientOutput().size();
            ASSERT_TRUE(waitUntil(10, [&] { return rig_.clientOutput().size() > quiet; }));
        }
        EXPECT_TRUE(rig_.stopClient(5.0)) << "ended within 5 s";
    }
}

// The client's worker processes: its children that run the client's own program. A sanitized
// client can have others (the sanitizer's symbolizer), which are not the client's to reap.
std::vector<pid_t> workersOf(pid_t pid) {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    std::vector<pid_t> out;
    if (program.empty()) return out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid && fs::read_symlink(entry.path() / "exe", error) == program) {
            out.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return out;
}

// A stop request ends the client within a few seconds in each state, its worker processes
// reaped rather than left behind: while streaming, with the login window open after a refused
// login, and with the network down (the only server gone).
TEST_F(EndToEnd, StopEndsTheClientQuicklyWithItsWorkersReapedInEveryState) {
    struct Case {
        const char* state;
        std::vector<std::string> serverArgs;
        bool killServer;
    };
    const std::vector<Case> cases{{"streaming", {}, false},
                                  {"login window open", {"--refuse-logins"}, false},
                                  {"network down", {}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        auto server = rig_.startServer(std::string("s-") + c.state, "127.0.0.1", 0, c.serverArgs);
        ASSERT_TRUE(server);
        const std::string name = std::string("s-") + c.state;
        ASSERT_TRUE(rig_.startClient(clientArgs("127.0.0.1:" + std::to_string(server->port()))));
        if (c.serverArgs.empty()) {
            ASSERT_TRUE(waitUntil(kStreamTimeoutS, [&] { return streaming(name); }));
        } else {
            ASSERT_TRUE(
                waitUntil(kStreamTimeoutS, [&] { return count(name, "event", "login refused"); }));
        }
        if (c.killServer) server.reset();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::vector<pid_t> workers = workersOf(rig_.clientPid());
        EXPECT_GE(workers.size(), 2u) << "the waterfall and statistics workers run";
        EXPECT_TRUE(rig_.stopClient(5.0)) << "ended within 5 s";
        for (pid_t w : workers) {
            EXPECT_TRUE(waitUntil(2, [&] { return !fs::exists("/proc/" + std::to_string(w)); }))
                << "worker " << w << " left behind";
        }
    }
}

}  // namespace
}  // namespace hush::e2e
