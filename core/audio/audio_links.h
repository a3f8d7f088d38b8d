#pragma once

#include <string>
#include <string_view>

#include "core/shared/frame.h"
#include "core/shared/shared_functions.h"

namespace hush {

class ServerHandler;

// The sound card's controls the standby rules read.
struct SoundcardControls {
    bool mute = false;
    double muteTime = 0.0;
    bool bypass = false;
    double bypassTime = 0.0;
};

// Everything the audio engine asks of the other components (sound card, network manager, server
// connections, interface, logging, clock). The program hands in LiveAudioLinks (core/wiring), which
// goes through the run context; a unit test of the engine alone hands in a fake.
class AudioLinks {
  public:
    virtual ~AudioLinks() = default;

    virtual bool systemDone() = 0;
    virtual double now() = 0;  // seconds since the epoch
    // `repeatKey`: the text with outside input left out (LogText), under which repeats count.
    virtual void log(LogOpts opts, std::string_view text, std::string_view repeatKey) = 0;

    // sound card
    virtual std::size_t capturedChunks() = 0;
    virtual Frame getFrameFromSoundcard() = 0;
    virtual void sendFrameToSoundcard(std::string_view sourceCode, long long frameNo,
                                      double timeCreated, double latency, const Frame& data) = 0;
    virtual SoundcardControls soundcardControls() = 0;

    // network manager
    virtual bool online() = 0;
    virtual ServerHandler* onlineServer() = 0;
    virtual void sendUdpMessage(ServerHandler* server, std::string_view message,
                                bool alreadyEncoded) = 0;

    // server connections
    virtual bool tcpOnline(ServerHandler* server) = 0;
    virtual void enqueueTcpMessage(ServerHandler* server, std::string_view message,
                                   bool alreadyEncoded) = 0;

    // interface
    virtual bool settingsWindowOpen() = 0;
    virtual void setFileOffset(double position) = 0;
    virtual void popup(const std::string& text) = 0;
    virtual void saveStop() = 0;
};

}  // namespace hush
