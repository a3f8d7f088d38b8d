/*
 * A push button with a menu whose entries set a text variable. Choosing an entry writes its label
 * to the variable, and the variable's changed signal updates the button, so the button also
 * follows changes made elsewhere. The variable is used at once and must not be null.
 */
#include "core/ui/option_menu.h"

#include <QMenu>

#include "core/ui/interface_var.h"

namespace hush {

OptionMenu::OptionMenu(InterfaceVar* variable, QWidget* parent)
    : QPushButton(parent), variable_(variable), menu_(new QMenu(this)) {
    setMenu(menu_);
    setText(variable_->text());
    connect(variable_, &InterfaceVar::changed, this, [this](const QString& t) { setText(t); });
}

void OptionMenu::clearItems() {
    menu_->clear();
}

void OptionMenu::addItem(const QString& label, std::function<void(const QString&)> command) {
    QAction* action = menu_->addAction(label);
    connect(action, &QAction::triggered, this, [this, label, command] {
        // Set before the command runs, so the command already finds the new value in the variable.
        variable_->set(label);
        if (command) command(label);
    });
}

QStringList OptionMenu::items() const {
    QStringList out;
    for (QAction* a : menu_->actions()) out << a->text();
    return out;
}

bool OptionMenu::choose(const QString& label) {
    // Triggering the action takes the same path as a click. With equal labels the first one wins.
    for (QAction* a : menu_->actions()) {
        if (a->text() == label) {
            a->trigger();
            return true;
        }
    }
    return false;
}

}  // namespace hush
