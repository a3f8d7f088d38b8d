#pragma once
// A program a test starts: in a folder of its own, with extra environment entries, its standard
// input from a pipe, a file or /dev/null, and its output captured through a pipe or written to a
// file. It is stopped by its own pid only (a signal, then SIGKILL after a grace period), and the
// destructor stops it if it still runs.

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hush::testing {

struct ChildOptions {
    std::string cwd;                    // "" keeps the test's folder
    std::vector<std::string> env;       // "NAME=value": these win over the inherited environment
    std::vector<std::string> unsetEnv;  // names left out of the inherited environment
    bool inputPipe = false;             // standard input from writeInput(), else from inputFile
    std::string inputFile;              // "" is /dev/null
    // Standard output (and error, unless errorFile is given or keepError is set) goes to this
    // file, appended; "" captures it through a pipe into output().
    std::string outputFile;
    std::string errorFile;
    bool keepError = false;  // standard error stays the test's own
};

class ChildProcess {
  public:
    ChildProcess() = default;
    // Starts at once; see start().
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // argv[0] without a slash is looked up in PATH. A running child is stopped first. False when
    // the program could not be started.
    bool start(const std::vector<std::string>& argv, const ChildOptions& options);

    // Kept after the child has ended, as it was.
    pid_t pid() const { return pid_; }
    bool running();
    // Signals the child and waits up to graceS for it to end, then kills it; true when it ended
    // within the grace period.
    bool stop(int signal = SIGTERM, double graceS = 8.0);
    // Waits for the child to end (reading its output meanwhile); its exit code (128 + the
    // signal's number when a signal ended it) or nullopt after `seconds`.
    std::optional<int> wait(double seconds);
    // The status as waitpid gave it, once the child has ended.
    int exitStatus() const { return rawStatus_; }
    std::chrono::steady_clock::time_point endedAt() const { return endedAt_; }

    // Captured output: reads what is there within timeoutMs; false when nothing came.
    bool readSome(int timeoutMs);
    // Reads until `text` has appeared in the output or `seconds` have passed.
    bool waitForOutput(const std::string& text, double seconds);
    // The next whole line of output not yet returned by readLine ("" after timeoutS).
    std::string readLine(double timeoutS);
    const std::string& output() const { return output_; }
    bool writeInput(const std::string& text);

  private:
    void noteEnd(int status);
    void closePipes();

    pid_t pid_ = -1;
    bool ended_ = false;
    int inFd_ = -1;
    int outFd_ = -1;
    int rawStatus_ = 0;
    std::optional<int> exitCode_;
    std::chrono::steady_clock::time_point endedAt_;
    std::string output_;
    std::size_t lineStart_ = 0;
};

// Children of `parent` with the worker role each was started in ("" when none).
std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t parent);

bool processExists(pid_t pid);

}  // namespace hush::testing
