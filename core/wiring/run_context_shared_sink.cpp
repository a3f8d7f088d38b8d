/*
 * Links the shared services to the engine: outgoing log text goes to the network manager, and the
 * components' stop flags become one answer.
 */
#include "core/wiring/run_context_shared_sink.h"

#include <atomic>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/soundcard/soundcard.h"

namespace hush {

void RunContextSharedSink::sendToServers(const std::string& message, bool allServers) {
    if (args_.internet) args_.internet->sendLogToServers(message, allServers);
}

// One finished component is enough; an absent one counts as not finished.
bool RunContextSharedSink::componentDone() {
    return (args_.client && args_.client->done.load(std::memory_order_acquire)) ||
           (args_.internet && args_.internet->done.load(std::memory_order_acquire)) ||
           (args_.soundcard && args_.soundcard->done.load(std::memory_order_acquire));
}

}  // namespace hush
