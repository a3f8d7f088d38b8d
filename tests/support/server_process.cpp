/*
 * Starts the server as a child and talks to it in lines: start() learns the port from the first
 * line printed, and admin() pairs one written line with the next line read.
 */
#include "tests/support/server_process.h"

#include <cstdlib>

namespace hush::testing {

bool ServerProcess::start(const std::string& binary, const std::vector<std::string>& args,
                          double timeoutS) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    // Cleared first, so a failed restart does not leave the earlier port showing.
    port_ = 0;
    ChildOptions options;
    options.inputPipe = true;
    options.keepError = true;
    if (!process_.start(argv, options)) return false;
    const std::string line = process_.readLine(timeoutS);
    const auto at = line.find("listening on ");
    if (at == std::string::npos) return false;
    const auto colon = line.find(':', at);
    port_ = std::atoi(line.c_str() + colon + 1);
    return port_ > 0;
}

std::string ServerProcess::admin(const std::string& line, double timeoutS) {
    if (!process_.writeInput(line + "\n")) return {};
    return process_.readLine(timeoutS);
}

}  // namespace hush::testing
