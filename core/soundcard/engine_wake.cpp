// The one place the sound card touches the audio engine directly: kept apart from the network
// headers so the two subsystems' declarations never meet in one translation unit.
#include "core/audio/audio_client.h"
#include "core/soundcard/soundcard.h"

namespace hush {

void wakeAudioEngine(RunContext& args) noexcept {
    if (args.client) args.client->sc_clock_event.set();
}

}  // namespace hush
