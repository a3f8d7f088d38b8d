#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/shared/version.h"
#include "tests/support/child_process.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace hush {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// hushdesk in the test's folder, offscreen, with its output captured; `env` goes first.
// A loopback TCP port nothing listens on: bound once to get a free number, then closed, so a
// connection to it is refused.
int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

testing::ChildOptions inFolder(const fs::path& dir, std::vector<std::string> env = {}) {
    testing::ChildOptions o;
    o.cwd = dir.string();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    o.env = std::move(env);
    return o;
}

class ProgramTest : public ::testing::Test {
  protected:
    void writeConfig(const std::string& text) { std::ofstream(dir / "hushline.cfg") << text; }
    std::string readConfig() {
        std::stringstream s;
        s << std::ifstream(dir / "hushline.cfg").rdbuf();
        return s.str();
    }
    testing::TempDir scratch{"hush_prog"};
    const fs::path dir = scratch.path;
};

TEST_F(ProgramTest, BadCommandLinesExitWithStatus2) {
    for (std::vector<std::string> argv : {std::vector<std::string>{HUSHDESK_PATH, "--bogus"},
                                          {HUSHDESK_PATH, "--input_type", "x"}}) {
        ChildProcess p(argv, inFolder(dir));
        EXPECT_EQ(p.wait(30), 2) << p.output();
        EXPECT_NE(p.output().find("Usage:"), std::string::npos) << p.output();
        EXPECT_EQ(p.output().find("finished."), std::string::npos);
    }
    ChildProcess help({HUSHDESK_PATH, "--help"}, inFolder(dir));
    EXPECT_EQ(help.wait(30), 0);
    EXPECT_NE(help.output().find("--delay_seconds"), std::string::npos);
    EXPECT_NE(help.output().find("greetings"), std::string::npos);
}

// The tests' stand-in worker is built into the test programs only; the shipped program knows just
// its two real worker roles.
TEST_F(ProgramTest, TheProgramRefusesTheTestWorkerRole) {
    ChildProcess p({HUSHDESK_PATH}, inFolder(dir, {"HUSHLINE_WORKER=echo"}));
    EXPECT_EQ(p.wait(30), 1) << p.output();
    EXPECT_NE(p.output().find("unknown worker role echo"), std::string::npos) << p.output();
}

TEST_F(ProgramTest, ConfigurationThatIsNotAnObjectStopsBeforeAnythingIsBuilt) {
    for (const char* bad : {"[1, 2]", "{\"username\": "}) {
        writeConfig(bad);
        ChildProcess p({HUSHDESK_PATH}, inFolder(dir));
        const auto status = p.wait(30);
        ASSERT_TRUE(status);
        EXPECT_NE(*status, 0) << p.output();
        EXPECT_NE(p.output().find("loading config."), std::string::npos);
        EXPECT_NE(p.output().find("hushline.cfg"), std::string::npos) << p.output();
        EXPECT_EQ(p.output().find("finished."), std::string::npos);
        EXPECT_EQ(readConfig(), bad) << "an invalid file is never overwritten";
    }
}

// The names of a process's threads (/proc/PID/task/*/comm).
std::set<std::string> threadNames(pid_t pid) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.insert(name);
    }
    return names;
}

// The program's worker processes, once `wanted` of them run their role. A child seen between the
// spawn's clone and its exec still shows the program's own environment (no worker role, and
// whatever the program was started with), so it is waited for, not counted.
std::vector<std::pair<pid_t, std::string>> startedWorkers(ChildProcess& p, std::size_t wanted) {
    std::vector<std::pair<pid_t, std::string>> kids;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        kids = testing::childrenOf(p.pid());
        const auto started = std::count_if(kids.begin(), kids.end(),
                                           [](const auto& k) { return !k.second.empty(); });
        if (static_cast<std::size_t>(started) >= wanted) break;
        p.readSome(50);
    }
    return kids;
}

