/*
 * Asks for the user name and password, and leads either to a login or to the end of the program.
 * open creates the window, or gives the one already there a new message. The entries work on the
 * interface's own variables, so submit passes no values on. gui.login_screen tells the two ways
 * out apart: closeEvent shuts down only while it still points at this window.
 */
#include "core/ui/login_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/ui/accessible_names.h"
#include "core/ui/client_gui.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

void LoginWindow::open(clientGui& gui, const QString& message) {
    // Without a root there is no parent for the window, so the request is dropped.
    if (!gui.root) return;
    if (gui.login_screen) {
        // One window at a time: a new request only refreshes its reason.
        gui.login_screen->setMessage(message);
        gui.login_screen->raise();
        return;
    }
    gui.login_screen = new LoginWindow(gui, message);
    describeControls(gui);
    gui.login_screen->present();
}

LoginWindow::LoginWindow(clientGui& gui, const QString& message)
    : QWidget(gui.root, Qt::Window), gui_(gui) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle("Login");
    resize(300, 220);
    auto* layout = new QVBoxLayout(this);
    messageLabel_ = new QLabel(message, this);
    setTextColour(messageLabel_, QColor("red"));
    layout->addWidget(messageLabel_, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel("Please enter details below to login", this), 0, Qt::AlignHCenter);
    buildEntries(layout);
    buildLoginButton(layout);
}

// An empty line, then each entry under its name.
void LoginWindow::buildEntries(QVBoxLayout* layout) {
    auto centred = [layout](QWidget* w) { layout->addWidget(w, 0, Qt::AlignHCenter); };
    centred(new QLabel("", this));
    centred(new QLabel("Username", this));
    usernameEntry_ = makeEntry(this, gui_.username_var, 20, font());
    centred(usernameEntry_);
    centred(new QLabel("", this));
    centred(new QLabel("Password", this));
    passwordEntry_ = makeEntry(this, gui_.password_var, 20, font());
    passwordEntry_->setEchoMode(QLineEdit::Password);
    passwordEntry_->setStyleSheet("lineedit-password-character: 42");  // "*"
    centred(passwordEntry_);
    centred(new QLabel("", this));
}

void LoginWindow::buildLoginButton(QVBoxLayout* layout) {
    loginButton_ = new QPushButton("Login", this);
    loginButton_->setAutoDefault(false);
    // Ten digits in the button's own font plus 12 pixels, so the width follows the font: digits 8
    // pixels wide give 92.
    loginButton_->setFixedWidth(loginButton_->fontMetrics().horizontalAdvance("0000000000") + 12);
    connect(loginButton_, &QPushButton::clicked, this, &LoginWindow::submit);
    layout->addWidget(loginButton_, 0, Qt::AlignHCenter);
}

// Centred, holding the input grab, the user name to type first.
void LoginWindow::present() {
    gui_.centerWindow(this);
    // Qt applies a change of modality only when a window is shown, so this has to come before
    // show().
    setWindowModality(Qt::ApplicationModal);
    show();
    usernameEntry_->setFocus();
    activateWindow();
}

void LoginWindow::setMessage(const QString& message) {
    messageLabel_->setText(message);
}

void LoginWindow::submit() {
    closeWindow(gui_.login_screen);
    // send_login takes no arguments: what was typed is in username_var and password_var.
    if (gui_.args.internet) gui_.args.internet->send_login();
}

void LoginWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // A close that comes when login_screen no longer points here must not end the program, so it
    // stops before the shutdown steps.
    if (gui_.login_screen != this) return;
    closeWindow(gui_.login_screen);
    // The flag is set before the interface is told to quit; there may be no audio client at all.
    if (gui_.args.client) gui_.args.client->done = true;
    gui_.quitAfterWindowClosed();
}

}  // namespace hush
