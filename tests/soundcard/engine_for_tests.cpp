// The audio engine's side of the tests, kept in its own translation unit: the engine's and the
// network's headers are not meant to meet in one.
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
    return args.client && args.client->sc_clock_event.is_set();
}

}  // namespace hush::test
