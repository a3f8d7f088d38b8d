#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/shared/fifo_queue.h"
#include "core/shared/run_context.h"

namespace hush {

class RepeatedLines;
class SharedSink;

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

// Bytes from outside the program (a datagram, a server's message, a DNS record) inside a
// log line: a short escaped prefix and, when cut, the whole length ("… (60000 bytes)"), so that
// no peer can make a log line, and the history and server traffic behind it, as big as it likes.
struct OutsideInput {
    static constexpr std::size_t kPrefixBytes = 64;
    std::string_view bytes;
};
void appendLogValue(std::string& text, OutsideInput value);

// A log line's message text, and the key under which its repeats are counted: the same text
// with outside input left out, so junk that differs in every datagram is still one kind of line.
struct LogText {
    std::string text;
    std::string repeatKey;

    template <class V>
    void add(const V& value) {
        // A space only when the text so far is not empty: an empty first value leaves none.
        const bool space = !text.empty();
        if (space) text += ' ';
        const std::size_t start = text.size();
        appendLogValue(text, value);
        if (space) repeatKey += ' ';
        if constexpr (std::is_same_v<V, OutsideInput>) {
            repeatKey += "…";
        } else {
            repeatKey.append(text, start);
        }
    }
};

template <class... Values>
LogText joinLogValues(const Values&... values) {
    LogText out;
    (out.add(values), ...);
    return out;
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
    ~shared_functions();

    template <class... Values>
    void uLog(const Values&... values) {
        uLog(LogOpts{}, values...);
    }

    template <class... Values>
    void uLog(LogOpts opts, const Values&... values) {
        const LogText t = joinLogValues(values...);
        logLine(opts, t.text, t.repeatKey);
    }

    // Routes one finished message text (the values already joined) with the given flags. A line
    // repeated many times a second is counted and summarised once a second (RepeatedLines);
    // `repeatKey` names its kind, by default the text itself.
    void logLine(LogOpts opts, std::string_view messageText);
    void logLine(LogOpts opts, std::string_view messageText, std::string_view repeatKey);
    // Logs the summaries of repeats whose second has ended; called about every 0.1 s so the count
    // of a flood that has stopped is not left unsaid.
    void flushRepeatedLines();

    // Writes the dictionary to configFileName. Given args.confDict it takes confDictLock while it
    // reads it, so callers must not hold that lock when they call.
    void save_config(const ConfigDict& confDict);
    bool system_done();

    RunContext& args;
    // Where lines for the servers go and where system_done looks; installed by the program's
    // wiring before the engine runs, never changed after.
    SharedSink* sink = nullptr;
    FifoQueue<std::string> logMessageQ;
    FifoQueue<std::string> displayMessageQ;
    // Always "hushline.cfg" in the working directory in the program; tests point it elsewhere.
    std::string configFileName = "hushline.cfg";

  private:
    void route(LogOpts opts, std::string_view messageText);
    void sendToServers(LogOpts opts, const std::string& line);

    std::unique_ptr<RepeatedLines> repeats_;
};

}  // namespace hush
