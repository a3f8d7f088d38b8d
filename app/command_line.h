#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "core/shared/run_context.h"

namespace hush {

// What the program does after parsing: go on, or stop with `exitCode` after printing `output`
// (to standard output when exitCode is 0, as for --help; else to standard error).
struct ParseResult {
    bool proceed = false;
    int exitCode = 0;
    std::string output;
};

// The exit status of a command line that does not parse, and of a configuration whose values
// cannot serve as option defaults.
inline constexpr int kUsageExitStatus = 2;

// The environment variable that gives the password when --password is absent.
inline constexpr const char* kPasswordVariable = "HUSHLINE_PASSWORD";

// Parses the options (argv[0] is the program name) into the option fields of `args`; the
// configuration supplies the defaults marked so in the option table. The password is
// `--password TEXT`; `--password -` reads one line from `passwordInput`; without --password it
// is HUSHLINE_PASSWORD from the environment, if set.
ParseResult parseCommandLine(const std::vector<std::string>& argv, const ConfigDict& conf,
                             RunContext& args, std::istream& passwordInput = std::cin);

// The version option: prints versionLine() (the window title's text) and exits 0.
inline constexpr const char* kVersionOption = "--version";
std::string versionLine();

// Whether the command line asks only for the version: the program then prints it before any
// start-up line and ends, as a version query is expected to.
bool asksForVersion(const std::vector<std::string>& argv);

// Overwrites the bytes of every --password value in the process's own argv, so the password
// no longer shows in ps or /proc/<pid>/cmdline. Call after copying the arguments.
void hidePasswordArguments(int argc, char** argv);

// Stores the configuration in args.confDict and derives the run fields and constants from the
// parsed options: clears the stored hash when a password is given, copies --filter_num, sets
// STATUS to loading.
void deriveRunContext(RunContext& args, ConfigDict conf);

}  // namespace hush
