/*
 * Checks keyHandlerFor, which maps a window, a key, its text and its modifiers to a clientGui
 * member function, against a table of expected results. The handlers are compared as member
 * pointers and not called, so the test builds no GUI. A nullptr marks a combination that is bound
 * to nothing in that window, and those rows fix the limits of the bindings as firmly as the others
 * fix the hits.
 */
#include "core/ui/key_table.h"

#include <gtest/gtest.h>

#include "core/ui/client_gui.h"

namespace hush {
namespace {

// Every key reaches its own named handler in the window it is bound on, and no other window.
TEST(KeyTable, EachKeyCallsItsNamedHandlerInItsWindow) {
    using W = KeyWindow;
    using G = clientGui;
    struct Case {
        W window;
        int key;
        // Qt reports Key_S for both "s" and "S", so the text and the modifiers are what tell the
        // two rows apart.
        const char* text;
        // Also carries the keypad flag: Key_5 with "5" gives handle5Key without it and nullptr
        // with it.
        Qt::KeyboardModifiers modifiers;
        KeyHandler expected;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Plus is listed twice because many keyboards put + and = on one key: Key_Plus with Shift and
    // Key_Equal without it must both reach handlePlusKey. A new binding needs its own row here,
    // and a nullptr row where a neighbouring window or modifier must stay unbound.
    const Case cases[] = {
        {W::Main, Qt::Key_Up, "", none, &G::handleUpKey},
        {W::Main, Qt::Key_Down, "", none, &G::handleDownKey},
        {W::Main, Qt::Key_Left, "", none, &G::handleLeftKey},
        {W::Main, Qt::Key_Right, "", none, &G::handleRightKey},
        {W::Main, Qt::Key_Home, "", none, &G::handleHomeKey},
        {W::Main, Qt::Key_End, "", none, &G::handleEndKey},
        {W::Main, Qt::Key_Plus, "+", Qt::ShiftModifier, &G::handlePlusKey},
        {W::Main, Qt::Key_Equal, "=", none, &G::handlePlusKey},
        {W::Main, Qt::Key_Minus, "-", none, &G::handleMinusKey},
        {W::Main, Qt::Key_L, "l", none, &G::handleLKey},
        {W::Main, Qt::Key_M, "m", none, &G::handleMKey},
        {W::Main, Qt::Key_B, "b", none, &G::handleBKey},
        {W::Main, Qt::Key_O, "o", none, &G::handleOKey},
        {W::Main, Qt::Key_Q, "q", none, &G::handleQKey},
        {W::Main, Qt::Key_S, "s", none, &G::handleSKey},
        {W::Main, Qt::Key_S, "S", Qt::ShiftModifier, nullptr},
        {W::Settings, Qt::Key_S, "s", none, nullptr},
        {W::Main, Qt::Key_1, "1", none, &G::handle1Key},
        {W::Main, Qt::Key_2, "2", none, &G::handle2Key},
        {W::Main, Qt::Key_3, "3", none, &G::handle3Key},
        {W::Main, Qt::Key_4, "4", none, &G::handle4Key},
        {W::Main, Qt::Key_5, "5", none, &G::handle5Key},
        {W::Main, Qt::Key_6, "6", none, &G::handle6Key},
        {W::Main, Qt::Key_7, "7", none, &G::handle7Key},
        {W::Main, Qt::Key_8, "8", none, &G::handle8Key},
        {W::Main, Qt::Key_9, "9", none, &G::handle9Key},
        {W::Settings, Qt::Key_Escape, "\x1b", none, &G::handleEscKey},
        {W::Login, Qt::Key_Return, "\r", none, &G::handle_login_verify_event},
        // the keypad's Enter logs in; on the main window the keypad binds nothing
        {W::Login, Qt::Key_Enter, "\r", Qt::KeypadModifier, &G::handle_login_verify_event},
        {W::Main, Qt::Key_Plus, "+", Qt::KeypadModifier, nullptr},
        {W::Main, Qt::Key_5, "5", Qt::KeypadModifier, nullptr},
        // only the unshifted letters; 0 chooses no model; keys stay in their own window
        {W::Main, Qt::Key_B, "B", Qt::ShiftModifier, nullptr},
        {W::Main, Qt::Key_0, "0", none, nullptr},
        {W::Main, Qt::Key_Escape, "\x1b", none, nullptr},
        {W::Settings, Qt::Key_Q, "q", none, nullptr},
        {W::Settings, Qt::Key_Up, "", none, nullptr},
        {W::Login, Qt::Key_1, "1", none, nullptr},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row, and the
    // streamed key, text and window number identify it.
    for (const Case& c : cases)
        EXPECT_EQ(keyHandlerFor(c.window, c.key, c.text, c.modifiers), c.expected)
            << "key " << c.key << " text '" << c.text << "' window " << static_cast<int>(c.window);
}

}  // namespace
}  // namespace hush
