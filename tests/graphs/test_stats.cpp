/*
 * Checks how timing and count samples turn into per-name records, periodic summaries, a text
 * report and channel messages. The aggregator tests feed samples until addSample returns true,
 * then call summarize, which appends one point to the records' lists and clears their short-term
 * fields. The long-term fields go on adding up until a text report is made. The worker tests send
 * the same samples through a ProgramPeer and run the worker's code on its endpoint in the test's
 * own thread, so its state can be inspected between passes.
 */
#include "app/graphs/stats.h"

#include <gtest/gtest.h>

#include "app/graphs/stats_worker.h"
#include "tests/graphs/program_peer.h"

namespace hush {
namespace {

// Twenty samples of a timed name make one summary.
void oneSecond(StatsAggregator& s, const char* name = "time to process received audio",
               double value = 0.002) {
    // Only the last sample may report a summary as due, so this must start with no timed samples
    // pending for the name. It leaves the summary due but not made: the caller calls summarize
    // itself.
    for (int i = 0; i < StatsAggregator::countBetweenSummary; ++i) {
        const bool due = s.addSample("regular", name, value);
        EXPECT_EQ(due, i == StatsAggregator::countBetweenSummary - 1);
    }
}

TEST(StatsAggregator, CountSamplesAloneNeverMakeASummary) {
    StatsAggregator s;
    // A thousand samples are far more than countBetweenSummary, so this shows that the "count"
    // kind never makes a summary due, however many arrive; the values still reach longSum.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(s.addSample("count", "lost packet count", 1));
    ASSERT_NE(s.find("lost packet count"), nullptr);
    EXPECT_EQ(s.find("lost packet count")->longSum, 1000);
}

TEST(StatsAggregator, SummaryCondensesEveryRecord) {
    StatsAggregator s;
    s.addSample("count", "lost packet count", 3);
    s.addSample("count", "lost packet count", 2);
    // The two count samples above don't bring the summary nearer: it is due on the 20th timed one.
    // The mean is (1.9 + 0.5) / 20 = 0.12.
    for (int i = 0; i < 19; ++i) s.addSample("clocked", "network and server latency", 0.1);
    EXPECT_TRUE(s.addSample("clocked", "network and server latency", 0.5));
    s.summarize();
    const StatsRecord* count = s.find("lost packet count");
    const StatsRecord* timed = s.find("network and server latency");
    // Lists start with one zero point; the summary appends the sum or the mean and the max.
    EXPECT_EQ(count->valueList, (std::vector<double>{0.0, 5.0}));
    // A count record gets no maximum from a summary, so its maxList keeps just the zero start
    // point.
    EXPECT_EQ(count->maxList.size(), 1u);
    ASSERT_EQ(timed->valueList.size(), 2u);
    EXPECT_NEAR(timed->valueList[1], (19 * 0.1 + 0.5) / 20, 1e-9);
    EXPECT_EQ(timed->maxList, (std::vector<double>{0.0, 0.5}));
    // The short fields start again for the next summary, while longCount keeps the 20 samples for
    // the text report.
    EXPECT_EQ(timed->count, 0);
    EXPECT_EQ(timed->sum, 0.0);
    EXPECT_EQ(timed->max, 0.0);
    EXPECT_EQ(timed->longCount, 20);
    EXPECT_EQ(s.maxSumaryListLength, 2);
    EXPECT_EQ(s.summaryCount, 1);
}

TEST(StatsAggregator, ColoursInOrderOfFirstSight) {
    StatsAggregator s;
    // Two names more than the palette has colours: names 14 and 15 wrap round to colours 0 and 1.
    for (int i = 0; i < 16; ++i) s.addSample("count", "name " + std::to_string(i), 1);
    ASSERT_EQ(s.valuesDict.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(s.valuesDict[i].name, "name " + std::to_string(i));
        EXPECT_EQ(s.valuesDict[i].colour, i % 14);
    }
    EXPECT_STREQ(kStatsPalette[12].name, "sienna1");
    EXPECT_EQ(kStatsPalette[12].rgb, (std::array<std::uint8_t, 3>{255, 130, 71}));
    EXPECT_STREQ(kStatsPalette[13].name, "LightPink1");
    EXPECT_EQ(kStatsPalette[13].rgb, (std::array<std::uint8_t, 3>{255, 174, 185}));
}

TEST(StatsAggregator, LateNameStartsLevelWithTheLongestList) {
    StatsAggregator s;
    for (int i = 0; i < 10; ++i) {
        oneSecond(s);
        s.summarize();
    }
    // The zero start point plus ten summaries.
    ASSERT_EQ(s.find("time to process received audio")->valueList.size(), 11u);
    s.addSample("count", "corrupt udp packet", 1);
    EXPECT_EQ(s.find("corrupt udp packet")->valueList, std::vector<double>(12, 0.0));
    EXPECT_EQ(s.find("corrupt udp packet")->maxList, std::vector<double>(12, 0.0));
}

TEST(StatsAggregator, KeepsNinetyPointsAndReportsEveryNinetySummaries) {
    StatsAggregator s;
    // Each summary gets its own value, 0.001 times its number, so the ends of the list tell which
    // summaries were kept. The start point and 91 summaries make 92 points, of which the newest 90
    // stay.
    for (int i = 1; i <= 91; ++i) {
        oneSecond(s, "time to process received audio", 0.001 * i);
        const auto result = s.summarize();
        EXPECT_EQ(result.report.has_value(), i == 90) << i;
    }
    const StatsRecord* r = s.find("time to process received audio");
    ASSERT_EQ(r->valueList.size(), 90u);
    ASSERT_EQ(r->maxList.size(), 90u);
    // The zero start point and the first summary dropped out; the newest is the 91st.
    EXPECT_NEAR(r->valueList.front(), 0.002, 1e-9);
    EXPECT_NEAR(r->valueList.back(), 0.091, 1e-9);
    EXPECT_NEAR(r->maxList.back(), 0.091, 1e-12);
    // The report at the 90th summary set the counter back to zero, and the 91st made it one.
    EXPECT_EQ(s.summaryCount, 1);
}

// No summary is made here: the report reads the long fields, which addSample fills directly. Names
// are padded to 30 characters and a longer one is printed whole, pushing its line to the right.
// Only count records show a total.
TEST(StatsReport, ExactLayout) {
    StatsAggregator s;
    for (int i = 0; i < 3; ++i) s.addSample("count", "lost packet count", 1);
    s.addSample("regular", "time to process outbound audio", 0.25);
    s.addSample("regular", "time to process outbound audio", 0.75);
    s.addSample("count", "a name longer than thirty characters", 2);
    const std::string report = s.textReport();
    EXPECT_EQ(report,
              "Stats report\n"
              "lost packet count               count: 3         average: 1.000  max: 1.000  "
              "total: 3.000  \n"
              "time to process outbound audio  count: 2         average: 0.500  max: 0.750  \n"
              "a name longer than thirty characters  count: 1         average: 2.000  max: 2.000"
              "  total: 2.000  \n");
    // The long fields start again after a report.
    const std::string again = s.textReport();
    // Records outlive the report, and one without samples prints an average of zero.
    EXPECT_NE(again.find("lost packet count               count: 0         average: 0.000  "
                         "max: 0.000  total: 0.000  \n"),
              std::string::npos);
}

TEST(StatsAggregator, Commands) {
    StatsAggregator s;
    EXPECT_FALSE(s.on);
    EXPECT_FALSE(s.handleCommand("on"));
    EXPECT_TRUE(s.on);
    EXPECT_FALSE(s.handleCommand("other"));
    EXPECT_TRUE(s.on);
    EXPECT_FALSE(s.handleCommand("off"));
    EXPECT_FALSE(s.on);
    // Only "done" returns true; the other commands, known or not, return false.
    EXPECT_TRUE(s.handleCommand("done"));
    EXPECT_TRUE(s.done);
}

// Over a real channel: with the graph on, the 90th summary sends its report, then its image.
TEST(StatsWorker, ReportBeforeImageOnTheNinetiethSummary) {
    ProgramPeer peer;
    StatsWorkerState state;
    peer.command("on");
    peer.sample("count", "lost packet count", 2);
    peer.flush();
    // The command travels over a channel, so passes are repeated until its effect shows in the
    // state.
    while (!state.stats.on) {
        peer.endpoint->wait(0.05);
        statsPass(state, *peer.endpoint);
    }
    for (int second = 0; second < 90; ++second) {
        for (int i = 0; i < 20; ++i) peer.sample("regular", "time to process received audio", 0.01);
        peer.flush();
        // Waiting for each summary before sending the next batch keeps the batches apart. The test
        // is for a changed count, not a greater one, because the 90th summary takes it from 89
        // back to 0.
        const int before = state.stats.summaryCount;
        while (state.stats.summaryCount == before) {
            peer.endpoint->wait(0.05);
            statsPass(state, *peer.endpoint);
        }
    }
    ASSERT_TRUE(peer.waitFor(91));
    const auto out = peer.received();
    ASSERT_EQ(out.size(), 91u);  // 89 images, then the report and the 90th image
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i].tag, ChannelTag::statsOutput);
        auto o = decodeStatsOutput(out[i].payload);
        ASSERT_TRUE(o.has_value());
        // Indices 0 to 88 are images, 89 is the report and 90 the last image; each message carries
        // one or the other.
        const bool isReport = i == 89;
        EXPECT_EQ(o->report.has_value(), isReport) << i;
        EXPECT_EQ(o->image.has_value(), !isReport) << i;
        if (o->image) {
            EXPECT_EQ(o->image->width, 800);
            EXPECT_EQ(o->image->height, 400);
        }
        if (o->report) {
            EXPECT_EQ(o->report->rfind("Stats report\nlost packet count ", 0), 0u);
            // The single count sample sent before the first batch is still in the total after 90
            // summaries.
            EXPECT_NE(o->report->find("total: 2.000  \n"), std::string::npos);
        }
    }
}

TEST(StatsWorker, OffSendsNoImagesAndDoneEnds) {
    ProgramPeer peer;
    // Enough samples for two summaries, but "on" was never sent.
    for (int i = 0; i < 40; ++i) peer.sample("clocked", "delay including extra buffer", 0.2);
    peer.command("done");
    peer.flush();
    EXPECT_EQ(separateStatsProcess(*peer.endpoint), 0);
    peer.endpoint.reset();
    // An absent message gives nothing to wait for, so this leaves time for a stray one to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(peer.received().empty());
}

}  // namespace
}  // namespace hush
