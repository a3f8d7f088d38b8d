#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace hush {

class clientGui;

// The login window: user name and password for the servers, one window at a time.
class LoginWindow {
  public:
    explicit LoginWindow(clientGui& gui) : gui_(gui) {}

    // Opens the window, or shows the new reason in the one already open.
    void open(const QString& message);
    void close();

    QPointer<QWidget> login_screen;
    QPointer<QLabel> login_message_label;
    QPointer<QLineEdit> username_entry;
    QPointer<QLineEdit> password_entry;
    QPointer<QPushButton> login_btn_widget;

  private:
    clientGui& gui_;
};

}  // namespace hush
