#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/network/control_messages.h"
#include "core/network/network_shared.h"

namespace hush {

class ServerHandler;
class UdpChannel;

// Which server audio goes to: one selection cycle surveys the connections, asks for the login
// window when a server needs credentials, notices a lost online server, scores the logged-in
// servers when a selection is due and switches to the best one (the user's message, the model
// list, "clear   ", the audio engine and the stream played).
class ServerSelector {
  public:
    ServerSelector(NetworkShared& net, UdpChannel& channel);

    // Sets the selection timer as the selection loop starts.
    void startTimer();
    // One selection-loop cycle without the receive.
    void selectionCycle();
    void send_login();
    void handle_playing_streamId();

    // The selected server's models as they are now (its later "model   " messages included),
    // copied whole; other threads read the models through this, not through `modelDict`.
    ModelDict modelDictSnapshot();

    // The server that stopped answering, marked by the sender, read and cleared by a selection.
    std::string getBadHost();
    void setBadHost(std::string host);

    std::atomic<bool> online{false};
    std::atomic<ServerHandler*> onlineServer{nullptr};
    std::atomic<ServerHandler*> lastBestServer{nullptr};
    std::atomic<bool> loginPending{false};
    std::atomic<bool> triggerSwitch{false};

    // Written by the senders, read and cleared by the selection loop.
    std::string bad_host;
    std::mutex badHostLock;

    // Model number to (description, training lowpass), in the selected server's order.
    ModelDict modelDict;
    std::mutex modelDictLock;

    // Selection loop timing, set when the loop starts; "switch  " moves last_selection.
    std::atomic<double> last_selection{0.0};
    double expire_seconds = 1800.0;

  private:
    void switchToServer(ServerHandler* best);

    NetworkShared& net_;
    UdpChannel& channel_;
};

}  // namespace hush
