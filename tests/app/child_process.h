/*
 * Starts a program with its output on a pipe, waits for a text or for its end, and looks up
 * processes through /proc. Output is collected only while waitForOutput or wait runs, both through
 * readSome, so a child that fills the pipe stalls until one of them is called.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace hush::testing {

// The program under test, run in a folder of its own with its output captured.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& extraEnv = {}) {
        int out[2];
        // Close-on-exec keeps both original ends out of the child; the copies made below on
        // descriptors 1 and 2 do not carry the flag.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        // Ours go first: of two entries with the same name, the first one counts.
        std::vector<std::string> envText = extraEnv;
        // Placed after the caller's entries and before the inherited ones, so a test can override
        // it but the surrounding environment cannot.
        envText.push_back("QT_QPA_PLATFORM=offscreen");
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        std::vector<char*> envp;
        // These pointers lead into the strings of envText, which must not grow or change from here
        // until the spawn.
        for (auto& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& s : args) argp.push_back(s.data());
        argp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Errors share the pipe with normal output, so waitForOutput finds a text on either.
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, a read reports the end once the last process holding
        // the other end has gone.
        outFd = out[0];
    }
    // Kills only a child whose end was not collected yet; after that its number may belong to
    // another process.
    ~ChildProcess() {
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (outFd >= 0) ::close(outFd);
    }

    // Reads output until `text` has appeared or `seconds` have passed.
    bool waitForOutput(const std::string& text, double seconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // readSome may also fail because the output ended, and then waiting longer would bring
            // nothing.
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) break;
        }
        return output.find(text) != std::string::npos;
    }

    // Waits for the process to end (reading its output meanwhile); its exit status or nullopt.
    std::optional<int> wait(double seconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!status && std::chrono::steady_clock::now() < until) {
            // Reading while waiting keeps the child from blocking on a full pipe.
            readSome(20);
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                // A death by signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                endedAt = std::chrono::steady_clock::now();
            }
        }
        // Picks up what was still in the pipe when the child ended, without waiting for more.
        while (readSome(0)) {
        }
        return status;
    }

    // False covers a timeout, the end of the output and an error alike.
    bool readSome(int timeoutMs) {
        pollfd p{outFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(outFd, buf, sizeof(buf));
        if (n <= 0) return false;
        output.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid = -1;
    int outFd = -1;
    std::string output;
    std::optional<int> status;
    // When wait noticed the end, which can be slightly later than the end itself; meaningful only
    // once status is set.
    std::chrono::steady_clock::time_point endedAt;
};

// Children of `parent` with the worker role each was started in ("" when none).
inline std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
        // atoi gives 0 for entries that are not process numbers.
        if (p <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may hold spaces or parentheses itself, so the
        // fields are counted from the last one: "42 (a) b) S 7" leaves "S 7", state and parent.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // A zombie has already ended and only waits to be collected.
        if (ppid != parent || state == 'Z') continue;
        std::ifstream env("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
        std::string var, role;
        // Entries end in a zero byte, and 16 is the length of the prefix, so only the value
        // remains.
        while (std::getline(env, var, '\0')) {
            if (var.rfind("HUSHLINE_WORKER=", 0) == 0) role = var.substr(16);
        }
        out.emplace_back(p, role);
    }
    ::closedir(d);
    return out;
}

// Signal 0 delivers nothing and only checks; a refusal for lack of permission still means the
// process exists.
inline bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace hush::testing
