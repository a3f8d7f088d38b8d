#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace hush {

class clientGui;

// The login window: user name and password for the servers, one window at a time. It lives from
// load_login until the user confirms (the login exchange resumes) or closes it (the program ends).
class LoginWindow : public QWidget {
    Q_OBJECT
  public:
    // Opens the window in the interface's login_screen, or shows the new reason in the one
    // already open.
    static void open(clientGui& gui, const QString& message);

    LoginWindow(clientGui& gui, const QString& message);

    void setMessage(const QString& message);
    // The Login button and Return: the window goes, the entries go to the servers.
    void submit();

    QLabel* messageLabel() const { return messageLabel_; }
    QLineEdit* usernameEntry() const { return usernameEntry_; }
    QLineEdit* passwordEntry() const { return passwordEntry_; }
    QPushButton* loginButton() const { return loginButton_; }

  protected:
    // The close button: without a login the program cannot work, so closing ends it.
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildEntries(QVBoxLayout* layout);
    void buildLoginButton(QVBoxLayout* layout);
    void present();

    clientGui& gui_;
    QLabel* messageLabel_ = nullptr;
    QLineEdit* usernameEntry_ = nullptr;
    QLineEdit* passwordEntry_ = nullptr;
    QPushButton* loginButton_ = nullptr;
};

}  // namespace hush
