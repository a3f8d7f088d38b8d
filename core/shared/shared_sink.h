#pragma once

#include <string>

namespace hush {

// What the shared services ask of the engine: where log lines for the servers go and whether a
// component has been told to stop. The program's wiring installs one (RunContextSharedSink); with
// none, the services behave as with every component absent.
class SharedSink {
  public:
    virtual ~SharedSink() = default;

    // One log message for the servers: to every connection (allServers), or to the online server
    // only while the network is online.
    virtual void sendToServers(const std::string& message, bool allServers) = 0;
    // True once the audio engine, the network manager or the sound card has been told to stop.
    virtual bool componentDone() = 0;
};

}  // namespace hush
