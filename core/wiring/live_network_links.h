#pragma once

#include <string_view>

#include "core/network/network_links.h"
#include "core/shared/run_context.h"

namespace hush {

// The network manager's view of the audio engine and the sound card, reached through the run
// context. A component not built yet reads as absent.
class LiveNetworkLinks final : public NetworkLinks {
  public:
    explicit LiveNetworkLinks(RunContext& args) : args_(args) {}

    void deliverAudio(std::string_view cmd, std::string_view line, bool ownStream) override;
    void setCurrentServer(ServerHandler* server) override;
    bool hasSoundcard() override;
    void setPlayingStreamId(std::string_view streamId) override;

  private:
    RunContext& args_;
};

}  // namespace hush
