#pragma once

// The fault switches and the admin line protocol that changes them while the server runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hush::refserver {

struct Faults {
    double delayMs = 0;           // added to every datagram we send
    double jitterMs = 0;          // plus a uniform random 0..jitter
    double lossRate = 0;          // datagrams dropped
    double reorderRate = 0;       // datagrams held back behind the next ones
    double duplicateRate = 0;     // datagrams sent twice
    double corruptRate = 0;       // answers followed by a corrupt datagram
    double junkBytes = 0;         // answers followed by a junk message of this many bytes (0: none)
    double udpStopAfter = -1;     // s after start: stop answering UDP (negative: never)
    double tcpCloseAfter = -1;    // s after accept: close each control connection
    double switchAfter = -1;      // s after login: send "switch  "
    bool udpStopped = false;      // stop answering UDP now
    bool tcpReadStopped = false;  // stop reading the control connections (a stalled server)
    bool refuseLogins = false;
    std::string refuseReason = "login refused by the server";
    bool malformed = false;  // after each login send malformed control messages
    double util = 0.1;       // the utilisation reported
};

// Sets one switch by its admin name ("delay", "jitter", "loss", "reorder", "duplicate",
// "corrupt", "junk", "udp-stop-after", "tcp-close-after", "switch-after", "udp" on/off, "tcp-read"
// on/off, "refuse" on/off, "refuse-reason", "malformed" on/off, "util"). False with an error text for a bad name or
// value.
bool setFault(Faults& faults, std::string_view name, std::string_view value, std::string& error);

// One admin line: a verb and the rest of the line.
struct AdminLine {
    std::string verb;
    std::string rest;
};
std::optional<AdminLine> parseAdminLine(std::string_view line);

}  // namespace hush::refserver
