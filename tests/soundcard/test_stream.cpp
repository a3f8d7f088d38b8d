// The sound card on a real PortAudio stream over the virtual sound card (scripts/vsound).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <portaudio.h>

#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "tests/soundcard/fakes.h"
#include "tests/support/run_command.h"

namespace hush {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Standard error too: a failing vsound call says why there.
testing::CommandResult run(const std::string& command) {
    return testing::runCommand(command + " 2>&1");
}

// A virtual sound card of this test's own (its own state directory), so tests running at the
// same time never hear each other. The client environment is set before PortAudio starts.
class VirtualCard : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("hush-vsound-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
        script = std::string(HUSH_SOURCE_DIR) + "/scripts/vsound";
        prefix = "HUSH_VSOUND_DIR='" + dir.string() + "' '" + script + "' ";
        testing::CommandResult r = run(prefix + "start");
        ASSERT_EQ(r.status, 0) << "the virtual sound card did not start: " << r.output;
        r = run(prefix + "env");
        ASSERT_EQ(r.status, 0) << r.output;
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {  // export NAME='value'
            auto eq = line.find('=');
            ASSERT_NE(eq, std::string::npos) << line;
            std::string name = line.substr(7, eq - 7);
            std::string value = line.substr(eq + 2, line.size() - eq - 3);
            setenv(name.c_str(), value.c_str(), 1);
        }
        shared.configFileName = (dir / "hushline.cfg").string();
        args.shared = &shared;
    }
    void TearDown() override {
        run(prefix + "stop");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::vector<std::string> takeLog() {
        std::vector<std::string> out;
        std::string line;
        while (shared.logMessageQ.try_dequeue(line)) out.push_back(line);
        return out;
    }
    static bool hasLine(const std::vector<std::string>& log, const std::string& text) {
        // Log lines start with the local time and a space.
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.size() >= text.size() &&
                   l.compare(l.size() - text.size(), text.size(), text) == 0;
        });
    }
    static std::string joined(const std::vector<std::string>& log) {
        std::string s;
        for (const auto& l : log) s += l + "\n";
        return s;
    }
    std::string readConfig() {
        std::ifstream f(shared.configFileName);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    fs::path dir;
    std::string script;
    std::string prefix;
    RunContext args;
    shared_functions shared{args};
};

int alsaType(const Soundcard& sc) {
    auto it = std::find(sc.inputTypes.begin(), sc.inputTypes.end(), "ALSA");
    return it == sc.inputTypes.end() ? -1 : static_cast<int>(it - sc.inputTypes.begin());
}

// The virtual card's first ALSA input and output; type < 0 when the catalogue has no ALSA.
struct FirstDevices {
    int type = -1, in = -1, out = -1;
};

// Opens the stream on the first devices, as a user's first choice does; check sc.online after.
FirstDevices bringUpFirstDevices(Soundcard& sc) {
    FirstDevices d;
    d.type = alsaType(sc);
    if (d.type < 0) return d;
    d.in = sc.inputDevicesByTypeNumIndex.at(d.type).front().first;
    d.out = sc.outputDevicesByTypeNumIndex.at(d.type).front().first;
    sc.bring_up_soundcard(d.type, d.in, d.out);
    return d;
}

