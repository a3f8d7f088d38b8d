/*
 * Checks how the state of a run becomes one line of text for the user. Most tests fill a
 * StatusFacts by hand and compare the wording of statusLine; the tracker tests feed successive
 * facts to one StatusLineTracker, whose answer depends on what it saw before. The last test builds
 * the real network and sound objects around a RunContext, changes their fields and reads the facts
 * back with readStatusFacts, so the whole path from component to text is covered.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/network/multiserver_internet.h"
#include "core/network/server_handler.h"
#include "core/shared/clock.h"
#include "core/shared/run_context.h"
#include "core/shared/status_line.h"
#include "core/soundcard/soundcard.h"
#include "core/wiring/run_context_server_host.h"
#include "core/wiring/run_context_status.h"

namespace hush {
namespace {

// A run that is past start-up, with one listed server connected and logged in, sound online.
StatusFacts streaming() {
    // The cases start from this healthy state and break one thing at a time, so each expected line
    // shows the effect of the fields changed. Sending is left at its default, which counts as on.
    StatusFacts f;
    f.soundOnline = true;
    f.serverListHost = "servers.hushline.net";
    f.serverListRead = true;
    // The fields are host, port, connected, logged in, connect error, login refused and the
    // refusal's text.
    f.servers = {{"alpha", 5000, true, true, "", false, ""}};
    f.online = true;
    f.onlineHost = "alpha";
    return f;
}

TEST(StatusLine, EachBlockingStateInPlainWords) {
    struct Case {
        const char* name;
        StatusFacts facts;
        std::string line;
    };
    std::vector<Case> cases;
    {
        StatusFacts f = streaming();
        cases.push_back({"streaming", f, "streaming to alpha"});
        f.sending = false;
        cases.push_back({"streaming without sending", f, "streaming to alpha (sending is off)"});
    }
    {
        StatusFacts f = streaming();
        f.serverListRead = false;
        f.servers.clear();
        f.online = false;
        f.serverListFailure = "Domain name not found";
        // The count-down rounds up to whole seconds: 580.2 becomes 581, which is 9 * 60 + 41 and
        // reads 9:41.
        f.serverListNextTryIn = 580.2;
        cases.push_back({"no list", f,
                         "no server list: could not look up servers.hushline.net (Domain name not "
                         "found; next try in 9:41); start with --servers host:port"});
    }
    {
        StatusFacts f = streaming();
        f.online = false;
        // Only alpha has a connect error, so only alpha gets a reason in brackets; the line must
        // still name beta.
        f.servers = {{"alpha", 5000, false, false, "Connection refused", false, ""},
                     {"beta", 6000, false, false, "", false, ""}};
        cases.push_back({"no server answering", f,
                         "no server answering: alpha:5000 (Connection refused), beta:6000 "
                         "(retrying)"});
    }
    {
        StatusFacts f = streaming();
        f.soundOnline = false;
        f.soundOfflineReason = "none found; is the sound server running?";
        f.soundRetrying = true;
        cases.push_back({"no sound device", f,
                         "no sound device: none found; is the sound server running? "
                         "(retrying)"});
        // The ending depends on soundRetrying: while it is set the user only has to wait, and once
        // it is cleared the line asks for another device.
        f.soundRetrying = false;
        f.soundOfflineReason = "input device 7 is not available (see hushdesk --list-devices)";
        cases.push_back({"device rejected, not retried", f,
                         "no sound device: input device 7 is not available (see hushdesk "
                         "--list-devices); choose one in the settings window"});
    }
    {
        StatusFacts f = streaming();
        f.online = false;
        f.servers = {{"alpha", 5000, true, false, "", true, "wrong password"}};
        f.loginPending = true;
        cases.push_back({"login refused", f,
                         "login refused by alpha: wrong password; log in again in the login "
                         "window"});
        // The refusal text stays in the entry here, so this also shows that the flag, not the
        // text, decides between a refusal and a plain wait for the login.
        f.servers[0].loginRefused = false;
        cases.push_back({"waiting for the user's login", f,
                         "waiting for login: give name and password in the login window"});
    }
    {
        StatusFacts f = streaming();
        f.online = false;
        cases.push_back({"logged in, not yet selected", f, "choosing a server"});
        // Start-up outranks the rest: sound is offline and no server is selected, yet the line
        // says only "starting".
        f.starting = true;
        f.soundOnline = false;
        cases.push_back({"start-up", f, "starting"});
    }
    for (const Case& c : cases) EXPECT_EQ(statusLine(c.facts), c.line) << c.name;
}

// A first start with neither a server list nor a sound server: both are said, the network
// first, and the newest message for the user follows.
TEST(StatusLine, SeveralProblemsAndTheNewestMessageShareTheLine) {
    // No next-try time is set, so the look-up failure appears without the "next try in" part seen
    // in the earlier case.
    StatusFacts f;
    f.serverListHost = "servers.hushline.net";
    f.serverListFailure = "Could not contact DNS servers";
    f.soundOfflineReason = "none found; is the sound server running?";
    f.soundRetrying = true;
    // The message's leading space and trailing newline are trimmed before it is joined on with the
    // same separator as the problems.
    EXPECT_EQ(statusLine(f, " Maintenance at 18:00 UTC\n"),
              "no server list: could not look up servers.hushline.net (Could not contact DNS "
              "servers); start with --servers host:port  |  no sound device: none found; is "
              "the sound server running? (retrying)  |  Maintenance at 18:00 UTC");

    // With --servers given, the DNS host is never named; the list is being read.
    f.serversFromCommandLine = true;
    f.serverListFailure.clear();
    f.soundOnline = true;
    EXPECT_EQ(statusLine(f), "reading the server list");
}

TEST(StatusLine, CountdownText) {
    // Part seconds round up, so 59.2 shows as 1:00 and the text reaches 0:00 only when no time is
    // left; a moment already past also gives 0:00 rather than a negative time.
    const std::pair<double, const char*> cases[] = {
        {600.0, "10:00"}, {599.0, "9:59"}, {59.2, "1:00"}, {0.0, "0:00"}, {-3.0, "0:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(countdownText(seconds), text) << seconds;
}

// The message pane gets each problem once when it begins, not every tick; a count-down moving
// is the same problem; a problem that ends and comes back is news again.
TEST(StatusLine, TrackerReportsEachProblemOnceWhenItBegins) {
    StatusLineTracker tracker;
    StatusFacts f = streaming();
    EXPECT_TRUE(tracker.update(f).newProblems.empty());

    f.serverListRead = false;
    f.servers.clear();
    f.online = false;
    f.serverListFailure = "Domain name not found";
    f.serverListNextTryIn = 300;
    f.soundOnline = false;
    f.soundOfflineReason = "the sound stream stopped: no audio callback for 2.0 s";
    f.soundRetrying = true;
    // Both problems begin in the same update, and they are listed in the line's order, network
    // before sound.
    StatusLineTracker::Update u = tracker.update(f);
    ASSERT_EQ(u.newProblems.size(), 2u);
    EXPECT_EQ(u.newProblems[0].rfind("no server list:", 0), 0u) << u.newProblems[0];
    EXPECT_EQ(u.newProblems[1].rfind("no sound device:", 0), 0u) << u.newProblems[1];

    // The line's text changes from 5:00 to 4:59 here, so comparing whole lines would wrongly
    // report a new problem.
    f.serverListNextTryIn = 299;
    u = tracker.update(f);
    EXPECT_TRUE(u.newProblems.empty());
    EXPECT_NE(u.line.find("next try in 4:59"), std::string::npos) << u.line;

    f.soundOnline = true;
    // This update is needed for the tracker to see the sound problem end; without it the next one
    // would look like the same problem continuing. The list problem goes on throughout and must
    // not be counted again, hence exactly one below.
    EXPECT_TRUE(tracker.update(f).newProblems.empty());
    f.soundOnline = false;
    EXPECT_EQ(tracker.update(f).newProblems.size(), 1u) << "the sound problem came back";

    // Waiting for the list or for a login is not a problem to report.
    StatusLineTracker quiet;
    StatusFacts waiting = streaming();
    waiting.serverListRead = false;
    waiting.servers.clear();
    waiting.online = false;
    EXPECT_TRUE(quiet.update(waiting).newProblems.empty());
    EXPECT_EQ(quiet.update(waiting).line, "looking up the server list at servers.hushline.net");

    // Blank messages are ignored, whether they come before or after a real one: the empty one that
    // follows must not wipe out "Welcome".
    tracker.noteUserMessage("  ");
    tracker.noteUserMessage(" Welcome");
    tracker.noteUserMessage("");
    EXPECT_NE(tracker.update(f).line.find("  |  Welcome"), std::string::npos);

    // Messages come off the queue with the log's time stamp, which the line leaves out.
    tracker.noteUserMessage("2026-12-16 02:10:33.123456 saved 12.3 s to /tmp/x.wav");
    EXPECT_TRUE(tracker.update(f).line.ends_with("  |  saved 12.3 s to /tmp/x.wav"));
    // Only a full stamp of date, time and fraction is cut off. A date alone, a stamp without the
    // fraction and a bare time may belong to the message, so they stay.
    for (const char* kept : {"2026-12-16 saved", "2026-12-16 02:10:33 saved", "12:00 noon"})
        EXPECT_EQ(withoutTimeStamp(kept), kept);
}

// The facts come from the real components: the launcher records a failed look-up with its
// next try, a connection its connect error and a refused login, the sound card why it is
// offline.
TEST(StatusFacts, ReadFromTheComponentsOfTheRunContext) {
    RunContext args;
    // The factory below captures host and args by reference. Both are declared before net, so they
    // are destroyed after it.
    RunContextServerHost host(args);
    Soundcard card(Soundcard::WithoutAudioLibrary{}, args, 8000, 400, 0.05, 400, 0.05);
    args.soundcard = &card;
    // Built without threads, so nothing changes behind the test's back: look-ups happen only when
    // it calls refreshServerList.
    MultiServer_Internet net(args, MultiServer_Internet::NoThreads{}, false);
    args.internet = &net;
    net.launcher().serverFactory = [&](const std::string& h, int p) {
        return std::make_unique<ServerHandler>(args, h, p, host, false);
    };
    args.STATUS = RunStatus::ready;

    // Nothing answers DNS on port 1 of loopback.
    net.launcher().serverListHost = "servers.test.invalid";
    net.launcher().dnsServers = "127.0.0.1:1";
    // Read before the look-up, so the upper limit on the next try grows by the time the look-up
    // took: after 3 s it is 602, not 599.
    const double before = steadySeconds();
    EXPECT_FALSE(net.launcher().refreshServerList(0));
    StatusFacts f = readStatusFacts(args);
    EXPECT_FALSE(f.serverListRead);
    EXPECT_FALSE(f.serverListFailure.empty());
    EXPECT_GT(f.serverListNextTryIn, 590.0);
    EXPECT_LE(f.serverListNextTryIn, 599.0 + (steadySeconds() - before));
    // rfind with position 0 tests for a prefix. The reason inside the brackets comes from the
    // failed look-up, so its wording is left open.
    EXPECT_EQ(statusLine(f).rfind("no server list: could not look up servers.test.invalid (", 0),
              0u)
        << statusLine(f);

    net.commandLine_server_list = {"alpha:5000,beta:6000"};
    // Must succeed before at(0) and at(1) are used. The handlers stand in the order of the list,
    // and the earlier look-up failure has to be gone from the facts.
    ASSERT_TRUE(net.launcher().refreshServerList(600));
    ServerHandler* alpha = net.servers.at(0);
    ServerHandler* beta = net.servers.at(1);
    alpha->connectError.set("Connection refused");
    // Sound goes online so that the network problem stands alone in the line.
    card.online = true;
    f = readStatusFacts(args);
    EXPECT_TRUE(f.serverListRead);
    EXPECT_TRUE(f.serverListFailure.empty());
    EXPECT_EQ(statusLine(f),
              "no server answering: alpha:5000 (Connection refused), beta:6000 (retrying)");

    // One connected server that refused the login outranks alpha's connect error, since the user
    // can act on the refusal.
    beta->tcpOnline = true;
    beta->error.set("unknown user");
    beta->triggerErrorLogin = true;
    EXPECT_EQ(statusLine(readStatusFacts(args)),
              "login refused by beta: unknown user; log in again in the login window");

    // The error text is left set; with the trigger cleared and a client id present, beta no longer
    // counts as refusing.
    beta->triggerErrorLogin = false;
    beta->clientId.set("AB1");
    net.onlineServer = beta;
    net.online = true;
    EXPECT_EQ(statusLine(readStatusFacts(args)), "streaming to beta");

    // The connection to beta is still up, but a sound problem replaces "streaming to beta" because
    // no audio can flow.
    card.online = false;
    card.offlineReason.set("cannot open the device: Device unavailable");
    card.retrying = true;
    EXPECT_EQ(statusLine(readStatusFacts(args)),
              "no sound device: cannot open the device: Device unavailable (retrying)");

    // A server the list dropped no longer counts.
    beta->server_removed = true;
    f = readStatusFacts(args);
    ASSERT_EQ(f.servers.size(), 1u);
    EXPECT_EQ(f.servers[0].host, "alpha");
}

}  // namespace
}  // namespace hush
