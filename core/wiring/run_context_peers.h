#pragma once

#include "core/shared/run_context.h"
#include "core/soundcard/soundcard.h"

namespace hush {

// Sets the audio engine's sc_clock_event, if the engine exists. Lock-free.
void wakeAudioEngine(RunContext& args) noexcept;

// The callback's view of the run context's components. Every read here is lock-free: the
// network manager's online flag and client-ID map, the graph handler's time-shift flag and
// statistics queue, the audio engine's clock event.
class RunContextPeers final : public CallbackPeers {
  public:
    explicit RunContextPeers(RunContext& args) : args_(args) {}

    bool networkOnline() override;
    bool isKnownStream(StreamCode code) override;
    // The client IDs the servers gave this client are exactly the keys of the client-ID map;
    // a connection's own clientId field sits behind its lock, which the audio thread must not
    // take.
    bool isOwnStream(StreamCode code) override { return isKnownStream(code); }
    bool timeShiftActive() override;
    void wakeSendLoop() override { wakeAudioEngine(args_); }
    void putStat(const StatsSample& sample) override;
    double now() override;

  private:
    RunContext& args_;
};

}  // namespace hush
