#pragma once

#include <string>
#include <string_view>

#include "core/shared/frame.h"
#include "core/shared/run_context.h"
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
// connections, interface, logging, clock). The program uses LiveAudioLinks, which goes through
// the run context; a unit test of the engine alone hands in a fake.
class AudioLinks {
  public:
    virtual ~AudioLinks();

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
    virtual void resetUdpToMe() = 0;

    // server connections
    virtual std::string clientId(ServerHandler* server) = 0;
    virtual bool tcpOnline(ServerHandler* server) = 0;
    virtual void enqueueTcpMessage(ServerHandler* server, std::string_view message,
                                   bool alreadyEncoded) = 0;

    // interface
    virtual bool settingsWindowOpen() = 0;
    virtual void setFileOffset(double position) = 0;
    virtual void popup(const std::string& text) = 0;
    virtual void saveStop() = 0;
};

// The real components, reached through the run context. A component not built yet reads as
// absent (offline, no frames, window closed).
class LiveAudioLinks : public AudioLinks {
  public:
    explicit LiveAudioLinks(RunContext& args);

    bool systemDone() override;
    double now() override;
    void log(LogOpts opts, std::string_view text, std::string_view repeatKey) override;
    std::size_t capturedChunks() override;
    Frame getFrameFromSoundcard() override;
    void sendFrameToSoundcard(std::string_view sourceCode, long long frameNo, double timeCreated,
                              double latency, const Frame& data) override;
    SoundcardControls soundcardControls() override;
    bool online() override;
    ServerHandler* onlineServer() override;
    void sendUdpMessage(ServerHandler* server, std::string_view message,
                        bool alreadyEncoded) override;
    void resetUdpToMe() override;
    std::string clientId(ServerHandler* server) override;
    bool tcpOnline(ServerHandler* server) override;
    void enqueueTcpMessage(ServerHandler* server, std::string_view message,
                           bool alreadyEncoded) override;
    bool settingsWindowOpen() override;
    void setFileOffset(double position) override;
    void popup(const std::string& text) override;
    void saveStop() override;

  private:
    RunContext& args;
};

}  // namespace hush
