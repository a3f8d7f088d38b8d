// The login window on a real connection to the reference server process: the server asks for a
// login, the selection loop raises the request, the timer opens the window, the user types and
// confirms, and the typed name and password log the client in.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "core/network/login_crypto.h"
#include "tests/support/server_process.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::GuiRig;

struct LoginEndToEnd : ::testing::TestWithParam<bool> {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    hush::testing::ServerProcess server;
    std::string storedHash;
    ServerHandler* connection = nullptr;

    void SetUp() override {
        gui.buildMainWindow();
        rig.args.STATUS = RunStatus::ready;
        // The server's user file: the password's bcrypt under a cheap salt.
        storedHash = bcryptHash("radio pw", freshBcryptSalt(4).value()).value();
        const auto users = rig.dir / "users.json";
        std::ofstream(users) << ConfigDict{{"k1abc", storedHash}}.dump();
        ASSERT_TRUE(server.start(REFSERVER_PATH, {"--port", "0", "--users", users.string(),
                                                  "--record-dir", (rig.dir / "rec").string()}));
        // The connection on the run context's host: it reads the window's name and password.
        rig.serverHost = makeRunContextServerHost(rig.args);
        rig.servers.push_back(std::make_unique<ServerHandler>(rig.args, "127.0.0.1", server.port(),
                                                              *rig.serverHost, false));
        connection = rig.servers.back().get();
        rig.internet->servers.append(connection);
    }

    // One turn of every loop involved: the connection, the selection loop, the interface.
    bool runUntil(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            connection->runCycle();
            rig.internet->selectionCycle();
            gui.guiTimerFunction();
            QApplication::processEvents();
            if (done()) return true;
        }
        return false;
    }
};

TEST_P(LoginEndToEnd, TheTypedNameAndPasswordLogTheClientIn) {
    ASSERT_TRUE(runUntil([&] { return gui.login_screen != nullptr; }, 10))
        << "no login window without credentials";
    EXPECT_EQ(gui.login_screen->messageLabel()->text(), "");
    gui.login_screen->usernameEntry()->insert("k1abc");
    gui.login_screen->passwordEntry()->insert("radio pw");
    if (GetParam()) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(gui.login_screen->usernameEntry(), &press);
    } else {
        gui.login_screen->loginButton()->click();
    }
    EXPECT_EQ(gui.login_screen, nullptr);
    EXPECT_FALSE(rig.internet->loginPending);
    ASSERT_TRUE(runUntil([&] { return !connection->clientId.empty(); }, 15));
    // The successful login saved the name and the password's hash under the server's salt.
    const ConfigDict saved = ConfigDict::parse(std::ifstream(rig.dir / "hushline.cfg"));
    EXPECT_EQ(saved["username"], "k1abc");
    EXPECT_EQ(saved["hash"], storedHash);
}

INSTANTIATE_TEST_SUITE_P(ReturnOrButton, LoginEndToEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Return" : "LoginButton"; });

}  // namespace
}  // namespace hush