TEST_F(VirtualCard, CatalogueAndBringUpRules) {
    Soundcard sc(args, 8000, 400, 0.05, 400, 0.05);
    std::vector<std::string> log = takeLog();
    ASSERT_TRUE(hasLine(log, "Local sound devices:")) << joined(log);
    const int t = alsaType(sc);
    ASSERT_GE(t, 0) << joined(log);
    const DeviceIndexMap& outs = sc.outputDevicesByTypeNumIndex.at(t);
    const DeviceIndexMap& ins = sc.inputDevicesByTypeNumIndex.at(t);
    ASSERT_FALSE(outs.empty());
    ASSERT_FALSE(ins.empty());
    for (const auto& [index, label] : ins)
        EXPECT_TRUE(hasLine(log, "input device: " + std::to_string(index) + " " + label));
    EXPECT_TRUE(hasLine(log, "input device: " + std::to_string(ins.front().first) +
                                 " ALSA:  " + ins.front().second.substr(7)));
    const int firstIn = ins.front().first;
    const int firstOut = outs.front().first;
    const int types = static_cast<int>(sc.inputTypes.size());

    // Rejected choices: each with its line, and the card stays offline.
    struct Case {
        int type, in, out;
        std::string line;
    } rejected[] = {
        {types, firstIn, firstOut,
         "soundcard: bring up soundcard: error: input type " + std::to_string(types) +
             " outside range"},
        {-1, firstIn, firstOut,
         "soundcard: bring up soundcard: error: input type -1 outside range"},
        {t, 9999, firstOut,
         "soundcard: bring up soundcard: error: input device 9999 outside range"},
        {t, firstIn, 9999, "soundcard: bring up soundcard: error: output device 9999 invalid"},
    };
    for (const auto& c : rejected) {
        sc.bring_up_soundcard(c.type, c.in, c.out);
        log = takeLog();
        EXPECT_TRUE(hasLine(log, c.line)) << joined(log);
        EXPECT_FALSE(sc.online);
        EXPECT_EQ(sc.soundcardObject, nullptr);
    }
    EXPECT_FALSE(fs::exists(shared.configFileName));

    // No output chosen: the first output device of the interface is opened and saved.
    sc.bring_up_soundcard(t, firstIn, -1);
    log = takeLog();
    EXPECT_TRUE(hasLine(log,
                        "soundcard: bring up soundcard: info: output device not defined.  "
                        "choosing first device"))
        << joined(log);
    EXPECT_TRUE(hasLine(log, "soundcard online.")) << joined(log);
    ASSERT_TRUE(sc.online);
    EXPECT_EQ(args.confDict["output_device"], firstOut);
    EXPECT_EQ(args.confDict["input_device"], firstIn);
    EXPECT_EQ(args.confDict["input_type"], t);
    const std::string saved = readConfig();
    EXPECT_NE(saved.find("\"output_device\": " + std::to_string(firstOut)), std::string::npos)
        << saved;

    // A new choice while online closes the old stream first; a rejected one leaves none open.
    sc.bring_up_soundcard(t, 9999, firstOut);
    EXPECT_FALSE(sc.online);
    EXPECT_EQ(sc.soundcardObject, nullptr);
    takeLog();

    // Opening fails once the sound server has no sink or source left: offline, nothing saved.
    testing::CommandResult r =
        run("PULSE_SERVER='" + std::string(getenv("PULSE_SERVER")) +
            "' sh -c 'for m in $(pactl list short modules | awk \"/module-null-sink/ {print "
            "\\$1}\"); do pactl unload-module $m; done'");
    ASSERT_EQ(r.status, 0) << r.output;
    sc.bring_up_soundcard(t, firstIn, firstOut);
    log = takeLog();
    EXPECT_FALSE(sc.online);
    EXPECT_EQ(sc.soundcardObject, nullptr);
    if (hasLine(log, "soundcard: bring up soundcard: fatal error: cannot open device 0")) {
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l.find("soundcard: bring up soundcard: first try exception ") !=
                   std::string::npos;
        })) << joined(log);
        EXPECT_EQ(readConfig(), saved);
    } else {
        // The library may instead refuse the devices in the format test; either way no stream.
        EXPECT_TRUE(hasLine(log, "soundcard: bring up soundcard: error: input device " +
                                     std::to_string(firstIn) + " outside range"))
            << joined(log);
    }
    sc.shutdown_soundcard();
}

// 16-bit mono WAV of n samples of a sine at freq, amplitude amp.
void writeTone(const fs::path& path, double freq, double amp, int n) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + 2 * n);
    f.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    f.write("data", 4);
    u32(2 * n);
    for (int i = 0; i < n; ++i)
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(
            std::lround(amp * 32767 * std::sin(2 * M_PI * freq * i / 8000)))));
}

