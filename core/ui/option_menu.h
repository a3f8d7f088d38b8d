#pragma once

#include <QPushButton>

#include <functional>

class QMenu;

namespace hush {

class InterfaceVar;

// A button that shows its variable's text and drops down a menu of choices; choosing an item
// sets the variable and runs the item's command, if it has one.
class OptionMenu : public QPushButton {
    Q_OBJECT
  public:
    OptionMenu(InterfaceVar* variable, QWidget* parent = nullptr);

    void clearItems();
    void addItem(const QString& label, std::function<void(const QString&)> command = {});
    QStringList items() const;
    // Chooses an item as a click on it would (tests, keyboard).
    bool choose(const QString& label);

  private:
    InterfaceVar* variable_;
    QMenu* menu_;
};

}  // namespace hush
