/*
 * Scores servers from their probe statistics and picks the best, and maps a saved model number to
 * list positions. Scoring takes two passes: the first finds the lowest latency and loss among
 * eligible servers, the second charges each server for how far it falls behind them. Load then
 * scales the score, and a server marked bad gets a fixed score instead. Each scored server also
 * gets a readable line explaining its result.
 */
#include "core/network/selection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/shared/shared_functions.h"

namespace hush {

namespace {

std::string f3(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.3f", v);
    return buf;
}

// A capped penalty is the whole number 100 and shows without decimals.
std::string penaltyText(double raw) {
    if (raw > kMaxPenalty) return "100";
    return formatRound1(raw);
}

}  // namespace

// filterNum counts from 1 and the indexes from 0: with five models, 3 sets handleNumIndex to 2,
// while 7 sets showIndex to 0. Zero, a negative number or an empty list leaves the defaults.
ModelRestore restoreSavedModel(int modelCount, int filterNum) {
    ModelRestore r;
    if (filterNum >= 1 && filterNum <= modelCount) {
        r.handleNumIndex = filterNum - 1;
    } else if (filterNum > modelCount && modelCount >= 1) {
        r.showIndex = 0;
    }
    return r;
}

// Probes after lastProbeNo count as under way rather than lost, but only up to the cap. Beyond it
// they count as loss, so a server that falls silent loses score.
std::int64_t probesInFlight(const ServerStats& s) {
    const std::int64_t cap = s.probeCount > kInFlightCap ? kInFlightCap : kEarlyInFlightCap;
    return std::min(s.probeCount - s.lastProbeNo, cap);
}

SelectionResult scoreServers(const std::vector<ServerStats>& servers, const std::string& badHost) {
    SelectionResult result;
    // The starting values also act as ceilings: the best figures can only go down from them.
    double bestPing = kStartBestPing;
    std::int64_t bestLoss = kStartBestLoss;
    for (const auto& s : servers) {
        if (!s.eligible()) continue;
        const double average = s.probeLatency / static_cast<double>(s.probeReceived);
        bestPing = std::min(bestPing, average);
        const std::int64_t loss = s.probeCount - s.probeReceived - probesInFlight(s);
        bestLoss = std::min(bestLoss, loss);
    }

    double bestScore = -1.0;
    std::string bad = badHost;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const auto& s = servers[i];
        if (!s.eligible()) continue;
        ServerScore sc;
        sc.index = i;
        sc.average = s.probeLatency / static_cast<double>(s.probeReceived);

        double score = 100.0;
        // The fastest server pays 10^0 = 1 point, one that is kLatencyDecade slower pays 10, and
        // one twice that slower pays 100.
        const double latencyRaw = std::pow(10.0, (sc.average - bestPing) / kLatencyDecade);
        sc.latencyPenalty = std::min(latencyRaw, kMaxPenalty);
        score -= sc.latencyPenalty;

        sc.inFlight = probesInFlight(s);
        sc.probeLoss = s.probeCount - s.probeReceived - sc.inFlight;
        // probeCount > kMinProbesForSelection for every eligible server at selection time, and
        // bestLoss never exceeds it; guard the division all the same.
        const double denom = static_cast<double>(s.probeCount - bestLoss);
        // Loss is measured relative to the best server: with 100 sent, 51 lost and a best loss of
        // 2, the share is 49/98 = 0.5, times kLossWeight.
        const double lossRaw =
            denom != 0.0 ? static_cast<double>(sc.probeLoss - bestLoss) / denom * kLossWeight : 0.0;
        sc.lossPenalty = std::min(lossRaw, kMaxPenalty);
        score -= sc.lossPenalty;

        // The floor applies before the load factor, so load can still take the score below it.
        score = std::max(score, kScoreFloor);
        // The factor falls slowly at first, then steeply: 0.99 at util 0, 0.9 at 0.5 and 0 at 1.
        score *= 1.0 - std::pow(100.0, s.util) / 100.0;

        if (!bad.empty() && bad == s.hostname) {
            // Clearing the local copy limits the mark to the first match; badHostUsed tells the
            // caller that it was applied.
            bad.clear();
            result.badHostUsed = true;
            sc.markedBad = true;
            score = kBadHostScore;
        }
        sc.score = score;

        std::string& line = sc.line;
        line = "server: " + s.hostname;
        line += "  latency avg/max: " + f3(sc.average) + "/" + f3(s.probeMax);
        line += " -" + penaltyText(latencyRaw);
        line += "  lost/sent: " + std::to_string(sc.probeLoss) + "/" +
                std::to_string(s.probeCount) + " (" +
                f3(s.probeCount != 0 ? static_cast<double>(sc.probeLoss) /
                                           static_cast<double>(s.probeCount) * 100.0
                                     : 0.0) +
                "%)";
        line += "  out: " + std::to_string(sc.inFlight);
        line += "  -" + penaltyText(lossRaw);
        line += "  util: " + formatRound1(s.util * 100.0);
        if (sc.markedBad) line += "  marked bad";
        line += "  score: " + f3(score);

        // The strict comparison lets the earlier server win a tie.
        if (score > bestScore) {
            bestScore = score;
            result.best = static_cast<int>(i);
        }
        // line refers into sc, so the text must be complete before this move.
        result.scored.push_back(std::move(sc));
    }
    return result;
}

}  // namespace hush
