/*
 * Turns values into log lines, sends those lines where their flags say, and saves the
 * configuration. Values become text through the appendLogValue overloads; logLine cuts that text,
 * asks RepeatedLines whether it passes and hands the result to route, which stamps it and feeds
 * the two queues and the sink. Saving renders the dictionary with configText and swaps the file in
 * through writeFileReplacing, one save at a time under saveLock_. A failed save is itself reported
 * as a log line, after that lock is released.
 */
#include "core/shared/shared_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/shared/clock.h"
#include "core/shared/protocol_words.h"
#include "core/shared/repeated_lines.h"
#include "core/shared/shared_sink.h"

namespace hush {

namespace {

// Lays out the shortest round-trip digits of a real the way the listener's tools print reals:
// positional between 1e-4 and 1e16 with at least one decimal, otherwise d.ddde+XX.
void appendShortestReal(std::string& text, const char* sci, std::size_t len) {
    // sci is "[-]d[.ddd]e[+-]XX" from to_chars in scientific form.
    std::string_view s(sci, len);
    std::string sign;
    if (!s.empty() && s[0] == '-') {
        sign = "-";
        s.remove_prefix(1);
    }
    const auto ePos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, ePos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    // from_chars accepts a minus sign but no plus, so a '+' has to be skipped first.
    std::from_chars(s.data() + ePos + 1 + (s[ePos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    text += sign;
    if (exp >= -4 && exp < 16) {
        const int nDigits = static_cast<int>(digits.size());
        // The digits are placed by exponent: 1.23e-03 gives "0." + "00" + "123"; 1.5e+03 gives
        // "15" + "00" + ".0"; 1.25e+01 splits into "12" and "5" around the point.
        if (exp < 0) {
            text += "0.";
            text.append(static_cast<std::size_t>(-exp - 1), '0');
            text += digits;
        } else if (exp + 1 >= nDigits) {
            text += digits;
            text.append(static_cast<std::size_t>(exp + 1 - nDigits), '0');
            text += ".0";
        } else {
            text.append(digits, 0, static_cast<std::size_t>(exp + 1));
            text += '.';
            text.append(digits, static_cast<std::size_t>(exp + 1));
        }
        return;
    }
    text += digits[0];
    if (digits.size() > 1) {
        text += '.';
        text.append(digits, 1);
    }
    char expText[16];
    std::snprintf(expText, sizeof(expText), "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    text += expText;
}

template <class Real>
void appendReal(std::string& text, Real value) {
    // NaN and infinity are handled here because to_chars gives them no exponent, which the layout
    // step relies on finding.
    if (std::isnan(value)) {
        text += "nan";
        return;
    }
    if (std::isinf(value)) {
        text += value < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
    appendShortestReal(text, buf, static_cast<std::size_t>(r.ptr - buf));
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned min = 0;
    // Lead bytes 0xc0, 0xc1 and above 0xf4 cannot start a valid sequence. min is the smallest code
    // point that needs n bytes, used below to refuse overlong forms.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for n of 2, 3 or 4. For
    // e2 82 ac the value goes 0x2, 0x82, 0x20ac.
    unsigned cp = c & (0xff >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

std::string localTimeStamp() {
    // Seconds and microseconds come from this one clock reading, so the fraction belongs to the
    // second printed before it.
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
        1000000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof(buf) - n, ".%06lld", static_cast<long long>(micros));
    return buf;
}

}  // namespace

// --- value texts ---------------------------------------------------------------------------------

void appendLogValue(std::string& text, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            text += "\\n";
            ++i;
        } else if (c == '\r') {
            text += "\\r";
            ++i;
        } else if (c == '\t') {
            text += "\\t";
            // Valid UTF-8 is copied whole and stays readable; a stray or cut-off byte falls
            // through to the \x form, one byte at a time, so the scan picks up again at the next
            // byte.
            ++i;
        } else if (const std::size_t n = c >= 0x80 ? utf8Length(value, i) : 0; n > 0) {
            text.append(value.substr(i, n));
            i += n;
        } else {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 0xf];
            ++i;
        }
    }
}

void appendLogValue(std::string& text, OutsideInput value) {
    if (value.bytes.size() <= OutsideInput::kPrefixBytes) {
        appendLogValue(text, value.bytes);
        return;
    }
    // The cut may fall inside a character; its leftover bytes then appear as \x escapes. The
    // prefix can grow to four times its size, 256 bytes, when each byte needs escaping.
    appendLogValue(text, value.bytes.substr(0, OutsideInput::kPrefixBytes));
    text += "… (";
    text += std::to_string(value.bytes.size());
    text += " bytes)";
}

std::string formatRound1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.1f", v);
    return buf;
}

std::string cutLogText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Back to the start of a character, so the cut never leaves half of one.
    std::size_t keep = maxBytes;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xc0) == 0x80) --keep;
    // keep now sits on a character's first byte: "aé" is three bytes, and a limit of 2 moves back
    // to 1 and keeps "a". The marker comes on top of maxBytes, so the result can be longer than
    // the limit.
    std::string out(text.substr(0, keep));
    out += "… (";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

void appendLogValue(std::string& text, const std::string& value) {
    appendLogValue(text, std::string_view(value));
}

// Without this overload a string literal would convert to bool and print as True. A null pointer
// prints as None.
void appendLogValue(std::string& text, const char* value) {
    appendLogValue(text, value ? std::string_view(value) : std::string_view("None"));
}

void appendLogValue(std::string& text, bool value) {
    text += value ? "True" : "False";
}

void appendLogValue(std::string& text, double value) {
    appendReal(text, value);
}

// Kept apart from double so the digits are the shortest for a float: 0.1f prints as 0.1, not
// 0.10000000149011612.
void appendLogValue(std::string& text, float value) {
    appendReal(text, value);
}

void appendLogValue(std::string& text, long long value) {
    text += std::to_string(value);
}

void appendLogValue(std::string& text, unsigned long long value) {
    text += std::to_string(value);
}

// --- shared_functions ----------------------------------------------------------------------------

shared_functions::shared_functions(RunContext& args)
    : args(args), repeats_(std::make_unique<RepeatedLines>()) {}

// Defined here because the header only declares RepeatedLines, and unique_ptr needs the full type
// to delete it.
shared_functions::~shared_functions() = default;

void shared_functions::logLine(LogOpts opts, std::string_view messageText) {
    logLine(opts, messageText, messageText);
}

void shared_functions::logLine(LogOpts opts, std::string_view messageText,
                               std::string_view repeatKey) {
    // Declared out here because messageText and repeatKey may be pointed at them until the end of
    // the call.
    std::string cutText, cutKey;
    if (messageText.size() > kMaxLogTextBytes) {
        cutText = cutLogText(messageText);
        messageText = cutText;
    }
    // The length that the cut adds to the key does not split kinds, since runs of digits are
    // folded when the kind is looked up.
    if (repeatKey.size() > kMaxLogTextBytes) {
        cutKey = cutLogText(repeatKey);
        repeatKey = cutKey;
    }
    const RepeatedLines::Admission a =
        repeats_->admit(opts, repeatKey, messageText, steadySeconds());
    // Summaries belong to a window that ended before this line came, so they go out first. They go
    // straight to route and are not counted as lines themselves.
    for (const RepeatedLines::Line& summary : a.summaries) route(summary.opts, summary.text);
    if (a.pass) route(opts, messageText);
}

void shared_functions::flushRepeatedLines() {
    for (const RepeatedLines::Line& summary : repeats_->flush(steadySeconds()))
        route(summary.opts, summary.text);
}

// The stamp is taken here, so a summary carries the time it is logged and not that of the lines it
// counts. Lines for the servers are dropped, not held back, until the run is ready.
void shared_functions::route(LogOpts opts, std::string_view messageText) {
    std::string line = localTimeStamp();
    line += ' ';
    line += messageText;
    if (opts.forConsole) logMessageQ.enqueue(line);
    if (opts.forUser) displayMessageQ.enqueue(line);
    if (opts.forServer && args.ready()) sendToServers(opts, line);
}

void shared_functions::sendToServers(LogOpts opts, const std::string& line) {
    if (sink == nullptr) return;
    std::string message(tcpcmd::log);
    message += line;
    sink->sendToServers(message, opts.forAllServers);
}

bool shared_functions::system_done() {
    // While the run is still loading the answer is false, whatever the sink would say.
    if (!args.ready()) return false;
    return sink != nullptr && sink->componentDone();
}

// Containers are laid out by hand, since a compact dump puts no space after its separators;
// {"a":[1,2]} comes out as {"a": [1, 2]}. Invalid UTF-8 is replaced, where the default handler
// would throw and lose the save.
std::string configText(const ConfigDict& value) {
    switch (value.type()) {
        case ConfigDict::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += ConfigDict(key).dump(-1, ' ', true, ConfigDict::error_handler_t::replace);
                out += ": ";
                out += configText(item);
            }
            return out + "}";
        }
        case ConfigDict::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                out += configText(item);
            }
            return out + "]";
        }
        default:
            return value.dump(-1, ' ', true, ConfigDict::error_handler_t::replace);
    }
}

