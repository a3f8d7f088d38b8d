/*
 * Checks a slider that keeps its value on a stepped range, and a text variable that can be bound
 * to it. A change to the slider, by code or by its handle, reaches both the handler and the
 * variable; a change to the variable moves the slider but leaves the handler alone. The tests that
 * build Qt objects call test::app() first.
 */
#include <gtest/gtest.h>

#include <QSlider>

#include <thread>

#include "core/ui/interface_var.h"
#include "core/ui/real_slider.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

TEST(RealSlider, ClampsToRangeAndRoundsToStep) {
    struct Case {
        double value, from, to, step, expected;
    };
    // A range may run downwards (1 to 0), and sums such as 1.9 + 0.2 carry binary error that the
    // rounding must absorb. With steps of 50, 74 is 1.48 steps and gives 50, while 76 is 1.52 and
    // gives 100.
    const Case cases[] = {
        {1.03, 1, 0, 0.01, 1.0},        {-0.2, 1, 0, 0.01, 0.0},      {0.987, 1, 0, 0.01, 0.99},
        {0.5349, 1, 0, 0.01, 0.53},     {2.1, -2, 2, 0.1, 2.0},       {-1.95, -2, 2, 0.1, -2.0},
        {0.16, -2, 2, 0.1, 0.2},        {1.9 + 0.2, -2, 2, 0.1, 2.0}, {74, 50, 1000, 50, 50},
        {0.35 + 0.05, 1, 0, 0.01, 0.4}, {76, 50, 1000, 50, 100},      {20, 50, 1000, 50, 50},
        {0.3, 0, 1, 0.01, 0.3},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RealSlider::clampAndRound(c.value, c.from, c.to, c.step), c.expected)
            << c.value << " on " << c.from << ".." << c.to << " step " << c.step;
}

TEST(RealSlider, HandlerRunsOnlyOnARealChangeAndTheVariableFollows) {
    test::app();
    InterfaceVar var;
    RealSlider slider(1, 0, 0.01, Qt::Vertical, 250, true);
    slider.bindVariable(&var);
    std::vector<double> calls;
    slider.setChangeHandler([&](double v) { calls.push_back(v); });

    slider.set(0.98);
    slider.set(1.2);    // clamps to 1
    slider.set(1.0);    // no change
    slider.set(1.004);  // rounds to 1: no change
    ASSERT_EQ(calls, (std::vector<double>{0.98, 1.0}));
    EXPECT_EQ(var.get(), "1.0");

    // The user dragging the handle runs the handler too, with the step's value.
    slider.slider()->setValue(25);
    ASSERT_EQ(calls.size(), 3u);
    // The handle counts steps up from the low end although this slider runs from 1 to 0: 25 steps
    // of 0.01 give 0.25, not 0.75.
    EXPECT_DOUBLE_EQ(calls.back(), 0.25);
    EXPECT_EQ(var.get(), "0.25");
}

TEST(RealSlider, SettingTheVariableMovesTheSliderWithoutTheHandler) {
    test::app();
    InterfaceVar var;
    RealSlider slider(0, 1, 0.01, Qt::Horizontal, 150, true);
    slider.bindVariable(&var);
    int calls = 0;
    slider.setChangeHandler([&](double) { ++calls; });
    var.set(0.5);
    EXPECT_DOUBLE_EQ(slider.get(), 0.5);
    EXPECT_EQ(slider.slider()->value(), 50);
    var.set("not a number");
    EXPECT_DOUBLE_EQ(slider.get(), 0.5);
    EXPECT_EQ(calls, 0);
}

TEST(InterfaceVar, HoldsTextAndNumbersAsTextAndTakesSetsFromOtherThreads) {
    test::app();
    InterfaceVar var;
    EXPECT_FALSE(var.isSet());
    EXPECT_EQ(var.get(), "");
    var.set(200);
    EXPECT_EQ(var.get(), "200");
    var.set(0.5);
    EXPECT_EQ(var.get(), "0.5");
    var.set(0.0);
    EXPECT_EQ(var.get(), "0.0");

    QString seen;
    QObject::connect(&var, &InterfaceVar::changed, [&](const QString& v) { seen = v; });
    // The lambda has no receiver object, so Qt runs it in whatever thread emits the signal; seen
    // staying empty after the join shows that the emission waits for the event loop.
    std::thread([&] { var.set("0.42"); }).join();
    EXPECT_EQ(var.get(), "0.42");  // readable at once
    EXPECT_TRUE(seen.isEmpty());   // controls follow on the interface thread
    QApplication::processEvents();
    EXPECT_EQ(seen, "0.42");
}

}  // namespace
}  // namespace hush
