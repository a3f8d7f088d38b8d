#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QSet>

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/run_command.h"

namespace {

std::string run(const std::string& command) {
    return hush::testing::runCommand(command).output;
}

// A program on the virtual display, in `dir`, with its output discarded.
hush::testing::ChildOptions onDisplay(const std::string& dir, const std::string& display) {
    hush::testing::ChildOptions o;
    o.cwd = dir;
    o.env = {"DISPLAY=" + display};
    o.unsetEnv = {"QT_QPA_PLATFORM"};
    o.outputFile = "/dev/null";
    return o;
}

// Down the screenshot's column with the most of them: the runs of the marker's green and of
// other colours, from the column's first green pixel to its last.
std::vector<std::pair<bool, int>> markerRuns(const QImage& shot) {
    std::vector<std::pair<bool, int>> best;
    for (int x = 0; x < shot.width(); ++x) {
        int first = -1, last = -1;
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixel(x, y) == qRgb(0, 128, 0)) {
                if (first < 0) first = y;
                last = y;
            }
        if (first < 0 || last - first < 100) continue;
        std::vector<std::pair<bool, int>> runs;
        for (int y = first; y <= last; ++y) {
            const bool green = shot.pixel(x, y) == qRgb(0, 128, 0);
            if (runs.empty() || runs.back().first != green)
                runs.emplace_back(green, 1);
            else
                ++runs.back().second;
        }
        if (runs.size() > best.size()) best = runs;
    }
    return best;
}

// The real program under a virtual X display: after the first timer pass the main window shows
// its title, the white waterfall start image and drawn controls; after a click on the waterfall
// the time-shift marker, dashed 3 pixels on and 5 off. The screenshots are kept.
TEST(Screenshot, MainWindowOfTheRealProgramUnderXvfb) {
    const std::string display = ":" + std::to_string(70 + getpid() % 50);
    hush::testing::ChildProcess xvfb(
        {"/usr/bin/Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
        onDisplay("", display));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::filesystem::path dir = std::filesystem::path(HUSH_BINARY_DIR) / "ui_artefacts";
    std::filesystem::create_directories(dir);
    // A valid server port where nothing listens: the network keeps running (a list without a
    // valid server would end the program's loops, the interface timer's among them).
    hush::testing::ChildProcess desk(
        {HUSHDESK_PATH, "--servers", "127.0.0.1:1029", "--disable_graph"},
        onDisplay(dir.string(), display));
    std::string tree;
    for (int i = 0; i < 50 && tree.find("Hushline client - v0.21.9.7") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        tree = run("DISPLAY=" + display + " /usr/bin/xwininfo -root -tree 2>/dev/null");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // first timer pass at 1 s
    const std::string png = (dir / "main_window.png").string();
    run("/usr/bin/xwd -root -display " + display + " | /usr/bin/convert xwd:- png:" + png);
    // A click in the middle of the waterfall (the white start image) starts a replay.
    QImage first(QString::fromStdString(png));
    QRect canvas;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (first.pixel(x, y) == qRgb(255, 255, 255)) canvas |= QRect(x, y, 1, 1);
    run("DISPLAY=" + display + " /usr/bin/xdotool mousemove " +
        std::to_string(canvas.left() + 375) + " " + std::to_string(canvas.top() + 200) +
        " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a timer pass draws it
    const std::string markerPng = (dir / "main_window_marker.png").string();
    run("/usr/bin/xwd -root -display " + display + " | /usr/bin/convert xwd:- png:" + markerPng);
    desk.stop(SIGTERM, 10.0);
    xvfb.stop(SIGTERM, 10.0);

    EXPECT_NE(tree.find("\"Hushline client - v0.21.9.7\""), std::string::npos);
    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    // The waterfall's start image: a white area of at least 800 x 400 somewhere on the screen.
    long white = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb p = shot.pixel(x, y);
            if (p == qRgb(255, 255, 255)) ++white;
            colours.insert(p);
        }
    EXPECT_GE(white, 800L * 400 / 4);
    EXPECT_GT(colours.size(), 20);  // text and controls are drawn, not a blank window

    const auto runs = markerRuns(QImage(QString::fromStdString(markerPng)));
    ASSERT_GT(runs.size(), 60u) << "no dashed marker in " << markerPng;
    for (std::size_t i = 0; i + 1 < runs.size(); ++i)  // the last dash may be cut at the end
        EXPECT_EQ(runs[i].second, runs[i].first ? 3 : 5) << "run " << i;
}

// The geometry line of xwininfo, e.g. "  Absolute upper-left X:  0".
int windowValue(const std::string& info, const std::string& key) {
    const auto at = info.find(key);
    return at == std::string::npos ? -100000 : std::stoi(info.substr(at + key.size()));
}

// At scale 2 on a 1280 x 1024 screen the window is wider than the screen: it opens at the top-left
// corner with the blend slider in view, and the canvas is drawn at 1600 x 800 device pixels.
TEST(Screenshot, MainWindowAtScaleTwoOpensOnTheScreenWithATwiceAsLargeCanvas) {
    const std::string display = ":" + std::to_string(120 + getpid() % 50);
    hush::testing::ChildProcess xvfb(
        {"/usr/bin/Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
        onDisplay("", display));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A working folder of its own: the other screenshot test's program may run at the same time.
    const std::filesystem::path dir =
        std::filesystem::path(HUSH_BINARY_DIR) / "ui_artefacts" / "scale2";
    std::filesystem::create_directories(dir);
    hush::testing::ChildProcess desk({"/usr/bin/env", "QT_SCALE_FACTOR=2", HUSHDESK_PATH,
                                      "--servers", "127.0.0.1:9", "--disable_graph"},
                                     onDisplay(dir.string(), display));
    const std::string title = "Hushline client - v0.21.9.7";
    std::string info;
    for (int i = 0; i < 50 && info.find("Absolute upper-left X") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        info = run("DISPLAY=" + display + " /usr/bin/xwininfo -name '" + title + "' 2>/dev/null");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // first timer pass at 1 s
    const std::string png = (dir / "main_window_scale2.png").string();
    run("/usr/bin/xwd -root -display " + display + " | /usr/bin/convert xwd:- png:" + png);
    desk.stop(SIGTERM, 10.0);
    xvfb.stop(SIGTERM, 10.0);

    ASSERT_NE(info.find("Absolute upper-left X"), std::string::npos) << "no window";
    EXPECT_GE(windowValue(info, "Absolute upper-left X:"), 0) << info;
    EXPECT_GE(windowValue(info, "Absolute upper-left Y:"), 0) << info;
    EXPECT_GE(windowValue(info, "Width:"), 1600) << info;  // the whole window scaled
    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    // The white start image: the tallest white column run is the canvas's height in device pixels.
    int tallest = 0;
    for (int x = 0; x < shot.width(); x += 16) {
        int run = 0;
        for (int y = 0; y < shot.height(); ++y) {
            run = shot.pixel(x, y) == qRgb(255, 255, 255) ? run + 1 : 0;
            tallest = std::max(tallest, run);
        }
    }
    EXPECT_EQ(tallest, 800);
}

}  // namespace
