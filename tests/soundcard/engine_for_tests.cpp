// The audio engine's side of the sound card tests, behind two plain functions, so that the sound
// card's test files reach the engine only through what the callback's wake-up needs.
#include <memory>

#include "core/audio/audio_client.h"
#include "core/wiring/live_audio_links.h"
#include "tests/soundcard/fakes.h"

namespace hush::test {

std::shared_ptr<void> idleAudioEngine(RunContext& args) {
    auto client =
        std::make_shared<audio_client>(args, std::make_unique<LiveAudioLinks>(args), false);
    args.client = client.get();
    return client;
}

bool clockEventSet(RunContext& args) {
    return args.client && args.client->sc_clock_event.isSet();
}

}  // namespace hush::test
