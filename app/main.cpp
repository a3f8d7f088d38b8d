#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>

#include "app/command_line.h"
#include "app/config.h"
#include "app/graphs/graph_handler.h"
#include "app/graphs/worker_channel.h"
#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/client_gui.h"
#include "core/wiring/live_audio_links.h"
#include "core/wiring/live_network_links.h"
#include "core/wiring/run_context_peers.h"
#include "core/wiring/run_context_server_host.h"
#include "core/wiring/run_context_shared_sink.h"

namespace {

// SIGINT and SIGTERM close the windows, so a console stop takes the same ordered way out as
// closing the main window.
int gSignalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &c, 1);
}

void installStopSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char buf[16];
        [[maybe_unused]] const auto n = ::read(gSignalPipe[0], buf, sizeof(buf));
        QApplication::closeAllWindows();
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hush;
    if (auto status = runWorkerIfRequested()) return *status;

    // The password leaves the process list before anything else happens.
    const std::vector<std::string> arguments(argv, argv + argc);
    hide_password_arguments(argc, argv);

    std::cout << "started..." << std::endl;
    ConfigLoad loaded = load_config("hushline.cfg");
    if (!loaded.ok) {
        std::cerr << "error: " << loaded.error << std::endl;
        return 1;
    }

    static RunContext args;
    const ParseResult parsed = parse_command_line(arguments, loaded.dict, args);
    // Read once; the worker processes and anything else started later need not see it.
    ::unsetenv(kPasswordVariable);
    if (!parsed.proceed) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.output << std::flush;
        return parsed.exitCode;
    }
    derive_run_context(args, std::move(loaded.dict));

    // Qt must not see the program's options; it gets only the program name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    installStopSignals(app);

    graph_handler graph(args);
    args.graph = &graph;
    graph.start_graph_processes();

    // The wiring: the adapters through which the components reach each other by the run
    // context. They hold no state and outlive every component.
    RunContextSharedSink sharedSink(args);
    RunContextPeers cardPeers(args);
    LiveNetworkLinks networkLinks(args);
    RunContextServerHost serverHost(args);

    // Each component is stored in the run context before the next is built: later constructors
    // reach earlier components through it.
    auto shared = std::make_unique<shared_functions>(args);
    shared->sink = &sharedSink;
    args.shared = shared.get();
    auto soundcard =
        std::make_unique<Soundcard>(args, args.SAMPLERATE, args.SC_CHUNKSIZE, args.SC_CHUNKTIME,
                                    args.FRAMESIZE, args.FRAMETIME, &cardPeers);
    args.soundcard = soundcard.get();
    auto gui = std::make_unique<clientGui>(args);
    args.ui = gui.get();
    auto client =
        std::make_unique<audio_client>(args, std::make_unique<LiveAudioLinks>(args), true);
    args.client = client.get();
    auto internet = std::make_unique<MultiServer_Internet>(args, &networkLinks, &serverHost);
    args.internet = internet.get();

    soundcard->bring_up_soundcard(args.input_type, args.input_device, args.output_device);
    // From here a lost stream (or a failed start-up, no sound server yet) is brought back.
    soundcard->start_stream_watch();
    args.STATUS.store(RunStatus::ready, std::memory_order_release);

    gui->runGui();

    graph.shutdown_graph();
    client->done.store(true, std::memory_order_release);
    soundcard->shutdown_soundcard();
    internet->shutdown_internet();
    std::cout << "finished." << std::endl;
    const auto finishedAt = std::chrono::steady_clock::now();

    // Every thread ends through the shutdown test; join them all before the process ends. The
    // send loop and the file loader go first because they use the network manager, whose
    // threads use the engine.
    client->join();
    internet.reset();
    client.reset();
    gui.reset();
    soundcard.reset();
    graph.wait_for_workers();
    std::this_thread::sleep_until(finishedAt + std::chrono::seconds(1));
    return 0;
}