// Starts the program, checks its workers while the window is open, closes it (SIGTERM, SIGINT
// and SIGHUP close the window) and checks the way out.
void runAndClose(const fs::path& dir, bool disableGraph, int stopSignal = SIGTERM) {
    std::vector<std::string> argv{HUSHDESK_PATH, "--servers", "127.0.0.1:9"};
    if (disableGraph) argv.push_back("--disable_graph");
    ChildProcess p(argv, inFolder(dir));
    ASSERT_TRUE(p.waitForOutput("loading config.", 30)) << p.output();
    EXPECT_LT(p.output().find("started..."), p.output().find("loading config."));

    const auto kids = startedWorkers(p, disableGraph ? 1 : 2);
    std::vector<std::string> roles;
    for (const auto& k : kids) roles.push_back(k.second);
    std::sort(roles.begin(), roles.end());
    const std::vector<std::string> expected = disableGraph
                                                  ? std::vector<std::string>{"stats"}
                                                  : std::vector<std::string>{"stats", "waterfall"};
    EXPECT_EQ(roles, expected);
    std::this_thread::sleep_for(500ms);  // the window is up and the workers idle

    ::kill(p.pid(), stopSignal);
    ASSERT_TRUE(p.waitForOutput("finished.", 30)) << p.output();
    const auto finishedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(p.wait(30), 0) << p.output();
    const auto after = std::chrono::duration<double>(p.endedAt() - finishedAt).count();
    EXPECT_GT(after, 0.8) << "the program lingers a second after finished.";
    EXPECT_LT(after, 10.0);
    for (const auto& k : kids) EXPECT_FALSE(testing::processExists(k.first)) << k.second;
}

TEST_F(ProgramTest, WorkersRunWhileTheWindowIsOpenAndEndWithIt) {
    runAndClose(dir, false);
}

TEST_F(ProgramTest, DisableGraphStartsOnlyTheStatisticsWorker) {
    runAndClose(dir, true);
}

// Closing the terminal the program was started from (SIGHUP) ends it the ordered way, as a
// console stop does.
TEST_F(ProgramTest, TheTerminalClosingEndsTheProgramTheOrderedWay) {
    runAndClose(dir, true, SIGHUP);
}

// Each thread of ours carries its name, so top -H, gdb and profiles tell them apart. The server
// need not answer: its connection thread keeps trying. The file loader and the audio callback
// come and go with a file and a sound stream.
TEST_F(ProgramTest, OurThreadsCarryTheirNames) {
    ChildProcess p({HUSHDESK_PATH, "--servers", "127.0.0.1:65000"}, inFolder(dir));
    ASSERT_TRUE(p.waitForOutput("loading config.", 30)) << p.output();
    const std::set<std::string> want{"send loop",      "launcher",       "selection",
                                     "conn 127.0.0.1", "waterfall feed", "waterfall read",
                                     "stats feed",     "stats read"};
    std::set<std::string> missing;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until; p.readSome(50)) {
        const std::set<std::string> names = threadNames(p.pid());
        missing.clear();
        std::set_difference(want.begin(), want.end(), names.begin(), names.end(),
                            std::inserter(missing, missing.end()));
        if (missing.empty()) break;
    }
    for (const auto& name : missing) ADD_FAILURE() << "no thread named \"" << name << "\"";
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(30), 0) << p.output();
}

TEST_F(ProgramTest, ExtraKeysAndStoredValuesSurviveAStartAndTheFileIsLeftAlone) {
    const std::string text = R"({"hash": "h", "my_key": [1, "two"], "username": "W1AW"})";
    writeConfig(text);
    ::chmod((dir / "hushline.cfg").c_str(), 0644);
    // No sound server: a start that opens a sound card stores the device choice by design.
    ChildProcess p({HUSHDESK_PATH, "--password", "pw", "--servers", "127.0.0.1:9"},
                   inFolder(dir, {"PULSE_SERVER=unix:" + (dir / "no-sound-server").string()}));
    ASSERT_TRUE(p.waitForOutput("loading config.", 30));
    std::this_thread::sleep_for(1s);
    ::kill(p.pid(), SIGTERM);
    ASSERT_EQ(p.wait(30), 0) << p.output();
    EXPECT_EQ(readConfig(), text) << "nothing is written at start-up";
}

