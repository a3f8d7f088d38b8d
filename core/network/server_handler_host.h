#pragma once

#include <string>
#include <vector>

#include "core/shared/shared_functions.h"

namespace hush {

class ServerHandler;

// What one connection asks of the rest of the program, in three parts by who answers. The
// program's own wiring reaches the real components through the run context; a unit test puts in a
// fake to drive one connection alone, with its own clock.

// The shared services: logging, the shutdown test, the clock, the message area, the configuration.
class ServerHandlerServices {
  public:
    virtual ~ServerHandlerServices() = default;
    virtual void log(LogOpts opts, const std::string& text) = 0;
    virtual bool systemDone() = 0;
    virtual double now() = 0;  // seconds since the epoch
    virtual void sleepSeconds(double seconds) = 0;
    virtual void showMessage(const std::string& text) = 0;  // the message area (displayMessageQ)
    virtual std::string savedHash() = 0;                    // configuration "hash"
    // Stores the user name and hash in the configuration and writes it.
    virtual void saveLogin(const std::string& username, const std::string& hash) = 0;
};

// The network manager: the UDP probe, the other connections and what the connections share.
class ServerHandlerNetwork {
  public:
    virtual ~ServerHandlerNetwork() = default;
    virtual void sendProbe(ServerHandler& server, const std::string& message) = 0;
    virtual std::vector<ServerHandler*> servers() = 0;
    virtual bool playMyFeed() = 0;
    // Makes server the logging server when there is none yet (atomically); true when server is
    // the logging server afterwards.
    virtual bool claimLoggingServer(ServerHandler& server) = 0;
    virtual bool isLoggingServer(ServerHandler& server) = 0;
    // True for the first caller of the run only (atomic test-and-set of passwordSaved).
    virtual bool claimPasswordSave() = 0;
    virtual void mapClientId(const std::string& clientId, ServerHandler& server) = 0;
    virtual void setLastSelection(double when) = 0;
};

// The interface: the user's entries and where server texts are shown.
class ServerHandlerInterface {
  public:
    virtual ~ServerHandlerInterface() = default;
    virtual std::string bandpassChoice() = 0;  // decimal text of the bandpass choice
    virtual std::string streamIdEntry() = 0;
    virtual std::string username() = 0;
    virtual std::string password() = 0;
    virtual void setLoginMessage(const std::string& text) = 0;
    virtual void showPopup(const std::string& text) = 0;
};

// All three parts in one object, as the program's wiring and the tests' fakes provide them.
class ServerHandlerHost : public ServerHandlerServices,
                          public ServerHandlerNetwork,
                          public ServerHandlerInterface {};

}  // namespace hush
