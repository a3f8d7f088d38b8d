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
#include "app/graphs/history_files.h"
#include "app/graphs/worker_channel.h"
#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"
#include "core/soundcard/device_list.h"
#include "core/soundcard/soundcard.h"
#include "core/ui/client_gui.h"
#include "core/wiring/live_audio_links.h"
#include "core/wiring/live_network_links.h"
#include "core/wiring/run_context_peers.h"
#include "core/wiring/run_context_server_host.h"
#include "core/wiring/run_context_shared_sink.h"
#include "core/wiring/run_context_status.h"

namespace {

// SIGINT, SIGTERM and SIGHUP (the terminal the program was started from has closed) close the
// windows, so a console stop takes the same ordered way out as closing the main window.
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
    ::sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hush;
    if (auto status = runWorkerIfRequested()) return *status;

    // The password leaves the process list before anything else happens.
    const std::vector<std::string> arguments(argv, argv + argc);
    hidePasswordArguments(argc, argv);
    // A version query gets the version line alone, before any start-up line.
    if (asksForVersion(arguments)) {
        std::cout << versionLine() << std::endl;
        return 0;
    }

    // A file-size limit then fails a history file's write with a message instead of ending the
    // program.
    ::signal(SIGXFSZ, SIG_IGN);
    std::cout << "started..." << std::endl;
    ConfigLoad loaded = load_config("hushline.cfg");
    if (!loaded.ok) {
        std::cerr << "error: " << loaded.error << std::endl;
        return 1;
    }

    static RunContext args;
    const ParseResult parsed = parseCommandLine(arguments, loaded.dict, args);
    // Read once; the worker processes and anything else started later need not see it.
    ::unsetenv(kPasswordVariable);
    if (!parsed.proceed) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.output << std::flush;
        return parsed.exitCode;
    }
    // The device list needs the options (the choice this start would use) but no component.
    if (args.list_devices) {
        return printDeviceList(
            std::cout, std::cerr, kSampleRate,
            DeviceChoice{args.input_type, args.input_device, args.output_device});
    }
    deriveRunContext(args, std::move(loaded.dict));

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
    args.ui = &gui->seam;
    gui->statusFacts = [] { return readStatusFacts(args); };
    auto client =
        std::make_unique<audio_client>(args, std::make_unique<LiveAudioLinks>(args), true);
    args.client = client.get();
    // Before the network starts, so it sees every frame; it reads the blend from the client.
    auto historyFiles = std::make_unique<HistoryFiles>(
        args, graph,
        [](const std::string& text, bool forUser) {
            args.shared->uLog(LogOpts{.forServer = false, .forUser = forUser}, text);
        },
        [] { return args.client->filteredPercentage.load(); });
    args.historyFiles = historyFiles.get();
    auto internet = std::make_unique<MultiServer_Internet>(args, &networkLinks, &serverHost);
    args.internet = internet.get();

    soundcard->bring_up_soundcard(args.input_type, args.input_device, args.output_device);
    // From here a lost stream (or a failed start-up, no sound server yet) is brought back.
    soundcard->startStreamWatch();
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
    // No frame comes any more: a running recording ends with its real length, a save finishes.
    historyFiles->finish();
    client.reset();
    gui.reset();
    soundcard.reset();
    graph.waitForWorkers();
    std::this_thread::sleep_until(finishedAt + std::chrono::seconds(1));
    return 0;
}