std::vector<std::int16_t> readWavSamples(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> out;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size;
        std::memcpy(&size, &bytes[pos + 4], 4);
        if (std::string(&bytes[pos], 4) == "data") {
            std::size_t n = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
            out.resize(n);
            std::memcpy(out.data(), &bytes[pos + 8], n * 2);
            return out;
        }
        pos += 8 + size + (size & 1);
    }
    return out;
}

// What the callback needs of the rest of the program: online, our stream, a real clock.
struct StreamPeers : CallbackPeers {
    std::atomic<long> wakes{0};
    bool networkOnline() override { return true; }
    bool isKnownStream(StreamCode c) override { return c == StreamCode("AB12"); }
    bool isOwnStream(StreamCode c) override { return c == StreamCode("AB12"); }
    bool timeShiftActive() override { return false; }
    void wakeSendLoop() override { wakes.fetch_add(1); }
    // What the callback reports per chunk: one delay sample for each own frame it plays.
    std::atomic<int> ownFramesPlayed{0}, lostCounts{0}, outOfOrderCounts{0};
    void putStat(const StatsSample& s) override {
        if (s.nameText() == "delay including extra buffer") ownFramesPlayed.fetch_add(1);
        if (s.nameText() == "lost packet count") lostCounts.fetch_add(1);
        if (s.nameText() == "out of order packet count") outOfOrderCounts.fetch_add(1);
    }
    double now() override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

TEST_F(VirtualCard, StreamCapturesPlaysAndShutsDown) {
    Soundcard sc(args, 8000, 400, 0.05, 400, 0.05);
    StreamPeers peers;
    sc.peers = &peers;
    sc.playingStreamId = "AB12";
    sc.volume = 1.0;
    const FirstDevices dev = bringUpFirstDevices(sc);
    ASSERT_GE(dev.type, 0);
    ASSERT_TRUE(sc.online) << joined(takeLog());

    // Callbacks about every 50 ms, counted over a window.
    std::this_thread::sleep_for(500ms);
    long w0 = peers.wakes.load();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double rate = (peers.wakes.load() - w0) / seconds;
    EXPECT_NEAR(rate, 20.0, 3.0) << "callbacks per second";

    // Play twenty numbered frames (frame k is the constant k / 100) while recording the output
    // and injecting a 440 Hz tone into the capture side.
    const fs::path tone = dir / "tone.wav";
    const fs::path rec = dir / "out.wav";
    writeTone(tone, 440.0, 0.5, 8000 * 2);
    std::thread recorder([&] { run(prefix + "record '" + rec.string() + "' 4"); });
    std::this_thread::sleep_for(500ms);
    while (sc.callbackInboundQ.size_approx() > 0) sc.getFrameFromSoundcard();
    std::thread injector([&] { run(prefix + "inject '" + tone.string() + "'"); });
    double now = peers.now();
    for (int k = 1; k <= 20; ++k)
        sc.sendFrameToSoundcard("AB12", k, now, 5.0, test::constantFrame(k / 100.0));

    std::vector<double> captured;
    auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        while (sc.callbackInboundQ.size_approx() > 0) {
            Frame f = sc.getFrameFromSoundcard();
            captured.insert(captured.end(), f.begin(), f.end());
        }
        std::this_thread::sleep_for(20ms);
    }
    injector.join();
    recorder.join();

    // The tone reached the capture queue: count zero crossings over the loud stretch.
    std::size_t first = 0, last = 0;
    for (std::size_t i = 0; i < captured.size(); ++i)
        if (std::fabs(captured[i]) > 0.25) {
            if (!first) first = i;
            last = i;
        }
    ASSERT_GT(last, first + 4000) << "no tone captured (" << captured.size() << " samples)";
    int crossings = 0;
    for (std::size_t i = first + 1; i <= last; ++i)
        if ((captured[i - 1] < 0) != (captured[i] < 0)) ++crossings;
    double freq = crossings / 2.0 / ((last - first) / 8000.0);
    EXPECT_NEAR(freq, 440.0, 10.0);

