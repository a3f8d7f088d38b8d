/*
 * Checks the state behind the waterfall picture: samples gather per side until a second is full,
 * become one spectrum column in each matrix, and commands choose which matrix is shown. Tones of
 * known frequency go in and are found again as the loudest bin of a column. The two sides mostly
 * get different signals, so mixing them up would fail a test.
 */
#include "app/graphs/waterfall.h"

#include <gtest/gtest.h>

namespace hush {
namespace {

Frame toneFrame(int frameIndex, double freq, double amplitude) {
    Frame f;
    for (std::size_t n = 0; n < f.size(); ++n) {
        // Time counts on from the earlier frames, so consecutive indices join into one unbroken
        // tone: with 400 samples a frame, frame 1 starts at 0.05 s.
        const double t = double(frameIndex * int(kFrameSize) + int(n)) / 8000.0;
        f[n] = amplitude * std::sin(2 * 3.141592653589793 * freq * t);
    }
    return f;
}

int peakBin(const SpectrumColumn& c) {
    // The first of equal maxima wins, so a flat column gives 0 and can't pass for a tone at 64.
    return int(std::max_element(c.begin(), c.end()) - c.begin());
}

TEST(WaterFallState, StartsAsSilenceWithFullMatrices) {
    waterFallClass2 wf(8000, 275);
    EXPECT_EQ(wf.graphType, "filt");
    EXPECT_FALSE(wf.done);
    for (const auto* m : {&wf.filteredGraphBuffer, &wf.originalGraphBuffer}) {
        ASSERT_EQ(m->size(), 275u);
        for (const auto& column : *m)
            for (double v : column) ASSERT_EQ(v, -8.0);
    }
}

// One column per 8000 samples: 19 pairs give none, the 20th gives one, and samples beyond a full
// second wait for the next column.
TEST(WaterFallState, ColumnEveryTwentyPairsInBothMatrices) {
    waterFallClass2 wf(8000, 275);
    const SharedFrame quiet{};
    const auto pairAt = [&](int i) {
        return std::pair{shareFrame(toneFrame(i, 1000, 0.5)), shareFrame(toneFrame(i, 2000, 0.5))};
    };
    for (int i = 0; i < 19; ++i) {
        const auto [filtered, original] = pairAt(i);
        EXPECT_FALSE(wf.addFramePair(*filtered, *original)) << i;
    }
    EXPECT_EQ(wf.filteredSignalBuffer.size(), 7600u);
    const auto [filtered, original] = pairAt(19);
    EXPECT_TRUE(wf.addFramePair(*filtered, *original));
    EXPECT_TRUE(wf.filteredSignalBuffer.empty());
    EXPECT_TRUE(wf.originalSignalBuffer.empty());
    EXPECT_EQ(wf.filteredGraphBuffer.size(), 275u);
    // Bins lie 15.625 Hz apart: 1000 / 15.625 = 64 and 2000 / 15.625 = 128.
    EXPECT_EQ(peakBin(wf.filteredGraphBuffer.back()), 64);   // 1000 Hz
    EXPECT_EQ(peakBin(wf.originalGraphBuffer.back()), 128);  // 2000 Hz
    EXPECT_EQ(wf.filteredGraphBuffer[273][64], -8.0);        // older columns untouched

    EXPECT_FALSE(wf.addFramePair(quiet, quiet));
    EXPECT_EQ(wf.filteredSignalBuffer.size(), 400u);
}

// The matrices keep 275 columns: the oldest drops out as each new one arrives.
TEST(WaterFallState, OldestColumnDropsOut) {
    waterFallClass2 wf(8000, 3);
    std::vector<double> loud(8000), quiet(8000, 0.0);
    // A period of 8 samples at 8000 Hz is 1000 Hz, hence bin 64 below.
    for (int n = 0; n < 8000; ++n) loud[n] = 0.5 * std::sin(2 * 3.141592653589793 * n / 8);
    wf.addColumn(loud, quiet);
    wf.addColumn(quiet, loud);
    wf.addColumn(quiet, quiet);
    ASSERT_EQ(wf.filteredGraphBuffer.size(), 3u);
    EXPECT_EQ(peakBin(wf.filteredGraphBuffer[0]), 64);
    EXPECT_EQ(peakBin(wf.originalGraphBuffer[1]), 64);
    wf.addColumn(quiet, quiet);
    ASSERT_EQ(wf.filteredGraphBuffer.size(), 3u);
    // Everything has moved down one index: the loud filtered column is gone, and the loud original
    // one went from 1 to 0.
    EXPECT_EQ(wf.filteredGraphBuffer[0][64], -8.0);
    EXPECT_EQ(peakBin(wf.originalGraphBuffer[0]), 64);
}

TEST(WaterFallState, Commands) {
    waterFallClass2 wf(8000, 275);
    struct Case {
        const char* command;
        std::string graphType;
        bool done;
    };
    // The cases share one object, so order matters: "nonsense" must keep the "orig" set before it.
    for (const Case& c :
         {Case{"filt", "filt", false}, Case{"orig", "orig", false}, Case{"nonsense", "orig", false},
          Case{"filt", "filt", false}, Case{"orig", "orig", false}, Case{"done", "orig", true}}) {
        EXPECT_EQ(wf.handleCommand(c.command), c.done) << c.command;
        EXPECT_EQ(wf.graphType, c.graphType) << c.command;
        EXPECT_EQ(&wf.shownMatrix(),
                  c.graphType == "orig" ? &wf.originalGraphBuffer : &wf.filteredGraphBuffer);
    }
}

}  // namespace
}  // namespace hush