// A password given with --password TEXT leaves the process list once the program has started;
// one given in the environment is not handed on to the worker processes.
TEST_F(ProgramTest, PasswordLeavesTheProcessListAndTheWorkersEnvironment) {
    const std::string password = "Pr0cess-list-s3cret";
    const std::string noSound = "PULSE_SERVER=unix:" + (dir / "no-sound-server").string();
    {
        ChildProcess p({HUSHDESK_PATH, "--servers", "127.0.0.1:9", "--password", password},
                       inFolder(dir, {noSound}));
        ASSERT_TRUE(p.waitForOutput("started...", 30)) << p.output();
        int reads = 0;
        for (const auto until = std::chrono::steady_clock::now() + 3s;
             std::chrono::steady_clock::now() < until; p.readSome(20)) {
            std::ifstream f("/proc/" + std::to_string(p.pid()) + "/cmdline", std::ios::binary);
            const std::string cmdline((std::istreambuf_iterator<char>(f)), {});
            ASSERT_NE(cmdline.find("--password"), std::string::npos) << "the process is there";
            ASSERT_EQ(cmdline.find(password), std::string::npos) << "read " << reads;
            ++reads;
        }
        ::kill(p.pid(), SIGTERM);
        EXPECT_EQ(p.wait(30), 0) << p.output();
    }
    ChildProcess p({HUSHDESK_PATH, "--servers", "127.0.0.1:9"},
                   inFolder(dir, {"HUSHLINE_PASSWORD=" + password, noSound}));
    const auto workers = startedWorkers(p, 2);
    ASSERT_EQ(workers.size(), 2u) << p.output();
    for (const auto& [pid, role] : workers) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(f)), {});
        EXPECT_NE(environment.find("HUSHLINE_WORKER="), std::string::npos) << role;
        EXPECT_EQ(environment.find(password), std::string::npos) << role;
    }
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(30), 0) << p.output();
}

// An audio library that cannot start (here: a broken sound configuration) leaves the sound card
// offline; the client still comes up and closes as usual.
TEST_F(ProgramTest, AudioLibraryThatCannotStartLeavesTheClientRunning) {
    const fs::path alsaConfig = dir / "broken-alsa.conf";
    std::ofstream(alsaConfig) << "pcm.broken {\n";
    ChildProcess p({HUSHDESK_PATH, "--servers", "127.0.0.1:9"},
                   inFolder(dir, {"ALSA_CONFIG_PATH=" + alsaConfig.string()}));
    ASSERT_TRUE(p.waitForOutput("loading config.", 30)) << p.output();
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(p.wait(0.5)) << "the client ended:\n" << p.output();
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(30), 0) << p.output();
    EXPECT_NE(p.output().find("finished."), std::string::npos) << p.output();
}

