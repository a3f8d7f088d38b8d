#include "app/graphs/waterfall_plot.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <QImage>

#include "app/graphs/waterfall_colormap.h"

namespace hush {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

Rgb pixel(const RgbImage& img, int x, int y) {
    const auto* p = img.rgb.data() + (std::size_t(y) * img.width + x) * 3;
    return {p[0], p[1], p[2]};
}

bool isWhite(const Rgb& c) {
    return c[0] > 240 && c[1] > 240 && c[2] > 240;
}

std::deque<SpectrumColumn> silentMatrix() {
    SpectrumColumn c;
    c.fill(-8.0);
    return std::deque<SpectrumColumn>(275, c);
}

void saveForInspection(const RgbImage& img, const char* name) {
    if (!std::getenv("HUSH_SAVE_IMAGES")) return;
    QImage q(img.rgb.data(), img.width, img.height, img.width * 3, QImage::Format_RGB888);
    q.save(QString("/tmp/") + name);
}

TEST(WaterfallColormap, IndexFollowsTheUsualConvention) {
    struct Case {
        double v;
        int index;
    };
    for (const Case& c : {Case{-9.0, 0}, Case{-8.0, 0}, Case{-7.99, 0}, Case{-6.0, 128},
                          Case{-4.0 - 1e-9, 255}, Case{-4.0, 255}, Case{3.0, 255}})
        EXPECT_EQ(colormapIndex(c.v, -8, -4), c.index) << c.v;
    EXPECT_EQ(magmaRgb(0), (Rgb{0, 0, 4}));
    EXPECT_EQ(magmaRgb(255), (Rgb{252, 253, 191}));
}

// data/magma.csv is where the compiled table comes from: the two must not drift apart.
TEST(WaterfallColormap, CompiledTableEqualsTheDataFile) {
    std::ifstream file(std::string(HUSH_SOURCE_DIR) + "/data/magma.csv");
    ASSERT_TRUE(file) << "data/magma.csv";
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "index,red,green,blue");
    int rows = 0;
    while (std::getline(file, line)) {
        int index = -1;
        std::array<double, 3> rgb{};
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf", &index, &rgb[0], &rgb[1], &rgb[2]), 4)
            << line;
        ASSERT_EQ(index, rows) << line;
        ASSERT_LT(index, kColormapSize);
        EXPECT_EQ(kMagma[std::size_t(index)], rgb) << line;
        ++rows;
    }
    EXPECT_EQ(rows, kColormapSize);
}

class WaterfallPlotTest : public ::testing::Test {
  protected:
    WaterfallPlot plot{275, -8, -4};
};

TEST_F(WaterfallPlotTest, ImageIs800By400Rgb) {
    const RgbImage img = plot.render(silentMatrix(), false);
    EXPECT_EQ(img.width, 800);
    EXPECT_EQ(img.height, 400);
    EXPECT_EQ(img.rgb.size(), 800u * 400u * 3u);
}

// The interface turns clicks into time-shift positions with these figures, so the dark cell
// area with its frame must span exactly x 100..650 and y 50..350.
TEST_F(WaterfallPlotTest, PlotAreaLiesOnTheAgreedPixels) {
    const RgbImage img = plot.render(silentMatrix(), false);
    saveForInspection(img, "waterfall_silent.png");
    auto dark = [&](int x, int y) { return !isWhite(pixel(img, x, y)); };
    for (int y : {120, 200, 300}) {
        int left = 375, right = 375;
        while (dark(left - 1, y)) --left;
        while (dark(right + 1, y)) ++right;
        EXPECT_NEAR(left, 100, 1) << "row " << y;
        EXPECT_NEAR(right, 650, 1) << "row " << y;
    }
    for (int x : {200, 375, 500}) {
        int top = 200, bottom = 200;
        while (dark(x, top - 1)) --top;
        while (dark(x, bottom + 1)) ++bottom;
        EXPECT_NEAR(top, 50, 1) << "column " << x;
        EXPECT_NEAR(bottom, 350, 1) << "column " << x;
    }
    // The colour bar sits right of the plot area, 6 % of the width, bright at the top.
    const Rgb top = magmaColor(-4, -8, -4);
    auto nearTop = [&](int x) {
        const Rgb c = pixel(img, x, 52);
        return std::abs(c[0] - top[0]) + std::abs(c[1] - top[1]) + std::abs(c[2] - top[2]) < 8;
    };
    int barLeft = 651;
    while (barLeft < 800 && !nearTop(barLeft)) ++barLeft;
    int barRight = barLeft;
    while (barRight + 1 < 800 && nearTop(barRight + 1)) ++barRight;
    EXPECT_LT(barLeft, 700);
    EXPECT_NEAR(barRight - barLeft + 1, 48, 2);
}

