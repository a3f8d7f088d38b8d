#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QStringList>
#include <QWheelEvent>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/graphs/graph_handler.h"
#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/client_gui.h"
#include "core/wiring/live_audio_links.h"
#include "core/wiring/live_network_links.h"
#include "core/wiring/run_context_peers.h"
#include "core/wiring/run_context_server_host.h"
#include "core/wiring/run_context_shared_sink.h"

namespace hush::test {

// One application object for the whole test program (the toolkit allows one).
inline QApplication& app() {
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// The interface on the real components, built as the program builds them but with no thread
// started: the sound card without its audio library, the engine without its send loop, the
// network manager without its threads or socket. The test runs in its own directory so that
// configuration saves land there. Messages to all servers and datagrams are recorded.
struct GuiRig {
    explicit GuiRig(bool withEngine = true, bool realSoundcard = false) {
        app();
        char tmpl[] = "/tmp/hush_ui_XXXXXX";
        dir = mkdtemp(tmpl);
        oldDir = std::filesystem::current_path();
        std::filesystem::current_path(dir);

        args.confDict = ConfigDict::parse(R"({"username": "", "hash": "", "input_type": 0,
            "input_device": 0, "output_device": -1, "filter_num": 1, "lowpass_frequency": 0,
            "max_buffer": 200, "bandpass_code": 0, "invert_mousewheel": 0})");
        graph = std::make_unique<graph_handler>(args);
        args.graph = graph.get();
        shared = std::make_unique<shared_functions>(args);
        shared->sink = &sharedSink;
        args.shared = shared.get();
        if (withEngine) {
            if (realSoundcard)
                soundcard =
                    std::make_unique<Soundcard>(args, 8000, 400, 0.05, 400, 0.05, &cardPeers);
            else
                soundcard = std::make_unique<Soundcard>(Soundcard::WithoutAudioLibrary{}, args,
                                                        8000, 400, 0.05, 400, 0.05, &cardPeers);
            args.soundcard = soundcard.get();
        }
        gui = std::make_unique<clientGui>(args);
        args.ui = &gui->seam;
        if (withEngine) {
            client =
                std::make_unique<audio_client>(args, std::make_unique<LiveAudioLinks>(args), false);
            args.client = client.get();
            internet = std::make_unique<MultiServer_Internet>(
                args, MultiServer_Internet::NoThreads{}, false);
            internet->links = &networkLinks;
            args.internet = internet.get();
        }
        gui->timeNow = [this] { return now; };
        gui->showPopup = [this](const QString& text) { popups.push_back(text.toStdString()); };
        gui->messageToAllServers = [this](const std::string& m) { sent.push_back(m); };
        gui->udpToServer = [this](ServerHandler* s, const std::string& m) {
            datagrams.emplace_back(s, m);
        };
    }

    ~GuiRig() {
        // As the program ends: the engine's threads (a file loader among them) stop before
        // any component goes.
        if (client) {
            client->done = true;
            client->join();
        }
        gui.reset();
        args.ui = nullptr;
        QApplication::processEvents();
        std::filesystem::current_path(oldDir);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A server connection that takes queued messages but runs no thread.
    ServerHandler* addServer(const std::string& host, bool tcpOnline, const std::string& id) {
        if (!serverHost) serverHost = makeRunContextServerHost(args);
        servers.push_back(std::make_unique<ServerHandler>(args, host, 5000, *serverHost, false));
        ServerHandler* s = servers.back().get();
        s->tcpOnline = tcpOnline;
        s->clientId.set(id);
        internet->servers.append(s);
        return s;
    }

    void setModels(const std::vector<std::string>& names) {
        std::vector<std::pair<int, std::pair<std::string, std::string>>> dict;
        for (std::size_t i = 0; i < names.size(); ++i)
            dict.push_back({static_cast<int>(i), {names[i], "0"}});
        {
            std::lock_guard<std::mutex> g(internet->modelDictLock);
            internet->modelDict = dict;
        }
        gui->setModelList(names);
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> out;
        std::string line;
        while (shared->logMessageQ.try_dequeue(line)) out.push_back(line.substr(27));
        return out;
    }

    bool configSaved() { return std::filesystem::exists(dir / "hushline.cfg"); }
    void forgetConfigFile() { std::filesystem::remove(dir / "hushline.cfg"); }

    void key(int key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(gui->root, &press);
    }

    void wheel(QWidget* target, int amount) {
        const QPointF pos(5, 5);
        QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, amount), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

    std::filesystem::path dir, oldDir;
    RunContext args;
    // The wiring, as the program builds it; it outlives the components.
    RunContextSharedSink sharedSink{args};
    RunContextPeers cardPeers{args};
    LiveNetworkLinks networkLinks{args};
    std::unique_ptr<graph_handler> graph;
    std::unique_ptr<shared_functions> shared;
    std::unique_ptr<Soundcard> soundcard;
    std::unique_ptr<clientGui> gui;
    std::unique_ptr<audio_client> client;
    std::unique_ptr<MultiServer_Internet> internet;
    std::unique_ptr<ServerHandlerHost> serverHost;
    std::vector<std::unique_ptr<ServerHandler>> servers;
    double now = 1000.0;
    std::vector<std::string> popups;
    std::vector<std::string> sent;
    std::vector<std::pair<ServerHandler*, std::string>> datagrams;
};

// The window manager's close button on a window.
inline void closeWindow(QWidget* w) {
    QCloseEvent close;
    QApplication::sendEvent(w, &close);
}

inline void pressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(w, &press);
}

inline bool logged(GuiRig& rig, const std::string& text) {
    for (const auto& l : rig.logLines())
        if (l == text) return true;
    return false;
}

// The texts of a window's labels and buttons, in the order they were made.
inline QStringList visibleTexts(QWidget* window) {
    QStringList texts;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts << button->text();
    }
    return texts;
}

}  // namespace hush::test