// The sound libraries' own lines while they probe for a sound server that is not there.
bool isLibraryNoise(const std::string& line) {
    for (const char* mark :
         {"ALSA lib", "jack", "Jack", "JACK", "Cannot connect to server", "Cannot open"})
        if (line.find(mark) != std::string::npos) return true;
    return false;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A newcomer's first start: no sound server, no server answering. The console carries the
// program's own lines; the libraries' probing (about a hundred lines each time the audio library
// starts, and the card retries it) stays off it.
TEST_F(ProgramTest, AStartWithoutASoundServerKeepsTheConsoleToTheProgramsOwnLines) {
    ChildProcess p({HUSHDESK_PATH, "--servers", "127.0.0.1:9"},
                   inFolder(dir, {"PULSE_SERVER=unix:" + (dir / "no-sound-server").string()}));
    ASSERT_TRUE(p.waitForOutput("loading config.", 30)) << p.output();
    // Long enough for the first retries of the sound card, each a new start of the library.
    for (auto until = std::chrono::steady_clock::now() + 4s;
         std::chrono::steady_clock::now() < until;)
        p.readSome(50);
    ::kill(p.pid(), SIGTERM);
    ASSERT_EQ(p.wait(30), 0) << p.output();

    const std::vector<std::string> lines = linesOf(p.output());
    std::vector<std::string> noise;
    for (const auto& line : lines)
        if (isLibraryNoise(line)) noise.push_back(line);
    EXPECT_LE(noise.size(), 5u) << "first: " << (noise.empty() ? "" : noise.front());
    for (const char* own :
         {"started...", "loading config.", "shutting down audio device...", "finished."})
        EXPECT_NE(p.output().find(own), std::string::npos) << own << "\n" << p.output();
    EXPECT_LT(lines.size(), 40u) << p.output();
}

// A newcomer's first start, as the console shows it: the status line (logged at each change of
// state) names what keeps the audio from streaming. No sound server in every case.
TEST_F(ProgramTest, TheStatusLineNamesWhatKeepsTheAudioFromStreaming) {
    const std::string noSound = "PULSE_SERVER=unix:" + (dir / "no-sound-server").string();
    const int port = closedLoopbackPort();
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> env;
        std::string line;  // the start of the status line
    };
    const std::vector<Case> cases = {
        // The name servers' port is closed: the look-up fails at once, and the line says so.
        {"no server list",
         {HUSHDESK_PATH, "--disable_graph"},
         {noSound, "HUSHLINE_SERVER_LIST_HOST=servers.hushline.invalid",
          "HUSHLINE_DNS_SERVERS=127.0.0.1:9"},
         "status: no server list: could not look up servers.hushline.invalid ("},
        // A listed server that refuses the connection is named with the reason.
        {"no server answering",
         {HUSHDESK_PATH, "--disable_graph", "--servers", "127.0.0.1:" + std::to_string(port)},
         {noSound},
         "status: no server answering: 127.0.0.1:" + std::to_string(port) + " ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess p(c.argv, inFolder(dir, c.env));
        const bool shown = p.waitForOutput(c.line, 30);
        // The sound device's problem follows the network's on the same line.
        const bool withSound = shown && p.waitForOutput("  |  no sound device: ", 10);
        ::kill(p.pid(), SIGTERM);
        EXPECT_EQ(p.wait(30), 0) << p.output();
        EXPECT_TRUE(shown) << p.output();
        EXPECT_TRUE(withSound) << p.output();
        // Logged once per change of state, not once a tick.
        std::size_t statusLines = 0;
        for (const auto& line : linesOf(p.output()))
            if (line.find("status: ") != std::string::npos) ++statusLines;
        EXPECT_LE(statusLines, 4u) << p.output();
    }
}

TEST_F(ProgramTest, VersionPrintsTheWindowTitlesTextAndEnds) {
    const std::string title = std::string(kNameAndVersionPrefix) + std::string(kVersion);
    ChildProcess p({HUSHDESK_PATH, "--version"}, inFolder(dir));
    ASSERT_EQ(p.wait(30), 0) << p.output();
    EXPECT_EQ(p.output(), title + "\n");
    EXPECT_FALSE(fs::exists(dir / "hushline.cfg"));

    // As the value of another option it is only a value: the program starts.
    ChildProcess named({HUSHDESK_PATH, "--recording_name", "--version", "--servers", "127.0.0.1:9"},
                       inFolder(dir, {"PULSE_SERVER=unix:" + (dir / "none").string()}));
    // Its workers start after the stop signals are caught.
    ASSERT_TRUE(named.waitForOutput("started stats process", 30)) << named.output();
    ::kill(named.pid(), SIGTERM);
    EXPECT_EQ(named.wait(30), 0) << named.output();
}

// The device list on the virtual sound card: the numbers --input_type, --input_device and
// --output_device take, printed without starting the interface or the workers.
TEST_F(ProgramTest, ListDevicesPrintsTheNumbersOfTheVirtualSoundCard) {
    const fs::path card = dir / "vsound";
    const std::string prefix = "HUSH_VSOUND_DIR='" + card.string() + "' '" +
                               std::string(HUSH_SOURCE_DIR) + "/scripts/vsound' ";
    testing::CommandResult r = testing::runCommand(prefix + "start 2>&1");
    ASSERT_EQ(r.status, 0) << "the virtual sound card did not start: " << r.output;
    const std::string server = "PULSE_SERVER=unix:" + (card / "native").string();

    ChildProcess p({HUSHDESK_PATH, "--list-devices", "--output_device", "3"},
                   inFolder(dir, {server}));
    const auto status = p.wait(60);
    testing::runCommand(prefix + "stop 2>&1");
    ASSERT_EQ(status, 0) << p.output();
    const std::string& out = p.output();
    for (const char* want :
         {"Sound devices that take one channel of 16-bit audio at 8000 Hz:\n",
          "sound system 0: ALSA  (--input_type 0", "  input devices (--input_device N):\n",
          "  output devices (--output_device N):\n", "  pulse", "  default",
          "This start would use --input_type 0 --input_device 0 --output_device 3.\n"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_EQ(out.find("No usable sound device"), std::string::npos) << out;
    for (const auto& line : linesOf(out)) EXPECT_FALSE(isLibraryNoise(line)) << line;
    EXPECT_EQ(out.find("finished."), std::string::npos) << "no interface was started";
    EXPECT_FALSE(fs::exists(dir / "hushline.cfg"));

    ChildProcess none({HUSHDESK_PATH, "--list-devices"},
                      inFolder(dir, {"PULSE_SERVER=unix:" + (dir / "none").string()}));
    ASSERT_EQ(none.wait(60), 0) << none.output();
    EXPECT_NE(none.output().find("No usable sound device: is the sound server running?"),
              std::string::npos)
        << none.output();
    for (const auto& line : linesOf(none.output())) EXPECT_FALSE(isLibraryNoise(line)) << line;
}

}  // namespace
}  // namespace hush
