/*
 * Turns a snapshot of the client's state into the one line of the status bar and picks out the
 * problems worth reporting. The free functions keep no state: blockingProblems asks networkProblem
 * for at most one network problem and adds the sound problem, and statusLine words the result.
 * StatusLineTracker holds what lasts between updates, the newest message and the keys of the last
 * problems, and compares keys rather than texts so that a running count-down is not reported anew.
 */
#include "core/shared/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hush {

namespace {

// Between the parts of the line: the problems and the newest message.
constexpr std::string_view kSeparator = "  |  ";
// The servers named when none answers; more only make the line unreadable.
constexpr std::size_t kServersNamed = 3;

std::string hostPort(const StatusFacts::Server& s) {
    return s.host + ":" + std::to_string(s.port);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The network's problem, if any; "" when a server is logged in or the selection only has to pick.
StatusProblem networkProblem(const StatusFacts& f) {
    const std::string hint = "; start with --servers host:port";
    // Checked before networkDone so that the concrete cause of a failed lookup wins over the
    // general "client gave up". The count-down stays out of the key; with it there, each change of
    // the time would look like a new problem.
    if (!f.serverListRead && !f.serversFromCommandLine && !f.serverListFailure.empty()) {
        std::string text =
            "no server list: could not look up " + f.serverListHost + " (" + f.serverListFailure;
        if (f.serverListNextTryIn >= 0)
            text += "; next try in " + countdownText(f.serverListNextTryIn);
        return {"list", text + ")" + hint};
    }
    // A failed re-reading matters here only when no servers are left; with servers still listed,
    // the checks below judge those instead.
    if (f.serverListRead && !f.serverListFailure.empty() && f.servers.empty())
        return {"list", "no server list: " + f.serverListFailure + hint};
    if (f.networkDone) return {"network", "no network: the client gave up (see the log window)"};
    if (!f.serverListRead) {
        return {"list-wait", f.serversFromCommandLine
                                 ? std::string("reading the server list")
                                 : "looking up the server list at " + f.serverListHost};
    }
    if (f.servers.empty()) return {"list", "no server listed" + hint};

    const auto connected = std::count_if(f.servers.begin(), f.servers.end(),
                                         [](const auto& s) { return s.connected; });
    // One connected server is enough to pass. With five listed and none connected, the text names
    // the first three and adds "and 2 more".
    if (connected == 0) {
        std::string text = "no server answering: ";
        for (std::size_t i = 0; i < f.servers.size() && i < kServersNamed; ++i) {
            if (i > 0) text += ", ";
            text += hostPort(f.servers[i]);
            if (!f.servers[i].connectError.empty()) text += " (" + f.servers[i].connectError + ")";
        }
        if (f.servers.size() > kServersNamed)
            text += " and " + std::to_string(f.servers.size() - kServersNamed) + " more";
        return {"answer", text + " (retrying)"};
    }
    const bool loggedIn =
        std::any_of(f.servers.begin(), f.servers.end(), [](const auto& s) { return s.loggedIn; });
    if (loggedIn) return {};
    // The first refused server in list order is reported. Its host is part of the key, so a
    // refusal by another server counts as a new problem.
    for (const auto& s : f.servers) {
        if (!s.loginRefused) continue;
        std::string text = "login refused by " + s.host;
        if (!s.loginError.empty()) text += ": " + s.loginError;
        return {"login:" + s.host, text + "; log in again in the login window"};
    }
    if (f.loginPending)
        return {"login-wait", "waiting for login: give name and password in the login window"};
    return {"login-wait", "logging in"};
}

}  // namespace

std::string countdownText(double seconds) {
    // Rounding up keeps 0:00 for the moment the time is over: 0.2 gives 0:01, and 61.2 becomes 62,
    // shown as 1:02. The unknown value -1 gives 0:00.
    const long whole = seconds > 0 ? static_cast<long>(std::ceil(seconds)) : 0;
    char text[32];
    std::snprintf(text, sizeof(text), "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::vector<StatusProblem> blockingProblems(const StatusFacts& f) {
    std::vector<StatusProblem> problems;
    if (f.starting) return problems;
    if (StatusProblem p = networkProblem(f); !p.key.empty()) problems.push_back(std::move(p));
    if (!f.soundOnline) {
        const std::string reason =
            f.soundOfflineReason.empty() ? std::string("not open") : f.soundOfflineReason;
        // The reason is in the key, so a changed reason is news; soundRetrying changes only the
        // text.
        problems.push_back(
            {"sound:" + reason,
             "no sound device: " + reason +
                 (f.soundRetrying ? " (retrying)" : "; choose one in the settings window")});
    }
    return problems;
}

std::string statusLine(const StatusFacts& f, std::string_view newestMessage) {
    std::string line;
    if (f.starting) {
        line = "starting";
    } else if (const auto problems = blockingProblems(f); !problems.empty()) {
        for (const auto& p : problems) {
            if (!line.empty()) line += kSeparator;
            line += p.text;
        }
    } else if (f.online) {
        line = "streaming to " + f.onlineHost;
        if (!f.sending) line += " (sending is off)";
    } else {
        line = "choosing a server";
    }
    if (const std::string message = trimmed(newestMessage); !message.empty()) {
        line += kSeparator;
        line += message;
    }
    return line;
}

std::string_view withoutTimeStamp(std::string_view line) {
    // "YYYY-MM-DD HH:MM:SS.ffffff " as the log puts it before every line.
    constexpr std::string_view kShape = "0000-00-00 00:00:00.000000 ";
    if (line.size() < kShape.size()) return line;
    // A '0' in the shape stands for any digit, and every other character must match itself, so a
    // month of 99 would pass. The result is a view into the caller's text and lives no longer than
    // that.
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return line;
    }
    return line.substr(kShape.size());
}

// The stamp goes before the trimming, since its shape must match from the very first character. A
// blank message leaves the previous one in place.
void StatusLineTracker::noteUserMessage(std::string_view text) {
    // The message pane shows when a message came; the status line has room only for what it says.
    if (std::string message = trimmed(withoutTimeStamp(text)); !message.empty())
        newestMessage_ = std::move(message);
}

StatusLineTracker::Update StatusLineTracker::update(const StatusFacts& facts) {
    Update u;
    u.line = statusLine(facts, newestMessage_);
    std::vector<std::string> keys;
    for (const StatusProblem& p : blockingProblems(facts)) {
        keys.push_back(p.key);
        // Waiting states are no news for the message pane.
        const bool waiting = p.key == "list-wait" || p.key == "login-wait";
        if (!waiting && std::find(shownKeys_.begin(), shownKeys_.end(), p.key) == shownKeys_.end())
            u.newProblems.push_back(p.text);
    }
    // Replaced rather than merged: a problem absent from this update is forgotten, so it is
    // reported again when it returns.
    shownKeys_ = std::move(keys);
    return u;
}

}  // namespace hush
