#pragma once

#include <string_view>

namespace hush {

class ServerHandler;

// What the network manager asks of the audio engine and the sound card. The program hands in
// LiveNetworkLinks (core/wiring), which goes through the run context; a component not built reads
// as absent and its calls do nothing.
class NetworkLinks {
  public:
    virtual ~NetworkLinks() = default;

    // audio engine
    // An inbound "signal  " or "2signals" message (and any other command word, which the engine
    // ignores); ownStream: its stream is the one the selected server gave this client.
    virtual void deliverAudio(std::string_view cmd, std::string_view line, bool ownStream) = 0;
    // The server the engine sends audio to from now on.
    virtual void setCurrentServer(ServerHandler* server) = 0;

    // sound card
    virtual bool hasSoundcard() = 0;
    // The stream the callback plays.
    virtual void setPlayingStreamId(std::string_view streamId) = 0;
};

}  // namespace hush