    // The callback played each frame once, in order. (Once, under ThreadSanitizer in a full CI
    // run, it played only the first and the last: one callback came over 5 s after the frames
    // were queued and dropped the rest as late. The log says what the stream went through.)
    EXPECT_EQ(peers.ownFramesPlayed.load(), 20) << joined(takeLog());
    EXPECT_EQ(peers.lostCounts.load(), 0);
    EXPECT_EQ(peers.outOfOrderCounts.load(), 0);

    // The frames came out in order, each 400 samples, scaled by 3 (volume 1).
    std::vector<std::int16_t> played = readWavSamples(rec);
    ASSERT_GT(played.size(), 8000u);
    std::vector<std::pair<int, int>> plateaus;  // (value, length)
    for (std::int16_t s : played) {
        if (s == 0) continue;
        if (!plateaus.empty() && plateaus.back().first == s)
            ++plateaus.back().second;
        else
            plateaus.emplace_back(s, 1);
    }
    std::vector<int> expected;
    for (int k = 1; k <= 20; ++k) expected.push_back(test::pcm(k / 100.0 * 3.0));
    // Each frame lasts one chunk; an output underrun on a loaded machine may cut one short, and
    // the virtual device may then replay up to one chunk it had already rendered (seen under
    // ThreadSanitizer: a 787-sample plateau while the callback played every frame once, as
    // counted above).
    std::vector<int> values;
    int whole = 0;
    for (auto [v, n] : plateaus) {
        values.push_back(v);
        EXPECT_LE(n, 800) << "plateau " << v;
        whole += n == 400;
    }
    EXPECT_GE(whole, 15);
    EXPECT_EQ(values, expected);

    // Shutdown closes the stream: no callback after it.
    ::testing::internal::CaptureStdout();
    sc.shutdown_soundcard();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("shutting down audio device..."), std::string::npos);
    EXPECT_EQ(sc.soundcardObject, nullptr);
    long after = peers.wakes.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peers.wakes.load(), after);
}

bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return done();
}

std::size_t linesWith(const std::vector<std::string>& log, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const auto& l) { return l.find(text) != std::string::npos; }));
}

// The sound server goes away under a running stream: the card goes offline with one line,
// retries with one line for all its failures, and streams again once the server is back. After
// a second loss, a device choice by the user ends the retries.
TEST_F(VirtualCard, LostStreamIsRetriedUntilBackOrTheUserChoosesADevice) {
    Soundcard sc(args, 8000, 400, 0.05, 400, 0.05);
    StreamPeers peers;
    sc.peers = &peers;
    const FirstDevices dev = bringUpFirstDevices(sc);
    ASSERT_GE(dev.type, 0);
    ASSERT_TRUE(sc.online) << joined(takeLog());
    sc.startStreamWatch();
    takeLog();

    ASSERT_EQ(run(prefix + "stop").status, 0);
    ASSERT_TRUE(waitFor(5s, [&] { return !sc.online; })) << "the loss is noticed";
    std::this_thread::sleep_for(4s);  // retries after 1 s and 3 s
    std::vector<std::string> log = takeLog();
    EXPECT_EQ(linesWith(log, "soundcard: stream lost: "), 1u) << joined(log);
    EXPECT_EQ(linesWith(log, "soundcard: retry failed"), 1u) << joined(log);
    EXPECT_EQ(linesWith(log, "soundcard online."), 0u) << joined(log);

    ASSERT_EQ(run(prefix + "start").status, 0);
    ASSERT_TRUE(waitFor(15s, [&] { return sc.online.load(); })) << joined(takeLog());
    const long wakes = peers.wakes.load();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(peers.wakes.load(), wakes + 10) << "the new stream runs";
    log = takeLog();
    EXPECT_EQ(linesWith(log, "soundcard online."), 1u) << joined(log);
    EXPECT_EQ(linesWith(log, "soundcard: stream recovered after "), 1u) << joined(log);
    EXPECT_EQ(linesWith(log, "soundcard: retry failed"), 0u) << joined(log);

    ASSERT_EQ(run(prefix + "stop").status, 0);
    ASSERT_TRUE(waitFor(5s, [&] { return !sc.online; }));
    // The same devices, chosen while the server is away: the choice fails and is not retried.
    sc.bring_up_soundcard(dev.type, dev.in, dev.out);
    ASSERT_FALSE(sc.online);
    ASSERT_EQ(run(prefix + "start").status, 0);
    std::this_thread::sleep_for(6s);
    EXPECT_FALSE(sc.online) << "the user's choice ended the retries";
    sc.shutdown_soundcard();
}

