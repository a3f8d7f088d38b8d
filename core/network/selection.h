#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hush {

// The probe figures of one connection as the selection reads them.
struct ServerStats {
    std::string hostname;
    bool tcpOnline = false;
    std::string clientId;
    double util = 1.0;
    std::int64_t probeCount = 0;
    std::int64_t probeReceived = 0;
    std::int64_t lastProbeNo = 0;
    double probeLatency = 0.0;
    double probeMax = 0.0;

    // logged in, replied at least once, and not full
    bool eligible() const {
        return tcpOnline && !clientId.empty() && probeReceived > 0 && util < 1.0;
    }
};

// One scored connection.
struct ServerScore {
    std::size_t index = 0;  // position in the input
    double average = 0.0;
    std::int64_t inFlight = 0;
    std::int64_t probeLoss = 0;
    double latencyPenalty = 0.0;
    double lossPenalty = 0.0;
    bool markedBad = false;
    double score = 0.0;
    std::string line;  // the server line as logged
};

struct SelectionResult {
    std::vector<ServerScore> scored;  // eligible connections in input order
    int best = -1;                    // input index of the best server, -1 for none
    bool badHostUsed = false;         // the bad-host marker matched and must be cleared
};

// Starting bests above any real average round trip (s) and any real loss, so the first
// eligible server sets them.
constexpr double kStartBestPing = 999.0;
constexpr std::int64_t kStartBestLoss = 99999999;
constexpr double kLatencyDecade = 0.06;  // each 60 ms slower than the best costs a factor of 10
// A penalty takes at most the whole starting score of 100.
constexpr double kMaxPenalty = 100.0;
// One probe lost more than the best server in 1000 sent costs about 18 points.
constexpr double kLossWeight = 18000.0;
// Keeps every score positive, so the utilisation factor still favours the less busy server.
constexpr double kScoreFloor = 2.0;
// A server that stopped answering: far below the others' scores, yet above the start of -1, so
// alone it is still chosen.
constexpr double kBadHostScore = 0.0001;
// A server counts as measured once more than this many probes went out (about 3 s of fast
// probing after its login), enough round trips for a fair average.
constexpr int kMinProbesForSelection = 30;
// Unanswered probes still counted as in flight rather than lost: up to 10 while the first probes
// go out, up to 40 once more than 40 were sent.
constexpr std::int64_t kEarlyInFlightCap = 10;
constexpr std::int64_t kInFlightCap = 40;

// Probes still in flight: sent minus the last answered number, capped at kInFlightCap once more
// than kInFlightCap probes went out and at kEarlyInFlightCap before.
std::int64_t probesInFlight(const ServerStats& s);

// Scores the eligible connections in order; ties keep the earlier one.
SelectionResult scoreServers(const std::vector<ServerStats>& servers, const std::string& badHost);

// How the saved model (`filterNum`, counted from 1) is shown when a server with `modelCount`
// models is selected: handleNum with `handleNumIndex` (save_now false), or the list showing entry
// `showIndex`, or neither (both -1) so the list keeps what it shows.
struct ModelRestore {
    int handleNumIndex = -1;
    int showIndex = -1;
    bool operator==(const ModelRestore&) const = default;
};
ModelRestore restoreSavedModel(int modelCount, int filterNum);

}  // namespace hush
