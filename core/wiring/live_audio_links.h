/*
 * Declares the AudioLinks implementation that ties audio code to the running program. Callers work
 * through the abstract interface, while this class keeps nothing but a reference to the run
 * context and looks components up from there. It therefore holds no copies of their state that
 * could go stale.
 */
#pragma once

#include <string>
#include <string_view>

#include "core/audio/audio_links.h"
#include "core/shared/run_context.h"

namespace hush {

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
    bool tcpOnline(ServerHandler* server) override;
    void enqueueTcpMessage(ServerHandler* server, std::string_view message,
                           bool alreadyEncoded) override;
    bool settingsWindowOpen() override;
    void setFileOffset(double position) override;
    void popup(const std::string& text) override;
    void saveStop() override;

  private:
    // Held by reference and not owned: the context must outlive this object. Its pointers may be
    // filled in after construction, because they are read during the calls.
    RunContext& args;
};

}  // namespace hush
