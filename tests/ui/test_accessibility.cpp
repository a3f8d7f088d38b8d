/*
 * Checks that the interface can be used through assistive technology and from the keyboard alone.
 * The first test opens the windows and walks their accessibility trees, collecting controls
 * without a name or description. The Keyboard tests show the main window, give it focus and send
 * real key events, then compare the focus order or look for the effect of an action in the
 * engine's parts. They share a rig per test and a fake for the history's files.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "core/ui/image_canvas.h"
#include "core/ui/real_slider.h"
#include "tests/ui/fake_history_files.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::GuiRig;

// What a user acts on: whatever takes focus, and every kind of button, slider, list or entry.
bool interactive(QAccessibleInterface* a) {
    switch (a->role()) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
        case QAccessible::EditableText:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
            return true;
        default:
            // Roles not listed still count when they take focus, so a custom widget such as a
            // canvas cannot slip past the check.
            return a->state().focusable;
    }
}

// Walks the accessibility tree below a window and lists the visible interactive controls that
// lack a name or a description.
void collectUndescribed(QAccessibleInterface* a, const QString& path, std::vector<std::string>& out,
                        int& interactiveCount) {
    // An invisible node ends the walk of its whole branch, so controls inside a hidden panel are
    // neither counted nor reported.
    if (!a || a->state().invisible) return;
    const QObject* object = a->object();
    const QString here =
        path + "/" + (object ? QString(object->metaObject()->className()) : QString("?"));
    if (interactive(a)) {
        ++interactiveCount;
        if (a->text(QAccessible::Name).trimmed().isEmpty())
            out.push_back((here + " has no name").toStdString());
        if (a->text(QAccessible::Description).trimmed().isEmpty())
            out.push_back(
                (here + " (" + a->text(QAccessible::Name) + ") has no description").toStdString());
    }
    // The children of an interactive control are walked too, since composite widgets can hold
    // further controls. The path grows by one class name per level, which locates a nameless
    // control in the failure text.
    for (int i = 0; i < a->childCount(); ++i)
        collectUndescribed(a->child(i), here, out, interactiveCount);
}

TEST(Accessibility, EveryInteractiveControlOfEveryWindowHasANameAndADescription) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    rig.gui->root->show();
    gui.show_infoWindow();
    gui.show_logWindow();
    gui.loadSettingWindow();
    gui.load_login("");
    // Lets the pending show and layout events run, so that visibility is settled before the trees
    // are read.
    QApplication::processEvents();
    struct Window {
        const char* name;
        QWidget* widget;
        int atLeast;  // interactive controls the window is known to have
    };
    const Window windows[] = {{"main", rig.gui->root, 10},
                              {"options", gui.settings_screen, 15},
                              {"info", gui.report_screen, 3},
                              {"log", gui.log_screen, 2},
                              {"login", gui.login_screen, 3}};
    for (const Window& w : windows) {
        ASSERT_NE(w.widget, nullptr) << w.name;
        std::vector<std::string> undescribed;
        int count = 0;
        collectUndescribed(QAccessible::queryAccessibleInterface(w.widget), w.name, undescribed,
                           count);
        // Without this lower bound a walk that found nothing would pass, because the list of
        // undescribed controls would be empty too.
        EXPECT_GE(count, w.atLeast) << w.name << ": the walk missed controls";
        EXPECT_TRUE(undescribed.empty()) << ::testing::PrintToString(undescribed);
    }
}

struct Keyboard : ::testing::Test {
    test::FakeHistoryFiles files;  // outlives the interface
    GuiRig rig;
    // Bound to the rig's interface, so it must stay declared after rig.
    clientGui& gui = *rig.gui;
    void SetUp() override {
        rig.args.historyFiles = &files;
        gui.buildMainWindow();
        rig.gui->root->show();
        // Keyboard focus belongs to the active window; without activation
        // QApplication::focusWidget() can be null and the key clicks would have no target.
        rig.gui->root->activateWindow();
        QApplication::processEvents();
    }
};

TEST_F(Keyboard, TabWalksTheMainWindowInLayoutOrder) {
    gui.mainWindow()->modelCombobox()->setFocus();
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    // Ten presses after the starting widget give eleven entries: ten different widgets and then
    // the model list again, which shows that the order closes into a ring.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    // The live button is disabled while live, so Tab passes over it.
    const std::vector<QWidget*> expected{gui.mainWindow()->modelCombobox(),
                                         gui.mainWindow()->filterPercentSlider()->slider(),
                                         gui.mainWindow()->canvas(),
                                         gui.mainWindow()->statsButton(),
                                         gui.mainWindow()->graphButton(),
                                         gui.mainWindow()->settingsButton(),
                                         gui.mainWindow()->volumeSlider()->slider(),
                                         gui.mainWindow()->muteButton(),
                                         gui.mainWindow()->bypassButton(),
                                         gui.mainWindow()->saveButton(),
                                         gui.mainWindow()->modelCombobox()};
    EXPECT_EQ(visited, expected);
}

// Each case sets up its starting state, checks that the effect is absent, presses Space on the
// focused button and checks that the effect is there. The cases share one rig, so what an earlier
// one changed stays in force for the later ones.
TEST_F(Keyboard, SpaceOnEachFocusedButtonRunsItsAction) {
    struct Case {
        const char* name;
        QPushButton* button;
        std::function<void()> before;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"info", gui.mainWindow()->statsButton(), [] {},
         [&] { return (gui.report_screen != nullptr); }},
        {"graph", gui.mainWindow()->graphButton(), [] {},
         [&] { return rig.graph->graphType == "orig"; }},
        {"mute", gui.mainWindow()->muteButton(), [] {}, [&] { return bool(rig.soundcard->mute); }},
        {"bypass", gui.mainWindow()->bypassButton(), [] {},
         [&] { return bool(rig.soundcard->bypass); }},
        {"live", gui.mainWindow()->liveButton(), [&] { gui.buttonClickOnCanvas(375, 200); },
         [&] { return !rig.graph->time_shift_active(); }},
        {"save", gui.mainWindow()->saveButton(), [] {}, [&] { return !files.calls.empty(); }},
        {"options", gui.mainWindow()->settingsButton(), [] {},
         [&] { return gui.settings_screen != nullptr; }},
    };
    for (const Case& c : cases) {
        // Must come before the enabled check: the live button can be pressed only after the click
        // on the canvas has moved the display back in time.
        c.before();
        ASSERT_TRUE(c.button->isEnabled()) << c.name;
        // An effect already present would let the case pass without the key doing anything.
        ASSERT_FALSE(c.done()) << c.name;
        c.button->setFocus();
        QTest::keyClick(c.button, Qt::Key_Space);
        EXPECT_TRUE(c.done()) << c.name;
    }
    // The last case left the options window open.
    gui.settingsWindowClosed();
}

}  // namespace
}  // namespace hush
