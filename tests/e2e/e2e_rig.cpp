/*
 * Runs the client, reference servers and sound tools as child processes whose files all live in
 * one scratch folder, and reads their logs and recordings back for the tests. Settings reach the
 * children partly as arguments and partly through this process's environment, which they inherit
 * at start, so startSound has to succeed before anything that uses audio is launched. Users are
 * added to the same file that servers are started with. Injected audio enters at hush_in, and what
 * the client plays is recorded from hush_out. Teardown ends the client and player before the sound
 * server, and removes the folder last.
 */
#include "tests/e2e/e2e_rig.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/audio_analysis.h"

namespace hush::e2e {

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, which callers rely on: it becomes pid 0, an empty log
// or an empty configuration.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Standard output (and error, unless errorFile is given) to outputFile; standard input from
// inputFile, else from /dev/null.
testing::ChildOptions toFiles(const std::string& cwd, const std::string& outputFile,
                              const std::string& errorFile = "",
                              const std::string& inputFile = "") {
    testing::ChildOptions o;
    o.cwd = cwd;
    o.outputFile = outputFile;
    o.errorFile = errorFile;
    o.inputFile = inputFile;
    return o;
}

// Blocks until the command ends, with no time limit. The result is its exit code, or -1 if it
// could not be started or was ended by a signal.
int runCommand(const std::vector<std::string>& argv, const std::string& output) {
    ChildProcess p;
    if (!p.start(argv, toFiles("", output))) return -1;
    while (p.running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return WIFEXITED(p.exitStatus()) ? WEXITSTATUS(p.exitStatus()) : -1;
}

const std::string kVsound = std::string(HUSH_SOURCE_DIR) + "/scripts/vsound";

}  // namespace

bool waitUntil(double timeoutS, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(timeoutS * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last check catches a condition that came true during the final sleep, and gives a zero
    // or negative timeout one try.
    return done();
}

Rig::Rig() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char templ[] = "/tmp/hush-e2e-XXXXXX";
    dir_ = ::mkdtemp(templ);
    vsoundDir_ = dir_ + "/vsound";
    fs::create_directories(clientDir());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

Rig::~Rig() {
    client_.stop(SIGTERM, 10.0);
    injector_.stop();
    if (soundStarted_) {
        // the keep-alive streams inherit the lock that "vsound stop" waits for: end them first
        for (const char* name : {"keepalive_play", "keepalive_record"}) {
            // A missing or empty pid file gives 0, which must not reach kill: pid 0 would signal
            // this whole process group.
            pid_t pid = std::atoi(readFile(vsoundDir_ + "/" + name + ".pid").c_str());
            if (pid > 0) ::kill(pid, SIGTERM);
        }
        ::setenv("HUSH_VSOUND_DIR", vsoundDir_.c_str(), 1);
        runCommand({"bash", kVsound, "stop"}, dir_ + "/vsound-stop.log");
    }
    // Any value of HUSH_E2E_KEEP, even an empty one, keeps the logs and recordings for inspection.
    if (std::getenv("HUSH_E2E_KEEP") == nullptr) fs::remove_all(dir_);
}

std::string Rig::startSound() {
    ::setenv("HUSH_VSOUND_DIR", vsoundDir_.c_str(), 1);
    std::string log = dir_ + "/vsound-start.log";
    // Set before the script runs, so that the destructor also cleans up after a start that failed
    // halfway.
    soundStarted_ = true;
    if (runCommand({"bash", kVsound, "start"}, log) != 0) return "vsound start: " + readFile(log);
    ::setenv("PULSE_SERVER", ("unix:" + vsoundDir_ + "/native").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (vsoundDir_ + "/client.conf").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (vsoundDir_ + "/runtime").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (vsoundDir_ + "/state").c_str(), 1);
    ::setenv("PULSE_COOKIE", (vsoundDir_ + "/cookie").c_str(), 1);
    return {};
}

// Returns only once the old server is dead, so a following startSound does not meet it still
// running.
bool Rig::killSoundServer() {
    const pid_t pid = std::atoi(readFile(vsoundDir_ + "/pulseaudio.pid").c_str());
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
    // vsound started it, so the reaping is not ours: wait until it is gone from the table.
    return waitUntil(5, [&] {
        // The stat line reads like "4242 (pulseaudio) Z 1 ...". The name may itself hold a
        // bracket, so the last one is sought, and the state letter stands two characters after it.
        // A zombie counts as gone, since only its parent can reap it.
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    });
}

// The command reaches this rig's server through the PULSE_ variables that startSound set. Going
// through sh allows pipes and substitutions.
int Rig::soundCommand(const std::string& command) {
    return runCommand({"sh", "-c", command}, dir_ + "/sound-command.log");
}

bool Rig::addUser(const std::string& name, const std::string& password) {
    return runCommand({REFSERVER_PATH, "--users", dir_ + "/users.json", "--cost",
                       std::to_string(kUserCost), "--add-user", name + ":" + password},
                      dir_ + "/add-user.log") == 0;
}

// The name keys the log and recording folder, so servers whose logs are to be told apart need
// different names. Extra arguments follow the fixed ones. Null means the server did not start.
std::unique_ptr<hush::testing::ServerProcess> Rig::startServer(const std::string& name,
                                                               const std::string& address, int port,
                                                               std::vector<std::string> extra) {
    auto server = std::make_unique<hush::testing::ServerProcess>();
    std::vector<std::string> args{"--address",    address,
                                  "--port",       std::to_string(port),
                                  "--users",      dir_ + "/users.json",
                                  "--log",        serverLogPath(name),
                                  "--record-dir", dir_ + "/" + name + "-rec"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!server->start(REFSERVER_PATH, args)) return nullptr;
    return server;
}

std::string Rig::serverLogPath(const std::string& name) const {
    return dir_ + "/" + name + ".jsonl";
}

std::vector<nlohmann::json> Rig::serverLog(const std::string& name) const {
    std::vector<nlohmann::json> out;
    std::istringstream in(readFile(serverLogPath(name)));
    std::string line;
    while (std::getline(in, line)) {
        // The server may be in the middle of writing its last line. Parsing without exceptions
        // skips such a fragment, and since each call reads the whole file afresh, a later call
        // picks up the finished line.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

std::vector<nlohmann::json> Rig::entries(const std::string& name, const std::string& key,
                                         const std::string& value) const {
    std::vector<nlohmann::json> out;
    // Values must match exactly, padding included, as in "feed    ". The string check comes first
    // because get would throw on a number; such fields simply do not match.
    for (auto& e : serverLog(name))
        if (e.contains(key) && e[key].is_string() && e[key].get<std::string>() == value)
            out.push_back(e);
    return out;
}

bool Rig::startClient(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{HUSHDESK_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string inputFile = dir_ + "/client-input";
    // Rewritten at every start, even for empty input, so that a password given to an earlier run
    // is not fed to the next. The temporary stream closes at the end of this statement, before the
    // client opens the file.
    std::ofstream(inputFile, std::ios::binary | std::ios::trunc) << input;
    return client_.start(argv, toFiles(clientDir(), dir_ + "/client.log", "", inputFile));
}

std::string Rig::clientOutput() const {
    return readFile(dir_ + "/client.log");
}

nlohmann::json Rig::clientConfig() const {
    auto j = nlohmann::json::parse(readFile(clientDir() + "/hushline.cfg"), nullptr, false);
    // An absent or half-written file gives an empty object, so tests can poll with value() and its
    // defaults, which would throw on a non-object.
    return j.is_discarded() ? nlohmann::json::object() : j;
}

// Returns as soon as the player is started, not when the samples have been played. The WAV must be
// complete before that, as paplay reads it from disk.
bool Rig::inject(const std::vector<std::int16_t>& samples) {
    std::string wav = dir_ + "/inject.wav";
    if (!writeWav(wav, samples)) return false;
    return injector_.start({"paplay", "-d", "hush_in", "--latency-msec=100", wav},
                           toFiles("", dir_ + "/paplay.log"));
}

// Blocks for the given time while both monitors are recorded at 8000 Hz, mono, 16 bits, the layout
// readRaw and kRate assume. The recorders start one after the other, so a gap between their starts
// becomes part of the lag measured later.
bool Rig::record(double seconds, std::vector<std::int16_t>& played,
                 std::vector<std::int16_t>& captured) {
    auto parec = [](const std::string& device) {
        return std::vector<std::string>{"parec",
                                        "-d",
                                        device,
                                        "--rate=8000",
                                        "--channels=1",
                                        "--format=s16le",
                                        "--latency-msec=20"};
    };
    std::string outRaw = dir_ + "/played.raw", inRaw = dir_ + "/captured.raw";
    // Old recordings go first, so that samples from an earlier call cannot be taken for this
    // one's.
    fs::remove(outRaw);
    fs::remove(inRaw);
    ChildProcess out, in;
    if (!out.start(parec("hush_out.monitor"), toFiles("", outRaw, dir_ + "/parec.log")))
        return false;
    if (!in.start(parec("hush_in.monitor"), toFiles("", inRaw, dir_ + "/parec.log"))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    out.stop(SIGINT, 2.0);
    in.stop(SIGINT, 2.0);
    played = readRaw(outRaw);
    captured = readRaw(inRaw);
    return !played.empty() && !captured.empty();
}

}  // namespace hush::e2e
