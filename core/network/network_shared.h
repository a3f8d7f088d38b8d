#pragma once

#include <atomic>

#include "core/network/server_list.h"
#include "core/shared/run_context.h"
#include "core/shared/shared_functions.h"

namespace hush {

class NetworkLinks;

// What the network manager's parts (the UDP channel, the server launcher and the selector) share:
// the run context, every connection, the client-ID map, the stop flag, the user's listening choice
// and the audio engine's links. The network manager holds it; each part gets a reference.
struct NetworkShared {
    explicit NetworkShared(RunContext& a) : args(a) {}

    // The shutdown test; without the shared services (unit tests), the network's own flag.
    bool systemDone() const {
        if (args.shared != nullptr) return args.shared->system_done();
        return done.load();
    }

    template <class... Values>
    void logWith(LogOpts opts, const Values&... values) const {
        if (args.shared != nullptr) args.shared->uLog(opts, values...);
    }
    template <class... Values>
    void log(const Values&... values) const {
        logWith(LogOpts{}, values...);
    }

    RunContext& args;
    ServerList servers;
    ClientIdMap clientId_to_serverObject;
    std::atomic<bool> done{false};
    std::atomic<bool> playMyFeed{true};
    // The audio engine and the sound card; null while they are absent.
    NetworkLinks* links = nullptr;
};

}  // namespace hush
