#pragma once

#include <string>
#include <string_view>

#include <concurrentqueue/concurrentqueue.h>

#include "core/shared/run_context.h"

namespace hush {

// The four routing flags of a log line, given by name: uLog(LogOpts{.forUser = true}, "x", 1).
struct LogOpts {
    bool forServer = true;
    bool forUser = false;
    bool forConsole = true;
    bool forAllServers = false;
};

// Appends the ordinary text form of one log value: whole numbers plain, reals in their shortest
// round-trip form, flags as True/False, byte strings with non-printable bytes escaped.
void appendLogValue(std::string& text, std::string_view value);
void appendLogValue(std::string& text, const std::string& value);
void appendLogValue(std::string& text, const char* value);
void appendLogValue(std::string& text, bool value);
void appendLogValue(std::string& text, double value);
void appendLogValue(std::string& text, float value);
void appendLogValue(std::string& text, long long value);
void appendLogValue(std::string& text, unsigned long long value);
inline void appendLogValue(std::string& text, int value) {
    appendLogValue(text, (long long)value);
}
inline void appendLogValue(std::string& text, long value) {
    appendLogValue(text, (long long)value);
}
inline void appendLogValue(std::string& text, unsigned value) {
    appendLogValue(text, (unsigned long long)value);
}
inline void appendLogValue(std::string& text, unsigned long value) {
    appendLogValue(text, (unsigned long long)value);
}

// The configuration file's text: one JSON object in key order, ", " and ": " between items, no
// indentation, non-ASCII escaped.
std::string configText(const ConfigDict& value);

// Replaces the file at `path` with `content` through a temporary file in the same folder renamed
// over it, readable by the owner only. False on any failure (the old file is then untouched).
bool writeFileReplacing(const std::string& path, std::string_view content);

// Logging, configuration saving and the shutdown test, for every component.
class shared_functions {
  public:
    explicit shared_functions(RunContext& args);

    template <class... Values>
    void uLog(const Values&... values) {
        uLog(LogOpts{}, values...);
    }

    template <class... Values>
    void uLog(LogOpts opts, const Values&... values) {
        std::string text;
        (appendWithSpace(text, values), ...);
        logLine(opts, text);
    }

    // Routes one finished message text (the values already joined) with the given flags.
    void logLine(LogOpts opts, std::string_view messageText);

    // Writes the dictionary to configFileName. Given args.confDict it takes confDictLock while it
    // reads it, so callers must not hold that lock when they call.
    void save_config(const ConfigDict& confDict);
    bool system_done();

    RunContext& args;
    moodycamel::ConcurrentQueue<std::string> logMessageQ;
    moodycamel::ConcurrentQueue<std::string> displayMessageQ;
    // Always "hushline.cfg" in the working directory in the program; tests point it elsewhere.
    std::string configFileName = "hushline.cfg";

  private:
    void sendToServers(LogOpts opts, const std::string& line);

    template <class V>
    static void appendWithSpace(std::string& text, const V& value) {
        std::string part;
        appendLogValue(part, value);
        if (!text.empty()) text += ' ';
        text += part;
    }
};

}  // namespace hush
