#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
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

// The longest message text a log line keeps, in bytes. Far longer than any line the program
// writes itself (the longest, a device or model list, run to a few hundred bytes); a longer text
// is someone's data, and a line is the unit that the log history, the repeat counter and the
// servers' "log     " messages hold, so it is cut here once for all of them.
constexpr std::size_t kMaxLogTextBytes = 2048;

// `text` cut to at most `maxBytes` bytes at a character boundary, marked with the whole length
// ("… (200000 bytes)"); a text that fits is returned unchanged.
std::string cutLogText(std::string_view text, std::size_t maxBytes = kMaxLogTextBytes);

// A number with one decimal, rounded (100 -> "100.0", 2.46 -> "2.5"): seconds
// and percentages in log lines, messages and file names.
std::string formatRound1(double v);

// The configuration file's text: one JSON object in key order, ", " and ": " between items, no
// indentation, non-ASCII escaped.
std::string configText(const ConfigDict& value);

// Replaces the file at `path` with `content` through a temporary file in the same folder renamed
// over it, readable by the owner only. False on any failure (the old file is then untouched),
// with the system's reason in `reason` when given ("Read-only file system").
bool writeFileReplacing(const std::string& path, std::string_view content,
                        std::string* reason = nullptr);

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

    // Writes the given dictionary to configFileName. It takes no lock on the dictionary: give it a
    // copy, or one that no other thread changes; the run context's confDict is saved through
    // configSaveWith (core/shared/configuration.h), which takes its lock. Every failure is logged;
    // the first of a run of failures is also shown to the user with the file's path and the
    // reason.
    void save_config(const ConfigDict& confDict);
    // Applies `edit` to the run context's confDict under confDictLock and writes the dictionary as
    // the edit left it. Saves from several threads are written one after the other in the order
    // in which they took the dictionary, so the file never goes back to an older one. Neither
    // save may be called with confDictLock held.
    void saveConfigWith(const std::function<void(ConfigDict&)>& edit);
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

    // Writes one rendered dictionary while `writing` holds saveLock_, and releases it before any
    // failure is logged.
    void writeConfigText(const std::string& text, std::unique_lock<std::mutex>& writing);

    std::unique_ptr<RepeatedLines> repeats_;
    // One configuration file write at a time; taken before confDictLock, never while it is held.
    std::mutex saveLock_;
    // The last save failed: the user has been told, and is told again only after a success.
    std::atomic<bool> saveFailing_{false};
};

}  // namespace hush
