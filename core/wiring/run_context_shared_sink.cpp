#include "core/wiring/run_context_shared_sink.h"

#include <atomic>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/soundcard/soundcard.h"

namespace hush {

void RunContextSharedSink::sendToServers(const std::string& message, bool allServers) {
    MultiServer_Internet* internet = args_.internet;
    if (!internet) return;
    if (allServers) {
        internet->send_message_to_all_servers(message);
    } else if (internet->online.load(std::memory_order_acquire)) {
        // Server objects live for the whole run, so a pointer read here stays valid.
        if (ServerHandler* server = internet->onlineServer.load(std::memory_order_acquire)) {
            server->enqueueTcpMessage(message);
        }
    }
}

bool RunContextSharedSink::componentDone() {
    return (args_.client && args_.client->done.load(std::memory_order_acquire)) ||
           (args_.internet && args_.internet->done.load(std::memory_order_acquire)) ||
           (args_.soundcard && args_.soundcard->done.load(std::memory_order_acquire));
}

}  // namespace hush
