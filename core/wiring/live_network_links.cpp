/*
 * Passes received audio and the current server to the audio client, and the playing stream's id to
 * the sound card; while the target is absent from the run context, the call does nothing.
 */
#include "core/wiring/live_network_links.h"

#include "core/audio/audio_client.h"
#include "core/soundcard/soundcard.h"

namespace hush {

void LiveNetworkLinks::deliverAudio(std::string_view cmd, std::string_view line, bool ownStream) {
    if (args_.client != nullptr) args_.client->process_udp_input(cmd, line, ownStream);
}

void LiveNetworkLinks::setCurrentServer(ServerHandler* server) {
    if (args_.client != nullptr) args_.client->currentServerObject = server;
}

bool LiveNetworkLinks::hasSoundcard() {
    return args_.soundcard != nullptr;
}

void LiveNetworkLinks::setPlayingStreamId(std::string_view streamId) {
    if (args_.soundcard != nullptr) args_.soundcard->playingStreamId = streamId;
}

}  // namespace hush
