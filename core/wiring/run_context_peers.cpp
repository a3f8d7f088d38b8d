/*
 * Answers queries about network, streams and time shift from the run context, passes statistics to
 * the graph and wakes the audio client through its event; absent components give false or no
 * action.
 */
#include "core/wiring/run_context_peers.h"

#include <string_view>

#include "core/audio/audio_client.h"
#include "core/network/multiserver_internet.h"
#include "core/shared/clock.h"
#include "core/shared/graph_api.h"

namespace hush {

void wakeAudioEngine(RunContext& args) noexcept {
    if (args.client) args.client->sc_clock_event.set();
}

bool RunContextPeers::networkOnline() {
    return args_.internet && args_.internet->online.load(std::memory_order_acquire);
}

// The code is copied to a stack buffer and looked up through a view of exactly n characters, so no
// terminator is needed.
bool RunContextPeers::isKnownStream(StreamCode code) {
    if (!args_.internet) return false;
    char buf[StreamCode::kMaxLength];
    std::size_t n = code.copyTo(buf);
    return args_.internet->clientId_to_serverObject.contains(std::string_view(buf, n));
}

bool RunContextPeers::timeShiftActive() {
    return args_.graph && args_.graph->time_shift_active();
}

void RunContextPeers::putStat(const StatsSample& sample) {
    if (args_.graph) args_.graph->toStatsQ.putNowait(sample);
}

double RunContextPeers::now() {
    return epochSeconds();
}

}  // namespace hush
