#include "app/graphs/stats_plot.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <QImage>

namespace hush {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

Rgb pixel(const RgbImage& img, int x, int y) {
    const auto* p = img.rgb.data() + (std::size_t(y) * img.width + x) * 3;
    return {p[0], p[1], p[2]};
}

int countColour(const RgbImage& img, const Rgb& c, int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = 0; x < img.width; ++x) n += pixel(img, x, y) == c;
    return n;
}

// Counts on the right axis, a timed name as solid mean and dashed max, in their palette colours,
// inside a plot area from y 24 to y 220.
TEST(StatsPlot, LinesInTheirColoursInsideThePlotArea) {
    StatsAggregator s;
    for (int sec = 0; sec < 30; ++sec) {
        s.addSample("count", "lost packet count", sec % 5);
        for (int i = 0; i < 20; ++i)
            s.addSample("regular", "time to process received audio", 0.001 * (i % 7) + 0.01);
        s.summarize();
    }
    StatsPlot plot;
    const RgbImage img = plot.render(s.valuesDict);
    if (std::getenv("HUSH_SAVE_IMAGES")) {
        QImage q(img.rgb.data(), img.width, img.height, img.width * 3, QImage::Format_RGB888);
        q.save("/tmp/stats.png");
    }
    ASSERT_EQ(img.width, 800);
    ASSERT_EQ(img.height, 400);
    // The frame of the plot area: dark lines at y 24 and 220 across the middle.
    auto dark = [&](int x, int y) {
        const Rgb c = pixel(img, x, y);
        return c[0] < 80 && c[1] < 80 && c[2] < 80;
    };
    int top = -1, bottom = -1;
    for (int y = 0; y < 400 && top < 0; ++y) top = dark(400, y) ? y : -1;
    for (int y = 399; y >= 0 && bottom < 0; --y) bottom = (y < 300 && dark(400, y)) ? y : -1;
    EXPECT_NEAR(top, 24, 1);
    EXPECT_NEAR(bottom, 220, 1);
    // orange for the first name, blue for the second, drawn inside the plot area and also shown
    // in the legends below it.
    EXPECT_GT(countColour(img, {255, 165, 0}, 25, 219), 30);
    EXPECT_GT(countColour(img, {0, 0, 255}, 25, 219), 30);
    EXPECT_GT(countColour(img, {255, 165, 0}, 221, 399), 5);
    EXPECT_GT(countColour(img, {0, 0, 255}, 221, 399), 5);
}

}  // namespace
}  // namespace hush
