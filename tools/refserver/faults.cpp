/*
 * Turns admin text into changes of a Faults object. parseAdminLine() splits a line into a verb and
 * the rest, and setFault() looks a name up in a table of numbers, then a table of switches, then
 * tries the one free-text setting. Numbers are range-checked before they are stored. A failed call
 * leaves the object as it was and fills the error text.
 */
#include "tools/refserver/faults.h"

#include <charconv>
#include <cmath>

namespace hush::refserver {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<double> toNumber(std::string_view s) {
    s = trim(s);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars accepts "inf" and "nan"; the finite test stops them here, because a NaN would
    // pass both range comparisons in setFault().
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<bool> toSwitch(std::string_view s) {
    s = trim(s);
    if (s == "on" || s == "1" || s == "true") return true;
    if (s == "off" || s == "0" || s == "false") return false;
    return std::nullopt;
}

}  // namespace

bool setFault(Faults& f, std::string_view name, std::string_view value, std::string& error) {
    name = trim(name);
    struct Rate {
        std::string_view name;
        double Faults::*field;
        double low, high;
    };
    // Each row binds a name to a member and its inclusive range. The three "-after" rows go down
    // to -1 so that the timer can be turned off again.
    static const Rate kNumbers[] = {
        {"delay", &Faults::delayMs, 0, 60000},
        {"jitter", &Faults::jitterMs, 0, 60000},
        {"loss", &Faults::lossRate, 0, 1},
        {"reorder", &Faults::reorderRate, 0, 1},
        {"duplicate", &Faults::duplicateRate, 0, 1},
        {"corrupt", &Faults::corruptRate, 0, 1},
        {"junk", &Faults::junkBytes, 0, 60000},
        {"udp-stop-after", &Faults::udpStopAfter, -1, 1e9},
        {"tcp-close-after", &Faults::tcpCloseAfter, -1, 1e9},
        {"switch-after", &Faults::switchAfter, -1, 1e9},
        {"util", &Faults::util, 0, 100},
    };
    for (const Rate& r : kNumbers) {
        if (name != r.name) continue;
        auto v = toNumber(value);
        if (!v || *v < r.low || *v > r.high) {
            error = std::string(name) + ": expected a number from " + std::to_string(r.low) +
                    " to " + std::to_string(r.high);
            return false;
        }
        f.*r.field = *v;
        return true;
    }
    struct Flag {
        std::string_view name;
        bool Faults::*field;
        bool inverted;
    };
    static const Flag kFlags[] = {
        {"udp", &Faults::udpStopped, true},
        {"tcp-read", &Faults::tcpReadStopped, true},
        {"refuse", &Faults::refuseLogins, false},
        {"malformed", &Faults::malformed, false},
    };
    for (const Flag& fl : kFlags) {
        if (name != fl.name) continue;
        auto v = toSwitch(value);
        if (!v) {
            error = std::string(name) + ": expected on or off";
            return false;
        }
        // For "udp" and "tcp-read" the name says what runs while the member says what is stopped:
        // "udp off" gives false != true, which sets udpStopped to true.
        f.*fl.field = *v != fl.inverted;
        return true;
    }
    if (name == "refuse-reason") {
        f.refuseReason = std::string(trim(value));
        return true;
    }
    error = "unknown switch: " + std::string(name);
    return false;
}

std::optional<AdminLine> parseAdminLine(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    // The first blank ends the verb: "set delay 20" becomes "set" and "delay 20". A verb alone
    // gets an empty rest.
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return AdminLine{std::string(line), {}};
    return AdminLine{std::string(line.substr(0, space)), std::string(trim(line.substr(space + 1)))};
}

}  // namespace hush::refserver
