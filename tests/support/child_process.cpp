/*
 * Runs a program through posix_spawn, exchanges text with it over pipes and collects its exit
 * status. start() clears the previous run's state, then keeps the parent's pipe ends. running()
 * polls waitpid, and stop() and wait() build on it; whichever call reaps the child records that
 * through noteEnd(), after which the pid is neither waited for nor signalled again. Output gathers
 * in output_ through readSome(), where waitForOutput() and readLine() search it. The object has no
 * lock, so it belongs to one thread at a time.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace hush::testing {

namespace {

// The '=' must follow the name directly, so unsetting PATH leaves PATHEXT=x alone.
bool named(const std::string& entry, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (entry.size() > n.size() && entry.compare(0, n.size(), n) == 0 && entry[n.size()] == '=')
            return true;
    return false;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    start(argv, options);
}

ChildProcess::~ChildProcess() {
    stop();
    closePipes();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const ChildOptions& options) {
    stop();
    closePipes();
    output_.clear();
    lineStart_ = 0;
    exitCode_.reset();
    rawStatus_ = 0;
    ended_ = false;
    if (argv.empty()) return false;

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of every program the test starts; the dup2 actions
    // below give the child copies without the flag.
    if (options.inputPipe && ::pipe2(in, O_CLOEXEC) != 0) return false;
    if (options.outputFile.empty() && ::pipe2(out, O_CLOEXEC) != 0) {
        if (in[0] >= 0) {
            ::close(in[0]);
            ::close(in[1]);
        }
        return false;
    }

    // Ours go first: of two entries with the same name, the first one counts.
    std::vector<std::string> envText = options.env;
    for (char** e = environ; *e; ++e)
        if (!named(*e, options.unsetEnv)) envText.emplace_back(*e);
    // The pointers reach into envText and args, so neither vector may change before the spawn call
    // returns.
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder first: relative file names are the child's.
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    if (options.inputPipe) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        const std::string input = options.inputFile.empty() ? "/dev/null" : options.inputFile;
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    }
    if (options.outputFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    if (!options.errorFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    } else if (!options.keepError) {
        // Must come after the actions for descriptor 1: they run in order, and 2 becomes a copy of
        // whatever 1 is by then.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    const int rc =
        ::posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own copies now. Were out[1] left open here, the output pipe would never
    // report end of file.
    if (in[0] >= 0) ::close(in[0]);
    if (out[1] >= 0) ::close(out[1]);
    inFd_ = in[1];
    outFd_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        closePipes();
        return false;
    }
    return true;
}

void ChildProcess::noteEnd(int status) {
    rawStatus_ = status;
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The moment the end was noticed, which can be later than the end itself.
    endedAt_ = std::chrono::steady_clock::now();
    ended_ = true;
}

bool ChildProcess::running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        noteEnd(status);
        return false;
    }
    return true;
}

bool ChildProcess::stop(int signal, double graceS) {
    // An unreaped child keeps its pid, so after this check the signals below cannot reach a
    // stranger.
    if (!running()) return true;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceS);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    noteEnd(status);
    return false;
}

std::optional<int> ChildProcess::wait(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running() && std::chrono::steady_clock::now() < until) {
        // Reading keeps the child from blocking on a full pipe. The short sleep stops a busy loop
        // when there is no pipe or it is at end of file, where poll returns at once.
        if (outFd_ < 0 || !readSome(20)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Collects what the child wrote just before it ended.
    while (readSome(0)) {
    }
    return exitCode_;
}

bool ChildProcess::readSome(int timeoutMs) {
    if (outFd_ < 0) return false;
    pollfd p{outFd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(outFd_, buf, sizeof(buf));
    // End of file and errors give false, just like a timeout.
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Less than 1 ms left truncates to 0 and ends the wait.
        if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) break;
    }
    return output_.find(text) != std::string::npos;
}

std::string ChildProcess::readLine(double timeoutS) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutS);
    for (;;) {
        // With "ab\ncd" captured, the first call returns "ab" and moves lineStart_ to 3; "cd"
        // stays until its newline arrives. A blank line returns "" too, the same as a timeout.
        const auto nl = output_.find('\n', lineStart_);
        if (nl != std::string::npos) {
            std::string line = output_.substr(lineStart_, nl - lineStart_);
            lineStart_ = nl + 1;
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return {};
    }
}

bool ChildProcess::writeInput(const std::string& text) {
    if (inFd_ < 0) return false;
    // A partial write returns false, though some bytes have gone out.
    return ::write(inFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::closePipes() {
    for (int* fd : {&inFd_, &outFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
        // Names that are not numbers, such as "self", become 0 and are skipped.
        if (p <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name may itself contain ')', so the last one counts: in "12 (a) b) S 7" the
        // state is S and the parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent || state == 'Z') continue;
        std::ifstream env("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
        std::string var, role;
        while (std::getline(env, var, '\0')) {
            // 16 is the length of the prefix, '=' included.
            if (var.rfind("HUSHLINE_WORKER=", 0) == 0) role = var.substr(16);
        }
        out.emplace_back(p, role);
    }
    ::closedir(d);
    return out;
}

bool processExists(pid_t pid) {
    // Signal 0 delivers nothing and just tests the pid. A refusal for lack of permission still
    // means it exists, and so does a zombie.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace hush::testing
