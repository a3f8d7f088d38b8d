#include "core/ui/key_table.h"

#include <array>

#include "core/ui/client_gui.h"

namespace hush {

namespace {

using W = KeyWindow;
using G = clientGui;

constexpr std::array kBindings{
    // main window: the arrows, Home and End by key code
    KeyBinding{W::Main, Qt::Key_Up, 0, &G::handleUpKey},
    KeyBinding{W::Main, Qt::Key_Down, 0, &G::handleDownKey},
    KeyBinding{W::Main, Qt::Key_Left, 0, &G::handleLeftKey},
    KeyBinding{W::Main, Qt::Key_Right, 0, &G::handleRightKey},
    KeyBinding{W::Main, Qt::Key_Home, 0, &G::handleHomeKey},
    KeyBinding{W::Main, Qt::Key_End, 0, &G::handleEndKey},
    // the other window's keys, with any modifier
    KeyBinding{W::Settings, Qt::Key_Escape, 0, &G::handleEscKey},
    KeyBinding{W::Login, Qt::Key_Return, 0, &G::handle_login_verify_event},
    KeyBinding{W::Login, Qt::Key_Enter, 0, &G::handle_login_verify_event},
    // main window: by the character typed, so only the unshifted letters are bound
    KeyBinding{W::Main, 0, '+', &G::handlePlusKey},
    KeyBinding{W::Main, 0, '=', &G::handlePlusKey},
    KeyBinding{W::Main, 0, '-', &G::handleMinusKey},
    KeyBinding{W::Main, 0, 'l', &G::handleLKey},
    KeyBinding{W::Main, 0, 'm', &G::handleMKey},
    KeyBinding{W::Main, 0, 'b', &G::handleBKey},
    KeyBinding{W::Main, 0, 'o', &G::handleOKey},
    KeyBinding{W::Main, 0, 'q', &G::handleQKey},
    KeyBinding{W::Main, 0, 's', &G::handleSKey},
    KeyBinding{W::Main, 0, '1', &G::handle1Key},
    KeyBinding{W::Main, 0, '2', &G::handle2Key},
    KeyBinding{W::Main, 0, '3', &G::handle3Key},
    KeyBinding{W::Main, 0, '4', &G::handle4Key},
    KeyBinding{W::Main, 0, '5', &G::handle5Key},
    KeyBinding{W::Main, 0, '6', &G::handle6Key},
    KeyBinding{W::Main, 0, '7', &G::handle7Key},
    KeyBinding{W::Main, 0, '8', &G::handle8Key},
    KeyBinding{W::Main, 0, '9', &G::handle9Key},
};

}  // namespace

std::span<const KeyBinding> keyBindings() {
    return kBindings;
}

KeyHandler keyHandlerFor(KeyWindow window, int key, const QString& text,
                         Qt::KeyboardModifiers modifiers) {
    // The keypad's keys are other keys on the main window (its plus and minus are not bound).
    if (window == KeyWindow::Main && (modifiers & Qt::KeypadModifier)) return nullptr;
    for (const KeyBinding& b : kBindings) {
        if (b.window != window) continue;
        if (b.key != 0 ? b.key == key : text.size() == 1 && text.at(0) == QChar(b.text))
            return b.handler;
    }
    return nullptr;
}

}  // namespace hush
