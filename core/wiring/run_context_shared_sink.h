#pragma once

#include <string>

#include "core/shared/run_context.h"
#include "core/shared/shared_sink.h"

namespace hush {

// The shared services' view of the engine, reached through the run context: log lines go to the
// network manager's connections, and the stop flags are the components' own `done`.
class RunContextSharedSink final : public SharedSink {
  public:
    explicit RunContextSharedSink(RunContext& args) : args_(args) {}

    void sendToServers(const std::string& message, bool allServers) override;
    bool componentDone() override;

  private:
    RunContext& args_;
};

}  // namespace hush
