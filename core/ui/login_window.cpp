#include "core/ui/login_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/graph_api.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/accessible_names.h"
#include "core/ui/client_gui.h"
#include "core/ui/widget_helpers.h"

namespace hush {

using namespace ui;

void LoginWindow::open(const QString& message) {
    if (!gui_.root) return;
    if (login_screen) {
        // One window at a time: a new request only refreshes its reason.
        login_message_label->setText(message);
        login_screen->raise();
        return;
    }
    login_screen = new QWidget(gui_.root, Qt::Window);
    login_screen->setAttribute(Qt::WA_DeleteOnClose, false);
    login_screen->setWindowTitle("Login");
    login_screen->resize(300, 220);
    auto* layout = new QVBoxLayout(login_screen);
    auto centred = [&](QWidget* w) { layout->addWidget(w, 0, Qt::AlignHCenter); };

    login_message_label = new QLabel(message, login_screen);
    setTextColour(login_message_label, QColor("red"));
    centred(login_message_label);
    centred(new QLabel("Please enter details below to login", login_screen));
    centred(new QLabel("", login_screen));
    centred(new QLabel("Username", login_screen));
    username_entry = makeEntry(login_screen, gui_.username_var, 20, login_screen->font());
    centred(username_entry);
    centred(new QLabel("", login_screen));
    centred(new QLabel("Password", login_screen));
    password_entry = makeEntry(login_screen, gui_.password_var, 20, login_screen->font());
    password_entry->setEchoMode(QLineEdit::Password);
    password_entry->setStyleSheet("lineedit-password-character: 42");  // "*"
    centred(password_entry);
    centred(new QLabel("", login_screen));
    login_btn_widget = new QPushButton("Login", login_screen);
    login_btn_widget->setAutoDefault(false);
    login_btn_widget->setFixedWidth(
        login_btn_widget->fontMetrics().horizontalAdvance("0000000000") + 12);
    QObject::connect(login_btn_widget, &QPushButton::clicked, &gui_,
                     [this] { gui_.handle_login_verify(); });
    centred(login_btn_widget);

    describeControls(gui_);
    gui_.centerWindow(login_screen);
    login_screen->setWindowModality(Qt::ApplicationModal);
    login_screen->show();
    username_entry->setFocus();
    login_screen->activateWindow();
}

void LoginWindow::close() {
    if (!login_screen) return;
    QWidget* w = login_screen;
    login_screen.clear();
    w->hide();
    w->deleteLater();
}

}  // namespace hush
