#include "core/network/selection.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hush {
namespace {

// A logged-in server that sent `sent` probes with `received` replies of `avg` seconds each.
ServerStats server(std::string host, double avg, std::int64_t sent, std::int64_t received,
                   double util = 0.0) {
    ServerStats s;
    s.hostname = std::move(host);
    s.tcpOnline = true;
    s.clientId = "ABC";
    s.util = util;
    s.probeCount = sent;
    s.probeReceived = received;
    s.lastProbeNo = sent;  // nothing in flight
    s.probeLatency = avg * static_cast<double>(received);
    s.probeMax = avg;
    return s;
}

TEST(Selection, ReproducesTheServerLine) {
    ServerStats s = server("alpha", 0.081, 200, 197, 0.35);
    s.lastProbeNo = 199;  // one probe out
    s.probeMax = 0.140;
    auto r = scoreServers({s}, "");
    ASSERT_EQ(r.best, 0);
    ASSERT_EQ(r.scored.size(), 1u);
    EXPECT_EQ(r.scored[0].line,
              "server: alpha  latency avg/max: 0.081/0.140 -1.0  lost/sent: 2/200 (1.000%)  out: "
              "1  -0.0  util: 35.0  score: 94.038");
}

TEST(Selection, EligibilityAndTies) {
    struct Case {
        const char* name;
        std::vector<ServerStats> servers;
        int best;
    };
    ServerStats offline = server("a", 0.05, 100, 100);
    offline.tcpOnline = false;
    ServerStats noId = server("a", 0.05, 100, 100);
    noId.clientId = "";
    const std::vector<Case> cases = {
        {"no reply", {server("a", 0.0, 100, 0)}, -1},
        {"util 1 never chosen", {server("a", 0.01, 100, 100, 1.0)}, -1},
        {"util above 1", {server("a", 0.01, 100, 100, 1.5), server("b", 0.2, 100, 50, 0.9)}, 1},
        {"offline", {offline}, -1},
        {"not logged in", {noId}, -1},
        {"tie keeps the earlier", {server("a", 0.05, 100, 100), server("b", 0.05, 100, 100)}, 0},
        {"faster wins", {server("a", 0.09, 100, 100), server("b", 0.05, 100, 100)}, 1},
        {"empty", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scoreServers(c.servers, "").best, c.best);
    }
}

TEST(Selection, ScoreFigures) {
    // one eligible server: latency penalty 1, loss penalty 0
    for (double util : {0.0, 0.5, 0.9}) {
        auto r = scoreServers({server("a", 0.07, 100, 95, util)}, "");
        EXPECT_NEAR(r.scored[0].score, 99.0 * (1.0 - std::pow(100.0, util) / 100.0), 1e-9);
        EXPECT_DOUBLE_EQ(r.scored[0].latencyPenalty, 1.0);
        EXPECT_DOUBLE_EQ(r.scored[0].lossPenalty, 0.0);
    }

    // 0.12 s slower: 100 off for latency, floor of 2 before the utilisation factor
    auto slow = scoreServers({server("a", 0.05, 100, 100), server("b", 0.17, 100, 100, 0.5)}, "");
    EXPECT_NEAR(slow.scored[1].score, 2.0 * 0.9, 1e-9);
    EXPECT_NE(slow.scored[1].line.find(" -100  lost/sent"), std::string::npos)
        << slow.scored[1].line;

    // one more lost probe in 1000 costs about 18
    auto lossy = scoreServers({server("a", 0.05, 1000, 1000), server("b", 0.05, 1000, 999)}, "");
    EXPECT_NEAR(lossy.scored[1].lossPenalty, 18.0, 0.02);
    EXPECT_NEAR(lossy.scored[0].score - lossy.scored[1].score, 18.0 * 0.99, 0.02);
}

TEST(Selection, InFlightCap) {
    ServerStats s = server("a", 0.05, 40, 20);
    s.lastProbeNo = 0;
    EXPECT_EQ(probesInFlight(s), 10);
    s.probeCount = 41;
    EXPECT_EQ(probesInFlight(s), 40);
    s.lastProbeNo = 39;
    EXPECT_EQ(probesInFlight(s), 2);
}

TEST(Selection, BadHostIsMarkedOnce) {
    // the only server is still selected with 0.0001 and the marker is used up
    auto r = scoreServers({server("a", 0.05, 100, 100)}, "a");
    EXPECT_EQ(r.best, 0);
    EXPECT_TRUE(r.badHostUsed);
    EXPECT_DOUBLE_EQ(r.scored[0].score, 0.0001);
    EXPECT_NE(r.scored[0].line.find("  marked bad  score: 0.000"), std::string::npos);

    // with a second server, the other one wins
    auto two = scoreServers({server("a", 0.05, 100, 100), server("b", 0.09, 100, 100)}, "a");
    EXPECT_EQ(two.best, 1);

    auto none = scoreServers({server("a", 0.05, 100, 100)}, "zzz");
    EXPECT_FALSE(none.badHostUsed);
}

TEST(Selection, SavedModelOnANewServer) {
    struct Case {
        int models;
        int filterNum;
        ModelRestore expected;
    };
    const std::vector<Case> cases = {
        {2, 2, {1, -1}},                     // handleNum(1), save_now false
        {2, 1, {0, -1}},   {2, 3, {-1, 0}},  // saved model missing: the list shows its first entry
        {0, 3, {-1, -1}},                    // no models: nothing to show
        {2, 0, {-1, -1}},                    // nothing saved: the list is left as it is
        {2, -1, {-1, -1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restoreSavedModel(c.models, c.filterNum), c.expected)
            << c.models << " models, saved " << c.filterNum;
    }
}

}  // namespace
}  // namespace hush