// The audio library's thread busy-waiting is told by its CPU time and mended by opening the
// stream again. A limit of zero makes a healthy stream look busy, so the real reopen runs.
TEST_F(VirtualCard, BusyWaitingCallbackThreadGetsItsStreamOpenedAgain) {
    Soundcard sc(args, 8000, 400, 0.05, 400, 0.05);
    StreamPeers peers;
    sc.peers = &peers;
    const FirstDevices dev = bringUpFirstDevices(sc);
    ASSERT_GE(dev.type, 0);
    ASSERT_TRUE(sc.online) << joined(takeLog());
    sc.startStreamWatch();
    std::this_thread::sleep_for(12s);
    std::vector<std::string> log = takeLog();
    EXPECT_EQ(linesWith(log, "busy-waiting"), 0u) << "a healthy stream is left alone\n"
                                                  << joined(log);

    sc.setBusyShareLimit(0.0);
    log.clear();
    EXPECT_TRUE(waitFor(15s, [&] {
        for (std::string& line : takeLog()) log.push_back(std::move(line));
        return linesWith(log, "soundcard: stream recovered after ") == 1;
    })) << joined(log);
    EXPECT_EQ(
        linesWith(log, "soundcard: stream lost: the audio library's thread is busy-waiting ("), 1u)
        << joined(log);
    sc.setBusyShareLimit(kBusyShareLimit);
    const long wakes = peers.wakes.load();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(peers.wakes.load(), wakes + 10) << "the new stream runs";
    EXPECT_TRUE(sc.online);
    sc.shutdown_soundcard();
}

TEST(SoundcardShutdown, NeverOnlineStillTerminatesTheLibrary) {
    RunContext args;
    Soundcard sc(args, 8000, 400, 0.05, 400, 0.05);
    ::testing::internal::CaptureStdout();
    sc.shutdown_soundcard();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("shutting down audio device..."),
              std::string::npos);
    EXPECT_TRUE(sc.p.terminated);
    EXPECT_FALSE(sc.online);
}

// A device query that fails during the bring-up (here the library is shut under the card) leaves
// the card offline with a log line; the exception reaches neither the program's start-up nor the
// settings window.
TEST(SoundcardFailures, DeviceListFailureDuringBringUpLeavesTheCardOffline) {
    RunContext args;
    shared_functions shared{args};
    shared.configFileName =
        (fs::temp_directory_path() / ("hush-bringup-failure-" + std::to_string(getpid()) + ".cfg"))
            .string();
    args.shared = &shared;
    Soundcard sc(args, 8000, 400, 0.05, 400, 0.05);
    std::string line;
    while (shared.logMessageQ.try_dequeue(line)) {
    }
    ASSERT_EQ(Pa_Terminate(), paNoError);  // every query now fails
    if (Pa_GetHostApiCount() >= 0) {
        Pa_Initialize();
        GTEST_SKIP() << "an earlier test in this process left a stream that never closed, and "
                        "with it the library in use: run this test alone";
    }
    EXPECT_NO_THROW(sc.bring_up_soundcard(0, 0, -1));
    Pa_Initialize();  // the card terminates the library once more at its end
    EXPECT_FALSE(sc.online);
    EXPECT_EQ(sc.soundcardObject, nullptr);
    std::vector<std::string> log;
    while (shared.logMessageQ.try_dequeue(line)) log.push_back(line);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("soundcard: bring up soundcard: error: cannot list the sound devices: ") !=
               std::string::npos;
    }));
    EXPECT_FALSE(fs::exists(shared.configFileName));
}

}  // namespace
}  // namespace hush
