#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hush {

// What the status line needs to know of the run, copied out of the components at one moment
// (core/wiring's readStatusFacts does that), so the wording is a pure function.
struct StatusFacts {
    bool starting = false;  // start-up has not finished

    // The sound card.
    bool soundOnline = false;
    std::string soundOfflineReason;  // plain words; "" when not known
    bool soundRetrying = false;      // the card tries again by itself

    // The server list.
    bool networkDone = false;             // the network gave up (no UDP port, no usable server)
    bool serversFromCommandLine = false;  // --servers replaces the DNS query
    std::string serverListHost;           // the host name whose TXT record lists the servers
    bool serverListRead = false;          // a list was read at least once
    std::string serverListFailure;        // why the last reading failed; "" when it did not
    double serverListNextTryIn = -1.0;    // seconds to the next reading; < 0 unknown

    struct Server {
        std::string host;
        int port = 0;
        bool connected = false;
        bool loggedIn = false;
        std::string connectError;   // why the last connection attempt failed
        bool loginRefused = false;  // a refusal waits for the user's new login
        std::string loginError;     // the server's words for the refusal
    };
    std::vector<Server> servers;  // the listed ones (not those the list dropped)

    bool loginPending = false;  // the login window was asked for
    bool online = false;        // a server is selected and usable
    std::string onlineHost;
    bool sending = true;  // the own signal goes to the server
};

// One problem that keeps the audio from streaming. `key` names the problem without its changing
// details (a count-down), so a caller can tell a new problem from the same one again.
struct StatusProblem {
    std::string key;
    std::string text;
};

// The problems that block streaming, in the order a user would mend them: the server list, a
// server that answers, the login, the sound device. Empty while streaming (or starting).
std::vector<StatusProblem> blockingProblems(const StatusFacts& facts);

// The one-line status: the blocking problems in plain words, or "streaming to HOST" (or what
// start-up or the selection is doing), then the newest message meant for the user, if any.
std::string statusLine(const StatusFacts& facts, std::string_view newestMessage = {});

// The line without the log's leading "YYYY-MM-DD HH:MM:SS.ffffff " stamp, if it has one.
std::string_view withoutTimeStamp(std::string_view line);

// "M:SS" for a count-down in seconds (rounded up, never below 0:00).
std::string countdownText(double seconds);

// Keeps what the interface timer needs between ticks: the newest message for the user and the
// problems already reported, so each blocking problem reaches the message pane once, when it
// begins (again).
class StatusLineTracker {
  public:
    struct Update {
        std::string line;                      // for the status bar
        std::vector<std::string> newProblems;  // for the message pane, oldest first
    };

    // A message meant for the user (the lines the timer takes off the message queue, time stamp
    // and all).
    void noteUserMessage(std::string_view text);
    Update update(const StatusFacts& facts);

  private:
    std::string newestMessage_;
    std::vector<std::string> shownKeys_;
};

}  // namespace hush