bool writeFileReplacing(const std::string& path, std::string_view content, std::string* reason) {
    // Written beside the old file and renamed over it, so a crash never leaves half a file,
    // and owner-only because it holds the login hash.
    const auto slash = path.rfind('/');
    // Keeps the trailing slash; a bare file name gives an empty folder, so the temporary file
    // lands in the working directory. rename needs both names on one file system.
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string tmp = dir + ".hushline.cfg.XXXXXX";
    int failure = 0;  // the errno of the first step that failed
    const auto check = [&failure](bool stepOk) {
        // Only the first failure is kept, so the later close and unlink cannot replace the reason
        // that is reported.
        if (!stepOk && failure == 0) failure = errno != 0 ? errno : EIO;
        return stepOk;
    };
    const auto fail = [&] {
        if (reason) *reason = std::error_code(failure, std::generic_category()).message();
        return false;
    };
    // mkostemp writes the chosen name into tmp, which rename and unlink use below.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (!check(fd >= 0)) return fail();
    bool ok = check(::fchmod(fd, 0600) == 0);
    std::string_view rest = content;
    while (ok && !rest.empty()) {
        // write may take only part of the data, so the loop goes on with the rest; an interrupted
        // call is simply repeated.
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the reason text.
            if (n == 0) errno = ENOSPC;
            ok = check(false);
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && check(::fsync(fd) == 0);
    // close stands first in the expression so that it runs even after an earlier step has failed.
    ok = check(::close(fd) == 0) && ok;
    ok = ok && check(::rename(tmp.c_str(), path.c_str()) == 0);
    if (ok) return true;
    ::unlink(tmp.c_str());
    return fail();
}

void shared_functions::save_config(const ConfigDict& confDict) {
    const std::string text = configText(confDict);
    std::unique_lock<std::mutex> writing(saveLock_);
    writeConfigText(text, writing);
}

void shared_functions::saveConfigWith(const std::function<void(ConfigDict&)>& edit) {
    // The save lock is taken first and held until the file is written, so saves reach the file in
    // the order in which they took the dictionary and the last one holds every change.
    std::unique_lock<std::mutex> writing(saveLock_);
    std::string text;
    {
        std::lock_guard<std::mutex> g(args.confDictLock);
        // Edited as a copy, so an edit that throws leaves the dictionary as it was.
        ConfigDict next = args.confDict;
        edit(next);
        // Rendered before the dictionary is replaced and while confDictLock is held; the slow file
        // write comes after that lock is released. If the write fails, the edit still stands in
        // memory.
        text = configText(next);
        args.confDict = std::move(next);
    }
    writeConfigText(text, writing);
}

void shared_functions::writeConfigText(const std::string& text,
                                       std::unique_lock<std::mutex>& writing) {
    std::string reason;
    const bool written = writeFileReplacing(configFileName, text, &reason);
    // The file work is over, so another save can go ahead while this one logs its failure.
    writing.unlock();
    if (written) {
        saveFailing_.store(false);
        return;
    }
    // A save that keeps failing (every device change, every login) is told to the user once, and
    // again only after a save has worked in between; the log has every one.
    if (saveFailing_.exchange(true)) {
        // Default flags: this goes to the console log and the servers, not to the user's display.
        uLog("error: could not save config file");
        return;
    }
    std::error_code ec;
    // The error_code form does not throw; if the path cannot be resolved, the plain file name is
    // shown instead.
    const std::filesystem::path where = std::filesystem::absolute(configFileName, ec);
    uLog(LogOpts{.forUser = true}, "error: could not save config file",
         (ec ? configFileName : where.string()) + ":", reason);
}

}  // namespace hush
