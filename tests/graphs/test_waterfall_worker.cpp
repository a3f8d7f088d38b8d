#include "app/graphs/waterfall_worker.h"

#include <cmath>

#include <gtest/gtest.h>

#include "app/graphs/waterfall.h"
#include "app/graphs/waterfall_colormap.h"
#include "app/graphs/waterfall_plot.h"
#include "tests/graphs/program_peer.h"

namespace hush {
namespace {

FramePair tonePair(int index, double filtFreq, double origFreq) {
    auto make = [&](double freq) {
        auto f = std::make_shared<SharedFrame>();
        for (std::size_t n = 0; n < f->size(); ++n)
            (*f)[n] = 0.5 * std::sin(2 * 3.141592653589793 * freq *
                                     double(index * int(kFrameSize) + int(n)) / 8000.0);
        return FramePtr(f);
    };
    return {make(filtFreq), make(origFreq)};
}

RgbImage imageOf(const ChannelMessage& m) {
    EXPECT_EQ(m.tag, ChannelTag::image);
    auto img = decodeImage(m.payload);
    EXPECT_TRUE(img.has_value());
    return img.value_or(RgbImage{});
}

int loudRowsAt(const RgbImage& img, int x) {
    int n = 0;
    for (int y = 51; y < 350; ++y) {
        const auto* p = img.rgb.data() + (std::size_t(y) * img.width + x) * 3;
        if (p[0] > 100) ++n;  // brighter than the dark end of the colour map
    }
    return n;
}

class WaterfallPassTest : public ::testing::Test {
  protected:
    // Runs passes the way the worker does until `until` holds or time runs out.
    template <class Pred>
    void runUntil(Pred until) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!until() && std::chrono::steady_clock::now() < deadline) {
            peer.endpoint->waitEvent(0.1);
            if (!waterfallPass(wf, plot, *peer.endpoint)) break;
        }
    }

    ProgramPeer peer;
    waterFallClass2 wf{8000, 275};
    WaterfallPlot plot{275, -8, -4};
};

// 19 pairs make no image, the 20th makes one, for the audio selected when it is drawn.
TEST_F(WaterfallPassTest, ImageAfterTwentyPairsShowsTheSelectedAudio) {
    for (int i = 0; i < 19; ++i) peer.pair(tonePair(i, 1000, 2000));
    peer.flush();
    runUntil([&] { return wf.filteredSignalBuffer.size() == 7600; });
    ASSERT_EQ(wf.filteredSignalBuffer.size(), 7600u);
    peer.command("orig");
    peer.pair(tonePair(19, 1000, 2000));
    peer.flush();
    runUntil([&] { return !peer.received().empty(); });
    ASSERT_TRUE(peer.waitFor(1));
    EXPECT_EQ(wf.graphType, "orig");
    const RgbImage img = imageOf(peer.received().at(0));
    EXPECT_EQ(img.width, 800);
    EXPECT_EQ(img.height, 400);
    // The newest second, at the right edge, holds the original's 2000 Hz tone: half-way up.
    int brightest = 0, bestY = 0;
    for (int y = 51; y < 350; ++y) {
        const auto* p = img.rgb.data() + (std::size_t(y) * 800 + 649) * 3;
        if (p[0] + p[1] + p[2] > brightest) brightest = p[0] + p[1] + p[2], bestY = y;
    }
    EXPECT_NEAR(bestY, 200, 2);
    EXPECT_EQ(loudRowsAt(img, 640), 0);  // older seconds are still silence
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer.received().size(), 1u);
}

// An event with no pair behind it (the producer's put and set race the feeder, so a pair's event
// can come after the pair was taken; once audio stops nothing follows it) wakes the worker once;
// then it waits again instead of passing over empty channels for as long as no audio comes.
TEST_F(WaterfallPassTest, AnEventWithoutAPairWakesOnePassOnly) {
    peer.pair(tonePair(0, 1000, 1000));
    peer.flush();
    runUntil([&] { return wf.filteredSignalBuffer.size() == kFrameSize; });
    ASSERT_EQ(wf.filteredSignalBuffer.size(), kFrameSize);

    peer.event();
    peer.flush();
    peer.waitSent();
    ASSERT_TRUE(peer.endpoint->waitEvent(5.0));
    ASSERT_TRUE(waterfallPass(wf, plot, *peer.endpoint));
    int wakeUps = 0;
    for (int pass = 0; pass < 5; ++pass) {
        wakeUps += peer.endpoint->waitEvent(0.02);
        ASSERT_TRUE(waterfallPass(wf, plot, *peer.endpoint));
    }
    EXPECT_EQ(wakeUps, 0);
    EXPECT_EQ(wf.filteredSignalBuffer.size(), kFrameSize);
}

// "done" is taken before the pairs waiting behind it, which are never turned into images.
TEST(WaterfallWorker, DoneEndsTheWorkerWithPairsStillWaiting) {
    ProgramPeer peer;
    peer.command("done");
    for (int i = 0; i < 20; ++i) peer.pair(tonePair(i, 1000, 1000));
    peer.flush();
    EXPECT_EQ(separateWaterFallProcess(8000, 275, *peer.endpoint), 0);
    peer.endpoint.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only the start-up image of one silent second.
    const auto out = peer.received();
    ASSERT_EQ(out.size(), 1u);
    const RgbImage first = imageOf(out[0]);
    EXPECT_EQ(first.width, 800);
    EXPECT_EQ(loudRowsAt(first, 649), 0);
}

}  // namespace
}  // namespace hush
