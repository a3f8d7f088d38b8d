#pragma once
// Runs a shell command line for a test and collects what it prints on standard output.
#include <cstdio>
#include <string>

namespace hush::testing {

struct CommandResult {
    int status = -1;  // as pclose returns it; -1 when the command could not be started
    std::string output;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult r;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) r.output += buf;
    r.status = pclose(f);
    return r;
}

}  // namespace hush::testing
