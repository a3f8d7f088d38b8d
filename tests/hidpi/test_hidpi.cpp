// The interface at a device pixel ratio of 2, as a user who starts it with QT_SCALE_FACTOR=2: this
// program's one application object is made after the factor is set.
#include <gtest/gtest.h>

#include <QGraphicsPixmapItem>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdlib>

#include "core/ui/image_canvas.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

const bool kScaledByTwo = [] { return setenv("QT_SCALE_FACTOR", "2", 1) == 0; }();

using test::GuiRig;

struct ScaleTwo : ::testing::Test {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    void SetUp() override {
        ASSERT_TRUE(kScaledByTwo);
        gui.buildMainWindow();
        rig.gui->root->show();
        QApplication::processEvents();
        ASSERT_DOUBLE_EQ(rig.gui->root->devicePixelRatioF(), 2.0);
    }
};

// A 1-pixel checkerboard: any smoothing while scaling it up shows as mixed colours.
RgbImage checkerboard(int width, int height) {
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &image.rgb[(std::size_t(y) * width + x) * 3];
            const bool odd = (x + y) % 2;
            p[0] = odd ? 200 : 10;
            p[1] = 40;
            p[2] = odd ? 20 : 180;
        }
    return image;
}

TEST_F(ScaleTwo, CanvasKeepsItsUnitsAndDrawsEachImagePixelAsASharpTwoByTwoBlock) {
    EXPECT_EQ(gui.mainWindow()->canvas()->size(), QSize(800, 400));
    rig.graph->fromWaterfallQ.put(checkerboard(800, 400));
    gui.guiTimerFunction();
    const QImage shot = gui.mainWindow()->canvas()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1600, 800));
    const QImage& source = gui.mainWindow()->image();
    long wrong = 0;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1600; ++x)
            if (shot.pixel(x, y) != source.pixel(x / 2, y / 2)) ++wrong;
    EXPECT_EQ(wrong, 0);
}

// Through the window system's device pixels: the click arrives at twice the coordinates and must
// still land on the same canvas point.
TEST_F(ScaleTwo, ClickOnTheWaterfallMapsToTheTimeShiftFraction) {
    struct Case {
        int x, y;
        bool replay;
        double redLine;
    };
    const Case cases[] = {{375, 200, true, 375}, {649, 200, true, 649}, {101, 200, true, 101},
                          {650, 200, false, 0},  {375, 50, false, 0},   {200, 349, true, 200}};
    QWindow* window = rig.gui->root->windowHandle();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        const QPoint at =
            gui.mainWindow()->canvas()->viewport()->mapTo(rig.gui->root, QPoint(c.x, c.y));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(rig.graph->time_shift_active(), c.replay) << c.x << "," << c.y;
        EXPECT_EQ(gui.mainWindow()->liveButton()->isEnabled(), c.replay) << c.x << "," << c.y;
        if (c.replay) {
            EXPECT_NEAR(rig.graph->get_red_line_position(), c.redLine, 1.0) << c.x;
        }
    }
}

// The window is larger than the scaled screen: it opens at the available area's corner (the
// platform may add its frame) instead of centred off the screen.
TEST_F(ScaleTwo, MainWindowLargerThanTheScreenOpensAtItsTopLeft) {
    const QRect available = rig.gui->root->screen()->availableGeometry();
    ASSERT_GT(rig.gui->root->width(), available.width());
    EXPECT_TRUE(available.contains(rig.gui->root->geometry().topLeft()))
        << rig.gui->root->geometry().x() << "," << rig.gui->root->geometry().y();
}

}  // namespace
}  // namespace hush
