#pragma once

#include <QString>
#include <Qt>

#include <span>

namespace hush {

class clientGui;

// The window a key binding is made on.
enum class KeyWindow { Main, Settings, Login };

using KeyHandler = void (clientGui::*)();

// One key binding: a key code, or (key 0) the one character the key types.
struct KeyBinding {
    KeyWindow window;
    int key;
    char text;
    KeyHandler handler;
};

// Every key binding of the interface, key codes before typed characters.
std::span<const KeyBinding> keyBindings();

// The handler bound to a key pressed in a window; nullptr when the key is not bound there.
KeyHandler keyHandlerFor(KeyWindow window, int key, const QString& text,
                         Qt::KeyboardModifiers modifiers);

}  // namespace hush
