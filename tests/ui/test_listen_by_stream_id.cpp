// Two clients on one reference server process. The talker feeds frames. The listener, with its
// window present, unticks "listen to my signal", types the talker's stream ID and presses Return;
// the server then sends it the talker's "2signals" and the listener queues that stream to play.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "core/audio/audio_messages.h"
#include "core/network/login_crypto.h"
#include "tests/support/network_host.h"
#include "tests/support/server_process.h"
#include "tests/ui/gui_rig.h"

namespace hush {
namespace {

using test::GuiRig;

// Runs `turn` on a thread of its own until stopped.
class Loop {
  public:
    // The thread starts inside the constructor and calls turn back to back with no pause, so
    // whatever turn captures by reference must be ready before the Loop is created.
    explicit Loop(std::function<void()> turn)
        : thread_([this, turn = std::move(turn)] {
              while (!stop_) turn();
          }) {}
    // A turn already running is finished before join returns, so nothing turn captured is touched
    // after the Loop is gone.
    ~Loop() {
        stop_ = true;
        thread_.join();
    }

  private:
    // Declared before thread_ because members are initialised in this order and the new thread
    // reads stop_ straight away.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Polls done on the calling thread about every 10 ms and handles Qt events before each check, so
// work queued for the interface thread gets done while the test waits.
bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check, so that a condition met during the final sleep still counts.
    return done();
}

TEST(ListenByStreamId, TheListenerPlaysTheTalkersTwoSignals) {
    GuiRig rig;
    clientGui& gui = *rig.gui;
    gui.buildMainWindow();
    rig.args.STATUS = RunStatus::ready;
    const auto users = rig.dir / "users.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts and reads it.
    std::ofstream(users)
        << ConfigDict{{"k1abc", bcryptHash("radio pw", freshBcryptSalt(4).value()).value()}}.dump();
    hush::testing::ServerProcess server;
    // Port 0 lets the system choose a free port, and both connections then ask server.port() for
    // it.
    ASSERT_TRUE(server.start(REFSERVER_PATH, {"--port", "0", "--users", users.string(),
                                              "--record-dir", (rig.dir / "rec").string()}));

    // the talker: its own run context, manager and connection
    RunContext talkerArgs;
    talkerArgs.STATUS = RunStatus::ready;
    MultiServer_Internet talkerNet(talkerArgs, MultiServer_Internet::NoThreads{});
    talkerNet.udpMessageSink = [](const std::string&, std::string_view) {};
    testing::NetworkHost talkerHost;  // the talker's own connection
    talkerHost.net = &talkerNet;
    talkerHost.user = "k1abc";
    talkerHost.pass = "radio pw";
    ServerHandler talker(talkerArgs, "127.0.0.1", server.port(), talkerHost, false);
    // The lists take plain pointers: talker stays a local of this test, while the listener belongs
    // to rig.servers.
    talkerNet.servers.append(&talker);

    // the listener: the rig's window, engine and manager on the run context's host
    gui.username_var->set("k1abc");
    gui.password_var->set("radio pw");
    rig.internet->bindUdpSocket();
    rig.serverHost = makeRunContextServerHost(rig.args);
    rig.servers.push_back(std::make_unique<ServerHandler>(rig.args, "127.0.0.1", server.port(),
                                                          *rig.serverHost, false));
    ServerHandler* listener = rig.servers.back().get();
    rig.internet->servers.append(listener);

    // Written by the test's thread and read by the talker's loop, hence atomic.
    std::atomic<bool> feeding{false};
    std::atomic<long long> frameNo{0};
    {
        // Both loops live in this inner block, so they are joined at its end, or when a failed
        // ASSERT returns early, before the connections they use are destroyed.
        Loop talkerLoop([&] {
            talker.runCycle();
            talkerNet.selectionCycle();
            talkerNet.handle_possible_udp_input();
            if (!feeding) return;
            Frame frame{};
            // Frames count from 1. Frame 1 starts at sample 0 and frame 2 at sample 400, so the
            // sine runs on smoothly over frames of 400 samples.
            const long long n = ++frameNo;
            for (std::size_t i = 0; i < frame.size(); ++i)
                frame[i] = 0.5 * std::sin(0.07 * static_cast<double>((n - 1) * 400 + i));
            talkerNet.sendUdpMessage(&talker, encodeFeed(n, talkerHost.now(), frame), true);
        });
        Loop listenerLoop([&] {
            listener->runCycle();
            rig.internet->selectionCycle();
            rig.internet->handle_possible_udp_input();
        });
        ASSERT_TRUE(waitFor([&] { return talkerNet.online && rig.internet->online; }, 60));
        const std::string talkerId = talker.clientId.get();
        // Both clients log in as k1abc, so the stream can be told apart by client ID but not by
        // user name.
        ASSERT_NE(talkerId, listener->clientId.get());

        gui.loadSettingWindow();
        gui.settings_screen->playMyFeedCheck()->click();  // off: listen to another stream
        EXPECT_FALSE(rig.internet->playMyFeed);
        ASSERT_TRUE(gui.settings_screen->streamIdEntry()->isEnabled());
        // Typed in lower case with a trailing space, so the check below also covers the clean-up
        // of the entry.
        gui.settings_screen->streamIdEntry()->insert(QString::fromStdString(talkerId).toLower() +
                                                     " ");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(gui.settings_screen->streamIdEntry(), &press);
        EXPECT_EQ(rig.soundcard->playingStreamId.code().str(), talkerId);  // trimmed, upper case

        // Feeding starts after the stream is chosen, so the frames are sent with the listener
        // already set to the talker's ID.
        feeding = true;
        // A set, so a frame number that comes twice counts once towards the five needed.
        std::set<long long> heard;
        PlayoutEntry entry;
        const bool got = waitFor(
            [&] {
                while (rig.soundcard->callbackOutboundQ.try_dequeue(entry)) {
                    if (entry.sourceCode.str() != talkerId) continue;
                    double energy = 0;
                    for (double v : entry.chunk) energy += v * v;
                    // Silent chunks do not count. The talker's sine has a mean square of 0.125, so
                    // about eight samples at full level already sum to 1.
                    if (energy > 1.0) heard.insert(entry.frameNo);
                }
                return heard.size() >= 5;
            },
            20);
        EXPECT_TRUE(got) << heard.size() << " frames of the talker's stream";
    }
    server.stop();
}

}  // namespace
}  // namespace hush