// The newest second is drawn at the right edge and a bin at its frequency's row, in the colour
// map's colour. Key k of the reversed axis [0.5, 275.5] is centred at 650 - 2 (k - 0.5);
// frequency f of the axis [-7.8125, 4007.8125] at 350 - 300 (f + 7.8125) / 4015.625.
TEST_F(WaterfallPlotTest, LoudBinLandsOnItsRowAndColumn) {
    auto m = silentMatrix();
    m.back()[128] = -4.0;     // newest second, 2000 Hz
    m[275 - 100][32] = -6.0;  // 100 seconds ago, 500 Hz
    const RgbImage img = plot.render(m, false);
    saveForInspection(img, "waterfall_bins.png");
    struct Case {
        double value;
        double x, y;
    };
    for (const Case& c : {Case{-4.0, 649.0, 200.0},
                          Case{-6.0, 650 - 2 * 99.5, 350 - 300 * (500 + 7.8125) / 4015.625}}) {
        const Rgb colour = magmaColor(c.value, -8, -4);
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 50; y <= 350; ++y)
            for (int x = 100; x <= 650; ++x)
                if (pixel(img, x, y) == colour) sx += x, sy += y, ++n;
        ASSERT_GT(n, 0) << c.value;
        EXPECT_LE(n, 6) << c.value;  // one cell: 2 x 1.2 pixels
        EXPECT_NEAR(sx / n, c.x, 1.5) << c.value;
        EXPECT_NEAR(sy / n, c.y, 1.5) << c.value;
    }
}

TEST_F(WaterfallPlotTest, TitleAloneChangesWithTheKindShown) {
    const RgbImage filt = plot.render(silentMatrix(), false);
    const RgbImage orig = plot.render(silentMatrix(), true);
    int titleDiffs = 0, otherDiffs = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 800; ++x)
            if (pixel(filt, x, y) != pixel(orig, x, y)) ++(y < 50 ? titleDiffs : otherDiffs);
    EXPECT_GT(titleDiffs, 0);
    EXPECT_EQ(otherDiffs, 0);
    saveForInspection(orig, "waterfall_orig.png");
}

// The waterfall scrolls: each image moves the cells one column and colours only the newest, yet
// is byte for byte the image drawn whole, across colours spanning the map (and beyond its ends)
// and a switch of the kind shown, which is drawn whole and then scrolls on.
TEST_F(WaterfallPlotTest, ScrolledImagesEqualWholeOnes) {
    ASSERT_TRUE(plot.scrolls());
    WaterfallPlot whole{275, -8, -4};
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> level(-8.5, -3.5);
    auto m = silentMatrix();
    for (int i = 0; i < 300; ++i) {
        SpectrumColumn c;
        for (double& v : c) v = level(gen);
        m.pop_front();
        m.push_back(c);
        const bool original = i >= 150 && i < 153;
        const RgbImage scrolled = plot.renderNext(m, original);
        const RgbImage full = whole.render(m, original);
        ASSERT_EQ(scrolled.width, full.width);
        ASSERT_EQ(scrolled.height, full.height);
        if (scrolled.rgb != full.rgb) {
            saveForInspection(scrolled, "waterfall_scrolled.png");
            saveForInspection(full, "waterfall_full.png");
            FAIL() << "image " << i << " differs from the whole one";
        }
    }
}

}  // namespace
}  // namespace hush
